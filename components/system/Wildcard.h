#pragma once
// The filters' masks: patterns split at ";", each matched as a wildcard.

#include <QString>
#include <QStringList>
#include <QStringView>

// A mask's patterns: split at each ";" and nothing else.
QStringList SplitMask(const QString &mask);

// One wildcard pattern ("*", "?"), matched without regard to case. A leading
// blank is not part of the pattern.
class Wildcard
{
public:
    explicit Wildcard(const QString &pattern);
    // name must be case-folded (QString::toCaseFolded).
    bool Matches(QStringView foldedName) const;

private:
    QString m_pattern;
    QString m_suffix; // set when the pattern is "*" followed by plain text
    bool m_suffixOnly = false;
};

/*
 * Splits filter masks into patterns and matches case-folded names against them, with a quick path
 * for plain suffixes.
 */
#include "Wildcard.h"

QStringList SplitMask(const QString &mask)
{
    return mask.split(u';');
}

Wildcard::Wildcard(const QString &pattern)
{
    QString p = pattern;
    while (p.startsWith(u' '))
        p.remove(0, 1);
    m_pattern = p.toCaseFolded();
    // "*.txt" is reduced to a comparison with the ending ".txt"; a lone "*" leaves an empty
    // suffix, which fits every name.
    if (m_pattern.startsWith(u'*')) {
        const QStringView rest = QStringView(m_pattern).mid(1);
        if (!rest.contains(u'*') && !rest.contains(u'?')) {
            m_suffixOnly = true;
            m_suffix = rest.toString();
        }
    }
}

bool Wildcard::Matches(QStringView name) const
{
    if (m_suffixOnly)
        return name.endsWith(m_suffix);
    // Iterative glob with one backtrack point: linear in practice, no recursion.
    const QStringView p(m_pattern);
    qsizetype pi = 0, ni = 0, star = -1, mark = 0;
    while (ni < name.size()) {
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == name[ni])) {
            ++pi, ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star >= 0) {
            // On a mismatch the last star takes one more character and matching resumes just after
            // it.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*')
        ++pi;
    return pi == p.size();
}

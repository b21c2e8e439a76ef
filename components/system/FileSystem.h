#pragma once
// The operating-system services the file controls need: drives, reading a
// directory, wildcard masks and the process's working directory. Paths are
// byte strings (see PathText.h).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// A drive: "C:" is the user's home, then the file-system root, then mounted volumes.
struct TDrive
{
    QChar letter;
    QByteArray root;
    QString label;
    QByteArray currentDir; // remembered while the program runs
};

class TDrives
{
public:
    // The machine's drives, found on first use.
    static QList<TDrive> &Table();
    // Replaces the table (tests put "C:" where they like); an empty list finds it anew.
    static void SetTable(const QList<TDrive> &drives);
    // The drive a path belongs to: the one whose root is its longest prefix; -1 if none.
    static int IndexOf(const QByteArray &path);
    // "C:\pics" → the C drive's root joined with "pics"; any other path is made
    // absolute against the working directory. "." and ".." are resolved.
    static QByteArray Resolve(const QString &path);
};

enum class EntryKind
{
    File,
    Directory,
    Other
};

struct DirEntry
{
    QByteArray name;
    EntryKind kind;
};

// The entries of a directory, without hidden ones (dot-files) and without "." and
// "..". Symbolic links count as what they point to. Throws EInOutError.
std::vector<DirEntry> ReadDirectory(const QByteArray &dir);

// The system's own words for an errno value, in the user's language.
QString SystemErrorText(int error);

// Throws EInOutError with the reason when the directory cannot be entered.
void SetCurrentDir(const QByteArray &dir);
QByteArray GetCurrentDir();

// True when the name exists and is not a directory.
bool FileExists(const QString &path);

// dir and name joined by one separator; none is added when dir already ends in one.
QString JoinPath(const QString &dir, const QString &name);

// A mask's patterns: split at each ";" and nothing else.
QStringList SplitMask(const QString &mask);

// One wildcard pattern ("*", "?"), matched without regard to case. A leading
// blank is not part of the pattern.
class TWildcard
{
public:
    explicit TWildcard(const QString &pattern);
    // name must be case-folded (QString::toCaseFolded).
    bool Matches(QStringView foldedName) const;

private:
    QString m_pattern;
    QString m_suffix; // set when the pattern is "*" followed by plain text
    bool m_suffixOnly = false;
};

// Orders names as a person expects: locale-aware, case-insensitive, digits by value.
void SortNames(QStringList &names);

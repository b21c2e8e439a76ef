#pragma once
// The operating-system services the file controls need: drives, reading a
// directory, wildcard masks and the process's working directory. Paths are
// byte strings (see PathText.h).

#include <QByteArray>
#include <QList>
#include <QObject>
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
    // False while its root does not answer (a dying disk, a share whose server
    // is gone): listed all the same, and looked at again once it answers.
    bool answering = true;
};

class TDrives
{
public:
    // The machine's drives, found on first use.
    static QList<TDrive> &Table();
    // Replaces the table (tests put "C:" where they like); an empty list finds it
    // anew. Either way TDriveEvents tells of the change.
    static void SetTable(const QList<TDrive> &drives);
    // Reads the mount table again, once volumes came or went: a drive that stays
    // keeps its letter and current directory, a new one takes the first free
    // letter. A table set by SetTable is left alone. True when the table changed.
    static bool Rescan();
    // Where the mount table is read from (tests give a file of their own).
    static void SetMountTable(const QByteArray &path);
    // Where "C:" lands when $HOME no longer says: the program set the user's
    // home aside for the libraries (SilentHome) and gave it here.
    static void SetHome(const QByteArray &home);
    // The drive a path belongs to: the one whose root is its longest prefix; -1 if none.
    static int IndexOf(const QByteArray &path);
    // "C:\pics" → the C drive's root joined with "pics"; any other path is made
    // absolute against the working directory. "." and ".." are resolved.
    static QByteArray Resolve(const QString &path);
};

// Tells when the drive table changes: volumes mounted or unmounted while the
// program runs (the kernel's mount table is watched), or a table set by SetTable.
class TDriveEvents : public QObject
{
    Q_OBJECT
public:
    static TDriveEvents *Instance();
    ~TDriveEvents() override;

signals:
    void Changed();

private:
    explicit TDriveEvents(QObject *parent);
    int m_mountInfo = -1;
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
// The same for a directory opened by OpenDirectory.
std::vector<DirEntry> ReadDirectory(const QByteArray &dir, int fd);
// Opens a directory to read it and later enter it; the caller closes the
// descriptor. Throws EInOutError as ReadDirectory does.
int OpenDirectory(const QByteArray &dir);

// When a directory's entries last changed (nanoseconds), or -1. Read it before
// reading the directory and again once it is watched: UnchangedSince tells
// whether anything may have come or gone in between.
qint64 DirectoryStamp(const QByteArray &dir);
bool UnchangedSince(const QByteArray &dir, qint64 stamp);

// The system's own words for an errno value, in the user's language.
QString SystemErrorText(int error);

// Throws EInOutError with the reason when the directory cannot be entered.
void SetCurrentDir(const QByteArray &dir);
// Enters dir by a descriptor from OpenDirectory: no path is looked up again.
// A disk that does not answer at once (about 50 ms) is left to it, and dir
// entered when it answers, unless another change was asked for first; a
// failure then goes unreported, the working directory staying as it was.
void SetCurrentDir(const QByteArray &dir, int fd);
QByteArray GetCurrentDir();

// A command-line argument as a path. A file: address (as file managers pass
// them) becomes its path, percent-decoded to the exact bytes, when its host
// is empty or localhost; any other address (sftp://, http://, a file of
// another computer) throws EInOutError saying that only this computer's files
// open. Anything else is a path already.
QString PathFromArgument(const QString &argument);

// True when the name exists and is not a directory.
bool FileExists(const QString &path);
// The same, asked of an I/O thread: when the disk gives no answer within a
// moment (about 50 ms), what the caller last saw (fallback) stands.
bool FileExists(const QString &path, bool fallback);

// The directory that holds dir; "/" for "/" itself.
QByteArray ParentDir(const QByteArray &dir);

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

// A change in a watched directory, as inotify(7) reports it.
struct TFileEvent
{
    int watch;
    quint32 mask;    // IN_CREATE, IN_MOVED_FROM, ...
    quint32 cookie;  // pairs the two halves of a rename
    QByteArray name; // the entry's name; empty for the directory itself
};

// An inotify instance: watches directories by their exact bytes. Without
// inotify (the instance limit reached) every call does nothing.
class TFileWatch
{
public:
    TFileWatch();
    ~TFileWatch();
    TFileWatch(const TFileWatch &) = delete;
    TFileWatch &operator=(const TFileWatch &) = delete;

    // The descriptor to wait on for reading; -1 without inotify.
    int Handle() const { return m_fd; }
    // A watch descriptor, or -1 when the path cannot be watched.
    int Add(const QByteArray &path, quint32 mask);
    void RemoveAll();
    // The events queued now, at most about maxBytes of them; never blocks.
    std::vector<TFileEvent> Read(qsizetype maxBytes = 256 * 1024);

private:
    int m_fd;
    std::vector<int> m_watches;
};

// Orders names as a person expects: locale-aware, case-insensitive, digits by value.
// Names are compared as shown (PathForDisplay).
void SortNames(QStringList &names);

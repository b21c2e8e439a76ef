#pragma once
// Directories watched for entries that come, go or change (inotify(7)).

#include <QByteArray>
#include <vector>

// A change in a watched directory, as inotify(7) reports it.
struct FileEvent
{
    int watch;
    quint32 mask;    // IN_CREATE, IN_MOVED_FROM, ...
    quint32 cookie;  // pairs the two halves of a rename
    QByteArray name; // the entry's name; empty for the directory itself
};

// An inotify instance: watches directories by their exact bytes. Without
// inotify (the instance limit reached) every call does nothing.
class FileWatch
{
public:
    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    // The descriptor to wait on for reading; -1 without inotify.
    int Handle() const { return m_fd; }
    // A watch descriptor, or -1 when the path cannot be watched.
    int Add(const QByteArray &path, quint32 mask);
    void RemoveAll();
    // The events queued now, at most about maxBytes of them; never blocks.
    std::vector<FileEvent> Read(qsizetype maxBytes = qsizetype(256) * 1024);

private:
    int m_fd;
    std::vector<int> m_watches;
};

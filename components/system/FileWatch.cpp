/*
 * Keeps one non-blocking inotify descriptor for the object's whole life. Add remembers the watch
 * descriptors it gets so that RemoveAll can drop them, while Read drains the kernel's queue into
 * FileEvent records.
 */
#include "FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

FileWatch::FileWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatch::~FileWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileWatch::Add(const QByteArray &path, quint32 mask)
{
    if (m_fd < 0)
        return -1;
    // IN_MASK_ADD widens the mask of a directory already watched instead of replacing it. The
    // kernel then returns the same descriptor, so m_watches may hold it twice.
    const int wd = ::inotify_add_watch(m_fd, path.constData(), mask | IN_MASK_ADD);
    if (wd >= 0)
        m_watches.push_back(wd);
    return wd;
}

void FileWatch::RemoveAll()
{
    for (const int wd : m_watches)
        ::inotify_rm_watch(m_fd, wd); // fails harmlessly for one already gone
    m_watches.clear();
}

std::vector<FileEvent> FileWatch::Read(qsizetype maxBytes)
{
    std::vector<FileEvent> events;
    if (m_fd < 0)
        return events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (qsizetype total = 0; total < maxBytes;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: nothing more queued
        total += n;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            events.push_back(
                {e->wd, e->mask, e->cookie, e->len ? QByteArray(e->name) : QByteArray()});
            // len includes the padding after the name, so this step lands on the next record.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return events;
}

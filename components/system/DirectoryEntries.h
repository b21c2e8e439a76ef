#pragma once
// Reading a directory's entries, off the GUI thread, and telling whether it
// changed since it was read.

#include <QByteArray>
#include <vector>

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

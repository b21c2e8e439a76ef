/*
 * Reads a folder once and shares the result: one descriptor serves both the listing and the later
 * entering, and one set of entries feeds the subdirectory names and the masked file list. Each
 * half is filled only on request, with a watch of its own.
 */
#include "FolderRead.h"

#include "PathText.h"

#include <sys/inotify.h>

FileListing FileListing::Make(const QByteArray &directory, const std::vector<DirEntry> &entries,
                              const QString &mask)
{
    QStringList files;
    // Parallel to files, index for index: patterns are tried on the folded name, while the list
    // keeps the name's own spelling.
    QStringList folded;
    for (const DirEntry &e : entries) {
        if (e.kind != EntryKind::File)
            continue;
        files.append(PathFromBytes(e.name));
        folded.append(files.back().toCaseFolded());
    }
    // Each pattern in turn, nothing merged: a name two patterns match is listed twice.
    FileListing listing{directory, {}, -1, mask, {}};
    for (const QString &pattern : SplitMask(mask)) {
        const Wildcard wildcard(pattern);
        for (qsizetype i = 0; i < files.size(); ++i)
            if (wildcard.Matches(folded[i]))
                listing.names.append(files[i]);
    }
    SortNames(listing.names);
    return listing;
}

FolderRead FolderRead::Read(const QByteArray &directory, bool withSubdirectories, bool withFiles,
                            const QString &mask)
{
    FolderRead read;
    read.directory = directory;
    read.handle = std::make_shared<FileHandle>(OpenDirectory(directory));
    // Taken before the entries are read: a change during the reading then no longer fits the
    // stamp, and adopting the watch brings a refresh.
    const qint64 stamp = DirectoryStamp(directory);
    const std::vector<DirEntry> entries = ReadDirectory(directory, read.handle->fd());
    if (withSubdirectories) {
        for (const DirEntry &e : entries)
            if (e.kind == EntryKind::Directory)
                read.subdirectories.append(PathFromBytes(e.name));
        SortNames(read.subdirectories);
        read.watch = FolderWatch::Prepare(directory, QByteArrayLiteral("/"), 0, stamp);
    }
    if (withFiles) {
        read.listing = FileListing::Make(directory, entries, mask);
        read.listing.stamp = stamp;
        // With the directory itself as the stop, no folder above it is watched.
        read.listing.watch =
            FolderWatch::Prepare(directory, directory, IN_MODIFY | IN_CLOSE_WRITE, stamp);
    }
    return read;
}

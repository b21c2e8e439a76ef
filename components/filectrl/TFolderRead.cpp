/*
 * Reads a folder once and builds from the same entries the subdirectory names, the file listing,
 * or both, each with its own watch.
 */
#include "TFolderRead.h"

#include "PathText.h"

#include <sys/inotify.h>

TFolderRead TFolderRead::Read(const QByteArray &directory, bool withSubdirectories, bool withFiles,
                              const QString &mask)
{
    TFolderRead read;
    read.directory = directory;
    read.handle = std::make_shared<FileHandle>(OpenDirectory(directory));
    // Taken before the entries are read, so it is never newer than they are; both watches and the
    // listing carry this one value.
    const qint64 stamp = DirectoryStamp(directory);
    const std::vector<DirEntry> entries = ReadDirectory(directory, read.handle->fd());
    if (withSubdirectories) {
        for (const DirEntry &e : entries)
            if (e.kind == EntryKind::Directory)
                read.subdirectories.append(PathFromBytes(e.name));
        SortNames(read.subdirectories);
        read.watch = TFolderWatch::Prepare(directory, QByteArrayLiteral("/"), 0, stamp);
    }
    if (withFiles) {
        read.listing = TFileListBox::MakeListing(directory, entries, mask);
        read.listing.stamp = stamp;
        // Writes to files matter only here: subdirectory names do not depend on them.
        read.listing.watch =
            TFolderWatch::Prepare(directory, directory, IN_MODIFY | IN_CLOSE_WRITE, stamp);
    }
    return read;
}

#pragma once
// Reading a folder for the navigation controls, all of it on an I/O thread:
// its entries, the watches that follow it and a descriptor to enter it by, so
// that nothing that could hang on the disk is left for the GUI thread.

#include "FileHandle.h"
#include "FileSystem.h"
#include "FolderWatch.h"

#include <memory>

// What a directory lists under a mask, ready to be shown.
struct FileListing
{
    QByteArray directory;
    QStringList names;              // path text, see PathText.h
    qint64 stamp = -1;              // DirectoryStamp before the directory was read
    QString mask;                   // the mask it was made with
    FolderWatch::PreparedPtr watch; // made beside it, when it was

    // Each pattern of mask in turn, sorted as the file list shows names.
    static FileListing Make(const QByteArray &directory, const std::vector<DirEntry> &entries,
                            const QString &mask);
};

struct FolderRead
{
    QByteArray directory;
    std::shared_ptr<FileHandle> handle; // enters it (SetCurrentDir)
    QStringList subdirectories;         // sorted, with withSubdirectories
    FolderWatch::PreparedPtr watch;     // the directory list's, likewise
    FileListing listing;                // with withFiles, its watch included

    // What a control shows while a folder has not answered yet.
    static QString ReadingText() { return QStringLiteral("Чтение папки…"); }

    // Throws EInOutError when the folder cannot be opened or read.
    static FolderRead Read(const QByteArray &directory, bool withSubdirectories, bool withFiles,
                           const QString &mask);
};

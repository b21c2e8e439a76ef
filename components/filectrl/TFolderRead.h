#pragma once
// Reading a folder for the navigation controls, all of it on an I/O thread:
// its entries, the watches that follow it and a descriptor to enter it by, so
// that nothing that could hang on the disk is left for the GUI thread.

#include "FileHandle.h"
#include "FileSystem.h"
#include "TFileListBox.h"
#include "TFolderWatch.h"

#include <memory>

struct TFolderRead
{
    QByteArray directory;
    std::shared_ptr<FileHandle> handle; // enters it (SetCurrentDir)
    QStringList subdirectories;         // sorted, with withSubdirectories
    TFolderWatch::PreparedPtr watch;    // the directory list's, likewise
    TFileListBox::Listing listing;      // with withFiles, its watch included

    // What a control shows while a folder has not answered yet.
    static QString ReadingText() { return QStringLiteral("Чтение папки…"); }

    // Throws EInOutError when the folder cannot be opened or read.
    static TFolderRead Read(const QByteArray &directory, bool withSubdirectories, bool withFiles,
                            const QString &mask);
};

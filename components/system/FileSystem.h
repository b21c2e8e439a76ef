#pragma once
// The operating-system services the file controls need: drives, reading a
// directory, wildcard masks, the process's working directory and watching
// directories, each in a header of its own included here; and the plain
// file functions. Paths are byte strings (see PathText.h).

#include "CurrentDir.h"
#include "DirectoryEntries.h"
#include "Drives.h"
#include "FileWatch.h"
#include "Wildcard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The system's own words for an errno value, in the user's language.
QString SystemErrorText(int error);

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

// Orders names as a person expects: locale-aware, case-insensitive, digits by value.
// Names are compared as shown (PathForDisplay).
void SortNames(QStringList &names);

#pragma once
// The process's working directory.

#include <QByteArray>

// Throws EInOutError with the reason when the directory cannot be entered.
void SetCurrentDir(const QByteArray &dir);
// Enters dir by a descriptor from OpenDirectory: no path is looked up again.
// A disk that does not answer at once (about 50 ms) is left to it, and dir
// entered when it answers, unless another change was asked for first; a
// failure then goes unreported, the working directory staying as it was.
void SetCurrentDir(const QByteArray &dir, int fd);
QByteArray GetCurrentDir();

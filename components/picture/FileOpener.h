#pragma once
// Opens picture files off the GUI thread (IoCall): on a network share whose
// server has stopped answering, or a dying disk, open() and fstat() can block
// for minutes; a call stuck there ties up one I/O thread, never the window nor
// the good files beside it.

#include "FileHandle.h"
#include "PictureRequest.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct OpenedFile
{
    std::shared_ptr<FileHandle> handle; // null when the open failed
    FileIdentity identity;
    int error = 0; // errno of a failed open or stat

    int fd() const { return handle ? handle->fd() : -1; }
};

namespace FileOpener {

// Opens path read-only (never blocking on a FIFO) and looks at what it is;
// done runs on the GUI thread (where context lives), unless context has gone
// by then.
void open(const QString &path, QObject *context, std::function<void(OpenedFile)> done);
// The same, waiting for the answer while the call makes headway but not once
// it sits blocked for a moment (IoCall::Wait): a healthy disk answers at once,
// so a picture held in the cache still shows before the next event. Returned
// when it came in time, else passed to late once it comes.
std::optional<OpenedFile> openWithin(const QString &path, QObject *context,
                                     std::function<void(OpenedFile)> late);
// Calls on their way, stuck ones included.
int pending();

} // namespace FileOpener

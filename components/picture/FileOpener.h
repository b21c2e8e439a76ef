#pragma once
// Opens picture files off the GUI thread: on a network share whose server has
// stopped answering, or a dying disk, open() and fstat() can block for
// minutes. Each call runs on a thread of a pool of its own that grows with the
// calls still stuck, so one dead file never holds up the good ones beside it.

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

// How long the GUI thread may wait for a file to open before it goes on
// without it: healthy disks answer in well under a millisecond, so a picture
// held in the cache still shows before the next event.
constexpr int ShortWaitMs = 40;

// Opens path read-only (never blocking on a FIFO) and looks at what it is;
// done runs on the GUI thread (where context lives), unless context has gone
// by then.
void open(const QString &path, QObject *context, std::function<void(OpenedFile)> done);
// The same, waiting up to ms for the answer, which healthy disks give at once:
// returned when it came in time, else passed to late once it comes.
std::optional<OpenedFile> openWithin(const QString &path, int ms, QObject *context,
                                     std::function<void(OpenedFile)> late);
// Calls on their way, stuck ones included.
int pending();

} // namespace FileOpener

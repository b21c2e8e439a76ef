/*
 * Works out decode sizes and turns the system's error numbers and stat data into the picture
 * types. The functions keep no state.
 */
#include "PictureRequest.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <sys/stat.h>

QSize PictureTargetSize(const QSize &fullSize, const QSize &box, qint64 limit)
{
    QSize target = fullSize;
    if (box.isValid() && !box.isEmpty() &&
        (fullSize.width() > box.width() || fullSize.height() > box.height()))
        target = fullSize.scaled(box, Qt::KeepAspectRatio);
    const double pixels = double(target.width()) * target.height();
    // Four bytes a pixel: a limit of 4,000,000 bytes allows 1,000,000 pixels. A 2000x2000 target
    // has four times that, so each side shrinks by sqrt(1/4) to 1000x1000.
    const double allowed = double(limit) / 4;
    if (pixels > allowed) {
        const double factor = std::sqrt(allowed / pixels);
        target = QSize(int(target.width() * factor), int(target.height() * factor));
    }
    // A thin picture can round to nothing: 10000x1 fitted to 100x100 becomes 100x0, which is
    // raised to 100x1.
    return target.expandedTo(QSize(1, 1));
}

QSize PictureScaledSize(const QSize &fullSize, double scale)
{
    // A hair's slack, so that 100 pixels at 1.1 are 110, not 111.
    const auto covered = [scale](int length) {
        // Capped while still a double, as converting one beyond int's range is undefined.
        return int(qMin(std::ceil(length * scale - 1e-6), double(INT_MAX)));
    };
    return {covered(fullSize.width()), covered(fullSize.height())};
}

DecodedPicture PictureReadFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return DecodedPicture::failed(PictureFailure::NotFound);
    case EACCES:
    case EPERM:
        return DecodedPicture::failed(PictureFailure::AccessDenied);
    case ELOOP:
        return DecodedPicture::failed(PictureFailure::SymlinkLoop);
    default:
        return DecodedPicture::failed(PictureFailure::ReadFailed, {}, error);
    }
}

FileIdentity FileIdentityOfStat(const struct stat &info)
{
    FileIdentity version;
    version.device = info.st_dev;
    version.inode = info.st_ino;
    version.size = info.st_size;
    // Whole nanoseconds, so that two writes within the same second can still give different
    // identities.
    version.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return version;
}

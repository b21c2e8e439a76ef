#pragma once
// What the decoder suites share: their fixtures, and a decode through the
// worker's own entry point.

#include "PictureDecode.h"
#include "PictureRequest.h"

#include <QSize>
#include <QString>

// A file of tests/data/variants.
inline QString variant(const QString &name)
{
    return QStringLiteral(QUILLOM_TEST_DATA "/variants/") + name;
}

inline DecodedPicture decode(const QString &path, QSize box = {},
                             qint64 limit = DefaultPictureMemoryLimit)
{
    PictureRequest request;
    request.path = path;
    request.box = box;
    request.memoryLimit = limit;
    return DecodePicture(request);
}

#pragma once
// The file names that promise a picture, in one place for every area: such a
// file goes to the decoders only, and whatever its content it never runs as a
// page.

#include <QString>

// The ten formats' masks, as the pane's picture filter lists them.
QString PictureNameMask();
// Whether the last part of path matches one of them, as the pane matches
// (without regard to case).
bool IsPictureName(const QString &path);

#pragma once
// Draws what the picture view shows: the picture where the zoom puts it, the
// part decoded at full size (a drawing's at the zoom) over it, and the focus
// frame.

#include <QImage>
#include <QRect>
#include <QRectF>

class QPainter;

namespace PicturePainting {

struct Scene
{
    QImage image;         // the picture as decoded, at any size
    QRectF target;        // where it goes, in device-independent pixels
    double scale = 1;     // device pixels per pixel of the picture
    QSize fullSize;       // the picture's own size
    QImage part;          // a part at partScale, drawn over the picture; may be null
    QRect partRect;       // where that part lies in the picture's pixels at partScale
    double partScale = 1; // a drawing's part is drawn at the scale shown
};

// Draws the scene; target's size times the painter's device pixel ratio
// tells whether the image lands pixel for pixel.
void paint(QPainter &painter, const Scene &scene, double devicePixelRatio);

// A dotted frame inside rect, seen on any picture and on the area's white.
void paintFocusFrame(QPainter &painter, const QRect &rect);

} // namespace PicturePainting

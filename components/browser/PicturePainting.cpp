/*
 * Paints a picture scene in layers: a checkerboard if the image has alpha, the whole image
 * stretched to its target, then an optional separately rendered part over it. Smoothing is chosen
 * for each layer from its own enlargement. The keyboard focus frame is drawn by a separate
 * function.
 */
#include "PicturePainting.h"

#include <QPainter>
#include <QPixmap>

namespace PicturePainting {

namespace {

// The squares behind a transparent picture, as image editors draw them.
const QBrush &checkerboard()
{
    // Built on the first call and then reused; a QPixmap needs the GUI application to exist, so it
    // cannot be a plain global.
    static const QBrush brush = [] {
        QPixmap tile(16, 16);
        tile.fill(QColor(255, 255, 255));
        QPainter painter(&tile);
        painter.fillRect(0, 0, 8, 8, QColor(204, 204, 204));
        painter.fillRect(8, 8, 8, 8, QColor(204, 204, 204));
        return QBrush(tile);
    }();
    return brush;
}

// Past 4x the pixels are meant to be seen as squares.
constexpr double SmoothUpTo = 4.0;

} // namespace

void paint(QPainter &painter, const Scene &scene, double devicePixelRatio)
{
    if (scene.image.isNull())
        return;
    const QRectF &target = scene.target;
    if (scene.image.hasAlphaChannel())
        painter.fillRect(target, checkerboard());
    // At a ratio of 2, a 100 × 50 target covers 200 × 100 device pixels; an image of that size is
    // drawn unsmoothed, which keeps it sharp.
    const QSizeF device = target.size() * devicePixelRatio;
    const bool exact = qAbs(device.width() - scene.image.width()) < 0.5 &&
                       qAbs(device.height() - scene.image.height()) < 0.5;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact && scene.scale < SmoothUpTo);
    painter.drawImage(target, scene.image);
    if (scene.part.isNull() || scene.fullSize.isEmpty())
        return;
    // partRect is measured in the full picture scaled by partScale. With a width of 4000, a
    // partScale of 0.5 and a target 1000 wide, kx is 0.5, so a left of 600 lands 300 into the
    // target.
    const double kx = target.width() / (scene.fullSize.width() * scene.partScale);
    const double ky = target.height() / (scene.fullSize.height() * scene.partScale);
    const QRectF at(target.left() + scene.partRect.left() * kx,
                    target.top() + scene.partRect.top() * ky, scene.partRect.width() * kx,
                    scene.partRect.height() * ky);
    // The coarse picture under it must not show through its clear pixels.
    if (scene.part.hasAlphaChannel())
        painter.fillRect(at, checkerboard());
    const double enlarged = scene.scale / scene.partScale;
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          qAbs(enlarged - 1.0) > 1e-6 && enlarged < SmoothUpTo);
    painter.drawImage(at, scene.part);
}

void paintFocusFrame(QPainter &painter, const QRect &rect)
{
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is shrunk
    // to stay inside rect.
    const QRect frame = rect.adjusted(0, 0, -1, -1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(frame);
    // Black dots over the solid white line keep the frame visible on both dark and light pictures.
    QPen dots(Qt::black, 1, Qt::CustomDashLine);
    dots.setDashPattern({1, 1});
    painter.setPen(dots);
    painter.drawRect(frame);
}

} // namespace PicturePainting

/*
 * Turns a picture's size, the area and the scroll position into a scale and the rectangles to draw
 * or decode. Three units meet here: the picture's own pixels, device pixels and device-independent
 * pixels; scale() links the first two, m_ratio the last two. shownSize() joins both, and the
 * scrolling, placing and cutting methods build on it, so reset() and setArea() have to come before
 * them.
 */
#include "PictureZoom.h"

#include "PictureRequest.h"

#include <QtMath>
#include <cmath>

void PictureZoom::reset(QSize fullSize)
{
    m_fullSize = fullSize;
    m_fitted = true;
    m_scale = 1.0;
}

void PictureZoom::setArea(QSize area, double devicePixelRatio)
{
    m_area = QSizeF(area);
    m_ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
}

void PictureZoom::setFitted(bool fitted)
{
    // Leaving the fit means actual size; scale() reads m_scale only while not fitted.
    if (!fitted)
        m_scale = 1.0;
    m_fitted = fitted;
}

double PictureZoom::fitScale() const
{
    if (m_fullSize.isEmpty() || m_area.isEmpty())
        return 1.0;
    const QSizeF area = m_area * m_ratio;
    // A 4000×3000 picture in a 1000×800 area at ratio 2 has 2000×1600 device pixels: the smaller
    // of 0.5 and 0.53 wins, so it is shown 1000×750.
    return qMin(1.0, qMin(area.width() / m_fullSize.width(), area.height() / m_fullSize.height()));
}

QSizeF PictureZoom::shownSize() const
{
    return QSizeF(m_fullSize) * (scale() / m_ratio);
}

bool PictureZoom::overflows() const
{
    const QSizeF size = shownSize();
    return !m_fitted && (size.width() > m_area.width() || size.height() > m_area.height());
}

QPoint PictureZoom::scrollRange(QSize viewport) const
{
    const QSizeF size = shownSize();
    return {qMax(0, qCeil(size.width()) - viewport.width()),
            qMax(0, qCeil(size.height()) - viewport.height())};
}

QRectF PictureZoom::pictureRect(QSize viewport, QPoint scroll) const
{
    const QSizeF size = shownSize();
    const double x = size.width() < viewport.width()
                         ? std::floor((viewport.width() - size.width()) / 2)
                         : -scroll.x();
    const double y = size.height() < viewport.height()
                         ? std::floor((viewport.height() - size.height()) / 2)
                         : -scroll.y();
    return {QPointF(x, y), size};
}

QPoint PictureZoom::zoomBy(double factor, QPointF anchor, QSize viewport, QPoint scroll)
{
    const QRectF before = pictureRect(viewport, scroll);
    // The anchor as a fraction of the picture, so the picture must not be empty. Shown 1000 wide,
    // scrolled by 100, anchor at 400: 0.5. Zoomed by 1.25 it is 1250 wide, and the new scroll is
    // 625 - 400 = 225.
    const QPointF relative((anchor.x() - before.x()) / before.width(),
                           (anchor.y() - before.y()) / before.height());
    // scale() must be read before m_fitted is cleared, so that zooming out of the fit starts from
    // the fitted scale.
    m_scale = qBound(MinScale, scale() * factor, MaxScale);
    m_fitted = false;
    const QSizeF size = shownSize();
    return {qRound(relative.x() * size.width() - anchor.x()),
            qRound(relative.y() * size.height() - anchor.y())};
}

QSize PictureZoom::wantedBox() const
{
    const double s = scale();
    if (s >= 1.0)
        return {};
    return {qMax(1, qRound(m_fullSize.width() * s)), qMax(1, qRound(m_fullSize.height() * s))};
}

QRect PictureZoom::visiblePart(QSize viewport, QPoint scroll, int margin) const
{
    const QRectF target = pictureRect(viewport, scroll);
    const QRectF seen = target.intersected(QRectF(QPointF(), QSizeF(viewport)));
    // Also taken when there is no picture, which keeps the divisions below from a zero width or
    // height.
    if (seen.isEmpty())
        return {};
    const double kx = m_fullSize.width() / target.width();
    const double ky = m_fullSize.height() / target.height();
    // Rounded outwards to whole pixels; the - 1 is there because QRect's second corner is
    // inclusive. Pixels 10.2 to 20.5 give 10..20.
    const QRect part(QPoint(qFloor((seen.left() - target.left()) * kx),
                            qFloor((seen.top() - target.top()) * ky)),
                     QPoint(qCeil((seen.right() - target.left()) * kx) - 1,
                            qCeil((seen.bottom() - target.top()) * ky) - 1));
    return part.adjusted(-margin, -margin, margin, margin).intersected(QRect(QPoint(), m_fullSize));
}

QRect PictureZoom::visibleScaledPart(QSize viewport, QPoint scroll, int margin) const
{
    const QRectF target = pictureRect(viewport, scroll);
    const QRectF seen = target.intersected(QRectF(QPointF(), QSizeF(viewport)));
    if (seen.isEmpty())
        return {};
    // Whole device pixels of the drawing: the picture's corner sits on one.
    const QRectF device((seen.topLeft() - target.topLeft()) * m_ratio, seen.size() * m_ratio);
    // The 1e-6 absorbs floating-point noise: an edge at 100.0000001 would otherwise take in one
    // more pixel.
    const QRect part(QPoint(qFloor(device.left() + 1e-6), qFloor(device.top() + 1e-6)),
                     QPoint(qCeil(device.right() - 1e-6) - 1, qCeil(device.bottom() - 1e-6) - 1));
    return part.adjusted(-margin, -margin, margin, margin)
        .intersected(QRect(QPoint(), PictureScaledSize(m_fullSize, scale())));
}

// Both part and the result are in pixels of the same scale as size. With size 100×50 and one
// quarter, the shown part (0, 0, 10×20) comes from (0, 40, 20×10), the file's bottom left.
// Negative turns are wrapped first: -1 counts as 3.
QRect PictureZoom::unturned(const QRect &part, QSize size, int quarters)
{
    const int x = part.x(), y = part.y(), w = part.width(), h = part.height();
    switch (((quarters % 4) + 4) % 4) {
    case 1: // the left column went to the top row
        return {y, size.height() - x - w, h, w};
    case 2:
        return {size.width() - x - w, size.height() - y - h, w, h};
    case 3:
        return {size.width() - y - h, x, h, w};
    default:
        return part;
    }
}

#pragma once
// Where a picture sits in the view and how large: fitted or at a scale of its
// own, zoomed about a point, scrolled. No widget: sizes come in, rectangles
// and scroll positions go out, so the geometry can be reasoned about alone.

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

class PictureZoom
{
public:
    static constexpr double MinScale = 0.02;
    static constexpr double MaxScale = 32.0;
    static constexpr double Step = 1.25;

    // A new picture of that size, shown fitted; an empty size for none.
    void reset(QSize fullSize);
    QSize fullSize() const { return m_fullSize; }

    // The whole area without scroll bars, in device-independent pixels, and
    // device pixels per such pixel.
    void setArea(QSize area, double devicePixelRatio);

    // Fitted: as large as the area allows, never above actual size.
    bool isFitted() const { return m_fitted; }
    void setFitted(bool fitted);
    double fitScale() const;
    // Device pixels on screen per pixel of the picture.
    double scale() const { return m_fitted ? fitScale() : m_scale; }
    // The size shown, in device-independent pixels.
    QSizeF shownSize() const;
    // Larger than the area: the picture scrolls, and needs scroll bars.
    bool overflows() const;
    // The largest scroll position for a viewport of that size.
    QPoint scrollRange(QSize viewport) const;

    // The picture's place in a viewport scrolled to scroll: centred along an
    // axis that fits, else shifted by the scroll.
    QRectF pictureRect(QSize viewport, QPoint scroll) const;
    // Multiplies the scale (within MinScale..MaxScale), keeping the point at
    // anchor in place; returns the scroll position that does so.
    QPoint zoomBy(double factor, QPointF anchor, QSize viewport, QPoint scroll);

    // The box, in device pixels, to decode the picture to for the scale it is
    // shown at; invalid means its own size.
    QSize wantedBox() const;
    // The part of the picture (its own pixels) seen in the viewport, grown by
    // margin on every side and kept within the picture.
    QRect visiblePart(QSize viewport, QPoint scroll, int margin) const;
    // The same of the picture drawn at the scale shown, in its device pixels
    // (a drawing's region: PictureRequest::region).
    QRect visibleScaledPart(QSize viewport, QPoint scroll, int margin) const;
    // The part of a picture of size (the file's way up) that shows as part
    // when the picture is turned by quarters clockwise.
    static QRect unturned(const QRect &part, QSize size, int quarters);

private:
    QSize m_fullSize;
    QSizeF m_area;
    double m_ratio = 1.0;
    bool m_fitted = true;
    double m_scale = 1.0;
};

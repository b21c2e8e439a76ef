/*
 * Paints the 16 by 16 pictures in code and keeps each as an icon. Glyph looks its kind up in a
 * static array and has draw fill a slot that is still empty, so a picture is painted on first use.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <array>

namespace {
QPixmap draw(GlyphKind kind)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide centred on a half coordinate fills whole pixels: a line at 3.5 covers 3
    // to 4. Hence the .5 in the outlines below.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    switch (kind) {
    case GlyphKind::File:
    case GlyphKind::Executable: {
        QPainterPath page;
        page.moveTo(3.5, 1.5);
        page.lineTo(10.5, 1.5);
        page.lineTo(13.5, 4.5);
        page.lineTo(13.5, 14.5);
        page.lineTo(3.5, 14.5);
        page.closeSubpath();
        p.fillPath(page, QColor(250, 250, 250));
        p.drawPath(page);
        if (kind == GlyphKind::Executable) {
            p.fillRect(QRectF(5, 6, 7, 6), QColor(30, 90, 200));
            p.fillRect(QRectF(5, 6, 7, 1.5), QColor(20, 50, 120));
        } else {
            p.drawLine(QPointF(5.5, 7.5), QPointF(11.5, 7.5));
            p.drawLine(QPointF(5.5, 10.5), QPointF(11.5, 10.5));
        }
        break;
    }
    case GlyphKind::FolderClosed:
    case GlyphKind::FolderOpen: {
        const QColor yellow(240, 200, 70);
        // The tab goes first: it reaches down to 6.5, and the body, drawn from 5.5, covers its
        // lower edge.
        p.setBrush(yellow.darker(110));
        p.drawRect(QRectF(1.5, 3.5, 6, 3));
        p.setBrush(yellow);
        if (kind == GlyphKind::FolderOpen) {
            p.drawRect(QRectF(1.5, 5.5, 12, 8));
            QPolygonF flap{{3.5, 8.5}, {15.5, 8.5}, {13.5, 13.5}, {1.5, 13.5}};
            p.setBrush(yellow.lighter(115));
            p.drawPolygon(flap);
        } else {
            p.drawRect(QRectF(1.5, 5.5, 13, 8));
        }
        break;
    }
    case GlyphKind::Drive:
        p.setBrush(QColor(200, 200, 200));
        p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
        p.setBrush(QColor(60, 200, 60));
        p.drawEllipse(QPointF(12, 8.5), 1, 1);
        break;
    }
    return pm;
}
} // namespace

const QIcon &Glyph(GlyphKind kind)
{
    // One slot for each GlyphKind, indexed by its value: a kind added to the enum needs a larger
    // array.
    static std::array<QIcon, 5> icons;
    QIcon &icon = icons[size_t(kind)];
    if (icon.isNull())
        icon = QIcon(draw(kind));
    return icon;
}

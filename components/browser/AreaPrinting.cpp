/*
 * Draws one image centred on one printer page; the result is true only if the painter both began
 * and ended successfully.
 */
#include "AreaPrinting.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

bool AreaPrinting::printPicture(const QImage &image, QPrinter *printer)
{
    if (image.isNull())
        return false;
    // Landscape pictures take the sheet's long side.
    printer->setPageOrientation(image.width() > image.height() ? QPageLayout::Landscape
                                                               : QPageLayout::Portrait);
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    // Read after the orientation is set: a 200 × 100 image on a 1400 × 1000 viewport scales to
    // 1400 × 700 and starts 150 below its top.
    const QRect sheet = painter.viewport();
    QSize size = image.size().scaled(sheet.size(), Qt::KeepAspectRatio);
    const QRect target(sheet.x() + (sheet.width() - size.width()) / 2,
                       sheet.y() + (sheet.height() - size.height()) / 2, size.width(),
                       size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    return painter.end();
}

/*
 * Turns a row-giving function, or an image already decoded, into the finished picture. DecodeRows
 * works out the part and size asked, pulls that part's rows through a RowScaler and offers the
 * growing image to the hand-over after each row. DecodeWhole passes its image on untouched by the
 * scaler when nothing is cropped or resized, and otherwise feeds its rows to DecodeRows.
 */
#include "RowSource.h"

#include "DecodeProgress.h"
#include "RowScaler.h"

#include <algorithm>
#include <vector>

DecodedPicture DecodeRows(const QSize &fullSize, bool alpha, const PictureRequest &request,
                          const RowReader &read)
{
    if (fullSize.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const auto [region, target] = PartRequested(fullSize, request);
    if (region.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // The one row held whole: a picture wider than the budget is not shown.
    if (qint64(fullSize.width()) * 4 > request.memoryLimit)
        return DecodedPicture::failed(PictureFailure::TooLarge, fullSize);
    RowScaler scaler(fullSize.width(), region, target, alpha);
    if (scaler.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, fullSize);

    BandHandOver handOver(nullptr);
    handOver.setFullSize(fullSize);
    std::vector<QRgb> row(size_t(fullSize.width()));
    // Rows are asked for from the top down, as the scaler needs, and those above or below the
    // region are never read.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        if (!read(y, row.data()))
            return DecodedPicture::failed(PictureFailure::Corrupt);
        scaler.addRow(y, reinterpret_cast<const uchar *>(row.data()));
        // The receiver wants no more rows. This is not damage, so the failure carried is None.
        if (!handOver.update(scaler.image(), scaler.rowsDone()))
            return DecodedPicture::failed(PictureFailure::None, fullSize);
    }
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = fullSize;
    result.image = scaler.take();
    return result;
}

DecodedPicture DecodeWhole(QImage whole, bool alpha, const PictureRequest &request)
{
    const QSize size = whole.size();
    const auto [region, target] = PartRequested(size, request);
    // Both must match: a crop changes the region, a fit to the box or budget only the target.
    if (region != QRect(QPoint(0, 0), size) || target != size)
        return DecodeRows(size, alpha, request, [&whole](int y, QRgb *row) {
            // Capturing whole by reference is sound because DecodeRows calls the reader only
            // before it returns.
            std::copy_n(reinterpret_cast<const QRgb *>(whole.constScanLine(y)), whole.width(), row);
            return true;
        });
    // Converted in place: the formats are of one depth.
    whole.convertTo(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = size;
    result.image = std::move(whole);
    return result;
}

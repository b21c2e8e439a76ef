#include "BmpDecoder.h"

#include "Dib.h"
#include "LittleEndian.h"

std::optional<DecodedPicture> BmpDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    if (data.size() < 18)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // The pixels are where the file header says, whatever lies between them
    // and the palette.
    return Dib::ofBmp(data, LittleEndianAt(data, 10, 4)).decode(QStringLiteral("BMP"), request);
}

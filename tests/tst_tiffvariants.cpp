// Variants of TIFF and EMF that their formats define, each decoded to the
// pixels its document gives; a valid TIFF of a variant not read here is said
// to be one, never damaged.

#include "DecodeSupport.h"
#include "TestApp.h"
#include "TestSupport.h"

#include "DecodeProgress.h"
#include "PictureDecode.h"

#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <tiffio.h>
#include <vector>

namespace {

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

// Pixels a picture must have, not premultiplied.
struct Expected
{
    QList<QPoint> at;
    QList<QRgb> colour;
};

// Every pixel of a picture of the given width, row by row.
Expected everyPixel(int width, const QList<QRgb> &colours)
{
    Expected expected;
    for (int i = 0; i < colours.size(); ++i)
        expected.at.append(QPoint(i % width, i / width));
    expected.colour = colours;
    return expected;
}

QRgb grey(int level)
{
    return qRgb(level, level, level);
}

const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
           white = qRgb(255, 255, 255), black = qRgb(0, 0, 0), yellow = qRgb(255, 255, 0),
           magenta = qRgb(255, 0, 255);

// The sRGB values of the fixtures' Lab colours (D50, as TIFF's CIELab is),
// worked out apart from any library: Lab to XYZ, Bradford's adaptation to
// D65, sRGB's matrix and curve. L* 50.2, a* 64, b* 48 is a red; L* 50.2 alone
// a mid grey.
const QRgb labRed = qRgb(220, 53, 42), labGrey = grey(119);

// The four quarters of an 8 x 8 picture, away from where they meet.
Expected quarters(QRgb topLeft, QRgb topRight, QRgb bottomLeft, QRgb bottomRight)
{
    Expected expected;
    for (const QPoint corner : {QPoint(0, 0), QPoint(5, 0), QPoint(0, 5), QPoint(5, 5)}) {
        const QRgb colour = corner.x() == 0 ? (corner.y() == 0 ? topLeft : bottomLeft)
                                            : (corner.y() == 0 ? topRight : bottomRight);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                expected.at.append(corner + QPoint(x, y));
                expected.colour.append(colour);
            }
    }
    return expected;
}

// 16-bit CMYK noise, each sample from its place alone.
quint16 ink(int x, int y, int channel)
{
    quint32 seed = quint32(y * 7919 + x * 4 + channel) * 2654435761u;
    seed ^= seed >> 13;
    return quint16((seed * 1664525u + 1013904223u) >> 16);
}

// The colour libtiff gives 8-bit CMYK, which 16-bit CMYK must agree with.
QRgb inkColour(int x, int y)
{
    const auto share = [&](int channel) { return ink(x, y, channel) / 65535.0; };
    const double white = 1.0 - share(3);
    const auto level = [&](int channel) {
        return int(std::lround((1.0 - share(channel)) * white * 255.0));
    };
    return qRgb(level(0), level(1), level(2));
}

// Writes the noise with libtiff in strips of 8 rows or 16 x 16 tiles, the
// inks side by side or in planes of their own, compressed.
bool writeInks(const QString &path, int width, int height, bool tiled, bool planar)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    const int planes = planar ? 4 : 1, perPixel = planar ? 1 : 4;
    // Writes the block of w x h pixels from (left, top) of a plane.
    const auto block = [&](int left, int top, int w, int h, int plane) {
        std::vector<quint16> samples(size_t(w) * h * perPixel, 0);
        for (int y = 0; y < h && top + y < height; ++y)
            for (int x = 0; x < w && left + x < width; ++x)
                for (int c = 0; c < perPixel; ++c)
                    samples[(size_t(y) * w + x) * perPixel + c] =
                        ink(left + x, top + y, planar ? plane : c);
        return samples;
    };
    bool ok = true;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        for (int plane = 0; plane < planes; ++plane)
            for (int top = 0; top < height; top += 16)
                for (int left = 0; left < width; left += 16) {
                    std::vector<quint16> samples = block(left, top, 16, 16, plane);
                    ok = ok && TIFFWriteTile(tiff, samples.data(), uint32_t(left), uint32_t(top), 0,
                                             uint16_t(plane)) >= 0;
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                std::vector<quint16> samples = block(0, y, width, 1, plane);
                ok = ok &&
                     TIFFWriteScanline(tiff, samples.data(), uint32_t(y), uint16_t(plane)) >= 0;
            }
    }
    TIFFClose(tiff);
    return ok;
}

// Keeps a copy of every band handed over, as the worker does.
class BandCopies : public DecodeProgress
{
public:
    bool rowsReady(const QImage &image, int rows, const QSize &) override
    {
        if (assembled.isNull())
            assembled = QImage(image.size(), image.format());
        for (int y = ends.isEmpty() ? 0 : ends.last(); y < rows; ++y)
            std::memcpy(assembled.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
        ends.append(rows);
        return true;
    }
    int intervalMs() const override { return 0; }

    QList<int> ends;
    QImage assembled;
};

} // namespace

Q_DECLARE_METATYPE(Expected)

class tst_TiffVariants : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void unsupportedIsNotDamaged_data();
    void unsupportedIsNotDamaged();
    void samplesInBands_data();
    void samplesInBands();
};

void tst_TiffVariants::decodes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Expected>("expected");
    QTest::addColumn<int>("tolerance");

    // Stored premultiplied: shown with its alpha once. Straight, the last is
    // (200, 100, 50) at 192, one off through 8-bit premultiplication.
    QTest::newRow("TIFF RGBA 16-bit, associated alpha")
        << "tiff_rgba16_assoc.tif" << QSize(2, 2)
        << everyPixel(2,
                      {red, qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 64), qRgba(200, 100, 50, 192)})
        << 1;
    // White is white, not yellowed; the red within its sRGB value.
    QTest::newRow("TIFF CIELab 8-bit")
        << "tiff_lab8.tif" << QSize(2, 2) << everyPixel(2, {white, labRed, labGrey, black}) << 2;
    QTest::newRow("TIFF CIELab 16-bit, big-endian")
        << "tiff_lab16.tif" << QSize(2, 2) << everyPixel(2, {white, labRed, labGrey, black}) << 2;
    // Rows ending mid-byte: 0, 4095, 2048 / 1024, 3072, 4095 of 4095.
    QTest::newRow("TIFF grey 12-bit")
        << "tiff_grey12.tif" << QSize(3, 2)
        << everyPixel(3, {black, white, grey(128), grey(64), grey(191), white}) << 0;
    // Stored turned a quarter (Orientation 6): shown upright.
    QTest::newRow("TIFF grey 12-bit, turned")
        << "tiff_grey12_turned.tif" << QSize(2, 3)
        << everyPixel(2, {grey(64), black, grey(191), white, white, grey(128)}) << 0;
    QTest::newRow("TIFF grey 32-bit integers, big-endian")
        << "tiff_grey32.tif" << QSize(2, 2) << everyPixel(2, {black, white, grey(128), grey(64)})
        << 0;
    // 0 to 1 from black to white, beyond clamped: 0, 1, 0.5 / 0.25, 2, -1.
    QTest::newRow("TIFF grey 32-bit float")
        << "tiff_float32.tif" << QSize(3, 2)
        << everyPixel(3, {black, white, grey(128), grey(64), white, black}) << 0;
    QTest::newRow("BigTIFF") << "tiff_bigtiff.tif" << QSize(2, 2)
                             << everyPixel(2, {red, green, blue, white}) << 0;
    // Cyan and yellow, half black, no ink, magenta.
    QTest::newRow("TIFF CMYK 16-bit") << "tiff_cmyk16.tif" << QSize(2, 2)
                                      << everyPixel(2, {green, grey(127), white, magenta}) << 1;
    QTest::newRow("TIFF planar, RowsPerStrip overflowing")
        << "tiff_planar_rowsperstrip.tif" << QSize(4, 4)
        << everyPixel(4, {red, red, green, green, red, red, green, green, blue, blue, white, white,
                          blue, blue, white, white})
        << 0;
    // Bounds from (-4, -4): the drawing fills the area, however its records
    // reach those device units.
    QTest::newRow("EMF, negative bounds")
        << "emf_negative_bounds.emf" << QSize(8, 8) << quarters(red, green, blue, yellow) << 0;
    QTest::newRow("EMF, negative bounds through the viewport's origin")
        << "emf_negative_bounds_viewport.emf" << QSize(8, 8) << quarters(red, green, blue, yellow)
        << 0;
    QTest::newRow("EMF, negative bounds through the window's origin, restored")
        << "emf_negative_bounds_window.emf" << QSize(8, 8) << quarters(red, green, blue, yellow)
        << 0;
}

void tst_TiffVariants::decodes()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(Expected, expected);
    QFETCH(int, tolerance);

    const DecodedPicture picture = decode(variant(file));
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QCOMPARE(picture.fullSize, size);
    QVERIFY(!picture.incomplete);
    const QImage image = picture.image.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), size);
    for (int i = 0; i < expected.at.size(); ++i) {
        const QPoint at = expected.at[i];
        const QRgb actual = image.pixel(at), wanted = expected.colour[i];
        const bool near =
            qAbs(qAlpha(actual) - qAlpha(wanted)) <= tolerance &&
            (qAlpha(wanted) == 0 || (qAbs(qRed(actual) - qRed(wanted)) <= tolerance &&
                                     qAbs(qGreen(actual) - qGreen(wanted)) <= tolerance &&
                                     qAbs(qBlue(actual) - qBlue(wanted)) <= tolerance));
        QVERIFY2(near, qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                      .arg(at.x())
                                      .arg(at.y())
                                      .arg(describe(actual), describe(wanted))));
    }
}

void tst_TiffVariants::unsupportedIsNotDamaged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("variant");
    QTest::newRow("complex samples")
        << "tiff_unsupported_complex.tif" << QStringLiteral("комплексные отсчёты");
    QTest::newRow("JPEG 2000 compression")
        << "tiff_unsupported_jpeg2000.tif" << QStringLiteral("сжатие JPEG 2000");
}

void tst_TiffVariants::unsupportedIsNotDamaged()
{
    QFETCH(QString, file);
    QFETCH(QString, variant);
    const DecodedPicture picture = decode(::variant(file));
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    QCOMPARE(picture.failure, PictureFailure::Unsupported);
    QCOMPARE(picture.formatName, QStringLiteral("TIFF"));
    QCOMPARE(picture.variant, variant);
    QVERIFY(picture.image.isNull());
}

void tst_TiffVariants::samplesInBands_data()
{
    QTest::addColumn<bool>("tiled");
    QTest::addColumn<bool>("planar");
    QTest::newRow("strips") << false << false;
    QTest::newRow("strips, planar") << false << true;
    QTest::newRow("tiles") << true << false;
    QTest::newRow("tiles, planar") << true << true;
}

void tst_TiffVariants::samplesInBands()
{
    // Samples turned into colours here arrive strip by strip or by rows of
    // tiles (the last ones cut by the picture's edge), each band final.
    QFETCH(bool, tiled);
    QFETCH(bool, planar);
    const int width = 70, height = 50;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inks.tif"));
    QVERIFY(writeInks(path, width, height, tiled, planar));

    BandCopies bands;
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&bands);
        picture = decode(path);
    }
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(width, height));
    QVERIFY2(bands.ends.size() > 2, qPrintable(QString::number(bands.ends.size())));
    QCOMPARE(bands.ends.last(), height);
    QCOMPARE(bands.assembled, picture.image);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            QVERIFY2(picture.image.pixel(x, y) == inkColour(x, y),
                     qPrintable(
                         QStringLiteral("(%1, %2) is %3, not %4")
                             .arg(x)
                             .arg(y)
                             .arg(describe(picture.image.pixel(x, y)), describe(inkColour(x, y)))));
}

QUILLOM_TEST_MAIN(tst_TiffVariants)
#include "tst_tiffvariants.moc"

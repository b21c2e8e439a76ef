// Variants of TGA, BMP, ICO and PNG that their formats define, each decoded to
// its exact pixels (an animated PNG frame by frame); a valid file of a variant
// not read here is said to be one, never damaged.

#include "DecodeSupport.h"
#include "TestApp.h"
#include "TestSupport.h"

#include "ApngReader.h"
#include "PictureDecode.h"

#include <QTemporaryDir>

namespace {

// A picture of the given width, its pixels row by row.
QImage picture(int width, const QList<QRgb> &pixels)
{
    QImage image(width, int(pixels.size()) / width, QImage::Format_ARGB32);
    for (int i = 0; i < pixels.size(); ++i)
        image.setPixel(i % width, i / width, pixels[i]);
    return image;
}

const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
           white = qRgb(255, 255, 255), black = qRgb(0, 0, 0), grey = qRgb(128, 128, 128);

// What most fixtures hold (generate_raster.py): no two pixels alike, so a
// picture mirrored or upside down shows.
QImage reference()
{
    return picture(3, {red, green, blue, white, black, grey});
}

// The same with alpha.
QImage referenceWithAlpha()
{
    return picture(
        3, {red, qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 0), white, qRgba(0, 0, 0, 64), grey});
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

// Where actual differs from expected, compared premultiplied, so that the
// colour of a transparent pixel is no matter; empty when they agree.
QString difference(const QImage &actual, QImage expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage got = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    expected.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (got.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("(%1, %2): %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(describe(got.pixel(x, y)), describe(expected.pixel(x, y)));
    return {};
}

} // namespace

class tst_RasterVariants : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void apngFrames_data();
    void apngFrames();
    void unsupportedIsNotDamaged_data();
    void unsupportedIsNotDamaged();
    void damagedVariantsStayDamaged_data();
    void damagedVariantsStayDamaged();
    void pngRowBeyondBudget();
};

void tst_RasterVariants::decodes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QImage>("expected");
    QTest::newRow("TGA bottom-left") << "tga_bottomleft.tga" << reference();
    QTest::newRow("TGA bottom-right") << "tga_bottomright.tga" << reference();
    QTest::newRow("TGA top-left") << "tga_topleft.tga" << reference();
    QTest::newRow("TGA top-right") << "tga_topright.tga" << reference();
    const QImage greyAlpha =
        picture(3, {qRgba(255, 255, 255, 255), qRgba(128, 128, 128, 255), qRgba(0, 0, 0, 128),
                    qRgba(64, 64, 64, 0), qRgba(200, 200, 200, 64), qRgba(255, 255, 255, 255)});
    QTest::newRow("TGA grey and alpha") << "tga_greyalpha.tga" << greyAlpha;
    // A run that goes on from one row into the next.
    QTest::newRow("TGA grey and alpha RLE") << "tga_greyalpha_rle.tga" << greyAlpha;
    // The pixels start where the file header says, not where the palette ends.
    QTest::newRow("BMP OS/2 1.x short palette") << "bmp_os2_shortpalette.bmp" << reference();
    QTest::newRow("BMP OS/2 2.x 16-byte header, 16 colours") << "bmp_os2v2_16.bmp" << reference();
    QTest::newRow("BMP OS/2 2.x 64-byte header, 6 colours") << "bmp_os2v2_64.bmp" << reference();
    // Offsets counted from the start of the file; the larger of two bitmaps.
    QTest::newRow("BMP OS/2 bitmap array") << "bmp_os2_array.bmp" << reference();
    QTest::newRow("BMP bit fields 11-11-10") << "bmp_bitfields_111110.bmp" << reference();
    // Five bits of 31 are 255, not 248; grey is 16 of 31 and 32 of 63.
    QTest::newRow("BMP 52-byte header, 5-6-5")
        << "bmp_v2_565.bmp" << picture(3, {red, green, blue, white, black, qRgb(132, 130, 132)});
    QTest::newRow("BMP 56-byte header, alpha mask") << "bmp_v3_rgba.bmp" << referenceWithAlpha();
    // The entry says 16 x 16 at 4 bits; its image, 3 x 2 at 24 bits with a mask, is right.
    QTest::newRow("ICO entry disagrees with its bitmap")
        << "ico_dib_disagrees.ico"
        << picture(3, {red, green, blue, white, black, qRgba(0, 0, 0, 0)});
    QTest::newRow("ICO entry disagrees with its PNG")
        << "ico_png_disagrees.ico" << referenceWithAlpha();
}

void tst_RasterVariants::decodes()
{
    QFETCH(QString, file);
    QFETCH(QImage, expected);

    const DecodedPicture decoded = decode(variant(file));
    QCOMPARE(decoded.failure, PictureFailure::None);
    QCOMPARE(decoded.kind, DecodedPicture::Picture);
    QCOMPARE(decoded.fullSize, expected.size());
    const QString different = difference(decoded.image, expected);
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

void tst_RasterVariants::apngFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("cutIn"); // the file ends inside the last chunk of this type
    QTest::addColumn<QRgb>("still");       // the default image's first pixel
    QTest::addColumn<QList<QImage>>("frames");
    QTest::addColumn<QList<int>>("delays");
    QTest::addColumn<int>("plays");

    const auto solid = [](QRgb colour) { return picture(3, QList<QRgb>(6, colour)); };
    const QRgb halfBlue = qRgba(0, 0, 255, 128); // through the palette's transparency
    QTest::newRow("APNG of three frames")
        << "apng_three.png" << QByteArray() << red
        << QList<QImage>{solid(red), solid(green), solid(halfBlue)} << QList<int>{100, 250, 30}
        << 2;
    // Red at half alpha over blue; then each frame disposed of as it says.
    const QRgb over = qRgb(128, 0, 127), none = qRgba(0, 0, 0, 0);
    QTest::newRow("APNG dispose and blend")
        << "apng_dispose_blend.png" << QByteArray() << blue
        << QList<QImage>{picture(2, {blue, blue, blue, blue}), picture(2, {blue, over, blue, over}),
                         picture(2, {blue, blue, green, green}),
                         picture(2, {none, blue, none, none})}
        << QList<int>{100, 100, 100, 100} << 0;
    QTest::newRow("APNG default image no frame")
        << "apng_hidden_default.png" << QByteArray() << white
        << QList<QImage>{picture(2, {red, red, red, red}), picture(2, {red, red, red, green})}
        << QList<int>{100, 100} << 0;
    // Damaged: the frames before the damage play.
    QTest::newRow("APNG frame numbered out of turn")
        << "apng_bad_sequence.png" << QByteArray() << red << QList<QImage>{solid(red), solid(green)}
        << QList<int>{100, 100} << 0;
    QTest::newRow("APNG cut in its last frame")
        << "apng_three.png" << QByteArray("fdAT") << red << QList<QImage>{solid(red), solid(green)}
        << QList<int>{100, 250} << 2;
}

void tst_RasterVariants::apngFrames()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, cutIn);
    QFETCH(QRgb, still);
    QFETCH(QList<QImage>, frames);
    QFETCH(QList<int>, delays);
    QFETCH(int, plays);

    QString path = variant(file);
    QTemporaryDir dir;
    if (!cutIn.isEmpty()) {
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray whole = in.readAll();
        path = dir.filePath(QStringLiteral("cut.png"));
        QVERIFY(writeFile(path, whole.left(whole.lastIndexOf(cutIn) + 10)));
    }
    // The default image, as a viewer without APNG shows it, and the bytes to play.
    const DecodedPicture decoded = decode(path);
    QCOMPARE(decoded.kind, DecodedPicture::Picture);
    QCOMPARE(decoded.image.pixel(0, 0), still);
    QVERIFY(!decoded.animation.isEmpty());

    ApngReader reader(decoded.animation, DefaultPictureMemoryLimit);
    QVERIFY(reader.isValid());
    QCOMPARE(reader.size(), frames.first().size());
    QCOMPARE(reader.loopCount(), plays);
    for (int play = 0; play < 2; ++play) {
        for (int i = 0; i < frames.size(); ++i) {
            const QString different = difference(reader.read(), frames[i]);
            QVERIFY2(different.isEmpty(),
                     qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(different)));
            QCOMPARE(reader.delay(), delays[i]);
        }
        QVERIFY(reader.read().isNull());
        QCOMPARE(reader.frameCount(), frames.size());
        reader.rewind();
    }
    // The canvas, a frame and its rows held at once must fit the budget.
    QVERIFY(
        ApngReader(decoded.animation, qint64(reader.size().width()) * reader.size().height() * 8)
            .isTooLarge());
}

void tst_RasterVariants::unsupportedIsNotDamaged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::newRow("BMP of 64 bits a pixel") << "bmp_rgba64.bmp"
                                            << "BMP";
    QTest::newRow("BMP OS/2 Huffman") << "bmp_os2_huffman.bmp"
                                      << "BMP";
    QTest::newRow("BMP OS/2 array of icons") << "bmp_os2_array_icons.bmp"
                                             << "BMP";
    // The format's first version, without the footer of its second.
    QTest::newRow("TGA interleaved rows") << "tga_interleaved.tga"
                                          << "TGA";
    QTest::newRow("TGA type 32") << "tga_type32.tga"
                                 << "TGA";
}

void tst_RasterVariants::unsupportedIsNotDamaged()
{
    QFETCH(QString, file);
    QFETCH(QString, format);

    const DecodedPicture decoded = decode(variant(file));
    QCOMPARE(decoded.kind, DecodedPicture::Failure);
    QCOMPARE(decoded.failure, PictureFailure::Unsupported);
    QCOMPARE(decoded.formatName, format);
    QVERIFY(!decoded.variant.isEmpty());
}

void tst_RasterVariants::damagedVariantsStayDamaged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keep"); // bytes of it kept
    QTest::newRow("OS/2 BMP cut in its rows") << "bmp_os2_shortpalette.bmp" << 56;
    QTest::newRow("bit-field BMP cut in its rows") << "bmp_bitfields_111110.bmp" << 80;
    QTest::newRow("56-byte BMP cut in its header") << "bmp_v3_rgba.bmp" << 40;
    QTest::newRow("TGA grey and alpha cut in its rows") << "tga_greyalpha.tga" << 26;
    QTest::newRow("TGA RLE cut in a packet") << "tga_greyalpha_rle.tga" << 27;
    QTest::newRow("ICO cut in its bitmap") << "ico_dib_disagrees.ico" << 80;
    QTest::newRow("ICO cut in its PNG") << "ico_png_disagrees.ico" << 60;
}

void tst_RasterVariants::damagedVariantsStayDamaged()
{
    QFETCH(QString, file);
    QFETCH(int, keep);

    QFile in(variant(file));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut"));
    QVERIFY(writeFile(path, in.readAll().left(keep)));
    const DecodedPicture decoded = decode(path);
    QCOMPARE(decoded.kind, DecodedPicture::Failure);
    QCOMPARE(decoded.failure, PictureFailure::Corrupt);
}

void tst_RasterVariants::pngRowBeyondBudget()
{
    // libpng holds whole rows: one wider than the budget allows is refused as
    // too large before it is made, not met as memory running out.
    const QString wide = variant(QStringLiteral("png_wide_row.png"));
    QCOMPARE(decode(wide).kind, DecodedPicture::Picture);
    const DecodedPicture refused = decode(wide, {}, 1 << 20);
    QCOMPARE(refused.failure, PictureFailure::TooLarge);
    QCOMPARE(refused.fullSize, QSize(100000, 1));
}

QUILLOM_TEST_MAIN(tst_RasterVariants)
#include "tst_rastervariants.moc"

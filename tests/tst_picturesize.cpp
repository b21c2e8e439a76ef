// Pictures decoded at the size asked and within the memory budget: scaled, refused, or a part at
// full size.

#include "DecodeSupport.h"
#include "TestApp.h"
#include "TestSupport.h"

#include "DecodeFixtures.h"

#include "BigPictureWriter.h"

#include "ColourProfile.h"
#include "DecodeProgress.h"
#include "IccProfiles.h"

#include "PictureDecode.h"
#include "PictureFormat.h"
#include "RowScaler.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <functional>
#include <limits>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// 8 bits with a palette of the colours the rows use: grey, red, green, blue.
bool writeBigBmp(const QString &path, int width, int height, const RowMaker &make)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QList<QRgb> palette{qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0),
                              qRgb(0, 0, 255)};
    const qint64 stride = (qint64(width) + 3) / 4 * 4;
    const quint32 offset = 14 + 40 + 4 * 256;
    QByteArray header(offset, '\0');
    const auto put = [&](int at, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = char(value >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put(2, quint32(offset + stride * height), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, quint32(width), 4);
    put(22, quint32(height), 4);
    put(26, 1, 2);
    put(28, 8, 2);
    for (int i = 0; i < palette.size(); ++i)
        put(54 + i * 4, palette[i] & 0xFFFFFF, 4);
    file.write(header);
    std::vector<uchar> rgb(size_t(width) * 3);
    QByteArray line(stride, '\0');
    for (int y = height - 1; y >= 0; --y) {
        make(y, rgb.data());
        for (qsizetype x = 0; x < width; ++x)
            line[x] = char(palette.indexOf(qRgb(rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2])));
        file.write(line);
    }
    return file.error() == QFileDevice::NoError;
}

// Grey, a red block at the top left, a blue one at the bottom right (each a
// tenth of the picture each way) and a green 10 x 10 square at the middle.
void markedRow(int width, int height, int y, uchar *rgb)
{
    for (qsizetype x = 0; x < width; ++x) {
        QRgb c = qRgb(128, 128, 128);
        if (x < width / 10 && y < height / 10)
            c = qRgb(255, 0, 0);
        else if (x >= width - width / 10 && y >= height - height / 10)
            c = qRgb(0, 0, 255);
        else if (x >= width / 2 && x < width / 2 + 10 && y >= height / 2 && y < height / 2 + 10)
            c = qRgb(0, 255, 0);
        rgb[x * 3] = uchar(qRed(c));
        rgb[x * 3 + 1] = uchar(qGreen(c));
        rgb[x * 3 + 2] = uchar(qBlue(c));
    }
}

} // namespace

class tst_PictureSize : public QObject
{
    Q_OBJECT

private slots:
    void scaledDecode_data();
    void scaledDecode();
    void jpegScaledBetweenDctSteps();
    void jpegCoarseAtDctStep_data();
    void jpegCoarseAtDctStep();
    void memoryLimit();
    void largerThanBudget_data();
    void largerThanBudget();
    void jpegRegionAsCropOfWhole_data();
    void jpegRegionAsCropOfWhole();
    void gigapixelInLittleMemory();
};

void tst_PictureSize::scaledDecode_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("JPEG") << "jpeg_baseline.jpg";
    QTest::newRow("JPEG EXIF orientation") << "jpeg_exif_rotated.jpg";
    QTest::newRow("PNG") << "png_rgb.png";
    QTest::newRow("TGA") << "tga_24.tga";
    QTest::newRow("WMF") << "wmf_placeable.wmf";
    QTest::newRow("EMF") << "emf_rects.emf";
    QTest::newRow("SVG") << "svg_rects.svg";
}

void tst_PictureSize::scaledDecode()
{
    // Decoded at the size shown, keeping the proportions and the orientation;
    // a box larger than the picture never enlarges it.
    QFETCH(QString, file);
    const DecodedPicture small = decode(fixture(file), QSize(16, 16));
    QCOMPARE(small.fullSize, QSize(32, 24));
    QCOMPARE(small.image.size(), QSize(16, 12));
    QVERIFY(near(small.image.pixel(3, 2), qRgb(255, 0, 0), 60));
    QVERIFY(near(small.image.pixel(12, 9), qRgb(255, 255, 255), 60));
    QCOMPARE(decode(fixture(file), QSize(1000, 1000)).image.size(), QSize(32, 24));
}

void tst_PictureSize::jpegScaledBetweenDctSteps()
{
    // 640 x 480 into 100 x 100: libjpeg gives 160 x 120 (2/8), averaged down
    // to 100 x 75 with the quadrants in place and their edge blended.
    QImage source(640, 480, QImage::Format_RGB32);
    source.fill(Qt::white);
    QPainter painter(&source);
    painter.fillRect(0, 0, 320, 240, Qt::red);
    painter.fillRect(320, 0, 320, 240, Qt::green);
    painter.fillRect(0, 240, 320, 240, Qt::blue);
    painter.end();
    QTemporaryDir dir;
    QVERIFY(source.save(dir.filePath("big.jpg"), "JPEG", 95));

    const DecodedPicture picture = decode(dir.filePath("big.jpg"), QSize(100, 100));
    QCOMPARE(picture.fullSize, QSize(640, 480));
    QCOMPARE(picture.image.size(), QSize(100, 75));
    QVERIFY(near(picture.image.pixel(20, 15), qRgb(255, 0, 0), 12));
    QVERIFY(near(picture.image.pixel(80, 15), qRgb(0, 255, 0), 12));
    QVERIFY(near(picture.image.pixel(20, 60), qRgb(0, 0, 255), 12));
    QVERIFY(near(picture.image.pixel(80, 60), qRgb(255, 255, 255), 12));
    // Pixel 50 spans source columns 80 to 81.6 of 160: all green, none red.
    QVERIFY(near(picture.image.pixel(50, 15), qRgb(0, 255, 0), 30));
}

void tst_PictureSize::jpegCoarseAtDctStep_data()
{
    QTest::addColumn<QSize>("box");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QSize>("expected");
    // Of 640 x 480: 2/8 for 100 x 75 and 1/8 for 60 x 45 are within twice
    // the fit, as libjpeg gives them; 1/8 for 30 x 22 is not, nor is 2/8
    // beyond the memory limit: averaged down as without the flag.
    QTest::newRow("2/8") << QSize(100, 100) << DefaultPictureMemoryLimit << QSize(160, 120);
    QTest::newRow("1/8") << QSize(60, 60) << DefaultPictureMemoryLimit << QSize(80, 60);
    QTest::newRow("beyond twice") << QSize(30, 30) << DefaultPictureMemoryLimit << QSize(30, 22);
    QTest::newRow("beyond the limit")
        << QSize(100, 100) << qint64(160 * 120 * 4 - 1) << QSize(100, 75);
}

void tst_PictureSize::jpegCoarseAtDctStep()
{
    // Seen in passing a JPEG comes at its DCT scale, no row averaged.
    QFETCH(QSize, box);
    QFETCH(qint64, limit);
    QFETCH(QSize, expected);
    QImage source(640, 480, QImage::Format_RGB32);
    source.fill(Qt::white);
    QPainter painter(&source);
    painter.fillRect(0, 0, 320, 240, Qt::red);
    painter.fillRect(320, 240, 320, 240, Qt::blue);
    painter.end();
    QTemporaryDir dir;
    QVERIFY(source.save(dir.filePath("big.jpg"), "JPEG", 95));
    PictureRequest request;
    request.path = dir.filePath("big.jpg");
    request.box = box;
    request.memoryLimit = limit;
    request.coarse = true;
    const DecodedPicture picture = DecodePicture(request);
    QCOMPARE(picture.fullSize, QSize(640, 480));
    QCOMPARE(picture.image.size(), expected);
    const int w = expected.width(), h = expected.height();
    QVERIFY(near(picture.image.pixel(w / 4, h / 4), qRgb(255, 0, 0), 12));
    QVERIFY(near(picture.image.pixel(w * 3 / 4, h * 3 / 4), qRgb(0, 0, 255), 12));
    QVERIFY(near(picture.image.pixel(w * 3 / 4, h / 4), qRgb(255, 255, 255), 12));
}

void tst_PictureSize::memoryLimit()
{
    // 32 x 24 x 4 bytes is 3 KB. JPEG and PNG decode scaled down to fit the
    // budget; a TGA, which decodes whole, is refused.
    for (const char *name : {"jpeg_baseline.jpg", "png_rgb.png"}) {
        const DecodedPicture picture = decode(fixture(name), {}, 1024);
        QCOMPARE(picture.kind, DecodedPicture::Picture);
        QVERIFY(qint64(picture.image.width()) * picture.image.height() * 4 <= 1024);
        QCOMPARE(picture.fullSize, QSize(32, 24));
    }
    const DecodedPicture tga = decode(fixture("tga_24.tga"), {}, 1024);
    QCOMPARE(tga.kind, DecodedPicture::Failure);
    // Nor can an interlaced PNG be averaged down as it arrives: held whole or not at all.
    const DecodedPicture interlaced = decode(fixture("png_gamma_22_interlaced.png"), {}, 1024);
    QCOMPARE(interlaced.failure, PictureFailure::TooLarge);
}

void tst_PictureSize::largerThanBudget_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("PNG") << "png";
    QTest::newRow("TIFF") << "tif";
    QTest::newRow("BMP") << "bmp";
}

void tst_PictureSize::largerThanBudget()
{
    // 10000 x 8000 is 320 MB of 32-bit pixels, over the 256 MB budget: shown
    // fitted all the same, and a region of it at full size.
    QFETCH(QString, format);
    const int width = 10000, height = 8000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.") + format);
    const RowMaker make = [&](int y, uchar *rgb) { markedRow(width, height, y, rgb); };
    QVERIFY(format == "png"   ? writeBigPng(path, width, height, make)
            : format == "tif" ? writeBigTiff(path, width, height, make)
                              : writeBigBmp(path, width, height, make));

    const DecodedPicture fitted = decode(path, QSize(1000, 1000));
    QCOMPARE(fitted.failure, PictureFailure::None);
    QCOMPARE(fitted.fullSize, QSize(width, height));
    QCOMPARE(fitted.image.size(), QSize(1000, 800));
    QVERIFY(!fitted.incomplete);
    QCOMPARE(fitted.image.pixel(50, 40), qRgb(255, 0, 0));
    QCOMPARE(fitted.image.pixel(950, 760), qRgb(0, 0, 255));
    QCOMPARE(fitted.image.pixel(300, 400), qRgb(128, 128, 128));
    // The green square is a tenth of a pixel here: a trace of it, averaged in.
    QVERIFY(qGreen(fitted.image.pixel(500, 400)) > 128);

    PictureRequest request;
    request.path = path;
    request.memoryLimit = DefaultPictureMemoryLimit;
    request.region = QRect(width / 2 - 5, height / 2 - 5, 20, 20);
    const DecodedPicture region = DecodePicture(request);
    QCOMPARE(region.failure, PictureFailure::None);
    QCOMPARE(region.fullSize, QSize(width, height));
    QCOMPARE(region.image.size(), QSize(20, 20));
    QCOMPARE(region.image.pixel(4, 4), qRgb(128, 128, 128));
    QCOMPARE(region.image.pixel(5, 5), qRgb(0, 255, 0));
    QCOMPARE(region.image.pixel(14, 14), qRgb(0, 255, 0));
    QCOMPARE(region.image.pixel(15, 14), qRgb(128, 128, 128));
    QCOMPARE(region.image.pixel(14, 15), qRgb(128, 128, 128));
}

void tst_PictureSize::jpegRegionAsCropOfWhole_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("orientation"); // written into the file's EXIF; 0: as it is
    // Across the quadrants' edges, so a part taken from the wrong place shows.
    const QRect across(9, 5, 15, 13);
    QTest::newRow("baseline") << "jpeg_baseline.jpg" << across << 0;
    QTest::newRow("progressive") << "jpeg_progressive.jpg" << across << 0;
    QTest::newRow("grey") << "jpeg_grey.jpg" << across << 0;
    QTest::newRow("CMYK") << "jpeg_cmyk.jpg" << across << 0;
    QTest::newRow("block-aligned") << "jpeg_baseline.jpg" << QRect(8, 8, 16, 8) << 0;
    QTest::newRow("reaching out") << "jpeg_baseline.jpg" << QRect(20, 16, 40, 40) << 0;
    // Every EXIF turn and mirror.
    for (int orientation = 2; orientation <= 8; ++orientation)
        QTest::addRow("orientation %d", orientation)
            << "jpeg_baseline.jpg" << across << orientation;
}

void tst_PictureSize::jpegRegionAsCropOfWhole()
{
    // A part decoded on its own is that part of the whole picture as shown:
    // same place, same turn, same colours.
    QFETCH(QString, file);
    QFETCH(QRect, region);
    QFETCH(int, orientation);
    QString path = fixture(file);
    QTemporaryDir dir;
    if (orientation) {
        // An APP1 with a one-entry EXIF directory, first thing after SOI.
        QFile source(path);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray jpeg = source.readAll();
        QByteArray app1("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0",
                        32);
        app1[25] = char(orientation);
        QByteArray marker("\xff\xe1\0\0", 4);
        marker[3] = char(app1.size() + 2);
        path = dir.filePath(QStringLiteral("turned.jpg"));
        QFile turned(path);
        QVERIFY(turned.open(QIODevice::WriteOnly));
        turned.write(jpeg.left(2) + marker + app1 + jpeg.mid(2));
    }
    const DecodedPicture whole = decode(path);
    QCOMPARE(whole.failure, PictureFailure::None);
    if (orientation) { // the EXIF was read: the picture shows otherwise
        const QImage stored = decode(fixture(file)).image;
        QVERIFY(whole.image.size() != stored.size() ||
                !near(whole.image.pixel(2, 2), stored.pixel(2, 2), 40));
    }
    PictureRequest request;
    request.path = path;
    request.memoryLimit = DefaultPictureMemoryLimit;
    request.region = region;
    const DecodedPicture part = DecodePicture(request);
    QCOMPARE(part.failure, PictureFailure::None);
    QCOMPARE(part.fullSize, whole.fullSize);
    const QRect inside = region.intersected(QRect(QPoint(), whole.fullSize));
    QCOMPARE(part.image.size(), inside.size());
    // Chroma is smoothed across block edges the crop starts at: a level or two.
    for (int y = 0; y < inside.height(); ++y)
        for (int x = 0; x < inside.width(); ++x) {
            const QRgb want = whole.image.pixel(inside.topLeft() + QPoint(x, y));
            const QRgb got = part.image.pixel(x, y);
            QVERIFY2(near(got, want, 6), qPrintable(QStringLiteral("at %1,%2: %3, whole %4")
                                                        .arg(x)
                                                        .arg(y)
                                                        .arg(describe(got), describe(want))));
        }
}

void tst_PictureSize::gigapixelInLittleMemory()
{
    // 30000 x 30000 is 3.6 GB of 32-bit pixels. Fitted into 1000 x 1000, the
    // decode's peak memory stays far under the budget.
    const int side = 30000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QVERIFY(
        writeBigPng(path, side, side, [&](int y, uchar *rgb) { markedRow(side, side, y, rgb); }));

    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        QSKIP("the peak resident size cannot be reset here");
    clear.close();
    const qint64 before = statusKiB("VmRSS:");
    const DecodedPicture picture = decode(path, QSize(1000, 1000));
    const qint64 peak = statusKiB("VmHWM:");
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(1000, 1000));
    QCOMPARE(picture.image.pixel(50, 50), qRgb(255, 0, 0));
    QCOMPARE(picture.image.pixel(950, 950), qRgb(0, 0, 255));
    const qint64 grown = (peak - before) << 10;
    qInfo("file %lld bytes, peak grew by %lld bytes", QFileInfo(path).size(), grown);
    QVERIFY2(grown < DefaultPictureMemoryLimit / 4, qPrintable(QString::number(grown)));
}

QUILLOM_TEST_MAIN(tst_PictureSize)
#include "tst_picturesize.moc"

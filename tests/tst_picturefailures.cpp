// Damaged pictures and pictures cut short: told as such, or shown with the rows that arrived.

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

// Cuts its file short once the first rows are decoded, as a file written
// anew in place would be.
class FileCutter : public DecodeProgress
{
public:
    // The path is turned into the file system's own bytes once, here, because truncate() takes a C
    // string and not a QString.
    explicit FileCutter(const QString &path) : m_path(QFile::encodeName(path)) {}
    bool rowsReady(const QImage &, int, const QSize &) override { return cut(); }
    bool passReady(const QImage &, const QSize &) override { return cut(); }
    int intervalMs() const override { return 0; }
    // Set only when truncate() has succeeded. The test reads it afterwards to be sure that the
    // file really shrank before the decode ended.
    bool done = false;

private:
    // Both callbacks come here, so the file is cut at the first report, whether that is of rows or
    // of a pass. If truncate() fails, done stays false and the next report tries again; after a
    // success the file is left alone.
    bool cut()
    {
        if (!done)
            done = ::truncate(m_path.constData(), 100) == 0;
        // The answer is the same whether or not the cut succeeded; a failure reaches the test
        // through done.
        return true;
    }
    QByteArray m_path;
};

} // namespace

class tst_PictureFailures : public QObject
{
    Q_OBJECT

private slots:
    void badFiles_data();
    void badFiles();
    void cutShort_data();
    void cutShort();
    void gifCutShort();
    void fileCutShortWhileDecoding_data();
    void fileCutShortWhileDecoding();
};

// A row either names a fixture and how many of its first bytes to keep, or leaves the source empty
// and gives the bytes itself. For a fixture the bytes column is only a filler, as badFiles()
// overwrites it.
void tst_PictureFailures::badFiles_data()
{
    QTest::addColumn<QString>("source"); // a fixture, or empty for made-up bytes
    QTest::addColumn<int>("keep");       // bytes of it kept; -1 all
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PictureFailure>("reason");
    const PictureFailure corrupt = PictureFailure::Corrupt;
    QTest::newRow("empty") << QString() << -1 << QByteArray() << PictureFailure::EmptyFile;
    QTest::newRow("truncated JPEG") << "jpeg_baseline.jpg" << 300 << QByteArray() << corrupt;
    QTest::newRow("truncated progressive JPEG")
        << "jpeg_progressive.jpg" << 400 << QByteArray() << corrupt;
    // Forty bytes hold the 8-byte signature, the 25-byte IHDR chunk and 7 bytes of the next
    // chunk's head, so the size is known but no pixel data has come.
    QTest::newRow("truncated PNG") << "png_rgb.png" << 40 << QByteArray() << corrupt;
    // A 32 by 24 picture at three bytes a pixel needs 2304 bytes for its pixels alone, so 600
    // cannot hold it, nor can the 1000 of the plain TGA below.
    QTest::newRow("truncated BMP") << "bmp_24.bmp" << 600 << QByteArray() << corrupt;
    QTest::newRow("truncated GIF") << "gif_still.gif" << 40 << QByteArray() << corrupt;
    QTest::newRow("truncated TIFF") << "tiff_lzw.tif" << 100 << QByteArray() << corrupt;
    QTest::newRow("truncated TGA") << "tga_24.tga" << 1000 << QByteArray() << corrupt;
    QTest::newRow("truncated TGA RLE") << "tga_24_rle.tga" << 100 << QByteArray() << corrupt;
    QTest::newRow("truncated PCX") << "pcx_24.pcx" << 200 << QByteArray() << corrupt;
    QTest::newRow("truncated WMF") << "wmf_placeable.wmf" << 100 << QByteArray() << corrupt;
    QTest::newRow("truncated EMF") << "emf_rects.emf" << 200 << QByteArray() << corrupt;
    QTest::newRow("truncated ICO") << "ico_sizes.ico" << 100 << QByteArray() << corrupt;
    // The start-of-image marker and an APP0 marker with nothing after it: enough to be told as a
    // JPEG, so the reason is Corrupt and not UnknownKind.
    QTest::newRow("JPEG header only")
        << QString() << -1 << QByteArray("\xFF\xD8\xFF\xE0", 4) << corrupt;
    // The literal is split after \x7F because a hex escape swallows every hex digit that follows,
    // and E is one. The length is given because the bytes include zeros, where a plain C string
    // would end.
    QTest::newRow("binary of no known kind") << QString() << -1
                                             << QByteArray("\x7F"
                                                           "ELF\x02\x01\x01\0\0\0\0\0",
                                                           12)
                                             << PictureFailure::UnknownKind;
}

void tst_PictureFailures::badFiles()
{
    QFETCH(QString, source);
    QFETCH(int, keep);
    QFETCH(QByteArray, bytes);
    QFETCH(PictureFailure, reason);

    if (!source.isEmpty()) {
        QFile in(fixture(source));
        QVERIFY(in.open(QIODevice::ReadOnly));
        bytes = in.readAll();
        // A count past the end changes nothing, so a fixture that shrank below its count would be
        // tested whole and no longer as a damaged file.
        if (keep >= 0)
            bytes.truncate(keep);
    }
    QTemporaryDir dir;
    // The name has no extension, so it gives no hint of the format.
    QFile file(dir.filePath("bad"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // QFile buffers what is written; without closing first, the decoder, which opens the file by
    // its path, could find it short or empty.
    file.close();

    const DecodedPicture picture = decode(file.fileName());
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    QCOMPARE(picture.failure, reason);
    QVERIFY(picture.image.isNull());
}

void tst_PictureFailures::cutShort_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("progressive");
    QTest::newRow("JPEG") << QByteArray("jpeg") << false;
    QTest::newRow("progressive JPEG") << QByteArray("jpeg") << true;
    QTest::newRow("PNG") << QByteArray("png") << false;
    // Half the file is the first six of its seven passes: all of it, coarse.
    QTest::newRow("interlaced PNG") << QByteArray("png") << true;
}

void tst_PictureFailures::cutShort()
{
    // A broken download: half the file. What arrived shows, marked incomplete.
    QFETCH(QByteArray, format);
    QFETCH(bool, progressive);
    QImage source(256, 192, QImage::Format_RGB32);
    // A new QImage holds undefined pixels. The fill also makes the bottom right quadrant, which
    // gets no rectangle of its own.
    source.fill(Qt::white);
    QPainter painter(&source);
    painter.fillRect(0, 0, 128, 96, Qt::red);
    painter.fillRect(128, 0, 128, 96, Qt::green);
    painter.fillRect(0, 96, 128, 96, Qt::blue);
    // Noise, so that the bytes of every row count alike.
    for (int y = 0; y < 192; y += 2)
        for (int x = (y * 7) % 5; x < 256; x += 5)
            source.setPixel(x, y, qRgb((x * 31 + y * 17) % 256, (x * y) % 256, (x + y * 3) % 256));
    painter.end();
    QTemporaryDir dir;
    if (format == "png" && progressive) {
        // Gives row y as packed red, green, blue bytes: pixel 5 lands at bytes 15 to 17. The
        // result depends on y alone, so rows may be asked for in any order and more than once, but
        // source must outlive the call.
        const RowMaker make = [&source](int y, uchar *rgb) {
            for (qsizetype x = 0; x < source.width(); ++x) {
                const QRgb pixel = source.pixel(x, y);
                rgb[x * 3] = uchar(qRed(pixel));
                rgb[x * 3 + 1] = uchar(qGreen(pixel));
                rgb[x * 3 + 2] = uchar(qBlue(pixel));
            }
        };
        QVERIFY(writeBigPng(dir.filePath("whole"), 256, 192, make, 6, true));
    } else {
        // The format is passed because the name "whole" has no extension to take it from. The
        // writer is destroyed at the end of this branch, which closes its file before it is read
        // back.
        QImageWriter writer(dir.filePath("whole"), format);
        writer.setQuality(90);
        writer.setProgressiveScanWrite(progressive);
        QVERIFY(writer.write(source));
    }
    QFile whole(dir.filePath("whole"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile half(dir.filePath("half"));
    QVERIFY(half.open(QIODevice::WriteOnly));
    half.write(bytes.left(bytes.size() / 2));
    half.close();

    const DecodedPicture complete = decode(whole.fileName());
    // The control: the same bytes uncut must not be marked, or a flag that is set for everything
    // would pass.
    QVERIFY(!complete.incomplete);
    const DecodedPicture picture = decode(half.fileName());
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QVERIFY(picture.incomplete);
    QCOMPARE(picture.fullSize, QSize(256, 192));
    QCOMPARE(picture.image.size(), QSize(256, 192));
    if (format == "png" && progressive) {
        // All of it, coarse: each quadrant near its colour in the whole.
        const auto mean = [](const QImage &image, int left, int top) {
            // A quadrant has 128 x 96 = 12288 pixels, so a sum is at most 12288 x 255 = 3133440
            // and fits an int.
            int r = 0, g = 0, b = 0;
            for (int y = top; y < top + 96; ++y)
                for (int x = left; x < left + 128; ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    r += qRed(pixel), g += qGreen(pixel), b += qBlue(pixel);
                }
            return qRgb(r / (96 * 128), g / (96 * 128), b / (96 * 128));
        };
        for (const QPoint corner : {QPoint(0, 0), QPoint(128, 0), QPoint(0, 96), QPoint(128, 96)})
            QVERIFY2(near(mean(picture.image, corner.x(), corner.y()),
                          mean(complete.image, corner.x(), corner.y()), 20),
                     qPrintable(describe(mean(picture.image, corner.x(), corner.y()))));
        // The passes that did not arrive must leave a trace; an equal picture would mean that the
        // cut took nothing that matters.
        QVERIFY(picture.image != complete.image);
        return;
    }
    // The top rows arrived whole: the red and green quadrants.
    QVERIFY2(near(picture.image.pixel(33, 21), qRgb(255, 0, 0), 60),
             qPrintable(describe(picture.image.pixel(33, 21))));
    // The noise is set on even rows only, so in row 21 both sampled pixels are plain colour in the
    // source. The tolerance leaves room for the noise around them that JPEG smears over its
    // blocks.
    QVERIFY2(near(picture.image.pixel(161, 21), qRgb(0, 255, 0), 60),
             qPrintable(describe(picture.image.pixel(161, 21))));
}

void tst_PictureFailures::gifCutShort()
{
    // Half a GIF: the rows that arrived, marked incomplete.
    QFile whole(fixture("gif_grainy.gif"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QVERIFY(!decode(whole.fileName()).incomplete);
    QTemporaryDir dir;
    QFile half(dir.filePath("half.gif"));
    QVERIFY(half.open(QIODevice::WriteOnly));
    half.write(bytes.left(bytes.size() / 2));
    half.close();
    const DecodedPicture picture = decode(half.fileName());
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QVERIFY(picture.incomplete);
    QCOMPARE(picture.image.size(), QSize(128, 96));
    QVERIFY(near(picture.image.pixel(10, 10), qRgb(255, 0, 0), 40));
}

void tst_PictureFailures::fileCutShortWhileDecoding_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PNG") << "png";
    QTest::newRow("JPEG") << "jpg";
    QTest::newRow("TIFF") << "tif";
    QTest::newRow("BMP") << "bmp";
}

void tst_PictureFailures::fileCutShortWhileDecoding()
{
    // The pages of the file that went are neither decoded as zeros nor the
    // end of the process (SIGBUS): the picture is told as cut short.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = writeNoise(dir, kind, 600, 800);
    QVERIFY(!path.isEmpty());
    // Declared before the scope that is given its address, so that it outlives it.
    FileCutter cutter(path);
    // Kept outside the braces so that the result survives the scope, which must end before the
    // second decode below.
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&cutter);
        picture = decode(path);
    }
    // Checked first: without a cut the file stayed whole, and the failure expected below would say
    // nothing about shrinking files.
    QVERIFY(cutter.done);
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    // Unlike the half files of cutShort(), which still give a Picture marked incomplete, a file
    // that shrinks under the decoder gives a Failure.
    QCOMPARE(picture.failure, PictureFailure::Corrupt);
    // The next decode of a mapped file goes as ever.
    QCOMPARE(decode(fixture("png_rgb.png")).image.pixel(4, 4), qRgb(255, 0, 0));
}

QUILLOM_TEST_MAIN(tst_PictureFailures)
#include "tst_picturefailures.moc"

// Pictures handed over as they decode: bands in order, passes of progressive pictures, a decode
// stopped, scaling on a thread.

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

// Keeps a copy of every band handed over, as the worker does; stops the
// decode after stopAfter bands when asked to.
class BandRecorder : public DecodeProgress
{
public:
    // `rows` counts from the top and grows from call to call, so a band is what lies between the
    // last count kept and this one: after 16 and 32, a call with 48 adds rows 32 to 47. The answer
    // false asks the decode to stop.
    bool rowsReady(const QImage &image, int rows, const QSize &fullSize) override
    {
        // A call after the answer was false is counted and still goes on through the rest, so both
        // afterStop and the length of ends give it away.
        if (stopped)
            ++afterStop;
        const int from = ends.isEmpty() ? 0 : ends.last();
        if (assembled.isNull())
            assembled = QImage(image.size(), image.format());
        // The buffer must keep its size, the count must grow with every call without passing the
        // buffer's height, and the full size must not change. An empty fullSize means nothing was
        // handed over before.
        if (assembled.size() != image.size() || rows <= from || rows > image.height() ||
            (!this->fullSize.isEmpty() && fullSize != this->fullSize)) {
            broken = true;
            return false;
        }
        // Only the new rows are copied. A row the decoder altered after handing it over would
        // therefore stay here as it was, and the comparison with the finished picture would fail.
        // The four bytes a pixel hold for 32-bit formats only.
        for (int y = from; y < rows; ++y)
            std::memcpy(assembled.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
        ends.append(rows);
        this->fullSize = fullSize;
        // With stopAfter at 3 the third band is still stored, and only then is the answer false;
        // at 0 the decode is never stopped from here.
        stopped = stopAfter > 0 && ends.size() >= stopAfter;
        return !stopped;
    }
    // A pass is kept whole and leaves ends and assembled alone, so a test can tell passes from
    // bands by which list was filled. stopAfter has no effect on passes.
    bool passReady(const QImage &image, const QSize &fullSize) override
    {
        // A deep copy, so each pass keeps its own pixels even if the buffer behind `image` is
        // written to again for the next one.
        passes.append(image.copy());
        this->fullSize = fullSize;
        return true;
    }
    // No pause is asked for between two calls, as the tests need more than two bands or passes
    // even from small pictures.
    int intervalMs() const override { return 0; }

    QList<QImage> passes;
    int stopAfter = 0;
    bool stopped = false;
    // Once set it stays set, so one check after the decode covers every band.
    bool broken = false;
    int afterStop = 0;
    // The row count given with each band, growing strictly as long as broken is false.
    QList<int> ends;
    // Null until the first band, then as large as the decoder's buffer; the rows below ends.last()
    // are not yet filled in.
    QImage assembled;
    QSize fullSize;
};

} // namespace

// The tests for bands and passes decode one file twice, plainly and with a BandRecorder in a
// DecodeProgressScope, and take the plain decode as the picture to expect. A scope is closed
// before the checks, so later decodes do not reach the recorder.
class tst_PictureProgress : public QObject
{
    Q_OBJECT

private slots:
    void bandsArriveInOrder_data();
    void bandsArriveInOrder();
    void stoppedDecodeHandsOverNoMore_data();
    void stoppedDecodeHandsOverNoMore();
    void progressiveByPasses_data();
    void progressiveByPasses();
    void interlacedPngAsPlain_data();
    void interlacedPngAsPlain();
    void scaledOnThreadAsInLine_data();
    void scaledOnThreadAsInLine();
};

// Each row fills just one of kind and fixture, and an empty kind makes the test take the fixture.
void tst_PictureProgress::bandsArriveInOrder_data()
{
    QTest::addColumn<QString>("kind");    // a noise picture written here
    QTest::addColumn<QString>("fixture"); // else a fixture
    QTest::addColumn<QSize>("box");
    QTest::newRow("PNG") << "png" << QString() << QSize();
    QTest::newRow("PNG scaled") << "png" << QString() << QSize(70, 70);
    QTest::newRow("JPEG") << "jpg" << QString() << QSize();
    // Here the width is what limits: 120 x 160 into 50 x 90 comes to about 50 x 67, while the PNG
    // in 70 x 70 is limited by its height.
    QTest::newRow("JPEG scaled") << "jpg" << QString() << QSize(50, 90);
    QTest::newRow("TIFF") << "tif" << QString() << QSize();
    QTest::newRow("BMP") << "bmp" << QString() << QSize(33, 33);
    // Colours converted band by band are those of the whole converted at once.
    QTest::newRow("PNG ProPhoto") << QString() << "png_prophoto.png" << QSize();
    QTest::newRow("PNG gAMA") << QString() << "png_gamma_22.png" << QSize();
    QTest::newRow("JPEG Adobe RGB") << QString() << "jpeg_adobergb.jpg" << QSize();
}

void tst_PictureProgress::bandsArriveInOrder()
{
    QFETCH(QString, kind);
    QFETCH(QString, fixture);
    QFETCH(QSize, box);
    QTemporaryDir dir;
    const QString path = kind.isEmpty() ? ::fixture(fixture) : writeNoise(dir, kind, 120, 160);
    QVERIFY(!path.isEmpty());
    // Decoded before any recorder is in scope: this is the picture the banded decode has to match.
    const DecodedPicture whole = decode(path, box);
    QCOMPARE(whole.failure, PictureFailure::None);

    BandRecorder recorder;
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&recorder);
        picture = decode(path, box);
    }
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY(!recorder.broken);
    // A decoder handing over everything in a single call would pass all the other checks, so more
    // than two bands are asked for.
    QVERIFY2(recorder.ends.size() > 2, qPrintable(QString::number(recorder.ends.size())));
    // The last band completes the picture, and every band was final when handed
    // over: together they are the picture, pixel for pixel.
    QCOMPARE(recorder.ends.last(), picture.image.height());
    QCOMPARE(recorder.fullSize, picture.fullSize);
    // Images of different formats never compare equal, so the bands are first brought to the
    // format of the finished picture.
    QCOMPARE(recorder.assembled.convertToFormat(picture.image.format()), picture.image);
    for (int y = 0; y < whole.image.height(); ++y)
        for (int x = 0; x < whole.image.width(); ++x)
            QVERIFY2(picture.image.pixel(x, y) == whole.image.pixel(x, y),
                     qPrintable(QStringLiteral("%1,%2: %3, whole %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(describe(picture.image.pixel(x, y)),
                                         describe(whole.image.pixel(x, y)))));
}

void tst_PictureProgress::stoppedDecodeHandsOverNoMore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PNG") << "png";
    QTest::newRow("JPEG") << "jpg";
    QTest::newRow("TIFF") << "tif";
    QTest::newRow("BMP") << "bmp";
}

void tst_PictureProgress::stoppedDecodeHandsOverNoMore()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = writeNoise(dir, kind, 64, 200);
    QVERIFY(!path.isEmpty());
    BandRecorder recorder;
    recorder.stopAfter = 3;
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&recorder);
        picture = decode(path);
    }
    // Exactly three: fewer would mean the file gave too few bands to be stopped at the third, more
    // that the answer false was passed over.
    QCOMPARE(recorder.ends.size(), 3);
    QCOMPARE(recorder.afterStop, 0);
    // A stopped decode is answered as a failure and not as a picture filled in part of the way.
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    // Nothing more arrives once the scope is gone.
    const DecodedPicture after = decode(path);
    QCOMPARE(after.failure, PictureFailure::None);
    QCOMPARE(recorder.ends.size(), 3);
}

void tst_PictureProgress::progressiveByPasses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("box");
    QTest::newRow("JPEG, own size") << "jpg" << QSize();
    QTest::newRow("JPEG, scaled") << "jpg" << QSize(60, 60);
    QTest::newRow("interlaced PNG, own size") << "png" << QSize();
    QTest::newRow("interlaced PNG, scaled") << "png" << QSize(60, 60);
}

void tst_PictureProgress::progressiveByPasses()
{
    // Each pass is the whole picture at the size shown, coarse to fine; the
    // answer is the one decoded without passes.
    QFETCH(QString, kind);
    QFETCH(QSize, box);
    QTemporaryDir dir;
    const QString path = dir.filePath("progressive." + kind);
    if (kind == "png") {
        const RowMaker make = [](int y, uchar *rgb) { noiseRow(120, y, rgb); };
        QVERIFY(writeBigPng(path, 120, 160, make, 6, true));
    } else {
        // Three bytes a pixel, which is how noiseRow writes, so each row can be made right in the
        // image's own line.
        QImage source(120, 160, QImage::Format_RGB888);
        for (int y = 0; y < source.height(); ++y)
            noiseRow(source.width(), y, source.scanLine(y));
        QImageWriter writer(path, "jpeg");
        writer.setProgressiveScanWrite(true);
        writer.setQuality(90);
        QVERIFY(writer.write(source));
    }
    const DecodedPicture whole = decode(path, box);
    QCOMPARE(whole.failure, PictureFailure::None);

    BandRecorder recorder;
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&recorder);
        picture = decode(path, box);
    }
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY2(recorder.passes.size() > 2, qPrintable(QString::number(recorder.passes.size())));
    QVERIFY(recorder.ends.isEmpty()); // no bands after passes: they would mix
    for (const QImage &pass : recorder.passes)
        QCOMPARE(pass.size(), picture.image.size());
    // The full size stays the picture's own even when a box scales it: in 60 x 60 the passes are
    // 45 x 60 and this is still 120 x 160.
    QCOMPARE(recorder.fullSize, QSize(120, 160));
    QVERIFY(recorder.passes.first() != picture.image); // coarse first
    // The last JPEG pass is the answer itself. For PNG the loop below wants a difference above
    // zero from every pass, the last one too, so there the complete picture comes only as the
    // answer.
    if (kind == "jpg") {
        QCOMPARE(recorder.passes.last().convertToFormat(picture.image.format()), picture.image);
    } else {
        // Every pass of the seven fills in more of the picture exactly.
        qint64 previous = std::numeric_limits<qint64>::max();
        for (const QImage &pass : recorder.passes) {
            qint64 difference = 0;
            for (int y = 0; y < pass.height(); ++y)
                for (int x = 0; x < pass.width(); ++x) {
                    const QRgb a = pass.pixel(x, y), b = picture.image.pixel(x, y);
                    // The distance is the sum over the three channels: (10, 20, 30) against (12,
                    // 20, 25) adds 2 + 0 + 5 = 7.
                    difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) +
                                  qAbs(qBlue(a) - qBlue(b));
                }
            QVERIFY2(difference > 0 && difference < previous,
                     qPrintable(QString::number(difference)));
            previous = difference;
        }
    }
    // Compared line by line over the pixels alone, so that padding at the end of a line cannot
    // count.
    for (int y = 0; y < whole.image.height(); ++y)
        QVERIFY(std::memcmp(whole.image.constScanLine(y), picture.image.constScanLine(y),
                            size_t(whole.image.width()) * 4) == 0);
}

void tst_PictureProgress::interlacedPngAsPlain_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QRect>("region");
    // Neither side is a multiple of the 8 x 8 block PNG interlacing works in (101 is 12 x 8 + 5,
    // 77 is 9 x 8 + 5), so the passes end within a block.
    const QSize size(101, 77);
    QTest::newRow("own size") << size << false << QSize() << QRect();
    QTest::newRow("scaled") << size << false << QSize(37, 29) << QRect();
    QTest::newRow("alpha, scaled") << size << true << QSize(37, 29) << QRect();
    QTest::newRow("region") << size << false << QSize() << QRect(13, 21, 30, 25);
    // Narrower than a pass's step: passes with no pixels at all.
    QTest::newRow("3 x 2") << QSize(3, 2) << false << QSize() << QRect();
}

void tst_PictureProgress::interlacedPngAsPlain()
{
    // The same pixels, interlaced or not, show the same, to the last bit.
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QFETCH(QSize, box);
    QFETCH(QRect, region);
    QTemporaryDir dir;
    // noiseRow fills whole triples, so the row is made a little longer and cut. With alpha 101
    // pixels take 404 bytes: 404 / 3 + 1 = 135 triples make 405 bytes, of which 404 are copied.
    const int bytes = size.width() * (alpha ? 4 : 3);
    const RowMaker make = [bytes](int y, uchar *row) {
        std::vector<uchar> noise(size_t(bytes / 3 + 1) * 3);
        noiseRow(bytes / 3 + 1, y, noise.data());
        std::memcpy(row, noise.data(), size_t(bytes));
    };
    for (const bool interlaced : {false, true})
        QVERIFY(writeBigPng(dir.filePath(interlaced ? "interlaced.png" : "plain.png"), size.width(),
                            size.height(), make, 6, interlaced, alpha));
    QList<DecodedPicture> pictures;
    // The plain file goes first, so pictures[0] is the one the interlaced one is held against.
    for (const char *name : {"plain.png", "interlaced.png"}) {
        PictureRequest request;
        request.path = dir.filePath(name);
        request.box = box;
        request.region = region;
        request.memoryLimit = DefaultPictureMemoryLimit;
        pictures.append(DecodePicture(request));
        QCOMPARE(pictures.last().failure, PictureFailure::None);
        QVERIFY(!pictures.last().incomplete);
        QCOMPARE(pictures.last().fullSize, size);
    }
    QCOMPARE(pictures[1].image.size(), pictures[0].image.size());
    QCOMPARE(pictures[1].image, pictures[0].image);
}

void tst_PictureProgress::scaledOnThreadAsInLine_data()
{
    // Large enough that the averaging down runs beside the decoder; the rows
    // it averages are those of a decode straight to their size.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("rowsSize"); // what the decoder averages down from
    // Of 2400 x 1800, 4/8 is the smallest JPEG scale that still covers 1000 x 750, as 3/8 gives
    // only 900 x 675. PNG has no such scale, so its rows come at full size.
    QTest::newRow("JPEG") << "jpg" << QSize(1200, 900);
    QTest::newRow("PNG") << "png" << QSize(2400, 1800);
}

void tst_PictureProgress::scaledOnThreadAsInLine()
{
    QFETCH(QString, kind);
    QFETCH(QSize, rowsSize);
    QTemporaryDir dir;
    const QString path = writeNoise(dir, kind, 2400, 1800);
    QVERIFY(!path.isEmpty());
    const DecodedPicture rows = decode(path, rowsSize);
    // Rows of any other size would mean they had already been averaged, and the comparison below
    // would start from the wrong ones.
    QCOMPARE(rows.image.size(), rowsSize);
    BandRecorder recorder;
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&recorder);
        picture = decode(path, QSize(1000, 1000));
    }
    QCOMPARE(picture.image.size(), QSize(1000, 750));
    QVERIFY(!recorder.broken);
    QVERIFY(recorder.ends.size() > 2);
    QCOMPARE(recorder.ends.last(), 750);

    // The same reduction done again here, on the test's own thread, with every row added from top
    // to bottom. Its result must match the decoder's byte for byte.
    RowScaler inLine(rowsSize.width(), QRect(QPoint(), rowsSize), QSize(1000, 750), false);
    for (int y = 0; y < rowsSize.height(); ++y)
        inLine.addRow(y, rows.image.constScanLine(y));
    const QImage expected = inLine.take();
    for (int y = 0; y < expected.height(); ++y)
        QVERIFY2(std::memcmp(expected.constScanLine(y), picture.image.constScanLine(y),
                             size_t(expected.width()) * 4) == 0,
                 qPrintable(QStringLiteral("row %1").arg(y)));
    QCOMPARE(recorder.assembled.convertToFormat(picture.image.format()), picture.image);
}

QUILLOM_TEST_MAIN(tst_PictureProgress)
#include "tst_pictureprogress.moc"

// Colour profiles: a picture's embedded or declared colours shown as sRGB.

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

// Checks that pictures which carry colour information come out in sRGB within a few levels per
// channel. The rows of embeddedProfile pair a fixture with four expected quadrant colours, and
// each decode is sampled at the quadrant centres, away from the edges where colours blend.
// pngDeclaredColoursOneRule has no table of its own: it holds a plain PNG against its interlaced
// twin. tableProfileThroughLcms leaves the decoder out and calls ConvertToSrgb on a row of four
// pixels. Qt Test runs each _data function before the slot it feeds, and the two must agree on
// column names and types.
class tst_PictureColour : public QObject
{
    Q_OBJECT

private slots:
    void embeddedProfile_data();
    void embeddedProfile();
    void pngDeclaredColoursOneRule_data();
    void pngDeclaredColoursOneRule();
    void tableProfileThroughLcms();
};

void tst_PictureColour::embeddedProfile_data()
{
    // Expected: the stored colours taken through the profile to sRGB by lcms2
    // when the fixtures were written.
    QHash<QString, QList<QRgb>> expected;
    QFile table(fixture("profiled_expected.txt"));
    // Without the table no row can be built, so a fixture that cannot be opened ends the function
    // here.
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // A line is a name and three numbers. simplified() drops the line end and folds runs of
        // blanks, so no empty fields arise, and a blank line fails the size test. Lines of one
        // name are appended in file order, which must therefore be the quadrant order of the test.
        if (fields.size() == 4 && !fields[0].startsWith('#'))
            expected[QString::fromLatin1(fields[0])].append(
                qRgb(fields[1].toInt(), fields[2].toInt(), fields[3].toInt()));
    }
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<QRgb>>("colours");
    QTest::addColumn<int>("tolerance");
    // JPEG coding moves values by itself, so those rows allow 5 levels, the others 1 to 3.
    QTest::newRow("JPEG ProPhoto") << "jpeg_prophoto.jpg" << expected["romm"] << 5;
    QTest::newRow("PNG ProPhoto") << "png_prophoto.png" << expected["romm"] << 3;
    QTest::newRow("TIFF ProPhoto") << "tiff_prophoto.tif" << expected["romm"] << 3;
    QTest::newRow("JPEG Adobe RGB") << "jpeg_adobergb.jpg" << expected["adobergb"] << 5;
    // No profile: gAMA alone (sRGB primaries), and cHRM with gAMA.
    QTest::newRow("PNG gAMA 1.0") << "png_gamma_linear.png" << expected["linear"] << 2;
    QTest::newRow("PNG gAMA 1.0 interlaced")
        << "png_gamma_linear_interlaced.png" << expected["linear"] << 2;
    QTest::newRow("PNG cHRM and gAMA") << "png_chrm_adobergb.png" << expected["adobergb"] << 3;
    QTest::newRow("PNG cHRM and gAMA interlaced")
        << "png_chrm_adobergb_interlaced.png" << expected["adobergb"] << 3;
    // An sRGB chunk rules over the gAMA beside it: the stored values show.
    QTest::newRow("PNG sRGB chunk") << "png_srgb_chunk.png"
                                    << QList<QRgb>{qRgb(150, 90, 70), qRgb(110, 150, 100),
                                                   qRgb(90, 100, 150), qRgb(200, 190, 140)}
                                    << 1;
}

void tst_PictureColour::embeddedProfile()
{
    QFETCH(QString, file);
    QFETCH(QList<QRgb>, colours);
    QFETCH(int, tolerance);
    // A name absent from the expected table gives an empty list, which must end here and not at
    // colours[i] below.
    QCOMPARE(colours.size(), 4);
    // The default QSize means no box, so each file is decoded at its own size and then again
    // scaled down.
    for (const QSize box : {QSize(), QSize(16, 16)}) {
        const DecodedPicture picture = decode(fixture(file), box);
        QCOMPARE(picture.failure, PictureFailure::None);
        const int w = picture.image.width(), h = picture.image.height();
        // Top left, top right, bottom left, bottom right. An image of 16 x 12 is sampled at (4,3),
        // (12,3), (4,9) and (12,9).
        const QList<QPoint> spots{
            {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int i = 0; i < 4; ++i) {
            const QRgb actual = picture.image.pixel(spots[i]);
            QVERIFY2(near(actual, colours[i], tolerance),
                     qPrintable(QStringLiteral("quadrant %1: %2, expected %3")
                                    .arg(i)
                                    .arg(describe(actual), describe(colours[i]))));
        }
    }
}

void tst_PictureColour::pngDeclaredColoursOneRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("gAMA 1.0") << "png_gamma_linear";
    QTest::newRow("gAMA 1/2.2") << "png_gamma_22";
    QTest::newRow("cHRM and gAMA") << "png_chrm_adobergb";
}

void tst_PictureColour::pngDeclaredColoursOneRule()
{
    // Interlaced PNGs are read pass by pass, the others row by row: the same
    // picture shows the same either way.
    QFETCH(QString, name);
    const DecodedPicture streamed = decode(fixture(name + ".png"));
    const DecodedPicture whole = decode(fixture(name + "_interlaced.png"));
    QCOMPARE(streamed.failure, PictureFailure::None);
    QCOMPARE(whole.failure, PictureFailure::None);
    for (const QPoint spot : {QPoint(4, 4), QPoint(28, 4), QPoint(4, 20), QPoint(28, 20)})
        QVERIFY2(near(streamed.image.pixel(spot), whole.image.pixel(spot), 1),
                 qPrintable(describe(streamed.image.pixel(spot)) + QStringLiteral(" streamed, ") +
                            describe(whole.image.pixel(spot)) + QStringLiteral(" whole")));
}

void tst_PictureColour::tableProfileThroughLcms()
{
    // QColorSpace takes no table profile; lcms2 does, and gives what the
    // matrix profile of the same colours gives, within the table's error.
    const QByteArray table = IccProfiles::rommTable();
    // The premise of the test: were the table profile accepted here, the comparison below would
    // show nothing about the other route.
    QVERIFY(!QColorSpace::fromIccProfile(table).isValid());
    QImage viaTable(4, 1, QImage::Format_RGB32);
    const QList<QRgb> stored{qRgb(150, 90, 70), qRgb(110, 150, 100), qRgb(90, 100, 150),
                             qRgb(200, 190, 140)};
    for (int x = 0; x < 4; ++x)
        viaTable.setPixel(x, 0, stored[x]);
    // Copied before either conversion, because ConvertToSrgb changes the image it is given.
    QImage viaMatrix = viaTable.copy();
    ConvertToSrgb(viaTable, table);
    ConvertToSrgb(viaMatrix, IccProfiles::romm());
    QCOMPARE(viaTable.format(), QImage::Format_RGB32);
    for (int x = 0; x < 4; ++x) {
        // Two conversions that both did nothing would agree with each other, so each pixel must
        // also have moved from its stored value.
        QVERIFY2(viaTable.pixel(x, 0) != stored[x], qPrintable(describe(stored[x])));
        QVERIFY2(near(viaTable.pixel(x, 0), viaMatrix.pixel(x, 0), 5),
                 qPrintable(describe(viaTable.pixel(x, 0)) + describe(viaMatrix.pixel(x, 0))));
    }
}

QUILLOM_TEST_MAIN(tst_PictureColour)
#include "tst_picturecolour.moc"

// Every picture format and variant decodes the right way up: formats told by content, metafiles and
// their text, pages, icons and animation.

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

// An EMF whose one record of text draws the given text at the top left, in a
// font of the given face.
QByteArray emfWithText(const QString &text, const QString &face, int width = 96, int height = 32)
{
    // Collects the records that follow the header. The header is built last because it states the
    // length of the whole file, which is known only when the body is complete.
    QByteArray body;
    // Appends the value as four bytes, lowest first, whatever the machine's own order: 88 becomes
    // 58 00 00 00 in hex.
    const auto put = [](QByteArray &out, quint32 value) {
        for (int i = 0; i < 4; ++i)
            out += char(value >> (8 * i));
    };
    // The size field counts its own four bytes and the four of the type: SELECTOBJECT with its
    // payload of 4 says 12. Nothing is padded here, so a caller must pass a payload whose length
    // is a multiple of four, as EMF asks.
    const auto record = [&](quint32 type, const QByteArray &payload) {
        put(body, type);
        put(body, quint32(8 + payload.size()));
        body += payload;
    };
    const auto utf16 = [](const QString &s) {
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    };
    QByteArray font;
    put(font, 1); // the object's slot
    // The negative height asks for characters 20 units high, not for a cell of that height; 400 is
    // the normal weight.
    for (const quint32 field : {quint32(-20), 0u, 0u, 0u, 400u})
        put(font, field);
    font += QByteArray(8, '\0');
    // Cutting the face to 31 units leaves at least two of the 64 bytes zero, so the name always
    // ends in a terminator.
    font += utf16(face.left(31)).leftJustified(64, '\0');
    // The five numbers, the eight bytes and the 64 of the name make 20 + 8 + 64 = 92 bytes; zeros
    // fill the font description up to 320.
    font += QByteArray(320 - 92, '\0');
    record(82, font); // EXTCREATEFONTINDIRECTW
    QByteArray select;
    // Must be the slot number under which the font was created above, or the text would not be
    // drawn in it.
    put(select, 1);
    record(37, select); // SELECTOBJECT
    QByteArray out;
    for (const quint32 field : {0u, 0u, quint32(width), quint32(height), 1u})
        put(out, field);
    // The length has to be given: the literal starts with a zero byte and would otherwise make an
    // empty array.
    out += QByteArray("\0\0\x80\x3F\0\0\x80\x3F", 8); // scales of 1.0
    // Rounds the text up to a multiple of four bytes, so that the advances after it stay aligned:
    // three characters are 6 bytes and (6 + 3) / 4 * 4 gives 8.
    const QByteArray chars = utf16(text).leftJustified((text.size() * 2 + 3) / 4 * 4, '\0');
    // Offsets count from the start of the record. Before the text stand 8 bytes of type and size,
    // 16 of bounds, 4 of mode and 8 of scales, together 36, then the ten fields written below, 40
    // more. The advances begin where the padded text ends. A field added before the text must be
    // added here too.
    const quint32 stringAt = 36 + 40;
    for (const quint32 field : {2u, 4u, quint32(text.size()), stringAt, 0u, 0u, 0u, 0u, 0u,
                                quint32(stringAt + chars.size())})
        put(out, field);
    out += chars;
    // The format wants one advance for each character, so the count has to follow text.size() and
    // not the padded length.
    for (int i = 0; i < text.size(); ++i)
        put(out, 10); // advances
    record(84, out);  // EXTTEXTOUTW
    QByteArray end;
    // The last field repeats the size of the record itself: 8 bytes of type and size and 12 of
    // payload make 20.
    for (const quint32 field : {0u, 16u, 20u})
        put(end, field);
    record(14, end); // EOF

    QByteArray header;
    put(header, 1);
    // The header's own length: 8 bytes so far, then 13 and 7 fields of four bytes, 8 + 52 + 28 =
    // 88. The same 88 goes into the length of the file below, so the two must change together.
    put(header, 88);
    // The bounds are inclusive, hence the width and height less one. The 5 counts this header and
    // the four records of the body, and has to grow with any record added. The 2 handles are the
    // font's slot 1 and slot 0, which the format keeps for itself.
    for (const quint32 field :
         {0u, 0u, quint32(width - 1), quint32(height - 1), 0u, 0u, quint32(width * 2700 / 1024),
          quint32(height * 2030 / 768), 0x464D4520u, 0x10000u, quint32(88 + body.size()), 5u,
          2u /* handles */})
        put(header, field);
    for (const quint32 field : {0u, 0u, 0u, 1024u, 768u, 270u, 203u})
        put(header, field);
    return header + body;
}

QByteArray gzipped(const QByteArray &data)
{
    // Zeroed so that zlib finds no allocator set and uses its own.
    z_stream stream{};
    // Adding 16 to the window bits makes deflate write a gzip header and trailer in place of
    // zlib's, which is what an .svgz file holds.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The bound is asked for after the init so that it covers the gzip wrapper. With that much
    // room a single deflate() call can finish, and no loop is needed.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Anything but Z_STREAM_END means that the output is not complete. The stream is still freed
    // below before the empty array is returned.
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

} // namespace

class tst_PictureFormats : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void detectsByContentNotName();
    void metafilesUnderDecimalComma_data();
    void metafilesUnderDecimalComma();
    void iconShowsLargest();
    void emfClipping();
    void svgOpensNoPath_data();
    void svgOpensNoPath();
    void svgRegionDrawnAtZoom_data();
    void svgRegionDrawnAtZoom();
    void svgRegionWithinBudget();
    void emfTextStaysText();
    void wmfText_data();
    void wmfText();
    void tiffPages();
    void gifAnimationKeepsBytes();
};

// Quadrants: red, green / blue, white; a grey picture has their greys, a
// black-and-white one black, white / white, black.
void tst_PictureFormats::formats_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("palette");
    // Zero where the format keeps the colours exactly, wide where JPEG changes them. For the
    // 16-bit BMP it is 8: a full channel kept in five bits and merely shifted back gives 31 x 8 =
    // 248, which is 7 short of 255.
    QTest::addColumn<int>("tolerance");
    const QSize s(32, 24);
    QTest::newRow("JPEG baseline") << "jpeg_baseline.jpg" << s << "colour" << 40;
    QTest::newRow("JPEG progressive") << "jpeg_progressive.jpg" << s << "colour" << 40;
    QTest::newRow("JPEG grey") << "jpeg_grey.jpg" << s << "grey" << 45;
    QTest::newRow("JPEG CMYK") << "jpeg_cmyk.jpg" << s << "colour" << 60;
    // Expects the same size and quadrants as the other rows, so the picture must come out with its
    // orientation already applied.
    QTest::newRow("JPEG EXIF orientation") << "jpeg_exif_rotated.jpg" << s << "colour" << 40;
    QTest::newRow("BMP 1 bit") << "bmp_1.bmp" << s << "mono" << 0;
    QTest::newRow("BMP 4 bits") << "bmp_4.bmp" << s << "colour" << 0;
    QTest::newRow("BMP 4 bits RLE") << "bmp_4_rle.bmp" << s << "colour" << 0;
    QTest::newRow("BMP 8 bits") << "bmp_8.bmp" << s << "colour" << 0;
    QTest::newRow("BMP 8 bits RLE") << "bmp_8_rle.bmp" << s << "colour" << 0;
    QTest::newRow("BMP 16 bits") << "bmp_16.bmp" << s << "colour" << 8;
    QTest::newRow("BMP 24 bits") << "bmp_24.bmp" << s << "colour" << 0;
    QTest::newRow("BMP 24 bits top-down") << "bmp_24_topdown.bmp" << s << "colour" << 0;
    QTest::newRow("BMP 32 bits") << "bmp_32.bmp" << s << "colour" << 0;
    QTest::newRow("GIF") << "gif_still.gif" << s << "colour" << 0;
    QTest::newRow("TIFF LZW") << "tiff_lzw.tif" << s << "colour" << 0;
    QTest::newRow("TIFF deflate") << "tiff_deflate.tif" << s << "colour" << 0;
    QTest::newRow("TIFF PackBits") << "tiff_packbits.tif" << s << "colour" << 0;
    QTest::newRow("TIFF JPEG") << "tiff_jpeg.tif" << s << "colour" << 40;
    QTest::newRow("PNG") << "png_rgb.png" << s << "colour" << 0;
    QTest::newRow("PNG alpha") << "png_alpha.png" << s << "alpha" << 0;
    QTest::newRow("PCX 24 bits") << "pcx_24.pcx" << s << "colour" << 0;
    QTest::newRow("PCX 8 bits") << "pcx_8.pcx" << s << "colour" << 0;
    QTest::newRow("TGA bottom-left") << "tga_24.tga" << s << "colour" << 0;
    QTest::newRow("TGA top-left") << "tga_24_topleft.tga" << s << "colour" << 0;
    QTest::newRow("TGA RLE bottom-left") << "tga_24_rle.tga" << s << "colour" << 0;
    QTest::newRow("TGA RLE top-left") << "tga_24_rle_topleft.tga" << s << "colour" << 0;
    QTest::newRow("TGA 32 bits alpha") << "tga_32_alpha.tga" << s << "alpha" << 0;
    QTest::newRow("TGA grey") << "tga_8_grey.tga" << s << "grey" << 2;
    QTest::newRow("ICO") << "ico_sizes.ico" << QSize(48, 48) << "colour" << 0;
    QTest::newRow("WebP") << "webp_lossless.webp" << s << "colour" << 0;
    QTest::newRow("SVG") << "svg_rects.svg" << s << "colour" << 0;
    QTest::newRow("WMF") << "wmf_placeable.wmf" << s << "colour" << 0;
    QTest::newRow("EMF") << "emf_rects.emf" << s << "colour" << 0;
}

void tst_PictureFormats::formats()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QString, palette);
    QFETCH(int, tolerance);

    const DecodedPicture picture = decode(fixture(file));
    // Checked first, so that a decode that failed reports its reason and not just a wrong kind or
    // size.
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QCOMPARE(picture.fullSize, size);
    QCOMPARE(picture.image.size(), size);

    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    // The weights add up to 256, so the shift by 8 divides by their sum: red gives 255 * 77 >> 8 =
    // 76, green 149, blue 28, and white stays 255.
    const auto grey = [](QRgb c) {
        const int y = (qRed(c) * 77 + qGreen(c) * 150 + qBlue(c) * 29) >> 8;
        return qRgb(y, y, y);
    };
    // The order must be that of the spots below: top left, top right, bottom left, bottom right.
    // The alpha palette uses this list too, except for its last entry.
    QList<QRgb> expected{red, green, blue, white};
    if (palette == "grey")
        expected = {grey(red), grey(green), grey(blue), white};
    else if (palette == "mono")
        expected = {black, white, white, black};

    const int w = size.width(), h = size.height();
    // The middle of each quadrant, away from the edges where lossy formats mix neighbours. For 32
    // by 24 these are (8, 6), (24, 6), (8, 18) and (24, 18).
    const QList<QPoint> spots{
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i) {
        const QRgb actual = picture.image.pixel(spots[i]);
        // The last quadrant of an alpha picture is fully transparent, so only its alpha is
        // compared; its colour carries no meaning.
        if (palette == "alpha" && i == 3) {
            QVERIFY2(qAlpha(actual) == 0, qPrintable(describe(actual)));
            continue;
        }
        QVERIFY2(qAlpha(actual) == 255, qPrintable(describe(actual)));
        QVERIFY2(near(actual, expected[i], tolerance),
                 qPrintable(QStringLiteral("quadrant %1: %2").arg(i).arg(describe(actual))));
    }
}

void tst_PictureFormats::detectsByContentNotName()
{
    // A PNG named .jpg and a TGA named .html are still what their bytes say.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixture("png_rgb.png"), dir.filePath("photo.jpg")));
    QVERIFY(QFile::copy(fixture("tga_24_rle.tga"), dir.filePath("page.html")));
    // The pixel lies in the red top left quadrant, so a picture decoded upside down or mirrored
    // would fail as well.
    QCOMPARE(decode(dir.filePath("photo.jpg")).image.pixel(4, 4), qRgb(255, 0, 0));
    QCOMPARE(decode(dir.filePath("page.html")).image.pixel(4, 4), qRgb(255, 0, 0));

    QFile page(dir.filePath("page.png"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body>Привет</body></html>");
    page.close();
    // Nor is a page under a picture's name ever answered as a page.
    QCOMPARE(decode(page.fileName()).failure, PictureFailure::NotPicture);
    // The very same bytes as page.png: under this name they come back as a Page, under the other
    // as a failure. Here the name does decide.
    QFile notes(dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("<!DOCTYPE html><html><body>Привет</body></html>");
    notes.close();
    QCOMPARE(decode(notes.fileName()).kind, DecodedPicture::Page);
}

void tst_PictureFormats::metafilesUnderDecimalComma_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("WMF") << "wmf_placeable.wmf";
    QTest::newRow("EMF") << "emf_rects.emf";
}

void tst_PictureFormats::metafilesUnderDecimalComma()
{
    // A process that kept LC_NUMERIC from a Russian environment, as any
    // QCoreApplication does: the converters still print and read "5.0063".
    QFETCH(QString, file);
    // With a null pointer setlocale() only asks. The string it returns belongs to the C library
    // and may be overwritten by the next call, so it is copied.
    const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
    // A null result leaves the locale as it was, so the skip has nothing to put back.
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"))
        QSKIP("no ru_RU.UTF-8 locale");
    const DecodedPicture picture = decode(fixture(file), QSize(16, 16));
    // Restored before the checks, since a failing check returns at once and would leave the
    // decimal comma in force for the tests that run after this one.
    std::setlocale(LC_NUMERIC, before.constData());
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY2(near(picture.image.pixel(3, 2), qRgb(255, 0, 0), 60),
             qPrintable(describe(picture.image.pixel(3, 2))));
    // Fitted into 16 by 16, the 32 by 24 fixture becomes 16 by 12 with quadrants of 8 by 6: (3, 2)
    // is in the red one and (12, 9) in the white one.
    QVERIFY(near(picture.image.pixel(12, 9), qRgb(255, 255, 255), 60));
}

void tst_PictureFormats::iconShowsLargest()
{
    // The 16 and 32 pixel entries are plain blue: only the 48 has the quadrants.
    const DecodedPicture icon = decode(fixture("ico_sizes.ico"));
    QCOMPARE(icon.image.size(), QSize(48, 48));
    QCOMPARE(icon.image.pixel(4, 4), qRgb(255, 0, 0));
}

void tst_PictureFormats::emfClipping()
{
    // Red over everything, clipped to the left half; green unclipped after
    // the clip is restored.
    const DecodedPicture picture = decode(fixture("emf_clip.emf"));
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(32, 24));
    // White at (24, 6) shows that the clip held the red back. Green at (24, 18) shows that the
    // clip was lifted, and red at (8, 18) that the green does not reach the left half.
    const QList<std::pair<QPoint, QRgb>> spots{{{8, 6}, qRgb(255, 0, 0)},
                                               {{8, 18}, qRgb(255, 0, 0)},
                                               {{24, 6}, qRgb(255, 255, 255)},
                                               {{24, 18}, qRgb(0, 255, 0)}};
    for (const auto &[at, colour] : spots)
        QVERIFY2(near(picture.image.pixel(at), colour, 10),
                 qPrintable(describe(picture.image.pixel(at))));
}

void tst_PictureFormats::svgOpensNoPath_data()
{
    // Grey, then the fixture's quadrants (red at the top left) over all of it
    // by a reference to its path, then a blue square at the bottom right.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("document");
    // Both places are filled by one arg() call with two arguments, so a percent sign in the path
    // is not taken for a marker.
    const QString image = QStringLiteral(
        R"(<image x="0" y="0" width="32" height="24" preserveAspectRatio="none" %1="%2"/>)");
    const QString svg = QStringLiteral(
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(width="32" height="24"><rect width="32" height="24" fill="#808080"/>%1)"
        R"(<rect x="24" y="16" width="8" height="8" fill="#0000ff"/></svg>)");
    // The path is that of a fixture that exists, so a decoder that followed the reference would
    // find a picture to show, and the test would notice.
    const QString path = fixture(QStringLiteral("png_rgb.png"));
    QTest::newRow("xlink:href") << "picture.svg" << svg.arg(image.arg("xlink:href", path));
    QTest::newRow("under a .jpg name") << "photo.jpg" << svg.arg(image.arg("xlink:href", path));
    QTest::newRow("href") << "picture.svg" << svg.arg(image.arg("href", path));
    QTest::newRow("compressed") << "picture.svgz" << svg.arg(image.arg("xlink:href", path));
}

void tst_PictureFormats::svgOpensNoPath()
{
    QFETCH(QString, name);
    QFETCH(QString, document);
    QTemporaryDir dir;
    // Only the name's last letter decides the packing: picture.svgz is written through gzipped(),
    // the others as plain text.
    QVERIFY(writeFile(dir.filePath(name),
                      name.endsWith(u'z') ? gzipped(document.toUtf8()) : document.toUtf8()));
    const DecodedPicture picture = decode(dir.filePath(name));
    QCOMPARE(picture.failure, PictureFailure::None);
    // Grey here means that the reference was not followed; otherwise this spot would show the
    // fixture's red. The blue square comes after the image in the document, so finding it proves
    // that drawing went on past the refused reference.
    QVERIFY2(near(picture.image.pixel(4, 4), qRgb(128, 128, 128), 8),
             qPrintable(describe(picture.image.pixel(4, 4))));
    // The rest of the drawing is still shown.
    QVERIFY(near(picture.image.pixel(28, 20), qRgb(0, 0, 255), 8));
}

namespace {

// The pixels of a row that are neither the drawing's black nor its white: an
// edge drawn at the zoom has at most one, an enlarged one as many as the zoom.
int rampPixels(const QImage &image, int y)
{
    int ramp = 0;
    for (int x = 0; x < image.width(); ++x) {
        const int grey = qGray(image.pixel(x, y));
        // Greys from 25 to 231 count; the margins at both ends allow for black and white that are
        // slightly off.
        ramp += grey > 24 && grey < 232;
    }
    return ramp;
}

PictureRequest regionRequest(const QString &path, const QRect &region, double scale,
                             qint64 limit = DefaultPictureMemoryLimit)
{
    PictureRequest request;
    request.path = path;
    // The box equals the region, so the region should come back pixel for pixel. The region is
    // given in pixels of the drawing after scaling, not in the drawing's own units.
    request.box = region.size();
    request.region = region;
    request.scale = scale;
    request.memoryLimit = limit;
    return request;
}

} // namespace

void tst_PictureFormats::svgRegionDrawnAtZoom_data()
{
    // Black up to x = 10.5 of 32, white after: at its own size the column at
    // 10 is grey, and enlarged that grey spreads over as many pixels as the zoom.
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("region");
    // The black ends at 10.5 times the scale, less the left of the region. At 400 % that is 42 -
    // 32 = 10. At 250 % it is 26.25 - 20 = 6.25, so column 6 is mixed and 7 is the first white
    // one. At 3200 % it is 336 - 320 = 16.
    QTest::addColumn<int>("edge"); // the first white column in the region
    QTest::newRow("400 %") << "edge.svg" << 4.0 << QRect(32, 8, 24, 16) << 10;
    QTest::newRow("250 %") << "edge.svg" << 2.5 << QRect(20, 0, 16, 8) << 7;
    QTest::newRow("3200 %") << "edge.svg" << 32.0 << QRect(320, 400, 32, 32) << 16;
    QTest::newRow("compressed, 400 %") << "edge.svgz" << 4.0 << QRect(32, 8, 24, 16) << 10;
}

void tst_PictureFormats::svgRegionDrawnAtZoom()
{
    QFETCH(QString, name);
    QFETCH(double, scale);
    QFETCH(QRect, region);
    QFETCH(int, edge);
    const QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' width='32' height='24'>"
                         "<rect width='32' height='24' fill='#fff'/>"
                         "<rect width='10.5' height='24' fill='#000'/></svg>");
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, name.endsWith(u'z') ? gzipped(svg) : svg));

    const DecodedPicture picture = DecodePicture(regionRequest(path, region, scale));
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY(picture.scalable);
    QCOMPARE(picture.fullSize, QSize(32, 24));
    QCOMPARE(picture.image.size(), region.size());
    for (int y : {0, region.height() - 1}) {
        QVERIFY2(rampPixels(picture.image, y) <= 1, qPrintable(QString::number(y)));
        // Looks two columns back because the one just before the edge may be mixed, as column 6 is
        // at 250 %.
        QVERIFY(qGray(picture.image.pixel(edge - 2, y)) < 24);
        QVERIFY(qGray(picture.image.pixel(edge, y)) > 232);
    }
}

void tst_PictureFormats::svgRegionWithinBudget()
{
    // 20000 x 20000 at 3200 % would be 1.6 TB of pixels: only the part asked
    // for is drawn, within a budget of 4 MB, and a part over it is refused.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.svg"));
    QVERIFY(writeFile(path, "<svg xmlns='http://www.w3.org/2000/svg' width='20000' "
                            "height='20000'><rect width='20000' height='20000' fill='#00f'/>"
                            "<circle cx='10000' cy='10000' r='10' fill='#f00'/></svg>"));
    // 4194304 bytes. At four bytes a pixel, 800 x 600 takes 1920000 and fits, while the 2000 x
    // 2000 asked for further down takes 16000000 and does not.
    const qint64 limit = qint64(4) << 20;
    const DecodedPicture part =
        DecodePicture(regionRequest(path, QRect(320000 - 400, 320000 - 300, 800, 600), 32, limit));
    QCOMPARE(part.failure, PictureFailure::None);
    QCOMPARE(part.fullSize, QSize(20000, 20000));
    QCOMPARE(part.image.size(), QSize(800, 600));
    // The centre of the red dot, 320 pixels across at this zoom, and blue
    // beyond it.
    QCOMPARE(part.image.pixel(400, 300), qRgb(255, 0, 0));
    // The region starts 400 left of and 300 above the centre, which lies at 10000 x 32 = 320000.
    // The dot's radius is 10 x 32 = 320 pixels and this corner is about 497 away, so it is blue.
    QCOMPARE(part.image.pixel(2, 2), qRgb(0, 0, 255));

    // Cut to the drawing at its edge.
    const QSize drawn(640000, 640000);
    // The region starts 100 pixels before the right edge and 50 before the bottom one, so of the
    // 400 by 400 asked for only 100 by 50 lie on the drawing.
    const DecodedPicture corner = DecodePicture(regionRequest(
        path, QRect(QPoint(drawn.width() - 100, drawn.height() - 50), QSize(400, 400)), 32, limit));
    QCOMPARE(corner.failure, PictureFailure::None);
    QCOMPARE(corner.image.size(), QSize(100, 50));

    const DecodedPicture over =
        DecodePicture(regionRequest(path, QRect(300000, 300000, 2000, 2000), 32, limit));
    QCOMPARE(over.failure, PictureFailure::TooLarge);
    // A refusal still tells the drawing's size.
    QCOMPARE(over.fullSize, QSize(20000, 20000));
    // A scale no view asks for is refused, not drawn.
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e9})
        QCOMPARE(DecodePicture(regionRequest(path, QRect(0, 0, 8, 8), scale, limit)).kind,
                 DecodedPicture::Failure);
}

void tst_PictureFormats::emfTextStaysText()
{
    // Text that would end the converter's character data and put the
    // fixture's quadrants (red at the top left) over the picture by its path.
    const QString image =
        QStringLiteral(R"(<image x="0" y="0" width="96" height="32" xlink:href="%1"/>)")
            .arg(fixture(QStringLiteral("png_rgb.png")));
    QTemporaryDir dir;
    QVERIFY(
        writeFile(dir.filePath("text.emf"), emfWithText("]]></text>" + image + "<text><![CDATA[",
                                                        QStringLiteral("DejaVu Sans"))));
    const DecodedPicture picture = decode(dir.filePath("text.emf"));
    QCOMPARE(picture.failure, PictureFailure::None);
    int ink = 0;
    for (int y = 0; y < picture.image.height(); ++y)
        for (int x = 0; x < picture.image.width(); ++x) {
            const QRgb pixel = picture.image.pixel(x, y);
            // Only reddish pixels fail: the fixture's red has 255 against 0 + 60, while black,
            // grey and white have red and green alike and pass.
            QVERIFY2(qRed(pixel) < qGreen(pixel) + 60, qPrintable(describe(pixel)));
            ink += qGray(pixel) < 128;
        }
    // Shown as the letters it is.
    QVERIFY(ink > 0);
}

void tst_PictureFormats::wmfText_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("Latin") << "wmf_text_latin.wmf";       // HHHH
    QTest::newRow("Cyrillic") << "wmf_text_cyrillic.wmf"; // ЖЖЖЖ in Windows-1251
}

void tst_PictureFormats::wmfText()
{
    // Black letters on white. H and Ж are symmetric; a wrong code page gives
    // Æ, which is not, and a font without the letters gives no ink.
    QFETCH(QString, file);
    const DecodedPicture picture = decode(fixture(file));
    QCOMPARE(picture.failure, PictureFailure::None);
    const QImage &image = picture.image;
    // Starts as a null rectangle, which uniting ignores, so the first dark pixel sets the box and
    // later ones stretch it.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    // With no ink the box stays null, its width is 0 and the test stops here. Below, the box
    // therefore holds at least one dark pixel.
    QVERIFY2(ink.width() > image.width() / 2 && ink.height() > image.height() / 3,
             qPrintable(QStringLiteral("ink %1x%2").arg(ink.width()).arg(ink.height())));
    int dark = 0, differing = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x) {
            const bool here = qGray(image.pixel(x, y)) < 128;
            // The column as far from the right of the box as x is from its left: with ink from 10
            // to 50, column 12 is compared with 48. The line is one letter repeated, so it mirrors
            // as a whole if the letter does.
            const bool mirrored = qGray(image.pixel(ink.left() + ink.right() - x, y)) < 128;
            dark += here;
            // An uneven pair is counted twice, once from each side. The limit of half the dark
            // pixels leaves room for uneven smoothing at the strokes' edges.
            differing += here != mirrored;
        }
    QVERIFY2(differing < dark / 2, qPrintable(QStringLiteral("%1 of %2").arg(differing).arg(dark)));
}

void tst_PictureFormats::tiffPages()
{
    PictureRequest request;
    request.path = fixture("tiff_pages.tif");
    request.memoryLimit = DefaultPictureMemoryLimit;
    const QList<QRgb> colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    // Pages count from 0. One request serves all three rounds with only its page changed, and each
    // answer must give the full count as well as the page it shows.
    for (int page = 0; page < 3; ++page) {
        request.page = page;
        const DecodedPicture picture = DecodePicture(request);
        QCOMPARE(picture.pageCount, 3);
        QCOMPARE(picture.page, page);
        QCOMPARE(picture.image.pixel(5, 5), colours[page]);
    }
}

void tst_PictureFormats::gifAnimationKeepsBytes()
{
    const DecodedPicture moving = decode(fixture("gif_animated.gif"));
    QVERIFY(!moving.animation.isEmpty());
    QCOMPARE(moving.format, QByteArray("gif"));
    // The counterpart: a GIF that does not move must carry no animation, or the check above would
    // pass for every GIF.
    QVERIFY(decode(fixture("gif_still.gif")).animation.isEmpty());
}

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object would be missing at link time.
QUILLOM_TEST_MAIN(tst_PictureFormats)
#include "tst_pictureformats.moc"

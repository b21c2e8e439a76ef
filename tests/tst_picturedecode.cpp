// Every picture format and variant decodes the right way up, at the size asked.

#include "DecodeSupport.h"
#include "TestApp.h"
#include "TestSupport.h"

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

// The tolerance is inclusive and holds for each channel by itself: with 5, (250,5,0) matches
// (255,0,0), while a single channel 6 levels off fails. Alpha is left out, so a transparent pixel
// can pass; a test that cares about opacity has to check qAlpha as well.
bool near(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance &&
           qAbs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QString describe(QRgb c)
{
    // Alpha is printed although near() ignores it, so that a failure message also shows a pixel
    // that is unexpectedly transparent.
    return QStringLiteral("(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

// 8 bits with a palette of the colours the rows use: grey, red, green, blue.
bool writeBigBmp(const QString &path, int width, int height, const RowMaker &make)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QList<QRgb> palette{qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0),
                              qRgb(0, 0, 255)};
    // BMP rows are padded to a multiple of four bytes: a width of 10 gives (10 + 3) / 4 * 4 = 12,
    // a width of 10000 stays 10000. The 64-bit type keeps stride * height from overflowing an int
    // further down.
    const qint64 stride = (qint64(width) + 3) / 4 * 4;
    // Where the pixels begin: file header, info header and 256 palette entries of four bytes, 1078
    // bytes in all.
    const quint32 offset = 14 + 40 + 4 * 256;
    // Filled with zeros, so the fields not set below read as zero. For the compression field that
    // means plain rows, and for the number of colours it means the full 256 of an 8-bit picture.
    QByteArray header(offset, '\0');
    // Writes the low bytes of a value, least significant first, as BMP wants them whatever the
    // machine's own order: 1078 is 0x436, so put(10, offset, 4) stores 36 04 00 00.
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
    // A positive height declares the rows bottom-up, which the writing loop below has to match.
    put(22, quint32(height), 4);
    put(26, 1, 2);
    put(28, 8, 2);
    // The palette follows the 14 + 40 header bytes. The mask clears QRgb's alpha byte, and the
    // low-byte-first order turns 0xRRGGBB into the blue, green, red, zero that BMP stores: red
    // becomes 00 00 FF 00.
    for (int i = 0; i < palette.size(); ++i)
        put(54 + i * 4, palette[i] & 0xFFFFFF, 4);
    file.write(header);
    std::vector<uchar> rgb(size_t(width) * 3);
    QByteArray line(stride, '\0');
    // Rows go out from the last to the first, so the row maker is called with falling y. It must
    // work each row out from y alone and not count on having been called for the one before.
    for (int y = height - 1; y >= 0; --y) {
        make(y, rgb.data());
        // The row maker may use only the four palette colours. indexOf gives -1 for another one,
        // which is stored as index 255, and that entry is left black.
        for (int x = 0; x < width; ++x)
            line[x] = char(palette.indexOf(qRgb(rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2])));
        file.write(line);
    }
    return file.error() == QFileDevice::NoError;
}

// Grey, a red block at the top left, a blue one at the bottom right (each a
// tenth of the picture each way) and a green 10 x 10 square at the middle.
void markedRow(int width, int height, int y, uchar *rgb)
{
    for (int x = 0; x < width; ++x) {
        QRgb c = qRgb(128, 128, 128);
        // The divisions are whole-number ones. For 10000 x 8000, red covers x below 1000 and y
        // below 800, blue starts at x 9000 and y 7200, and green covers 5000 to 5009 by 4000 to
        // 4009. The tests take their sample points from these numbers, so both must change
        // together. A side shorter than ten pixels has no corner blocks.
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

// An EMF whose one record of text draws the given text at the top left, in a
// font of the given face.
QByteArray emfWithText(const QString &text, const QString &face, int width = 96, int height = 32)
{
    // The records after the header are collected here first, because the header written at the end
    // has to state the size of the whole file.
    QByteArray body;
    const auto put = [](QByteArray &out, quint32 value) {
        for (int i = 0; i < 4; ++i)
            out += char(value >> (8 * i));
    };
    // Each record starts with its type and its length, and the length counts those eight bytes
    // too. EMF keeps records on four-byte boundaries, so the payloads built below are all
    // multiples of four.
    const auto record = [&](quint32 type, const QByteArray &payload) {
        put(body, type);
        put(body, quint32(8 + payload.size()));
        body += payload;
    };
    // Takes the string's 16-bit units as they lie in memory, so the bytes are little-endian, as
    // EMF needs, only on a little-endian machine.
    const auto utf16 = [](const QString &s) {
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    };
    QByteArray font;
    put(font, 1); // the object's slot
    // Height, width, escapement, orientation and weight. The negative height asks for a character
    // height of 20 units and not a cell height, and 400 is the normal weight.
    for (const quint32 field : {quint32(-20), 0u, 0u, 0u, 400u})
        put(font, field);
    font += QByteArray(8, '\0');
    // The face name has 32 units of 16 bits. Cutting it to 31 leaves a zero at the end, and the
    // padding fills up the 64 bytes.
    font += utf16(face.left(31)).leftJustified(64, '\0');
    // The five numbers, the eight single-byte fields and the name make 20 + 8 + 64 = 92 bytes;
    // zeros bring the font description to 320.
    font += QByteArray(320 - 92, '\0');
    record(82, font); // EXTCREATEFONTINDIRECTW
    QByteArray select;
    // The same slot the font was created in. Without this record the font would exist but the text
    // would not be drawn with it.
    put(select, 1);
    record(37, select); // SELECTOBJECT
    QByteArray out;
    for (const quint32 field : {0u, 0u, quint32(width), quint32(height), 1u})
        put(out, field);
    out += QByteArray("\0\0\x80\x3F\0\0\x80\x3F", 8); // scales of 1.0
    // Padded to a multiple of four so that the advances after it stay aligned: three characters
    // are 6 bytes and take (6 + 3) / 4 * 4 = 8.
    const QByteArray chars = utf16(text).leftJustified((text.size() * 2 + 3) / 4 * 4, '\0');
    // Offsets count from the start of the record: 8 bytes of type and length, 20 of bounds and
    // mode and 8 of scales make 36, and the ten fields written next are 40 more.
    const quint32 stringAt = 36 + 40;
    // The reference point (2, 4), the number of characters, the offset of the string, no options,
    // an empty rectangle and the offset of the advances. The last one uses the padded length of
    // the string, because that is where the advances really start.
    for (const quint32 field : {2u, 4u, quint32(text.size()), stringAt, 0u, 0u, 0u, 0u, 0u,
                                quint32(stringAt + chars.size())})
        put(out, field);
    out += chars;
    // One advance for each 16-bit unit, the same count as in the field above. A reader takes that
    // many from the offset given.
    for (int i = 0; i < text.size(); ++i)
        put(out, 10); // advances
    record(84, out);  // EXTTEXTOUTW
    QByteArray end;
    // No palette entries, and as the last field the length of this record once more: 8 + 12 = 20
    // bytes.
    for (const quint32 field : {0u, 16u, 20u})
        put(end, field);
    record(14, end); // EOF

    QByteArray header;
    put(header, 1);
    put(header, 88);
    // With type and size before them and the seven fields after them, these thirteen make 22
    // fields, the 88 bytes stated as the header's size. The 5 counts the header and the four
    // records of the body, so a further record has to raise it. The 2 counts the reserved slot 0
    // and the font in slot 1.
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
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own,
    // which is what a .svgz holds. If this call fails there is nothing to release, so the early
    // return needs no deflateEnd.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound needs the initialised stream, since its answer depends on the settings. With
    // that much room a single deflate call can finish.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_STREAM_END is the only result that means the whole input and the trailer were written.
    // Anything else gives an empty array, after the stream has been released.
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

} // namespace

// The slots share no members: each one reads a fixture or writes its picture into a QTemporaryDir
// of its own, so they can run alone or in any order. Most go through the decode() helper with a
// path, a box and a memory limit; those that need a page or a region fill in a PictureRequest and
// call DecodePicture themselves. Tests of the progress reports install an observer with a
// DecodeProgressScope for just one decode and then compare what it saw with the picture returned.
class tst_PictureDecode : public QObject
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
    void emfTextStaysText();
    void wmfText_data();
    void wmfText();
    void tiffPages();
    void gifAnimationKeepsBytes();
    void scaledDecode_data();
    void scaledDecode();
    void jpegScaledBetweenDctSteps();
    void memoryLimit();
    void badFiles_data();
    void badFiles();
    void cutShort_data();
    void cutShort();
    void gifCutShort();
    void embeddedProfile_data();
    void embeddedProfile();
    void pngDeclaredColoursOneRule_data();
    void pngDeclaredColoursOneRule();
    void tableProfileThroughLcms();
    void largerThanBudget_data();
    void largerThanBudget();
    void jpegRegionAsCropOfWhole_data();
    void jpegRegionAsCropOfWhole();
    void gigapixelInLittleMemory();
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
    void fileCutShortWhileDecoding_data();
    void fileCutShortWhileDecoding();
};

// Quadrants: red, green / blue, white; a grey picture has their greys, a
// black-and-white one black, white / white, black.
void tst_PictureDecode::formats_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("palette");
    QTest::addColumn<int>("tolerance");
    // The size expected of all rows but the ICO one, also for the JPEG with an EXIF orientation,
    // as sizes are those of the picture as shown.
    const QSize s(32, 24);
    // The tolerance follows from how a format stores colour. Formats that keep 8-bit values
    // exactly get 0, the 16-bit BMP gets 8 because its channels have fewer bits, and JPEG gets 40
    // or more because saturated quadrants shift in its lossy coding.
    QTest::newRow("JPEG baseline") << "jpeg_baseline.jpg" << s << "colour" << 40;
    QTest::newRow("JPEG progressive") << "jpeg_progressive.jpg" << s << "colour" << 40;
    QTest::newRow("JPEG grey") << "jpeg_grey.jpg" << s << "grey" << 45;
    QTest::newRow("JPEG CMYK") << "jpeg_cmyk.jpg" << s << "colour" << 60;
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
    // The alpha rows expect the colours of the plain ones, except that the bottom right quadrant
    // is fully transparent.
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

void tst_PictureDecode::formats()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QString, palette);
    QFETCH(int, tolerance);

    const DecodedPicture picture = decode(fixture(file));
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    // No box was given, so the picture must come at its own size and the two sizes agree.
    QCOMPARE(picture.fullSize, size);
    QCOMPARE(picture.image.size(), size);

    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    // Luma in whole numbers: the weights add up to 256, so white stays 255 after the shift. Red
    // gives 255 * 77 >> 8 = 76, green 149 and blue 28.
    const auto grey = [](QRgb c) {
        const int y = (qRed(c) * 77 + qGreen(c) * 150 + qBlue(c) * 29) >> 8;
        return qRgb(y, y, y);
    };
    QList<QRgb> expected{red, green, blue, white};
    if (palette == "grey")
        expected = {grey(red), grey(green), grey(blue), white};
    else if (palette == "mono")
        expected = {black, white, white, black};

    const int w = size.width(), h = size.height();
    // The middles of the quadrants in the order of the expected list; 32 x 24 gives (8,6), (24,6),
    // (8,18) and (24,18). A picture that is upside down or mirrored puts a wrong colour under at
    // least one of them.
    const QList<QPoint> spots{
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i) {
        const QRgb actual = picture.image.pixel(spots[i]);
        // Under zero alpha the colour shows nothing, so only the transparency is checked and
        // near() is passed over. The other quadrants must be fully opaque, in these files as in
        // those without alpha.
        if (palette == "alpha" && i == 3) {
            QVERIFY2(qAlpha(actual) == 0, qPrintable(describe(actual)));
            continue;
        }
        QVERIFY2(qAlpha(actual) == 255, qPrintable(describe(actual)));
        QVERIFY2(near(actual, expected[i], tolerance),
                 qPrintable(QStringLiteral("quadrant %1: %2").arg(i).arg(describe(actual))));
    }
}

void tst_PictureDecode::detectsByContentNotName()
{
    // A PNG named .jpg and a TGA named .html are still what their bytes say.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixture("png_rgb.png"), dir.filePath("photo.jpg")));
    QVERIFY(QFile::copy(fixture("tga_24_rle.tga"), dir.filePath("page.html")));
    QCOMPARE(decode(dir.filePath("photo.jpg")).image.pixel(4, 4), qRgb(255, 0, 0));
    QCOMPARE(decode(dir.filePath("page.html")).image.pixel(4, 4), qRgb(255, 0, 0));

    // The same bytes are written under two names and get two answers: NotPicture as .png, a page
    // as .txt. Each file is closed before it is decoded, because QFile may still hold the bytes in
    // its buffer until then.
    QFile page(dir.filePath("page.png"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body>Привет</body></html>");
    page.close();
    // Nor is a page under a picture's name ever answered as a page.
    QCOMPARE(decode(page.fileName()).failure, PictureFailure::NotPicture);
    QFile notes(dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("<!DOCTYPE html><html><body>Привет</body></html>");
    notes.close();
    QCOMPARE(decode(notes.fileName()).kind, DecodedPicture::Page);
}

void tst_PictureDecode::metafilesUnderDecimalComma_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("WMF") << "wmf_placeable.wmf";
    QTest::newRow("EMF") << "emf_rects.emf";
}

void tst_PictureDecode::metafilesUnderDecimalComma()
{
    // A process that kept LC_NUMERIC from a Russian environment, as any
    // QCoreApplication does: the converters still print and read "5.0063".
    QFETCH(QString, file);
    // Copied into a QByteArray because the text setlocale returns may be overwritten by the next
    // call, and it is needed to restore the locale.
    const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale changes nothing, so skipping here leaves the process with the locale it
    // had.
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"))
        QSKIP("no ru_RU.UTF-8 locale");
    const DecodedPicture picture = decode(fixture(file), QSize(16, 16));
    // Put back before the first check: a failing QCOMPARE returns at once and would leave the
    // comma locale to the tests that follow.
    std::setlocale(LC_NUMERIC, before.constData());
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY2(near(picture.image.pixel(3, 2), qRgb(255, 0, 0), 60),
             qPrintable(describe(picture.image.pixel(3, 2))));
    QVERIFY(near(picture.image.pixel(12, 9), qRgb(255, 255, 255), 60));
}

void tst_PictureDecode::iconShowsLargest()
{
    // The 16 and 32 pixel entries are plain blue: only the 48 has the quadrants.
    const DecodedPicture icon = decode(fixture("ico_sizes.ico"));
    QCOMPARE(icon.image.size(), QSize(48, 48));
    QCOMPARE(icon.image.pixel(4, 4), qRgb(255, 0, 0));
}

void tst_PictureDecode::emfClipping()
{
    // Red over everything, clipped to the left half; green unclipped after
    // the clip is restored.
    const DecodedPicture picture = decode(fixture("emf_clip.emf"));
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(32, 24));
    // One spot for each quadrant. White at (24,6) shows that the clip kept red out of the right
    // half, and green at (24,18) that the clip was gone when green was drawn.
    const QList<std::pair<QPoint, QRgb>> spots{{{8, 6}, qRgb(255, 0, 0)},
                                               {{8, 18}, qRgb(255, 0, 0)},
                                               {{24, 6}, qRgb(255, 255, 255)},
                                               {{24, 18}, qRgb(0, 255, 0)}};
    for (const auto &[at, colour] : spots)
        QVERIFY2(near(picture.image.pixel(at), colour, 10),
                 qPrintable(describe(picture.image.pixel(at))));
}

void tst_PictureDecode::svgOpensNoPath_data()
{
    // Grey, then the fixture's quadrants (red at the top left) over all of it
    // by a reference to its path, then a blue square at the bottom right.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("document");
    // %1 is the attribute that carries the reference and %2 the path. The finished element then
    // takes the place of %1 in the drawing below, between the grey ground and the blue square.
    const QString image = QStringLiteral(
        R"(<image x="0" y="0" width="32" height="24" preserveAspectRatio="none" %1="%2"/>)");
    const QString svg = QStringLiteral(
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(width="32" height="24"><rect width="32" height="24" fill="#808080"/>%1)"
        R"(<rect x="24" y="16" width="8" height="8" fill="#0000ff"/></svg>)");
    const QString path = fixture(QStringLiteral("png_rgb.png"));
    QTest::newRow("xlink:href") << "picture.svg" << svg.arg(image.arg("xlink:href", path));
    QTest::newRow("under a .jpg name") << "photo.jpg" << svg.arg(image.arg("xlink:href", path));
    QTest::newRow("href") << "picture.svg" << svg.arg(image.arg("href", path));
    QTest::newRow("compressed") << "picture.svgz" << svg.arg(image.arg("xlink:href", path));
}

void tst_PictureDecode::svgOpensNoPath()
{
    QFETCH(QString, name);
    QFETCH(QString, document);
    QTemporaryDir dir;
    // Only the .svgz name ends in z and gets compressed bytes. The row named photo.jpg holds plain
    // SVG text, so it is recognised by content.
    QVERIFY(writeFile(dir.filePath(name),
                      name.endsWith(u'z') ? gzipped(document.toUtf8()) : document.toUtf8()));
    const DecodedPicture picture = decode(dir.filePath(name));
    QCOMPARE(picture.failure, PictureFailure::None);
    // The referenced picture is red at this point. Grey here means the reference was not drawn;
    // red would mean the path had been opened.
    QVERIFY2(near(picture.image.pixel(4, 4), qRgb(128, 128, 128), 8),
             qPrintable(describe(picture.image.pixel(4, 4))));
    // The rest of the drawing is still shown.
    QVERIFY(near(picture.image.pixel(28, 20), qRgb(0, 0, 255), 8));
}

void tst_PictureDecode::emfTextStaysText()
{
    // Text that would end the converter's character data and put the
    // fixture's quadrants (red at the top left) over the picture by its path.
    const QString image =
        QStringLiteral(R"(<image x="0" y="0" width="96" height="32" xlink:href="%1"/>)")
            .arg(fixture(QStringLiteral("png_rgb.png")));
    QTemporaryDir dir;
    // The text closes the character data and the text element, adds an image element and opens
    // both again, so that the result would still be well-formed if it were copied into SVG
    // unescaped.
    QVERIFY(
        writeFile(dir.filePath("text.emf"), emfWithText("]]></text>" + image + "<text><![CDATA[",
                                                        QStringLiteral("DejaVu Sans"))));
    const DecodedPicture picture = decode(dir.filePath("text.emf"));
    QCOMPARE(picture.failure, PictureFailure::None);
    int ink = 0;
    for (int y = 0; y < picture.image.height(); ++y)
        for (int x = 0; x < picture.image.width(); ++x) {
            const QRgb pixel = picture.image.pixel(x, y);
            // Tells the red of the referenced picture from black text on white with smoothed
            // edges. Black, white and grey have equal red and green and pass, while (255,0,0)
            // fails because 255 is not below 0 + 60.
            QVERIFY2(qRed(pixel) < qGreen(pixel) + 60, qPrintable(describe(pixel)));
            ink += qGray(pixel) < 128;
        }
    // Shown as the letters it is.
    QVERIFY(ink > 0);
}

void tst_PictureDecode::wmfText_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("Latin") << "wmf_text_latin.wmf";       // HHHH
    QTest::newRow("Cyrillic") << "wmf_text_cyrillic.wmf"; // ЖЖЖЖ in Windows-1251
}

void tst_PictureDecode::wmfText()
{
    // Black letters on white. H and Ж are symmetric; a wrong code page gives
    // Æ, which is not, and a font without the letters gives no ink.
    QFETCH(QString, file);
    const DecodedPicture picture = decode(fixture(file));
    QCOMPARE(picture.failure, PictureFailure::None);
    const QImage &image = picture.image;
    // A null rectangle that grows to the box around all dark pixels. With no ink at all its width
    // stays 0 and the check on its extent fails.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    // The letters must span more than half the width and a third of the height, so stray dots or a
    // single small mark are not enough.
    QVERIFY2(ink.width() > image.width() / 2 && ink.height() > image.height() / 3,
             qPrintable(QStringLiteral("ink %1x%2").arg(ink.width()).arg(ink.height())));
    int dark = 0, differing = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x) {
            const bool here = qGray(image.pixel(x, y)) < 128;
            // The pixel at the same distance from the other edge of the ink: with ink from 10 to
            // 49, column 12 is held against 10 + 49 - 12 = 47.
            const bool mirrored = qGray(image.pixel(ink.left() + ink.right() - x, y)) < 128;
            dark += here;
            differing += here != mirrored;
        }
    // Both halves are walked, so a pixel without its counterpart counts twice, once from each
    // side. Smoothed edges may differ a little, which is why the limit is half the ink and not
    // zero.
    QVERIFY2(differing < dark / 2, qPrintable(QStringLiteral("%1 of %2").arg(differing).arg(dark)));
}

void tst_PictureDecode::tiffPages()
{
    PictureRequest request;
    request.path = fixture("tiff_pages.tif");
    request.memoryLimit = DefaultPictureMemoryLimit;
    const QList<QRgb> colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int page = 0; page < 3; ++page) {
        // Pages count from 0. One request serves for all three, and each answer must again name
        // the page and the full page count.
        request.page = page;
        const DecodedPicture picture = DecodePicture(request);
        QCOMPARE(picture.pageCount, 3);
        QCOMPARE(picture.page, page);
        QCOMPARE(picture.image.pixel(5, 5), colours[page]);
    }
}

void tst_PictureDecode::gifAnimationKeepsBytes()
{
    const DecodedPicture moving = decode(fixture("gif_animated.gif"));
    // The animation data must be filled for a moving GIF and empty for a still one, so a GIF as
    // such is not taken for an animation.
    QVERIFY(!moving.animation.isEmpty());
    QCOMPARE(moving.format, QByteArray("gif"));
    QVERIFY(decode(fixture("gif_still.gif")).animation.isEmpty());
}

void tst_PictureDecode::scaledDecode_data()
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

void tst_PictureDecode::scaledDecode()
{
    // Decoded at the size shown, keeping the proportions and the orientation;
    // a box larger than the picture never enlarges it.
    QFETCH(QString, file);
    // 32 x 24 fits into 16 x 16 at one half, which gives 16 x 12. The quadrants are then 8 x 6,
    // and (3,2) and (12,9) lie inside the first and the last, clear of the blended edges.
    const DecodedPicture small = decode(fixture(file), QSize(16, 16));
    QCOMPARE(small.fullSize, QSize(32, 24));
    QCOMPARE(small.image.size(), QSize(16, 12));
    QVERIFY(near(small.image.pixel(3, 2), qRgb(255, 0, 0), 60));
    QVERIFY(near(small.image.pixel(12, 9), qRgb(255, 255, 255), 60));
    QCOMPARE(decode(fixture(file), QSize(1000, 1000)).image.size(), QSize(32, 24));
}

void tst_PictureDecode::jpegScaledBetweenDctSteps()
{
    // 640 x 480 into 100 x 100: libjpeg gives 160 x 120 (2/8), averaged down
    // to 100 x 75 with the quadrants in place and their edge blended.
    QImage source(640, 480, QImage::Format_RGB32);
    source.fill(Qt::white);
    QPainter painter(&source);
    painter.fillRect(0, 0, 320, 240, Qt::red);
    painter.fillRect(320, 0, 320, 240, Qt::green);
    painter.fillRect(0, 240, 320, 240, Qt::blue);
    // The painter must be finished before the image is saved.
    painter.end();
    QTemporaryDir dir;
    QVERIFY(source.save(dir.filePath("big.jpg"), "JPEG", 95));

    const DecodedPicture picture = decode(dir.filePath("big.jpg"), QSize(100, 100));
    QCOMPARE(picture.fullSize, QSize(640, 480));
    // The scale is 100 / 640, and 480 times that is 75. A step of 1/8 would give only 80 columns,
    // fewer than the 100 wanted, so 2/8 is the smallest step that leaves something to average
    // down.
    QCOMPARE(picture.image.size(), QSize(100, 75));
    QVERIFY(near(picture.image.pixel(20, 15), qRgb(255, 0, 0), 12));
    QVERIFY(near(picture.image.pixel(80, 15), qRgb(0, 255, 0), 12));
    QVERIFY(near(picture.image.pixel(20, 60), qRgb(0, 0, 255), 12));
    QVERIFY(near(picture.image.pixel(80, 60), qRgb(255, 255, 255), 12));
    // Pixel 50 spans source columns 80 to 81.6 of 160: all green, none red.
    QVERIFY(near(picture.image.pixel(50, 15), qRgb(0, 255, 0), 30));
}

void tst_PictureDecode::memoryLimit()
{
    // 32 x 24 x 4 bytes is 3 KB. JPEG and PNG decode scaled down to fit the
    // budget; a TGA, which decodes whole, is refused.
    for (const char *name : {"jpeg_baseline.jpg", "png_rgb.png"}) {
        const DecodedPicture picture = decode(fixture(name), {}, 1024);
        QCOMPARE(picture.kind, DecodedPicture::Picture);
        // At four bytes a pixel, 1024 bytes are 256 pixels, while the whole picture has 768. The
        // full size must still be reported as 32 x 24, not as the reduced one.
        QVERIFY(qint64(picture.image.width()) * picture.image.height() * 4 <= 1024);
        QCOMPARE(picture.fullSize, QSize(32, 24));
    }
    const DecodedPicture tga = decode(fixture("tga_24.tga"), {}, 1024);
    QCOMPARE(tga.kind, DecodedPicture::Failure);
    // Nor can an interlaced PNG be averaged down as it arrives: held whole or not at all.
    const DecodedPicture interlaced = decode(fixture("png_gamma_22_interlaced.png"), {}, 1024);
    QCOMPARE(interlaced.failure, PictureFailure::TooLarge);
}

void tst_PictureDecode::badFiles_data()
{
    QTest::addColumn<QString>("source"); // a fixture, or empty for made-up bytes
    QTest::addColumn<int>("keep");       // bytes of it kept; -1 all
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PictureFailure>("reason");
    const PictureFailure corrupt = PictureFailure::Corrupt;
    QTest::newRow("empty") << QString() << -1 << QByteArray() << PictureFailure::EmptyFile;
    // These cuts leave so little that the answer must be Corrupt with no image, unlike the halved
    // files of cutShort, which still show what arrived.
    QTest::newRow("truncated JPEG") << "jpeg_baseline.jpg" << 300 << QByteArray() << corrupt;
    QTest::newRow("truncated progressive JPEG")
        << "jpeg_progressive.jpg" << 400 << QByteArray() << corrupt;
    QTest::newRow("truncated PNG") << "png_rgb.png" << 40 << QByteArray() << corrupt;
    QTest::newRow("truncated BMP") << "bmp_24.bmp" << 600 << QByteArray() << corrupt;
    QTest::newRow("truncated GIF") << "gif_still.gif" << 40 << QByteArray() << corrupt;
    QTest::newRow("truncated TIFF") << "tiff_lzw.tif" << 100 << QByteArray() << corrupt;
    QTest::newRow("truncated TGA") << "tga_24.tga" << 1000 << QByteArray() << corrupt;
    QTest::newRow("truncated TGA RLE") << "tga_24_rle.tga" << 100 << QByteArray() << corrupt;
    QTest::newRow("truncated PCX") << "pcx_24.pcx" << 200 << QByteArray() << corrupt;
    QTest::newRow("truncated WMF") << "wmf_placeable.wmf" << 100 << QByteArray() << corrupt;
    QTest::newRow("truncated EMF") << "emf_rects.emf" << 200 << QByteArray() << corrupt;
    QTest::newRow("truncated ICO") << "ico_sizes.ico" << 100 << QByteArray() << corrupt;
    QTest::newRow("JPEG header only")
        << QString() << -1 << QByteArray("\xFF\xD8\xFF\xE0", 4) << corrupt;
    // The literal is split after \x7F because a hex escape takes in all the hex digits that follow
    // it, and the E of ELF is one. The length is given because the bytes contain zeros, at which a
    // QByteArray made from the bare pointer would stop.
    QTest::newRow("binary of no known kind") << QString() << -1
                                             << QByteArray("\x7F"
                                                           "ELF\x02\x01\x01\0\0\0\0\0",
                                                           12)
                                             << PictureFailure::UnknownKind;
}

void tst_PictureDecode::badFiles()
{
    QFETCH(QString, source);
    QFETCH(int, keep);
    QFETCH(QByteArray, bytes);
    QFETCH(PictureFailure, reason);

    // With a fixture named, the bytes column is replaced by the first part of that file. With
    // none, the bytes of the row are used as they are, and these may be empty.
    if (!source.isEmpty()) {
        QFile in(fixture(source));
        QVERIFY(in.open(QIODevice::ReadOnly));
        bytes = in.readAll();
        if (keep >= 0)
            bytes.truncate(keep);
    }
    QTemporaryDir dir;
    // The name has no suffix, so nothing but the content can point to a format.
    QFile file(dir.filePath("bad"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const DecodedPicture picture = decode(file.fileName());
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    QCOMPARE(picture.failure, reason);
    QVERIFY(picture.image.isNull());
}

void tst_PictureDecode::cutShort_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("progressive");
    QTest::newRow("JPEG") << QByteArray("jpeg") << false;
    QTest::newRow("progressive JPEG") << QByteArray("jpeg") << true;
    QTest::newRow("PNG") << QByteArray("png") << false;
    // Half the file is the first six of its seven passes: all of it, coarse.
    QTest::newRow("interlaced PNG") << QByteArray("png") << true;
}

void tst_PictureDecode::cutShort()
{
    // A broken download: half the file. What arrived shows, marked incomplete.
    QFETCH(QByteArray, format);
    QFETCH(bool, progressive);
    QImage source(256, 192, QImage::Format_RGB32);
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
    // The interlaced PNG comes from writeBigPng, whose sixth argument turns interlacing on. The
    // other files go through QImageWriter. The row maker reads the source by reference, which is
    // why the painter was ended first.
    if (format == "png" && progressive) {
        const RowMaker make = [&source](int y, uchar *rgb) {
            for (int x = 0; x < source.width(); ++x) {
                const QRgb pixel = source.pixel(x, y);
                rgb[x * 3] = uchar(qRed(pixel));
                rgb[x * 3 + 1] = uchar(qGreen(pixel));
                rgb[x * 3 + 2] = uchar(qBlue(pixel));
            }
        };
        QVERIFY(writeBigPng(dir.filePath("whole"), 256, 192, make, 6, true));
    } else {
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
    // Cuts by bytes, not by rows. The noise makes rows cost about the same, so half the bytes of a
    // file stored from top to bottom hold about half the rows.
    half.write(bytes.left(bytes.size() / 2));
    half.close();

    const DecodedPicture complete = decode(whole.fileName());
    // The uncut file must not be marked, or the mark on the half would say nothing.
    QVERIFY(!complete.incomplete);
    const DecodedPicture picture = decode(half.fileName());
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QVERIFY(picture.incomplete);
    // Both sizes are those of the whole picture: the header arrived, and the rows that did not
    // still have their place in the image.
    QCOMPARE(picture.fullSize, QSize(256, 192));
    QCOMPARE(picture.image.size(), QSize(256, 192));
    if (format == "png" && progressive) {
        // All of it, coarse: each quadrant near its colour in the whole.
        const auto mean = [](const QImage &image, int left, int top) {
            // Averages one quadrant of 128 x 96, so that single noise pixels hardly count. A sum
            // reaches at most 12288 * 255, about 3.1 million, well inside an int.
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
        // The coarse picture must differ from the whole one; otherwise the cut would have taken
        // nothing away and the closeness above would be no news.
        QVERIFY(picture.image != complete.image);
        // The checks after this take it that the top rows arrived complete, which holds for files
        // stored by rows but not for passes.
        return;
    }
    // The top rows arrived whole: the red and green quadrants.
    QVERIFY2(near(picture.image.pixel(33, 21), qRgb(255, 0, 0), 60),
             qPrintable(describe(picture.image.pixel(33, 21))));
    // The noise lies on even rows only, so row 21 holds the pure quadrant colours. It is also high
    // enough to be among the rows that half a file contains.
    QVERIFY2(near(picture.image.pixel(161, 21), qRgb(0, 255, 0), 60),
             qPrintable(describe(picture.image.pixel(161, 21))));
}

void tst_PictureDecode::gifCutShort()
{
    // Half a GIF: the rows that arrived, marked incomplete.
    QFile whole(fixture("gif_grainy.gif"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QVERIFY(!decode(whole.fileName()).incomplete);
    QTemporaryDir dir;
    QFile half(dir.filePath("half.gif"));
    QVERIFY(half.open(QIODevice::WriteOnly));
    // The point checked below lies in row 10 of 96, well within the first half. The image must
    // still have its full 128 x 96.
    half.write(bytes.left(bytes.size() / 2));
    half.close();
    const DecodedPicture picture = decode(half.fileName());
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QVERIFY(picture.incomplete);
    QCOMPARE(picture.image.size(), QSize(128, 96));
    QVERIFY(near(picture.image.pixel(10, 10), qRgb(255, 0, 0), 40));
}

void tst_PictureDecode::embeddedProfile_data()
{
    // Expected: the stored colours taken through the profile to sRGB by lcms2
    // when the fixtures were written.
    QHash<QString, QList<QRgb>> expected;
    QFile table(fixture("profiled_expected.txt"));
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // A usable line has a name and three channel values. The size test turns away blank lines,
        // the other one remarks that happen to have four words. A misspelt name in the table does
        // not fail here: operator[] makes an empty list for the name asked for, and the row fails
        // later on its colour count.
        if (fields.size() == 4 && !fields[0].startsWith('#'))
            expected[QString::fromLatin1(fields[0])].append(
                qRgb(fields[1].toInt(), fields[2].toInt(), fields[3].toInt()));
    }
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<QRgb>>("colours");
    QTest::addColumn<int>("tolerance");
    // The tolerances are per channel. JPEG rows get 5 because the coding adds its own error to
    // that of the conversion.
    QTest::newRow("JPEG ProPhoto") << "jpeg_prophoto.jpg" << expected["romm"] << 5;
    QTest::newRow("PNG ProPhoto") << "png_prophoto.png" << expected["romm"] << 3;
    QTest::newRow("TIFF ProPhoto") << "tiff_prophoto.tif" << expected["romm"] << 3;
    QTest::newRow("JPEG Adobe RGB") << "jpeg_adobergb.jpg" << expected["adobergb"] << 5;
    // No profile: gAMA alone (sRGB primaries), and cHRM with gAMA.
    QTest::newRow("PNG gAMA 1.0") << "png_gamma_linear.png" << expected["linear"] << 2;
    // The interlaced files expect the same list as their plain counterparts, so a conversion done
    // for only one way of reading fails its row.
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

void tst_PictureDecode::embeddedProfile()
{
    QFETCH(QString, file);
    QFETCH(QList<QRgb>, colours);
    QFETCH(int, tolerance);
    // The loop below reads colours[0] to colours[3], so a short list must stop the test here.
    QCOMPARE(colours.size(), 4);
    // Once at the file's own size and once fitted into 16 x 16. The colours must hold when the
    // rows are also averaged down.
    for (const QSize box : {QSize(), QSize(16, 16)}) {
        const DecodedPicture picture = decode(fixture(file), box);
        QCOMPARE(picture.failure, PictureFailure::None);
        const int w = picture.image.width(), h = picture.image.height();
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

void tst_PictureDecode::pngDeclaredColoursOneRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("gAMA 1.0") << "png_gamma_linear";
    QTest::newRow("gAMA 1/2.2") << "png_gamma_22";
    QTest::newRow("cHRM and gAMA") << "png_chrm_adobergb";
}

void tst_PictureDecode::pngDeclaredColoursOneRule()
{
    // Interlaced PNGs are read pass by pass, the others row by row: the same
    // picture shows the same either way.
    QFETCH(QString, name);
    // The two names differ only by a suffix, so each row of the data needs a pair of fixtures.
    const DecodedPicture streamed = decode(fixture(name + ".png"));
    const DecodedPicture whole = decode(fixture(name + "_interlaced.png"));
    QCOMPARE(streamed.failure, PictureFailure::None);
    QCOMPARE(whole.failure, PictureFailure::None);
    // One point in each quadrant, in the middle of flat colour. The files are compared with each
    // other and not with a table, so this shows agreement, while embeddedProfile shows that the
    // colours are right.
    for (const QPoint spot : {QPoint(4, 4), QPoint(28, 4), QPoint(4, 20), QPoint(28, 20)})
        QVERIFY2(near(streamed.image.pixel(spot), whole.image.pixel(spot), 1),
                 qPrintable(describe(streamed.image.pixel(spot)) + QStringLiteral(" streamed, ") +
                            describe(whole.image.pixel(spot)) + QStringLiteral(" whole")));
}

void tst_PictureDecode::tableProfileThroughLcms()
{
    // QColorSpace takes no table profile; lcms2 does, and gives what the
    // matrix profile of the same colours gives, within the table's error.
    const QByteArray table = IccProfiles::rommTable();
    // Makes sure that the profile really is one QColorSpace refuses. Otherwise both conversions
    // could take the same route and their agreement would prove little.
    QVERIFY(!QColorSpace::fromIccProfile(table).isValid());
    QImage viaTable(4, 1, QImage::Format_RGB32);
    const QList<QRgb> stored{qRgb(150, 90, 70), qRgb(110, 150, 100), qRgb(90, 100, 150),
                             qRgb(200, 190, 140)};
    for (int x = 0; x < 4; ++x)
        viaTable.setPixel(x, 0, stored[x]);
    // Both images start from the same stored colours. The copy has to come first, because the
    // conversion works in place.
    QImage viaMatrix = viaTable.copy();
    ConvertToSrgb(viaTable, table);
    ConvertToSrgb(viaMatrix, IccProfiles::romm());
    QCOMPARE(viaTable.format(), QImage::Format_RGB32);
    for (int x = 0; x < 4; ++x) {
        // Guards against a conversion that quietly does nothing: two untouched images would pass
        // the comparison that follows.
        QVERIFY2(viaTable.pixel(x, 0) != stored[x], qPrintable(describe(stored[x])));
        QVERIFY2(near(viaTable.pixel(x, 0), viaMatrix.pixel(x, 0), 5),
                 qPrintable(describe(viaTable.pixel(x, 0)) + describe(viaMatrix.pixel(x, 0))));
    }
}

void tst_PictureDecode::largerThanBudget_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("PNG") << "png";
    QTest::newRow("TIFF") << "tif";
    QTest::newRow("BMP") << "bmp";
}

void tst_PictureDecode::largerThanBudget()
{
    // 10000 x 8000 is 320 MB of 32-bit pixels, over the 256 MB budget: shown
    // fitted all the same, and a region of it at full size.
    QFETCH(QString, format);
    const int width = 10000, height = 8000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.") + format);
    // Calls markedRow with the size fixed, so the writers need no picture in memory and ask for
    // one row at a time.
    const RowMaker make = [&](int y, uchar *rgb) { markedRow(width, height, y, rgb); };
    QVERIFY(format == "png"   ? writeBigPng(path, width, height, make)
            : format == "tif" ? writeBigTiff(path, width, height, make)
                              : writeBigBmp(path, width, height, make));

    const DecodedPicture fitted = decode(path, QSize(1000, 1000));
    QCOMPARE(fitted.failure, PictureFailure::None);
    QCOMPARE(fitted.fullSize, QSize(width, height));
    // Ten source pixels go into one each way. The red block of 1000 x 800 becomes 100 x 80, so
    // (50,40) is its middle; blue starts at (900,720), and the green square that starts at
    // (5000,4000) falls on (500,400).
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
    // The region starts at (4995,3995), so the green square lies at 5 to 14 in it each way. The
    // checks below take the pixels on both sides of its edges, so a region shifted by a single
    // pixel fails at least one of them.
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

void tst_PictureDecode::jpegRegionAsCropOfWhole_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("orientation"); // written into the file's EXIF; 0: as it is
    // Across the quadrants' edges, so a part taken from the wrong place shows.
    const QRect across(9, 5, 15, 13);
    // The region spans columns 9 to 23 and rows 5 to 17, over the quadrant edges at 16 and 12. It
    // starts at no multiple of 8, so a decoder working in 8 x 8 blocks has to cut inside one.
    QTest::newRow("baseline") << "jpeg_baseline.jpg" << across << 0;
    QTest::newRow("progressive") << "jpeg_progressive.jpg" << across << 0;
    QTest::newRow("grey") << "jpeg_grey.jpg" << across << 0;
    QTest::newRow("CMYK") << "jpeg_cmyk.jpg" << across << 0;
    QTest::newRow("block-aligned") << "jpeg_baseline.jpg" << QRect(8, 8, 16, 8) << 0;
    // Only columns 20 to 31 and rows 16 to 23 of this region lie in the picture, so the answer
    // must be 12 x 8.
    QTest::newRow("reaching out") << "jpeg_baseline.jpg" << QRect(20, 16, 40, 40) << 0;
    // Every EXIF turn and mirror.
    for (int orientation = 2; orientation <= 8; ++orientation)
        QTest::addRow("orientation %d", orientation)
            << "jpeg_baseline.jpg" << across << orientation;
}

void tst_PictureDecode::jpegRegionAsCropOfWhole()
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
        // The directory is big-endian (MM). After 6 bytes of name, 8 of TIFF header, 2 of entry
        // count and 8 of tag, type and count, the value starts at byte 24. It is a 16-bit number,
        // so its low byte is byte 25.
        app1[25] = char(orientation);
        QByteArray marker("\xff\xe1\0\0", 4);
        // A JPEG segment's length counts its own two bytes but not the marker: 32 + 2 = 34, which
        // fits into the low byte alone.
        marker[3] = char(app1.size() + 2);
        path = dir.filePath(QStringLiteral("turned.jpg"));
        QFile turned(path);
        QVERIFY(turned.open(QIODevice::WriteOnly));
        // The segment goes between the two bytes of SOI and all the rest. The QFile ends with this
        // block, which closes and flushes it before the path is decoded.
        turned.write(jpeg.left(2) + marker + app1 + jpeg.mid(2));
    }
    const DecodedPicture whole = decode(path);
    QCOMPARE(whole.failure, PictureFailure::None);
    // Guards against an EXIF block that is ignored, where whole and part would agree without any
    // turn. Orientations 5 to 8 swap width and height, while 2 to 4 keep the size but bring
    // another quadrant to (2,2), where red was.
    if (orientation) { // the EXIF was read: the picture shows otherwise
        const QImage stored = decode(fixture(file)).image;
        QVERIFY(whole.image.size() != stored.size() ||
                !near(whole.image.pixel(2, 2), stored.pixel(2, 2), 40));
    }
    PictureRequest request;
    request.path = path;
    request.memoryLimit = DefaultPictureMemoryLimit;
    // Given in the coordinates of the picture as shown, after the turn, which is why it can be
    // compared with whole.image directly.
    request.region = region;
    const DecodedPicture part = DecodePicture(request);
    QCOMPARE(part.failure, PictureFailure::None);
    QCOMPARE(part.fullSize, whole.fullSize);
    // What a region reaching over the edge is cut down to. Its top left corner is also the offset
    // for the comparison by pixels.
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

void tst_PictureDecode::gigapixelInLittleMemory()
{
    // 30000 x 30000 is 3.6 GB of 32-bit pixels. Fitted into 1000 x 1000, the
    // decode's peak memory stays far under the budget.
    const int side = 30000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QVERIFY(
        writeBigPng(path, side, side, [&](int y, uchar *rgb) { markedRow(side, side, y, rgb); }));

    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to this file makes Linux reset the process's peak resident size to the current
    // one. Where that is not possible the peak would still include earlier tests, so the test is
    // skipped.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        QSKIP("the peak resident size cannot be reset here");
    // Closing flushes the byte from QFile's buffer, so the reset takes place before the first
    // reading. It also comes after the picture was written, so that work is not counted.
    clear.close();
    const qint64 before = statusKiB("VmRSS:");
    const DecodedPicture picture = decode(path, QSize(1000, 1000));
    const qint64 peak = statusKiB("VmHWM:");
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(1000, 1000));
    QCOMPARE(picture.image.pixel(50, 50), qRgb(255, 0, 0));
    QCOMPARE(picture.image.pixel(950, 950), qRgb(0, 0, 255));
    // VmHWM is the highest resident size since the reset and VmRSS was the size just before the
    // decode. Both are in KiB, and the shift by 10 turns the difference into bytes.
    const qint64 grown = (peak - before) << 10;
    qInfo("file %lld bytes, peak grew by %lld bytes", QFileInfo(path).size(), grown);
    QVERIFY2(grown < DefaultPictureMemoryLimit / 4, qPrintable(QString::number(grown)));
}

namespace {

// Keeps a copy of every band handed over, as the worker does; stops the
// decode after stopAfter bands when asked to.
class BandRecorder : public DecodeProgress
{
public:
    bool rowsReady(const QImage &image, int rows, const QSize &fullSize) override
    {
        // A call after rowsReady has returned false is counted, not refused, so that the test can
        // ask for exactly none.
        if (stopped)
            ++afterStop;
        // rows is the count of finished rows from the top, not the height of the band: after ends
        // of 16 and 40, the second band is rows 16 to 39.
        const int from = ends.isEmpty() ? 0 : ends.last();
        if (assembled.isNull())
            assembled = QImage(image.size(), image.format());
        // What must hold from call to call: the image keeps its size, the finished rows grow by at
        // least one and never pass the height, and the full size stays the same. The last is
        // compared only once a first call has set it. A breach is remembered and ends the decode.
        if (assembled.size() != image.size() || rows <= from || rows > image.height() ||
            (!this->fullSize.isEmpty() && fullSize != this->fullSize)) {
            broken = true;
            return false;
        }
        // Only the new rows are copied. Should the decoder change a row it has already handed
        // over, the assembled image keeps the old one and no longer equals the final picture. The
        // copy takes four bytes a pixel, so images must be in a 32-bit format.
        for (int y = from; y < rows; ++y)
            std::memcpy(assembled.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
        ends.append(rows);
        this->fullSize = fullSize;
        // With stopAfter at 0 the decode is never stopped. With 3, the third band is still
        // recorded and its call is the first to return false.
        stopped = stopAfter > 0 && ends.size() >= stopAfter;
        return !stopped;
    }
    bool passReady(const QImage &image, const QSize &fullSize) override
    {
        // A deep copy, so that each pass is kept as it was, whatever is drawn into the image
        // afterwards.
        passes.append(image.copy());
        this->fullSize = fullSize;
        return true;
    }
    int intervalMs() const override { return 0; }

    QList<QImage> passes;
    int stopAfter = 0;
    bool stopped = false;
    bool broken = false;
    int afterStop = 0;
    QList<int> ends;
    QImage assembled;
    QSize fullSize;
};

// Rows of noise, so that a band out of place or from the wrong row shows.
void noiseRow(int width, int y, uchar *rgb)
{
    // The start depends on y alone, so a row comes out the same in whatever order rows are asked
    // for, and the + 1 keeps row 0 from starting at zero. Unsigned arithmetic wraps by definition,
    // which the generator relies on.
    quint32 seed = quint32(y) * 2654435761u + 1;
    for (int x = 0; x < width * 3; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after a few steps.
        // In row 0 the first seed is 1015568748, which gives 60.
        rgb[x] = uchar(seed >> 24);
    }
}

QString writeNoise(const QTemporaryDir &dir, const QString &kind, int width, int height)
{
    // Gives the path of the file written, or an empty string when writing failed, which callers
    // have to check. JPEG is lossy, so tests compare decodes with one another and not with the
    // noise itself.
    const QString path = dir.filePath("noise." + kind);
    const RowMaker make = [width](int y, uchar *rgb) { noiseRow(width, y, rgb); };
    if (kind == "png")
        return writeBigPng(path, width, height, make) ? path : QString();
    if (kind == "tif")
        return writeBigTiff(path, width, height, make, COMPRESSION_ADOBE_DEFLATE, 8) ? path
                                                                                     : QString();
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        noiseRow(width, y, image.scanLine(y));
    return image.save(path, kind == "bmp" ? "BMP" : "JPEG", 90) ? path : QString();
}

} // namespace

void tst_PictureDecode::bandsArriveInOrder_data()
{
    // Exactly one of kind and fixture is filled in each row; an empty kind selects the fixture.
    QTest::addColumn<QString>("kind");    // a noise picture written here
    QTest::addColumn<QString>("fixture"); // else a fixture
    QTest::addColumn<QSize>("box");
    QTest::newRow("PNG") << "png" << QString() << QSize();
    QTest::newRow("PNG scaled") << "png" << QString() << QSize(70, 70);
    QTest::newRow("JPEG") << "jpg" << QString() << QSize();
    QTest::newRow("JPEG scaled") << "jpg" << QString() << QSize(50, 90);
    QTest::newRow("TIFF") << "tif" << QString() << QSize();
    QTest::newRow("BMP") << "bmp" << QString() << QSize(33, 33);
    // Colours converted band by band are those of the whole converted at once.
    QTest::newRow("PNG ProPhoto") << QString() << "png_prophoto.png" << QSize();
    QTest::newRow("PNG gAMA") << QString() << "png_gamma_22.png" << QSize();
    QTest::newRow("JPEG Adobe RGB") << QString() << "jpeg_adobergb.jpg" << QSize();
}

void tst_PictureDecode::bandsArriveInOrder()
{
    QFETCH(QString, kind);
    QFETCH(QString, fixture);
    QFETCH(QSize, box);
    QTemporaryDir dir;
    // The :: is needed because the QString fetched above hides the function of the same name.
    const QString path = kind.isEmpty() ? ::fixture(fixture) : writeNoise(dir, kind, 120, 160);
    QVERIFY(!path.isEmpty());
    // Decoded before any recorder is installed, as the picture that the decode with progress has
    // to match.
    const DecodedPicture whole = decode(path, box);
    QCOMPARE(whole.failure, PictureFailure::None);

    BandRecorder recorder;
    DecodedPicture picture;
    {
        // The recorder is installed only inside these braces, so the scope is gone before the
        // results are looked at.
        const DecodeProgressScope scope(&recorder);
        picture = decode(path, box);
    }
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY(!recorder.broken);
    // With a single band at the end the checks below would pass without showing anything about
    // order, so there must be at least three.
    QVERIFY2(recorder.ends.size() > 2, qPrintable(QString::number(recorder.ends.size())));
    // The last band completes the picture, and every band was final when handed
    // over: together they are the picture, pixel for pixel.
    QCOMPARE(recorder.ends.last(), picture.image.height());
    QCOMPARE(recorder.fullSize, picture.fullSize);
    // The conversion evens out a difference of 32-bit formats between the bands and the answer,
    // since QImage's comparison also takes the format into account.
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

void tst_PictureDecode::stoppedDecodeHandsOverNoMore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PNG") << "png";
    QTest::newRow("JPEG") << "jpg";
    QTest::newRow("TIFF") << "tif";
    QTest::newRow("BMP") << "bmp";
}

void tst_PictureDecode::stoppedDecodeHandsOverNoMore()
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
    // The third band was answered with false. Neither another band nor a late call may follow, and
    // the answer is a failure, not the part decoded so far.
    QCOMPARE(recorder.ends.size(), 3);
    QCOMPARE(recorder.afterStop, 0);
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    // Nothing more arrives once the scope is gone.
    const DecodedPicture after = decode(path);
    QCOMPARE(after.failure, PictureFailure::None);
    // The file decodes in full without the scope, and the recorder, although still alive, has
    // heard nothing of it.
    QCOMPARE(recorder.ends.size(), 3);
}

void tst_PictureDecode::progressiveByPasses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("box");
    QTest::newRow("JPEG, own size") << "jpg" << QSize();
    QTest::newRow("JPEG, scaled") << "jpg" << QSize(60, 60);
    QTest::newRow("interlaced PNG, own size") << "png" << QSize();
    QTest::newRow("interlaced PNG, scaled") << "png" << QSize(60, 60);
}

void tst_PictureDecode::progressiveByPasses()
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
        QImage source(120, 160, QImage::Format_RGB888);
        for (int y = 0; y < source.height(); ++y)
            noiseRow(source.width(), y, source.scanLine(y));
        QImageWriter writer(path, "jpeg");
        writer.setProgressiveScanWrite(true);
        writer.setQuality(90);
        QVERIFY(writer.write(source));
    }
    // The same file without an observer. It is compared byte by byte at the end, so reporting
    // passes must not change the answer.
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
    // With a box, the passes must already have the scaled size, so that each can be shown in the
    // place of the one before.
    for (const QImage &pass : recorder.passes)
        QCOMPARE(pass.size(), picture.image.size());
    QCOMPARE(recorder.fullSize, QSize(120, 160));
    QVERIFY(recorder.passes.first() != picture.image); // coarse first
    if (kind == "jpg") {
        // The last JPEG pass reported is already the finished picture. For PNG, the loop below
        // asks for the opposite: every pass reported still lacks something.
        QCOMPARE(recorder.passes.last().convertToFormat(picture.image.format()), picture.image);
    } else {
        // Every pass of the seven fills in more of the picture exactly.
        qint64 previous = std::numeric_limits<qint64>::max();
        for (const QImage &pass : recorder.passes) {
            qint64 difference = 0;
            for (int y = 0; y < pass.height(); ++y)
                for (int x = 0; x < pass.width(); ++x) {
                    const QRgb a = pass.pixel(x, y), b = picture.image.pixel(x, y);
                    difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) +
                                  qAbs(qBlue(a) - qBlue(b));
                }
            // The sum of all channel differences from the final picture must fall with each pass
            // and never reach zero. The largest possible start value lets the first pass through
            // whatever its difference.
            QVERIFY2(difference > 0 && difference < previous,
                     qPrintable(QString::number(difference)));
            previous = difference;
        }
    }
    for (int y = 0; y < whole.image.height(); ++y)
        QVERIFY(std::memcmp(whole.image.constScanLine(y), picture.image.constScanLine(y),
                            size_t(whole.image.width()) * 4) == 0);
}

void tst_PictureDecode::interlacedPngAsPlain_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QRect>("region");
    // Neither side is a multiple of 8, so the 8 x 8 pattern of PNG interlacing is cut off at the
    // right and at the bottom. At 3 x 2, the second pass, which starts at column 4, and the third,
    // which starts at row 4, are empty.
    const QSize size(101, 77);
    QTest::newRow("own size") << size << false << QSize() << QRect();
    QTest::newRow("scaled") << size << false << QSize(37, 29) << QRect();
    QTest::newRow("alpha, scaled") << size << true << QSize(37, 29) << QRect();
    QTest::newRow("region") << size << false << QSize() << QRect(13, 21, 30, 25);
    // Narrower than a pass's step: passes with no pixels at all.
    QTest::newRow("3 x 2") << QSize(3, 2) << false << QSize() << QRect();
}

void tst_PictureDecode::interlacedPngAsPlain()
{
    // The same pixels, interlaced or not, show the same, to the last bit.
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QFETCH(QSize, box);
    QFETCH(QRect, region);
    QTemporaryDir dir;
    // noiseRow writes whole groups of three bytes, which a row with alpha need not divide into:
    // 101 pixels take 404 bytes. The noise therefore goes into a buffer of 404 / 3 + 1 = 135
    // groups, 405 bytes, and only the row's own bytes are copied. Written straight into the row it
    // would run past the end.
    const int bytes = size.width() * (alpha ? 4 : 3);
    const RowMaker make = [bytes](int y, uchar *row) {
        std::vector<uchar> noise(size_t(bytes / 3 + 1) * 3);
        noiseRow(bytes / 3 + 1, y, noise.data());
        std::memcpy(row, noise.data(), size_t(bytes));
    };
    // Both files get the same rows from the same maker and differ only in interlacing.
    for (const bool interlaced : {false, true})
        QVERIFY(writeBigPng(dir.filePath(interlaced ? "interlaced.png" : "plain.png"), size.width(),
                            size.height(), make, 6, interlaced, alpha));
    QList<DecodedPicture> pictures;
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
    // Compared first because a difference in size makes a clearer message than two unequal images.
    QCOMPARE(pictures[1].image.size(), pictures[0].image.size());
    QCOMPARE(pictures[1].image, pictures[0].image);
}

void tst_PictureDecode::scaledOnThreadAsInLine_data()
{
    // Large enough that the averaging down runs beside the decoder; the rows
    // it averages are those of a decode straight to their size.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("rowsSize"); // what the decoder averages down from
    // Into 1000 x 1000 the picture becomes 1000 x 750. libjpeg's steps of an eighth offer 900
    // columns at 3/8, too few, and 1200 at 4/8, so the averaging starts from 1200 x 900. PNG has
    // no such reduction and starts from all 2400 x 1800.
    QTest::newRow("JPEG") << "jpg" << QSize(1200, 900);
    QTest::newRow("PNG") << "png" << QSize(2400, 1800);
}

void tst_PictureDecode::scaledOnThreadAsInLine()
{
    QFETCH(QString, kind);
    QFETCH(QSize, rowsSize);
    QTemporaryDir dir;
    const QString path = writeNoise(dir, kind, 2400, 1800);
    QVERIFY(!path.isEmpty());
    // Gives the rows the averaging starts from, as a picture of just that size. The check after it
    // makes sure no further scaling took place.
    const DecodedPicture rows = decode(path, rowsSize);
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

    // The same averaging done here in one thread, with every row added from the top down before
    // the result is taken. It must equal the decoder's own to the byte, so neither the thread nor
    // the cutting into bands may affect the arithmetic.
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

namespace {
// Cuts its file short once the first rows are decoded, as a file written
// anew in place would be.
class FileCutter : public DecodeProgress
{
public:
    // truncate() takes a path in the file system's own 8-bit encoding, so the name is converted
    // once here.
    explicit FileCutter(const QString &path) : m_path(QFile::encodeName(path)) {}
    bool rowsReady(const QImage &, int, const QSize &) override { return cut(); }
    bool passReady(const QImage &, const QSize &) override { return cut(); }
    int intervalMs() const override { return 0; }
    bool done = false;

private:
    // Cuts the same file in place, leaving 100 bytes, so a mapping the decoder holds loses the
    // pages behind them. A cut that fails is tried again at the next call; once it has worked the
    // file is left alone. The answer is always true, so that the decode goes on into the part that
    // is gone.
    bool cut()
    {
        if (!done)
            done = ::truncate(m_path.constData(), 100) == 0;
        return true;
    }
    QByteArray m_path;
};
} // namespace

void tst_PictureDecode::fileCutShortWhileDecoding_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PNG") << "png";
    QTest::newRow("JPEG") << "jpg";
    QTest::newRow("TIFF") << "tif";
    QTest::newRow("BMP") << "bmp";
}

void tst_PictureDecode::fileCutShortWhileDecoding()
{
    // The pages of the file that went are neither decoded as zeros nor the
    // end of the process (SIGBUS): the picture is told as cut short.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = writeNoise(dir, kind, 600, 800);
    QVERIFY(!path.isEmpty());
    FileCutter cutter(path);
    DecodedPicture picture;
    {
        const DecodeProgressScope scope(&cutter);
        picture = decode(path);
    }
    // Without this, a decode that reported no rows, or a cut that failed, would leave the file
    // whole and the rest would test nothing.
    QVERIFY(cutter.done);
    // Unlike a file that was short from the start, this one must give a failure and not an
    // incomplete picture.
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    QCOMPARE(picture.failure, PictureFailure::Corrupt);
    // The next decode of a mapped file goes as ever.
    QCOMPARE(decode(fixture("png_rgb.png")).image.pixel(4, 4), qRgb(255, 0, 0));
}

// The moc output is included below because the Q_OBJECT class is declared in this source and not
// in a header; without it the class's meta-object would be missing at link time.
QUILLOM_TEST_MAIN(tst_PictureDecode)
#include "tst_picturedecode.moc"

// The table of formats, row by row: each is told from its own small file, by
// no row before it, and decodes to the file's pixels; every list of the
// formats the build writes (the desktop entry, AppStream, the README's) says
// what the table says; a name that says picture on content read by no row is
// said not to be a picture.

#include "DecodeSupport.h"
#include "TestApp.h"
#include "TestSupport.h"

#include "FormatLists.h"
#include "PictureDecode.h"
#include "PictureFormat.h"
#include "WebpDecoder.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

QString data(const QString &name)
{
    return QStringLiteral(QUILLOM_TEST_DATA "/") + name;
}

// Each row's file: the four quadrants of ../pictures/generate.py (red top
// left, green top right, blue bottom left, white bottom right).
const QHash<QString, QString> &rowFixtures()
{
    static const QHash<QString, QString> fixtures{
        {"JPEG", "pictures/jpeg_baseline.jpg"},   {"PNG", "pictures/png_rgb.png"},
        {"GIF", "pictures/gif_still.gif"},        {"Camera raw", "formats/dng_preview.dng"},
        {"TIFF", "pictures/tiff_lzw.tif"},        {"WebP", "pictures/webp_lossless.webp"},
        {"AVIF", "formats/avif_quadrants.avif"},  {"HEIF", "formats/heif_quadrants.heic"},
        {"JPEG XL", "formats/jxl_quadrants.jxl"}, {"QOI", "formats/qoi_quadrants.qoi"},
        {"BMP", "pictures/bmp_24.bmp"},           {"EMF", "pictures/emf_rects.emf"},
        {"WMF", "pictures/wmf_placeable.wmf"},    {"ICO", "pictures/ico_sizes.ico"},
        {"PCX", "pictures/pcx_24.pcx"},           {"SVG", "pictures/svg_rects.svg"},
        {"SVGZ", "formats/svgz_rects.svgz"},      {"Qt", "formats/ppm_quadrants.ppm"},
        {"TGA", "pictures/tga_24.tga"},
    };
    return fixtures;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QString> words(const char *text)
{
    const QStringList list = QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
    return {list.begin(), list.end()};
}

// The table's MIME types as the decoders hold them, and the pages'.
QSet<QString> tableMimeTypes()
{
    QSet<QString> all{QStringLiteral("text/html")};
    for (const PictureFormat &format : PictureFormats())
        all += words(format.mimeTypes);
    return all;
}

} // namespace

class tst_FormatTable : public QObject
{
    Q_OBJECT

private slots:
    void everyRow_data();
    void everyRow();
    void turnedAndProfiled_data();
    void turnedAndProfiled();
    void animationKept();
    void desktopEntryTypes();
    void appStreamTypes();
    void readmeList();
    void pictureNameOnOtherContent_data();
    void pictureNameOnOtherContent();
};

void tst_FormatTable::everyRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("path");
    const std::span<const PictureFormat> formats = PictureFormats();
    for (int i = 0; i < int(formats.size()); ++i)
        QTest::newRow(formats[size_t(i)].name)
            << i << rowFixtures().value(QString::fromLatin1(formats[size_t(i)].name));
}

void tst_FormatTable::everyRow()
{
    QFETCH(int, row);
    QFETCH(QString, path);
    QVERIFY2(!path.isEmpty(), "a row of the table without a fixture here");
    const PictureFormat &format = PictureFormats()[size_t(row)];
    const QByteArray bytes = readAll(data(path));
    QVERIFY(!bytes.isEmpty());

    const PictureFormat *told = DetectPictureFormat(bytes.left(PictureHeadSize), bytes.right(26));
    QVERIFY(told);
    QCOMPARE(told->name, format.name); // the first row that takes it is its own

    const DecodedPicture picture = decode(data(path));
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    const QImage &image = picture.image;
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), picture.fullSize);
    const int w = image.width(), h = image.height();
    const struct
    {
        QPoint at;
        QColor colour;
    } quadrants[] = {{{w / 4, h / 4}, Qt::red},
                     {{3 * w / 4, h / 4}, QColor(0, 255, 0)},
                     {{w / 4, 3 * h / 4}, Qt::blue},
                     {{3 * w / 4, 3 * h / 4}, Qt::white}};
    // Lossy formats come close; a picture turned or mirrored is far off.
    for (const auto &[at, colour] : quadrants) {
        const QColor got = image.pixelColor(at);
        const int off =
            qMax(qAbs(got.red() - colour.red()),
                 qMax(qAbs(got.green() - colour.green()), qAbs(got.blue() - colour.blue())));
        QVERIFY2(off <= 40, qPrintable(QStringLiteral("at %1,%2: %3, not %4")
                                           .arg(at.x())
                                           .arg(at.y())
                                           .arg(got.name(), colour.name())));
    }
    // A name of the row's own says picture.
    const QSet<QString> extensions = words(format.extensions);
    if (!extensions.isEmpty())
        QVERIFY(extensions.contains(QFileInfo(path).suffix()));
}

void tst_FormatTable::turnedAndProfiled_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<QColor>>("quadrants"); // top left, top right, bottom left, bottom right
    const QList<QColor> upright{Qt::red, QColor(0, 255, 0), Qt::blue, Qt::white};
    QTest::newRow("WebP, EXIF orientation 6") << "formats/webp_exif_rotated.webp" << upright;
    QTest::newRow("JPEG XL, orientation 6") << "formats/jxl_exif_rotated.jxl" << upright;
    // As lcms2 converts the quadrants (pictures/profiled_expected.txt).
    QTest::newRow("WebP, Adobe RGB profile")
        << "formats/webp_adobergb.webp"
        << QList<QColor>{QColor(169, 90, 67), QColor(87, 151, 97), QColor(85, 100, 153),
                         QColor(205, 191, 139)};
}

void tst_FormatTable::turnedAndProfiled()
{
    QFETCH(QString, path);
    QFETCH(QList<QColor>, quadrants);
    const DecodedPicture picture = decode(data(path));
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QCOMPARE(picture.fullSize, QSize(32, 24));
    const QPoint at[] = {{8, 6}, {24, 6}, {8, 18}, {24, 18}};
    for (int i = 0; i < 4; ++i) {
        const QColor got = picture.image.pixelColor(at[i]), want = quadrants[i];
        const int off = qMax(qAbs(got.red() - want.red()), qMax(qAbs(got.green() - want.green()),
                                                                qAbs(got.blue() - want.blue())));
        QVERIFY2(
            off <= 16,
            qPrintable(
                QStringLiteral("quadrant %1: %2, not %3").arg(i).arg(got.name(), want.name())));
    }
}

// An animated WebP shows its first frame and hands its bytes to the worker to play.
void tst_FormatTable::animationKept()
{
    const DecodedPicture picture = decode(data(QStringLiteral("formats/webp_animated.webp")));
    QCOMPARE(picture.kind, DecodedPicture::Picture);
    QCOMPARE(picture.image.pixel(3, 3), qRgb(255, 0, 0));
    QCOMPARE(picture.format, QByteArray(WebpDecoder::AnimationFormat));
    QVERIFY(!picture.animation.isEmpty());
}

void tst_FormatTable::desktopEntryTypes()
{
    const QString entry = QString::fromUtf8(readAll(QStringLiteral(QUILLOM_DESKTOP_ENTRY)));
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("^MimeType=(.*)$"), QRegularExpression::MultilineOption)
            .match(entry);
    QVERIFY(line.hasMatch());
    const QStringList types = line.captured(1).split(u';', Qt::SkipEmptyParts);
    QCOMPARE(QSet<QString>(types.begin(), types.end()), tableMimeTypes());
    QCOMPARE(types.size(), tableMimeTypes().size()); // each once
}

void tst_FormatTable::appStreamTypes()
{
    const QString metainfo = QString::fromUtf8(readAll(QStringLiteral(QUILLOM_METAINFO)));
    QSet<QString> types;
    for (auto it = QRegularExpression(QStringLiteral("<mediatype>([^<]*)</mediatype>"))
                       .globalMatch(metainfo);
         it.hasNext();)
        types.insert(it.next().captured(1));
    QCOMPARE(types, tableMimeTypes());
}

void tst_FormatTable::readmeList()
{
    const QString readme = QString::fromUtf8(readAll(QStringLiteral(QUILLOM_README)));
    const QString open = QStringLiteral("<!-- formats: written from the table -->\n");
    const QString close = QStringLiteral("<!-- /formats -->");
    const qsizetype start = readme.indexOf(open), end = readme.indexOf(close);
    QVERIFY2(start >= 0 && end > start, "the README has no list of formats between its markers");
    // Made again by `quillom-format-lists readme` when the table changes.
    QCOMPARE(readme.mid(start + open.size(), end - start - open.size()), ReadmeFormatList());
}

void tst_FormatTable::pictureNameOnOtherContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<PictureFailure>("reason");
    const QByteArray binary("\x7F"
                            "ELF\x02\x01\x01\0\0\0\0\0",
                            12);
    const QByteArray page("<html><body>not a picture</body></html>");
    QTest::newRow("HEIC name, binary") << "IMG_0001.HEIC" << binary << PictureFailure::NotPicture;
    QTest::newRow("jpeg name, page") << "photo.jpeg" << page << PictureFailure::NotPicture;
    QTest::newRow("tif name, binary") << "scan.tif" << binary << PictureFailure::NotPicture;
    QTest::newRow("raw name, page") << "DSC_0001.NEF" << page << PictureFailure::NotPicture;
    QTest::newRow("unknown name, binary") << "data.bin" << binary << PictureFailure::UnknownKind;
    QTest::newRow("no extension, binary") << "heic" << binary << PictureFailure::UnknownKind;
}

void tst_FormatTable::pictureNameOnOtherContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(PictureFailure, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, content));
    const DecodedPicture picture = decode(path);
    QCOMPARE(picture.kind, DecodedPicture::Failure);
    QCOMPARE(picture.failure, reason);
}

QUILLOM_TEST_MAIN(tst_FormatTable)
#include "tst_formattable.moc"

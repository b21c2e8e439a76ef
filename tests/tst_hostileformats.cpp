// Hostile files of the newer formats through the sandboxed worker: each is
// refused (or drawn without what it reaches for) within the budget, and the
// worker that met it lives on to decode the next picture.

#include "TestApp.h"
#include "TestSupport.h"

#include "DecodePool.h"
#include "PictureReply.h"

#include <QTemporaryDir>
#include <memory>

namespace {

QString formatFixture(const QString &name)
{
    return QStringLiteral(QUILLOM_TEST_DATA "/formats/") + name;
}

} // namespace

class tst_HostileFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void newFormatsInTheWorker_data();
    void newFormatsInTheWorker();
    void animatedWebpFrameByFrame();

private:
    DecodedPicture decodeInWorker(const QString &path, QSize box = {800, 600});

    std::unique_ptr<DecodePool> m_pool;
    QTemporaryDir m_dir;
};

void tst_HostileFormats::initTestCase()
{
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_DECODER));
    m_pool = std::make_unique<DecodePool>();
    m_pool->setTimeoutMs(10000);
}

DecodedPicture tst_HostileFormats::decodeInWorker(const QString &path, QSize box)
{
    PictureRequest request;
    request.path = path;
    request.box = box;
    request.memoryLimit = DefaultPictureMemoryLimit;
    const std::unique_ptr<PictureReply> reply = m_pool->submit(request);
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30000))
        return DecodedPicture::failed(PictureFailure::NoAnswer);
    return reply->picture();
}

void tst_HostileFormats::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: the fixture of that name
    QTest::addColumn<PictureFailure>("reason");
    QTest::addColumn<QSize>("claimed");

    const PictureFailure none = PictureFailure::None; // drawn
    QTest::newRow("HEIC grid of 60000 x 60000") << "hostile_grid_huge.heic" << QByteArray()
                                                << PictureFailure::TooLarge << QSize(60000, 60000);
    QTest::newRow("HEIC grid larger than its size says")
        << "hostile_grid_lying.heic" << QByteArray() << PictureFailure::Corrupt << QSize();
    QTest::newRow("JPEG XL claiming 10^9 x 10^9")
        << "hostile_bomb.jxl" << QByteArray() << PictureFailure::TooLarge
        << QSize(1000000000, 1000000000);
    QByteArray qoi("qoif\x00\x01\x00\x00\x00\x01\x00\x00\x04\x00", 14);
    qoi += QByteArray(16, char(0xFD)) + QByteArray("\0\0\0\0\0\0\0\1", 8);
    QTest::newRow("QOI claiming more pixels than its bytes hold")
        << "bomb.qoi" << qoi << PictureFailure::Corrupt << QSize();
    QTest::newRow("raw without a preview")
        << "dng_no_preview.dng" << QByteArray() << PictureFailure::Unsupported << QSize();

    // SVG: what it refers to outside itself is never read; what loops is cut.
    QTest::newRow("SVG image of a file")
        << "file.svg"
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' "
                      "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                      "<rect width='64' height='64' fill='#00f'/>"
                      "<image width='64' height='64' xlink:href='file://" QUILLOM_TEST_DATA
                      "/pictures/png_rgb.png'/></svg>")
        << none << QSize(64, 64);
    QTest::newRow("SVG uses in a loop")
        << "loop.svg"
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' "
                      "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                      "<rect width='64' height='64' fill='#00f'/>"
                      "<defs><g id='a'><use xlink:href='#b'/></g><g id='b'><use "
                      "xlink:href='#a'/></g></defs><use xlink:href='#a'/></svg>")
        << none << QSize(64, 64);
    QByteArray laughs = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a0 'lol'>";
    for (int i = 1; i < 10; ++i)
        laughs +=
            QStringLiteral("<!ENTITY a%1 '&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;'>")
                .arg(i)
                .arg(i - 1)
                .toLatin1();
    laughs += "]><svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
              "<rect width='64' height='64' fill='#00f'/><text>&a9;</text></svg>";
    // Refused by the XML reader's limit on expansion.
    QTest::newRow("SVG of a billion laughs")
        << "laughs.svg" << laughs << PictureFailure::Corrupt << QSize();
}

void tst_HostileFormats::refused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(PictureFailure, reason);
    QFETCH(QSize, claimed);

    QString path = formatFixture(name);
    if (!content.isEmpty()) {
        path = m_dir.filePath(name);
        QVERIFY(writeFile(path, content));
    }
    const DecodePool::Statistics before = m_pool->statistics();
    const DecodedPicture answer = decodeInWorker(path);
    QCOMPARE(answer.failure, reason);
    if (claimed.isValid())
        QCOMPARE(answer.fullSize, claimed);
    if (reason == PictureFailure::None) {
        // Drawn, blue, and nothing of the file it named.
        QCOMPARE(answer.kind, DecodedPicture::Picture);
        QCOMPARE(answer.image.pixelColor(answer.image.rect().center()), QColor(Qt::blue));
    }
    // The worker that met it neither crashed nor ran out of its limits.
    QCOMPARE(m_pool->statistics().workersLost, before.workersLost);
    QCOMPARE(m_pool->statistics().workersKilled, before.workersKilled);
    QCOMPARE(decodeInWorker(formatFixture(QStringLiteral("qoi_quadrants.qoi"))).kind,
             DecodedPicture::Picture);
}

void tst_HostileFormats::newFormatsInTheWorker_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("HEIC") << formatFixture(QStringLiteral("heif_quadrants.heic"));
    QTest::newRow("AVIF") << formatFixture(QStringLiteral("avif_quadrants.avif"));
    QTest::newRow("JPEG XL") << formatFixture(QStringLiteral("jxl_quadrants.jxl"));
    QTest::newRow("QOI") << formatFixture(QStringLiteral("qoi_quadrants.qoi"));
    QTest::newRow("DNG") << formatFixture(QStringLiteral("dng_preview.dng"));
    QTest::newRow("WebP") << fixture(QStringLiteral("webp_lossless.webp"));
}

// Under the sandbox (files, system calls, address space) as the viewer runs it.
void tst_HostileFormats::newFormatsInTheWorker()
{
    QFETCH(QString, path);
    const DecodedPicture answer = decodeInWorker(path, QSize(16, 12));
    QCOMPARE(answer.failure, PictureFailure::None);
    QCOMPARE(answer.kind, DecodedPicture::Picture);
    QCOMPARE(answer.fullSize, QSize(32, 24));
    QCOMPARE(answer.image.size(), QSize(16, 12)); // fitted
    const QColor topLeft = answer.image.pixelColor(3, 3);
    QVERIFY2(topLeft.red() > 200 && topLeft.green() < 60 && topLeft.blue() < 60,
             qPrintable(topLeft.name()));
}

// Played by the worker from libwebp's frames: their colours and delays, its
// two plays, then its last frame stays.
void tst_HostileFormats::animatedWebpFrameByFrame()
{
    PictureRequest request;
    request.path = formatFixture(QStringLiteral("webp_animated.webp"));
    request.box = QSize(800, 600);
    request.memoryLimit = DefaultPictureMemoryLimit;
    std::unique_ptr<PictureReply> reply = m_pool->submit(request);
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
    DecodedPicture frame = reply->picture();
    QVERIFY(frame.animationSession != 0);
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0);
    const QList<QRgb> colours{red, green, red, green};
    // The last stays: none follows it.
    const QList<decltype(DecodedPicture::frameDelay)> delays{100, 250, 100,
                                                             DecodedPicture().frameDelay};
    for (int i = 0; i < colours.size(); ++i) {
        if (i > 0) {
            reply = m_pool->nextFrame(frame.animationSession);
            QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
            frame = reply->picture();
        }
        QCOMPARE(frame.kind, DecodedPicture::Picture);
        QCOMPARE(frame.image.size(), QSize(16, 12));
        QCOMPARE(frame.image.pixel(3, 3), colours[i]);
        QVERIFY2(frame.frameDelay == delays[i],
                 qPrintable(QStringLiteral("frame %1: delay %2")
                                .arg(i)
                                .arg(frame.frameDelay ? *frame.frameDelay : -1)));
    }
}

QUILLOM_TEST_MAIN(tst_HostileFormats)
#include "tst_hostileformats.moc"

// Decoding in worker processes: the same pictures as in-process, every field
// across the wire, broken workers contained, unwanted decodes killed, prefetch
// taken over, animations frame by frame, and the sandbox's walls.

#include "TestApp.h"
#include "TestSupport.h"

#include "BigPictureWriter.h"
#include "DecodePool.h"
#include "ExifFixture.h"
#include "PictureDecode.h"
#include "PictureNavigator.h"
#include "PictureWire.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>
#include <clocale>
#include <csignal>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

Q_DECLARE_METATYPE(DecodedPicture)

namespace {

PictureRequest request(const QString &path, QSize box = {}, int page = 0)
{
    PictureRequest request;
    request.path = path;
    request.box = box;
    request.page = page;
    request.memoryLimit = DefaultPictureMemoryLimit;
    return request;
}

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class tst_DecodePool : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wireKeepsEveryField();
    void decodesAsInProcess_data();
    void decodesAsInProcess();
    void brokenWorkerContained_data();
    void brokenWorkerContained();
    void sandboxRefusesWaysOut();
    void stoppedWorkerGoesOn();
    void largestPictureWithinLimits();
    void unwantedDecodeKilled();
    void userTakesOverPrefetch();
    void coarseJoinsOnlyCoarse_data();
    void coarseJoinsOnlyCoarse();
    void changedFileDecodedAnew();
    void prefetchLeavesSpare();
    void animationFrameByFrame();
    void animatedPngFrameByFrame_data();
    void animatedPngFrameByFrame();
    void animatedPngFirstFrameReplacesBands();
    void workerKilledFromOutsideRetried();
    void pictureNameNeverAPage_data();
    void pictureNameNeverAPage();
    void workerOutputBounded();
    void slowPictureArrivesInBands();
    void slowProgressiveJpegArrivesInPasses();
    void photoFactsReadByWorker();
    void lensFromXmp_data();
    void lensFromXmp();
    void hostileExifRefused_data();
    void hostileExifRefused();
    void factsOfEveryFormat_data();
    void factsOfEveryFormat();
    void factsOfNoPicture_data();
    void factsOfNoPicture();

private:
    // Submits and waits for the answer.
    DecodedPicture decode(const PictureRequest &request, int timeoutMs = 20000);
    // Writes a file of the test's own; its path, or empty when it cannot.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The pool's replies by a number of the test's own, answered into m_answers.
    quint64 submit(const PictureRequest &request) { return keep(m_pool->submit(request)); }
    quint64 nextFrame(quint64 session) { return keep(m_pool->nextFrame(session)); }
    // What the file says about itself, asked of the pool and waited for.
    DecodedPicture readFacts(const QString &path);
    quint64 keep(std::unique_ptr<PictureReply> reply);
    void cancel(quint64 ticket) { m_replies.erase(ticket); }
    std::unique_ptr<DecodePool> m_pool;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::map<quint64, std::unique_ptr<PictureReply>> m_replies;
    quint64 m_lastTicket = 0;
    QMap<quint64, DecodedPicture> m_answers;
};

quint64 tst_DecodePool::keep(std::unique_ptr<PictureReply> reply)
{
    const quint64 ticket = ++m_lastTicket;
    connect(reply.get(), &PictureReply::finished, this,
            [this, ticket, reply = reply.get()] { m_answers[ticket] = reply->picture(); });
    m_replies.emplace(ticket, std::move(reply));
    return ticket;
}

void tst_DecodePool::initTestCase()
{
    qRegisterMetaType<DecodedPicture>();
    // The worker reads and writes numbers with a point whatever the locale;
    // the in-process decodes compared with it must too.
    std::setlocale(LC_NUMERIC, "C");
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_TEST_DECODER));
}

void tst_DecodePool::init()
{
    m_pool = std::make_unique<DecodePool>();
    m_pool->setTimeoutMs(3000);
    m_dir = std::make_unique<QTemporaryDir>();
    m_answers.clear();
}

void tst_DecodePool::cleanup()
{
    m_replies.clear();
    m_pool.reset();
}

QString tst_DecodePool::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    return ::writeFile(path, bytes) ? path : QString();
}

DecodedPicture tst_DecodePool::decode(const PictureRequest &request, int timeoutMs)
{
    const quint64 ticket = submit(request);
    (void)QTest::qWaitFor([&] { return m_answers.contains(ticket); }, timeoutMs);
    return m_answers.value(ticket, DecodedPicture::failed(PictureFailure::None));
}

void tst_DecodePool::wireKeepsEveryField()
{
    PictureRequest asked;
    asked.path = QStringLiteral("/путь/a.png");
    asked.box = QSize(640, 480);
    asked.page = 3;
    asked.region = QRect(10, 20, 300, 200);
    asked.scale = 2.5;
    asked.memoryLimit = 12345678;
    asked.priority = DecodePriority::Prefetch;
    asked.animationSession = 77;
    asked.coarse = true;
    PictureWire::Command command;
    quint64 job = 0;
    PictureRequest got;
    QVERIFY(PictureWire::decodeJob(PictureWire::encodeJob(PictureWire::Command::Decode, 9, asked),
                                   &command, &job, &got));
    QCOMPARE(job, quint64(9));
    QCOMPARE(got.path, asked.path);
    QCOMPARE(got.box, asked.box);
    QCOMPARE(got.page, asked.page);
    QCOMPARE(got.region, asked.region);
    QCOMPARE(got.scale, asked.scale);
    QCOMPARE(got.memoryLimit, asked.memoryLimit);
    QCOMPARE(got.priority, asked.priority);
    QCOMPARE(got.animationSession, asked.animationSession);
    QCOMPARE(got.coarse, asked.coarse);

    DecodedPicture sent = DecodedPicture::failed(PictureFailure::ReadFailed, QSize(7, 8), 5);
    sent.kind = DecodedPicture::Page;
    sent.image = QImage(3, 2, QImage::Format_RGB32);
    sent.pageCount = 4;
    sent.page = 2;
    sent.animation = "bytes";
    sent.format = "gif";
    sent.frameDelay = 40;
    sent.facts.formatName = QStringLiteral("JPEG");
    sent.facts.size = QSize(6000, 4000);
    sent.facts.cameraMake = QStringLiteral("Зенит");
    sent.facts.cameraModel = QStringLiteral("ET");
    sent.facts.lens = QStringLiteral("Гелиос-44");
    sent.facts.taken = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    sent.facts.exposure = 1.0 / 250;
    sent.facts.fNumber = 2.8;
    sent.facts.iso = 400; // focalLength left absent: absent stays absent
    sent.facts.gps = QPointF(55.75, -37.5);
    sent.file = {1, 2, 3, 4};
    sent.animationSession = 11;
    sent.incomplete = true;
    sent.scalable = true;
    DecodedPicture back;
    PictureWire::ImageLayout layout;
    QVERIFY(PictureWire::decodePicture(PictureWire::encodePicture(sent), &back, &layout));
    QCOMPARE(back.kind, sent.kind);
    QCOMPARE(QSize(layout.width, layout.height), sent.image.size());
    QCOMPARE(layout.format, sent.image.format());
    QCOMPARE(layout.bytesPerLine, qint64(sent.image.bytesPerLine()));
    QCOMPARE(back.fullSize, sent.fullSize);
    QCOMPARE(back.pageCount, sent.pageCount);
    QCOMPARE(back.page, sent.page);
    QCOMPARE(back.animation, sent.animation);
    QCOMPARE(back.format, sent.format);
    QCOMPARE(back.frameDelay, sent.frameDelay);
    QCOMPARE(back.facts.formatName, sent.facts.formatName);
    QCOMPARE(back.facts.size, sent.facts.size);
    QCOMPARE(back.facts.cameraMake, sent.facts.cameraMake);
    QCOMPARE(back.facts.cameraModel, sent.facts.cameraModel);
    QCOMPARE(back.facts.lens, sent.facts.lens);
    QCOMPARE(back.facts.taken, sent.facts.taken);
    QCOMPARE(back.facts.exposure, sent.facts.exposure);
    QCOMPARE(back.facts.fNumber, sent.facts.fNumber);
    QCOMPARE(back.facts.iso, sent.facts.iso);
    QCOMPARE(back.facts.focalLength, sent.facts.focalLength);
    QCOMPARE(back.facts.gps, sent.facts.gps);
    QVERIFY(back.file == sent.file);
    QCOMPARE(back.animationSession, sent.animationSession);
    QCOMPARE(back.failure, sent.failure);
    QCOMPARE(back.error, sent.error);
    QCOMPARE(back.incomplete, sent.incomplete);
    QCOMPARE(back.scalable, sent.scalable);

    // A lying header is refused, not believed.
    QByteArray bad = PictureWire::encodePicture(sent);
    bad.chop(1);
    QVERIFY(!PictureWire::decodePicture(bad, &back, &layout));
}

void tst_DecodePool::decodesAsInProcess_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("page");
    // Every fixture: whatever a decoder reads at run time (fonts, type maps,
    // colour data) must be within the sandbox's reach.
    const QDir fixtures(QStringLiteral(QUILLOM_TEST_DATA "/pictures"));
    for (const QString &name : fixtures.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QLatin1String(".py")) && !name.endsWith(QLatin1String(".txt")))
            QTest::newRow(qPrintable(name)) << name << QSize() << 0;
    }
    QTest::newRow("JPEG scaled") << "jpeg_progressive.jpg" << QSize(20, 20) << 0;
    QTest::newRow("WMF scaled") << "wmf_placeable.wmf" << QSize(30, 30) << 0;
    QTest::newRow("TIFF page 3") << "tiff_pages.tif" << QSize() << 2;
}

void tst_DecodePool::decodesAsInProcess()
{
    QFETCH(QString, file);
    QFETCH(QSize, box);
    QFETCH(int, page);
    const PictureRequest asked = request(fixture(file), box, page);
    const DecodedPicture local = DecodePicture(asked);
    const DecodedPicture remote = decode(asked);
    QCOMPARE(remote.kind, local.kind);
    QCOMPARE(remote.failure, local.failure);
    QCOMPARE(remote.fullSize, local.fullSize);
    QCOMPARE(remote.page, local.page);
    QCOMPARE(remote.pageCount, local.pageCount);
    QVERIFY(!remote.image.isNull());
    // Pixels only: a converted picture's sRGB tag stays in the worker.
    QImage localPixels = local.image;
    localPixels.setColorSpace(remote.image.colorSpace());
    QCOMPARE(remote.image, localPixels);
    QVERIFY(!remote.file.isNull());
}

void tst_DecodePool::brokenWorkerContained_data()
{
    addBrokenDecoderRows();
}

void tst_DecodePool::brokenWorkerContained()
{
    QFETCH(QByteArray, content);
    const QString bad = writeFile(QStringLiteral("bad.png"), content);
    QVERIFY(!bad.isEmpty());
    const DecodedPicture failed = decode(request(bad));
    QCOMPARE(failed.kind, DecodedPicture::Failure);
    QCOMPARE(failed.failure, PictureFailure::DecoderFailed);
    // The pool goes on: the next picture shows.
    const DecodedPicture good = decode(request(fixture("png_rgb.png")));
    QCOMPARE(good.kind, DecodedPicture::Picture);
    QCOMPARE(good.image.pixel(4, 4), qRgb(255, 0, 0));
    QTRY_COMPARE(m_pool->statistics().workersLost + m_pool->statistics().workersKilled, 1);
}

void tst_DecodePool::sandboxRefusesWaysOut()
{
    // A file of the user's, beside the picture: the worker must not read it.
    const QString secret = writeFile(QStringLiteral("secret.txt"), "secret");
    const QString escape =
        writeFile(QStringLiteral("escape.png"), "QUILLOM-TEST-ESCAPE " + QFile::encodeName(secret));
    QVERIFY(!secret.isEmpty() && !escape.isEmpty());
    QFile::remove(QStringLiteral("/tmp/quillom-escape-test"));
    const DecodedPicture answer = decode(request(escape));
    // EPERM from the system call filter, EACCES from the file rules where the
    // kernel has Landlock.
    const bool landlock =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
    if (!landlock)
        qWarning("no Landlock in this kernel: the worker can read the user's files");
    QCOMPARE(answer.format, landlock ? QByteArray("socket=1 create=1 read=13")
                                     : QByteArray("socket=1 create=1 read=0"));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/quillom-escape-test")));
}

void tst_DecodePool::stoppedWorkerGoesOn()
{
    // The pool stops an overtaken decode and lets it go on later: a worker's
    // threads waiting meanwhile must survive the stop.
    const QString stop = writeFile(QStringLiteral("stop.png"), "QUILLOM-TEST-STOP");
    QVERIFY(!stop.isEmpty());
    const quint64 ticket = submit(request(stop));
    // The worker that stopped itself: a child of ours, in state T.
    const auto stopped = [] {
        const QHash<qint64, ProcessEntry> table = ProcessTable();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->state == "T" && it->parent == ::getpid())
                return pid_t(it.key());
        return pid_t(0);
    };
    pid_t worker = 0;
    QTRY_VERIFY_WITH_TIMEOUT((worker = stopped()) != 0, 10000);
    ::kill(worker, SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(m_answers.contains(ticket), 10000);
    QCOMPARE(m_answers[ticket].format, QByteArray("went on"));
    const DecodedPicture next = decode(request(fixture("png_rgb.png")));
    QCOMPARE(next.kind, DecodedPicture::Picture);
    QCOMPARE(m_pool->statistics().workersLost + m_pool->statistics().workersKilled, 0);
}

void tst_DecodePool::largestPictureWithinLimits()
{
    // As large as Qt's readers take by default (128 MB): the worker's own
    // limits leave room for it, decoded whole and handed over at full size.
    m_pool->setTimeoutMs(60000);
    QImage big(5600, 5600, QImage::Format_RGB32);
    big.fill(qRgb(10, 200, 30));
    const QString path = m_dir->filePath("big.png");
    QVERIFY(big.save(path, "PNG", 90));
    big = QImage();
    const DecodedPicture picture = decode(request(path));
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(5600, 5600));
    QCOMPARE(picture.image.pixel(5599, 5599), qRgb(10, 200, 30));
}

void tst_DecodePool::unwantedDecodeKilled()
{
    m_pool->setTimeoutMs(60000);
    const QString hang = writeFile(QStringLiteral("hang.png"), "QUILLOM-TEST-HANG");
    QVERIFY(!hang.isEmpty());
    m_pool->prepare();
    QTRY_COMPARE(m_pool->idleWorkers(), 2);
    const quint64 stuck = submit(request(hang));
    QTRY_COMPARE(m_pool->statistics().decodesStarted, 1);
    const QList<qint64> before = m_pool->workerPids();
    QCOMPARE(before.size(), 2); // the busy one and the spare
    // The user moves on: the next picture goes to the spare at once, and the
    // hung decode is killed after its grace.
    cancel(stuck);
    const DecodedPicture next = decode(request(fixture("png_rgb.png")));
    QCOMPARE(next.kind, DecodedPicture::Picture);
    QTRY_COMPARE(m_pool->statistics().workersKilled, 1);
    QVERIFY(!m_answers.contains(stuck));
    int gone = 0;
    for (qint64 pid : before)
        gone += !alive(pid) || !m_pool->workerPids().contains(pid);
    QCOMPARE(gone, 1);
    QTRY_VERIFY(m_pool->idleWorkers() >= 1); // a new spare
}

void tst_DecodePool::userTakesOverPrefetch()
{
    PictureRequest ahead = request(fixture("jpeg_progressive.jpg"), QSize(50, 50));
    ahead.priority = DecodePriority::Prefetch;
    const quint64 prefetch = submit(ahead);
    PictureRequest wanted = ahead;
    wanted.priority = DecodePriority::User;
    const quint64 user = submit(wanted);
    QVERIFY(user != prefetch);
    QTRY_VERIFY(m_answers.contains(user) && m_answers.contains(prefetch));
    QCOMPARE(m_pool->statistics().decodesStarted, 1);
    QCOMPARE(m_pool->statistics().takenOver, 1);
    QCOMPARE(m_answers[user].image, m_answers[prefetch].image);
    // A cancelled prefetch still serves the user waiting on it.
    const quint64 again = submit(ahead);
    const quint64 mine = submit(wanted);
    cancel(again);
    QTRY_VERIFY(m_answers.contains(mine));
    QCOMPARE(m_answers[mine].kind, DecodedPicture::Picture);
    QVERIFY(!m_answers.contains(again));
}

void tst_DecodePool::coarseJoinsOnlyCoarse_data()
{
    QTest::addColumn<bool>("firstCoarse");
    QTest::addColumn<bool>("secondCoarse");
    QTest::addColumn<int>("decodes");
    QTest::newRow("seen in passing, then at rest") << true << false << 2;
    QTest::newRow("at rest, then in passing") << false << true << 1;
    QTest::newRow("in passing twice") << true << true << 1;
}

void tst_DecodePool::coarseJoinsOnlyCoarse()
{
    // A picture seen in passing may come larger than the fit: one asked at
    // rest never waits for it, though one in passing may take the fit.
    QFETCH(bool, firstCoarse);
    QFETCH(bool, secondCoarse);
    QFETCH(int, decodes);
    PictureRequest first = request(fixture("jpeg_progressive.jpg"), QSize(10, 10));
    first.coarse = firstCoarse;
    PictureRequest second = first;
    second.coarse = secondCoarse;
    const quint64 a = submit(first), b = submit(second);
    QTRY_VERIFY(m_answers.contains(a) && m_answers.contains(b));
    QCOMPARE(m_pool->statistics().decodesStarted, decodes);
    QCOMPARE(m_pool->statistics().takenOver, 2 - decodes);
}

void tst_DecodePool::changedFileDecodedAnew()
{
    const QString path = m_dir->filePath("picture.png");
    QVERIFY(QFile::copy(fixture("png_rgb.png"), path));
    const quint64 first = submit(request(path));
    // Rewritten while the first decode may still run: never joined to it.
    QFile::remove(path);
    QVERIFY(QFile::copy(fixture("bmp_24.bmp"), path));
    const quint64 second = submit(request(path));
    QTRY_VERIFY(m_answers.contains(first) && m_answers.contains(second));
    QCOMPARE(m_pool->statistics().decodesStarted, 2);
    QVERIFY(!(m_answers[first].file == m_answers[second].file));
}

void tst_DecodePool::prefetchLeavesSpare()
{
    m_pool->setTimeoutMs(60000);
    const QString hang = writeFile(QStringLiteral("hang.png"), "QUILLOM-TEST-HANG");
    QVERIFY(!hang.isEmpty());
    PictureRequest ahead = request(hang);
    ahead.priority = DecodePriority::Prefetch;
    const quint64 prefetch = submit(ahead);
    QTRY_COMPARE(m_pool->statistics().decodesStarted, 1);
    // A prefetch stuck for ever does not stand in the user's way.
    const DecodedPicture next = decode(request(fixture("png_rgb.png")));
    QCOMPARE(next.kind, DecodedPicture::Picture);
    QVERIFY(!m_answers.contains(prefetch));
    cancel(prefetch);
    QTRY_COMPARE(m_pool->statistics().workersKilled, 1);
}

void tst_DecodePool::animationFrameByFrame()
{
    const DecodedPicture first = decode(request(fixture("gif_animated.gif"), QSize(8, 8)));
    QCOMPARE(first.kind, DecodedPicture::Picture);
    QVERIFY(first.frameDelay && *first.frameDelay >= 0);
    QVERIFY(first.animationSession != 0);
    QVERIFY(first.animation.isEmpty()); // the bytes stay in the worker
    QVERIFY(first.image.width() <= 8 && first.image.height() <= 8);
    QList<QImage> frames{first.image};
    for (int i = 0; i < 4; ++i) {
        const quint64 ticket = nextFrame(first.animationSession);
        QTRY_VERIFY(m_answers.contains(ticket));
        QCOMPARE(m_answers[ticket].failure, PictureFailure::None);
        QCOMPARE(m_answers[ticket].kind, DecodedPicture::Picture);
        QCOMPARE(m_answers[ticket].image.size(), first.image.size());
        frames << m_answers[ticket].image;
    }
    QVERIFY(frames[0] != frames[1]);
    // A still picture opens no animation.
    QVERIFY(!decode(request(fixture("gif_still.gif"))).frameDelay);
}

void tst_DecodePool::animatedPngFrameByFrame_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<QRgb>>("colours"); // of each frame as it comes
    QTest::addColumn<QList<int>>("delays");   // -1: none follows
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), halfBlue = qRgba(0, 0, 255, 128);
    // Two plays, then its last frame stays.
    QTest::newRow("three frames") << "apng_three.png"
                                  << QList<QRgb>{red, green, halfBlue, red, green, halfBlue}
                                  << QList<int>{100, 250, 30, 100, 250, -1};
    // Not its white default image: the first frame the animation names.
    QTest::newRow("default image no frame")
        << "apng_hidden_default.png" << QList<QRgb>{red, red, red} << QList<int>{100, 100, 100};
    // The frames before the damage, for ever.
    QTest::newRow("frame numbered out of turn")
        << "apng_bad_sequence.png" << QList<QRgb>{red, green, red} << QList<int>{100, 100, 100};
}

void tst_DecodePool::animatedPngFrameByFrame()
{
    QFETCH(QString, file);
    QFETCH(QList<QRgb>, colours);
    QFETCH(QList<int>, delays);

    DecodedPicture frame =
        decode(request(QStringLiteral(QUILLOM_TEST_DATA "/variants/") + file, QSize(30, 20)));
    const quint64 session = frame.animationSession;
    QVERIFY(session != 0);
    for (int i = 0; i < colours.size(); ++i) {
        if (i > 0) {
            const quint64 ticket = nextFrame(session);
            QTRY_VERIFY(m_answers.contains(ticket));
            frame = m_answers[ticket];
        }
        QCOMPARE(frame.kind, DecodedPicture::Picture);
        QCOMPARE(frame.image.size(), frame.fullSize); // the box is larger
        QCOMPARE(frame.image.pixel(0, 0), qPremultiply(colours[i]));
        QCOMPARE(frame.frameDelay.value_or(-1), delays[i]);
    }
}

void tst_DecodePool::animatedPngFirstFrameReplacesBands()
{
    // A default image with alpha, large enough to arrive in bands, that is
    // no frame: the answer is the red frame in every row, none of the bands'.
    const QString path = m_dir->filePath("hidden.png");
    const int width = 4000, height = 3000;
    QVERIFY(writeBigPng(
        path, width, height,
        [](int y, uchar *rgba) {
            quint32 seed = quint32(y) * 2654435761u + 1;
            for (int x = 0; x < width * 4; ++x) {
                seed = seed * 1664525u + 1013904223u;
                rgba[x] = uchar(seed >> 24 | 1);
            }
        },
        1, false, true));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian(quint32(data.size()), out.data());
        out += QByteArray(type, 4) + data;
        QByteArray crc(4, '\0');
        qToBigEndian(quint32(::crc32(0, reinterpret_cast<const Bytef *>(out.constData() + 4),
                                     uInt(out.size() - 4))),
                     crc.data());
        return out + crc;
    };
    const auto be32 = [](quint32 value) {
        QByteArray out(4, '\0');
        qToBigEndian(value, out.data());
        return out;
    };
    QByteArray red;
    for (int y = 0; y < height; ++y) {
        red += '\0';
        for (int x = 0; x < width; ++x)
            red += QByteArray("\xFF\0\0\xFF", 4);
    }
    const QByteArray frame =
        be32(0) + be32(width) + be32(height) + be32(0) + be32(0) + QByteArray("\0\1\0\x0A\0\0", 6);
    bytes.insert(bytes.size() - 12,
                 chunk("fcTL", frame) + chunk("fdAT", be32(1) + qCompress(red, 1).mid(4)));
    bytes.insert(33, chunk("acTL", be32(1) + be32(0)));
    QVERIFY(file.resize(0) && file.write(bytes) == bytes.size());
    file.close();

    m_pool->setTimeoutMs(60000);
    std::unique_ptr<PictureReply> reply = m_pool->submit(request(path, QSize(2000, 2000)));
    int bands = 0;
    connect(reply.get(), &PictureReply::progressed, this, [&] { ++bands; });
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
    const DecodedPicture picture = reply->picture();
    QCOMPARE(picture.failure, PictureFailure::None);
    QCOMPARE(picture.image.size(), QSize(2000, 1500));
    if (bands == 0)
        QSKIP("decoded before a band was due");
    for (const int y : {0, 750, 1499})
        QCOMPARE(picture.image.pixel(1000, y), qRgb(255, 0, 0));
}

void tst_DecodePool::workerKilledFromOutsideRetried()
{
    // A good picture whose worker the out-of-memory killer (or anyone) takes
    // down: not the file's fault, so it is decoded once more and shown.
    const QString slow = writeFile(QStringLiteral("slow.png"), "QUILLOM-TEST-SLOW");
    QVERIFY(!slow.isEmpty());
    const quint64 ticket = submit(request(slow));
    QTRY_COMPARE(m_pool->busyWorkerPids().size(), 1);
    ::kill(pid_t(m_pool->busyWorkerPids().constFirst()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(m_answers.contains(ticket), 10000);
    QCOMPARE(m_answers[ticket].kind, DecodedPicture::Picture);
    QCOMPARE(m_pool->statistics().decodesStarted, 2);
    QCOMPARE(m_pool->statistics().workersLost, 1);
    // A crash is the file's doing: never tried again.
    const QString crash = writeFile(QStringLiteral("crash.png"), "QUILLOM-TEST-CRASH");
    QCOMPARE(decode(request(crash)).failure, PictureFailure::DecoderFailed);
    QCOMPARE(m_pool->statistics().decodesStarted, 3);

    // Killed again once tried anew (SIGTERM: any signal a decode never
    // sends itself): the user is told so, not that the file is damaged.
    const quint64 twice = submit(request(slow));
    QTRY_COMPARE(m_pool->busyWorkerPids().size(), 1);
    const qint64 first = m_pool->busyWorkerPids().constFirst();
    ::kill(pid_t(first), SIGKILL);
    QTRY_VERIFY(m_pool->busyWorkerPids().size() == 1 &&
                m_pool->busyWorkerPids().constFirst() != first);
    ::kill(pid_t(m_pool->busyWorkerPids().constFirst()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(m_answers.contains(twice), 10000);
    QCOMPARE(m_answers[twice].failure, PictureFailure::KilledFromOutside);
    QCOMPARE(m_pool->statistics().decodesStarted, 5);
}

void tst_DecodePool::pictureNameNeverAPage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<PictureFailure>("failure");
    const QByteArray html = "<!DOCTYPE html><html><body><script>document.title='ran'</script>";
    const QByteArray binary("\x7F"
                            "ELF\x02\x01\x01\0\0\0\0\0",
                            12);
    const int page = DecodedPicture::Page, failed = DecodedPicture::Failure;
    QTest::newRow("page's name") << "page.html" << html << page << PictureFailure::None;
    QTest::newRow("picture's name")
        << "IMG_0007.jpg" << html << failed << PictureFailure::NotPicture;
    QTest::newRow("in capitals") << "IMG_0007.PNG" << html << failed << PictureFailure::NotPicture;
    QTest::newRow("unknown bytes")
        << "IMG_0008.Gif" << binary << failed << PictureFailure::NotPicture;
    QTest::newRow("unknown bytes, other name")
        << "data.bin" << binary << failed << PictureFailure::UnknownKind;
    QTest::newRow("name within") << "IMG.jpg.html" << html << page << PictureFailure::None;
}

void tst_DecodePool::pictureNameNeverAPage()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(PictureFailure, failure);
    const QString path = writeFile(name, content);
    QVERIFY(!path.isEmpty());
    const DecodedPicture answer = decode(request(path));
    QCOMPARE(int(answer.kind), kind);
    QCOMPARE(answer.failure, failure);

    // One file under a page's name and a picture's at once: one decode, each
    // name its own answer.
    const QString alias = m_dir->filePath(QStringLiteral("alias.tga"));
    QVERIFY(QFile::link(path, alias));
    const quint64 byName = submit(request(path));
    const quint64 byAlias = submit(request(alias));
    QTRY_VERIFY(m_answers.contains(byName) && m_answers.contains(byAlias));
    QCOMPARE(int(m_answers[byName].kind), kind);
    if (kind == DecodedPicture::Page)
        QCOMPARE(m_answers[byAlias].failure, PictureFailure::NotPicture);
}

void tst_DecodePool::workerOutputBounded()
{
    // What a decoding library prints reaches our standard error within bounds,
    // never a flood into the session's log.
    const QString noisy = writeFile(QStringLiteral("noisy.wmf"), "QUILLOM-TEST-NOISY");
    QVERIFY(!noisy.isEmpty());
    QTemporaryFile log;
    QVERIFY(log.open());
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(log.handle(), STDERR_FILENO);
    const DecodedPicture failed = decode(request(noisy));
    const DecodedPicture good = decode(request(fixture("png_rgb.png")));
    m_pool.reset(); // whatever the workers still had to say
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QCOMPARE(failed.failure, PictureFailure::Corrupt);
    QCOMPARE(good.kind, DecodedPicture::Picture);
    QVERIFY(log.seek(0)); // the descriptor we wrote through moved the offset
    const QByteArray said = log.readAll();
    QVERIFY2(said.size() <= 2 * DecodeWorker::LogBytesPerDecode, QByteArray::number(said.size()));
    // A worker never waits to be heard: lines that found the pipe full are
    // gone, so which of the distinct lines come through depends on the load.
    QVERIFY2(said.contains("bad record at offset "), said.left(200));
    QVERIFY2(said.contains("more times"), said.left(400));
    QVERIFY2(said.contains("more lines left out"), said.right(400));
}

void tst_DecodePool::slowPictureArrivesInBands()
{
    // Big enough to take some hundreds of milliseconds: a picture the user
    // waits for comes in bands before the answer, each band's rows those of
    // the answer; a prefetch of the same file comes whole only.
    const QString path = m_dir->filePath("grain.png");
    const int width = 6400, height = 4800;
    const RowMaker shadesWithGrain = [](int y, uchar *rgb) {
        quint32 seed = quint32(y) * 2654435761u + 1;
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29);
            uchar *pixel = rgb + qsizetype(x) * 3;
            pixel[0] = uchar(x / 30 + grain);
            pixel[1] = uchar(y / 30 + grain);
            pixel[2] = uchar((x + y) / 60 + grain);
        }
    };
    QVERIFY(writeBigPng(path, width, height, shadesWithGrain, 3));
    m_pool->setTimeoutMs(60000); // slow on purpose, and slower on a loaded machine
    PictureRequest asked = request(path, QSize(2000, 2000));
    for (const DecodePriority priority : {DecodePriority::User, DecodePriority::Prefetch}) {
        asked.priority = priority;
        std::unique_ptr<PictureReply> reply = m_pool->submit(asked);
        QImage assembled;
        QList<int> ends;
        bool sameImage = true;
        connect(reply.get(), &PictureReply::progressed, this,
                [&](const DecodedPicture &picture, int rows) {
                    if (assembled.isNull())
                        assembled = QImage(picture.image.size(), picture.image.format());
                    sameImage = sameImage && picture.image.size() == assembled.size() &&
                                picture.fullSize == QSize(width, height);
                    const int from = ends.isEmpty() ? 0 : ends.last();
                    for (int y = from; y < rows && sameImage; ++y)
                        std::memcpy(assembled.scanLine(y), picture.image.constScanLine(y),
                                    size_t(assembled.bytesPerLine()));
                    ends.append(rows);
                });
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
        const DecodedPicture picture = reply->picture();
        QCOMPARE(picture.failure, PictureFailure::None);
        QCOMPARE(picture.image.size(), QSize(2000, 1500));
        if (priority == DecodePriority::Prefetch) {
            QCOMPARE(ends, QList<int>());
            continue;
        }
        QVERIFY(sameImage);
        QVERIFY2(!ends.isEmpty(), "no band before the answer");
        QVERIFY(std::is_sorted(ends.begin(), ends.end()));
        QVERIFY(ends.last() < picture.image.height());
        for (int y = 0; y < ends.last(); ++y)
            QVERIFY2(std::memcmp(assembled.constScanLine(y), picture.image.constScanLine(y),
                                 size_t(assembled.bytesPerLine())) == 0,
                     qPrintable(QStringLiteral("row %1 of %2").arg(y).arg(ends.last())));
        // The rows after the last band, written by the answer alone.
        QCOMPARE(picture.image, DecodePicture(asked).image);
    }
}

void tst_DecodePool::slowProgressiveJpegArrivesInPasses()
{
    // Each pass comes whole, coarse to fine, and the answer after them has
    // every row of the picture, as decoded in process.
    QImage source(4000, 3000, QImage::Format_RGB888);
    for (int y = 0; y < source.height(); ++y) {
        quint32 seed = quint32(y) * 2654435761u + 1;
        uchar *rgb = source.scanLine(y);
        for (int x = 0; x < source.width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            rgb[x] = uchar(seed >> 24);
        }
    }
    const QString path = m_dir->filePath("progressive.jpg");
    QImageWriter writer(path, "jpeg");
    writer.setProgressiveScanWrite(true);
    QVERIFY(writer.write(source));
    const PictureRequest asked = request(path, QSize(2000, 2000));
    m_pool->setTimeoutMs(60000); // slow on purpose, and slower on a loaded machine
    std::unique_ptr<PictureReply> reply = m_pool->submit(asked);
    QList<QImage> passes;
    connect(reply.get(), &PictureReply::progressed, this,
            [&](const DecodedPicture &picture, int rows) {
                if (rows == picture.image.height())
                    passes.append(picture.image.copy());
            });
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
    const DecodedPicture picture = reply->picture();
    QCOMPARE(picture.failure, PictureFailure::None);
    QVERIFY2(!passes.isEmpty(), "no pass before the answer");
    QVERIFY(passes.first() != picture.image);
    QCOMPARE(picture.image, DecodePicture(asked).image);
}

QUILLOM_TEST_MAIN(tst_DecodePool)
#include "tst_decodepool.moc"

DecodedPicture tst_DecodePool::readFacts(const QString &path)
{
    const quint64 ticket = keep(m_pool->readFacts(path));
    (void)QTest::qWaitFor([&] { return m_answers.contains(ticket); }, 20000);
    return m_answers.value(ticket, DecodedPicture::failed(PictureFailure::None));
}

void tst_DecodePool::photoFactsReadByWorker()
{
    const QString photo = writeFile(QStringLiteral("фото.jpg"), JpegWithExif(ExifPhotoBlock()));
    QVERIFY(!photo.isEmpty());
    // Through the navigator, as the panel asks.
    PictureNavigator navigator;
    QSignalSpy read(&navigator, &PictureNavigator::factsRead);
    navigator.readFacts(photo);
    QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 20000);
    QCOMPARE(read[0][0].toString(), photo);
    QCOMPARE(read[0][2].value<PictureFailure>(), PictureFailure::None);
    const PictureFacts facts = read[0][1].value<PictureFacts>();
    QCOMPARE(facts.formatName, QStringLiteral("JPEG"));
    QCOMPARE(facts.size, QSize(32, 48)); // 48 x 32, turned by its orientation
    QCOMPARE(facts.cameraMake, QString::fromUtf8(ExifPhotoFacts::Make));
    QCOMPARE(facts.cameraModel, QString::fromUtf8(ExifPhotoFacts::Model));
    QCOMPARE(facts.lens, QString::fromUtf8(ExifPhotoFacts::Lens));
    QCOMPARE(facts.taken, QDateTime(QDate(2023, 7, 14), QTime(18, 30, 5), Qt::UTC));
    QVERIFY(facts.exposure && qFuzzyCompare(*facts.exposure, 1.0 / 250));
    QVERIFY(facts.fNumber && qFuzzyCompare(*facts.fNumber, 5.6));
    QCOMPARE(facts.iso, 400);
    QVERIFY(facts.focalLength && qFuzzyCompare(*facts.focalLength, 58.0));
    QVERIFY(facts.gps);
    QVERIFY(qFuzzyCompare(facts.gps->x(), 55.75));
    QVERIFY(qFuzzyCompare(facts.gps->y(), 37.0 + 37.0 / 60 + 12.0 / 3600));

    // Asked again before the answer: only the last question is answered.
    const QString other = writeFile(QStringLiteral("другое.jpg"), JpegWithExif({}));
    navigator.readFacts(photo);
    navigator.readFacts(other);
    QTRY_COMPARE_WITH_TIMEOUT(read.size(), 2, 20000);
    QTest::qWait(100);
    QCOMPARE(read.size(), 2);
    QCOMPARE(read[1][0].toString(), other);
}

void tst_DecodePool::lensFromXmp_data()
{
    QTest::addColumn<QByteArray>("xmp");
    QTest::addColumn<QString>("lens");
    QTest::newRow("aux:Lens attribute")
        << QByteArray("<x:xmpmeta><rdf:RDF><rdf:Description aux:Lens=\"Юпитер-9\"/></rdf:RDF>")
        << "Юпитер-9";
    QTest::newRow("exifEX:LensModel element")
        << QByteArray("<rdf:Description><exifEX:LensModel>Индустар-61</exifEX:LensModel>")
        << "Индустар-61";
    QTest::newRow("no lens") << QByteArray("<rdf:Description aux:Serial=\"1\"/>") << "";
}

void tst_DecodePool::lensFromXmp()
{
    QFETCH(QByteArray, xmp);
    QFETCH(QString, lens);
    // Its EXIF names no lens: the XMP's is taken.
    ExifWriter exif;
    exif.setFirst(exif.directory({ExifEntry::ascii(0x010F, "Make")}));
    const QString path =
        writeFile(QStringLiteral("xmp.jpg"), JpegWithXmp(JpegWithExif(exif.bytes()), xmp));
    const DecodedPicture answer = readFacts(path);
    QCOMPARE(answer.failure, PictureFailure::None);
    QCOMPARE(answer.facts.cameraMake, QStringLiteral("Make"));
    QCOMPARE(answer.facts.lens, lens);
}

void tst_DecodePool::hostileExifRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("make"); // what is still read, if anything
    const ExifEntry make = ExifEntry::ascii(0x010F, "Make");

    ExifWriter loop;
    // The main chain comes back to its start; the photo's directory points
    // to the first one, the GPS one to itself.
    const quint32 first = quint32(loop.bytes().size());
    loop.directory({make, ExifEntry::longValue(0x8769, first),
                    ExifEntry::longValue(0x8825, first + 2 + 3 * 12 + 4)},
                   first);
    loop.directory({ExifEntry::longValue(2, first + 2 + 3 * 12 + 4)}, first);
    loop.setFirst(first);
    QTest::newRow("looping chain") << JpegWithExif(loop.bytes()) << "Make";

    ExifWriter huge;
    huge.setFirst(huge.directory({make}));
    huge.bytes()[8] = char(0xFF); // 65 535 entries in a block of one
    huge.bytes()[9] = char(0xFF);
    QTest::newRow("huge entry count") << JpegWithExif(huge.bytes()) << "";

    ExifWriter past;
    const ExifEntry longMake = ExifEntry::ascii(0x010F, QByteArray(40, 'M'));
    const quint32 directory = past.directory({longMake, ExifEntry::longValue(0x8769, 0xFFFFFF00),
                                              ExifEntry::rationals(0x829A, {{1, 2}})});
    past.setFirst(directory);
    // The make's text lies just past the block's end, in the JPEG beyond it.
    past.put32(directory + 2 + 8, quint32(past.bytes().size()));
    // The exposure's value lies far past the end.
    past.put32(directory + 2 + 2 * 12 + 8, 0xFFFFFFF0);
    QTest::newRow("offsets past the end") << JpegWithExif(past.bytes()) << "";

    ExifWriter count;
    count.setFirst(count.directory({make, ExifEntry{0x829A, 5, 0xFFFFFFFF, QByteArray(4, '\0')},
                                    ExifEntry{0x010F, 2, 0x40000000, {}}}));
    QTest::newRow("value counts beyond memory") << JpegWithExif(count.bytes()) << "Make";

    // A TIFF file is its own EXIF block, with no 64 KB bound: a directory
    // of 60 000 entries, the camera's make last, is not a camera's.
    ExifWriter many;
    QList<ExifEntry> entries(59999, ExifEntry::shortValue(0x9999, 1));
    entries.append(make);
    many.setFirst(many.directory(entries));
    QTest::newRow("60 000 entries") << many.bytes() << "";

    ExifWriter start;
    start.setFirst(0xFFFFFFF0);
    QTest::newRow("first directory past the end") << JpegWithExif(start.bytes()) << "";
    QTest::newRow("cut short") << JpegWithExif(ExifPhotoBlock()).left(40) << "";
}

void tst_DecodePool::hostileExifRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, make);
    const QString path = writeFile(QStringLiteral("hostile.jpg"), content);
    QVERIFY(!path.isEmpty());
    // Answered well within the pool's time (a hang would end as DecoderFailed).
    const DecodedPicture answer = readFacts(path);
    QCOMPARE(answer.failure, PictureFailure::None);
    QCOMPARE(answer.facts.cameraMake, make);
    QVERIFY(!answer.facts.exposure);
    // The same worker serves the next question.
    const DecodedPicture next =
        readFacts(writeFile(QStringLiteral("good.jpg"), JpegWithExif(ExifPhotoBlock())));
    QCOMPARE(next.facts.cameraModel, QString::fromUtf8(ExifPhotoFacts::Model));
    QCOMPARE(m_pool->statistics().workersLost + m_pool->statistics().workersKilled, 0);
}

void tst_DecodePool::factsOfEveryFormat_data()
{
    QTest::addColumn<QString>("file");
    const QDir fixtures(QStringLiteral(QUILLOM_TEST_DATA "/pictures"));
    for (const QString &name : fixtures.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QLatin1String(".py")) && !name.endsWith(QLatin1String(".txt")))
            QTest::newRow(qPrintable(name)) << name;
    }
}

void tst_DecodePool::factsOfEveryFormat()
{
    QFETCH(QString, file);
    const DecodedPicture answer = readFacts(fixture(file));
    QCOMPARE(answer.failure, PictureFailure::None);
    QVERIFY(!answer.facts.formatName.isEmpty());
    // The size the picture is shown at, read from its header alone.
    const DecodedPicture decoded = DecodePicture(request(fixture(file)));
    QCOMPARE(answer.facts.size, decoded.fullSize);
    QVERIFY(!answer.facts.hasPhotoFacts());
}

void tst_DecodePool::factsOfNoPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<PictureFailure>("failure");
    QTest::newRow("missing") << "" << QByteArray() << PictureFailure::NotFound;
    QTest::newRow("text named .jpg")
        << "text.jpg" << QByteArray("plain words\n") << PictureFailure::NotPicture;
    QTest::newRow("empty") << "empty.png" << QByteArray() << PictureFailure::EmptyFile;
}

void tst_DecodePool::factsOfNoPicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(PictureFailure, failure);
    const QString path =
        name.isEmpty() ? m_dir->filePath(QStringLiteral("none.jpg")) : writeFile(name, content);
    const DecodedPicture answer = readFacts(path);
    QCOMPARE(answer.failure, failure);
    QVERIFY(answer.facts.formatName.isEmpty());
}

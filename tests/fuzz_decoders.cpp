// Damaged pictures through the decoding processes: every fixture mutated by
// bit flips, truncations and lying length fields, with a fixed seed, for a
// time budget. Every file must get an answer, and the viewer must live; the
// figures say what the workers met (crashes contained, hangs killed, peak
// memory). Usage: fuzz_decoders [seconds = 20] [seed = 1]

#include "DecodePool.h"
#include "FormatLists.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Lengths a decoder reads from the file: PNG chunks and JPEG segments; any
// 32-bit word elsewhere.
QList<qsizetype> lengthFields(const QByteArray &data)
{
    QList<qsizetype> at;
    if (data.startsWith("\x89PNG")) {
        for (qsizetype i = 8; i + 8 <= data.size();) {
            at << i;
            const quint32 length = quint32(uchar(data[i])) << 24 | uchar(data[i + 1]) << 16 |
                                   uchar(data[i + 2]) << 8 | uchar(data[i + 3]);
            i += qsizetype(length) + 12;
        }
    } else if (data.startsWith("\xFF\xD8")) {
        for (qsizetype i = 2; i + 4 <= data.size(); ++i)
            if (uchar(data[i]) == 0xFF && uchar(data[i + 1]) >= 0xC0 && uchar(data[i + 1]) != 0xFF)
                at << i + 2;
    }
    return at;
}

QByteArray mutate(const QByteArray &original, QRandomGenerator &random, int *kind)
{
    QByteArray data = original;
    *kind = random.bounded(3);
    switch (*kind) {
    case 0: { // bit flips
        const int flips = 1 + random.bounded(8);
        for (int i = 0; i < flips; ++i)
            data[random.bounded(data.size())] ^= char(1 << random.bounded(8));
        break;
    }
    case 1: // cut short
        data.truncate(1 + random.bounded(data.size() - 1));
        break;
    default: { // a length or size that lies
        QList<qsizetype> fields = lengthFields(data);
        const qsizetype at =
            !fields.isEmpty() && random.bounded(2)
                ? fields[random.bounded(fields.size())]
                : random.bounded(qMax<qsizetype>(1, qMin<qsizetype>(data.size() - 4, 512)));
        static const quint32 lies[] = {0, 1, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 30000};
        const quint32 lie = random.bounded(2) ? lies[random.bounded(7)] : random.generate();
        const int width = random.bounded(2) ? 2 : 4;
        for (int i = 0; i < width && at + i < data.size(); ++i)
            data[at + i] = char(lie >> (8 * (random.bounded(2) ? i : width - 1 - i)));
        break;
    }
    }
    return data;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const quint32 seed = argc > 2 ? QByteArray(argv[2]).toUInt() : 1;
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_DECODER));
    DecodePool pool;
    pool.setTimeoutMs(5000);

    // The fixtures are damaged in turn, so that even a short run (a slow,
    // sanitized build) reaches every format the viewer decodes: each row of
    // the table of formats needs a fixture of its own, and the formats'
    // variants too, whose decoders take other paths.
    QList<QByteArray> originals;
    QStringList suffixes;
    for (const char *folder : {"/pictures", "/variants", "/formats"}) {
        const QDir fixtures(QStringLiteral(QUILLOM_TEST_DATA) + QLatin1String(folder));
        for (const QString &name : fixtures.entryList(QDir::Files)) {
            if (name.endsWith(QStringLiteral(".py")) || name.endsWith(QStringLiteral(".txt")))
                continue;
            QFile file(fixtures.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                originals << file.readAll();
                suffixes << QFileInfo(name).suffix().toLower();
            }
        }
    }
    for (const FormatListing &format : FormatListings()) {
        const QStringList extensions =
            QString::fromLatin1(format.extensions).split(u' ', Qt::SkipEmptyParts);
        if (!extensions.isEmpty() &&
            std::none_of(extensions.begin(), extensions.end(),
                         [&](const QString &extension) { return suffixes.contains(extension); })) {
            std::fprintf(stderr, "no fixture of the format %s\n", format.name);
            return 1;
        }
    }
    QTemporaryDir dir;
    QRandomGenerator random(seed);
    const QString path = dir.filePath(QStringLiteral("damaged"));

    int files = 0, pictures = 0, failures = 0, failed = 0, lost = 0;
    long peak = 0;
    double slowest = 0;
    int kinds[3] = {};
    QMap<QString, int> perFormat;
    // Which format a worker's memory peaked on: the one it decodes now.
    QMap<QString, long> peakPerFormat;
    QString decoding;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (qint64 pid : pool.workerPids()) {
            const long resident = statusKiB("VmRSS:", pid);
            peak = qMax(peak, statusKiB("VmHWM:", pid));
            peakPerFormat[decoding] = qMax(peakPerFormat.value(decoding), resident);
        }
    });
    watch.start(20);

    QElapsedTimer budget;
    budget.start();
    while (budget.elapsed() < qint64(seconds) * 1000) {
        int kind = 0;
        const qsizetype which = files % originals.size();
        const QByteArray data = mutate(originals[which], random, &kind);
        ++kinds[kind];
        ++perFormat[suffixes[which]];
        decoding = suffixes[which];
        if (!writeFile(path, data))
            return 2;
        PictureRequest request;
        request.path = path;
        request.box = QSize(800, 600);
        request.memoryLimit = DefaultPictureMemoryLimit;
        // Every fourth one read for its facts (header, EXIF, XMP) instead.
        std::unique_ptr<PictureReply> reply =
            files % 4 == 3 ? pool.readFacts(path) : pool.submit(request);
        QElapsedTimer timer;
        timer.start();
        while (!reply->isFinished() && timer.elapsed() < pool.timeoutMs() + 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        slowest = qMax(slowest, timer.nsecsElapsed() / 1e6);
        ++files;
        if (!reply->isFinished()) {
            ++lost;
            continue;
        }
        const DecodedPicture answer = reply->picture();
        if (answer.kind != DecodedPicture::Failure)
            ++pictures;
        else if (answer.failure == PictureFailure::DecoderFailed)
            ++failed;
        else
            ++failures;
        // Mutation must never reach the file beside it.
        QFile::remove(path);
    }
    const DecodePool::Statistics &s = pool.statistics();
    std::printf("seed %u, %d s: %d damaged files (%d bit flips, %d cut short, %d lying lengths) "
                "from %lld fixtures\n",
                seed, seconds, files, kinds[0], kinds[1], kinds[2], qint64(originals.size()));
    QStringList reached;
    for (auto it = perFormat.cbegin(); it != perFormat.cend(); ++it)
        reached << it.key() + QLatin1Char(' ') + QString::number(it.value());
    std::printf("by format: %s\n", qPrintable(reached.join(QStringLiteral(", "))));
    QStringList peaks;
    for (auto it = peakPerFormat.cbegin(); it != peakPerFormat.cend(); ++it)
        if (!it.key().isEmpty())
            peaks << QStringLiteral("%1 %2").arg(it.key()).arg(it.value() >> 10);
    std::printf("largest resident memory seen by format (MiB): %s\n",
                qPrintable(peaks.join(QStringLiteral(", "))));
    std::printf("shown: %d; refused with a reason: %d; decoder failed: %d; unanswered: %d\n",
                pictures, failures, failed, lost);
    std::printf("workers: %d started, %d crashed or killed by their limits (contained), "
                "%d out of time (killed)\n",
                s.workersStarted, s.workersLost, s.workersKilled);
    std::printf("slowest answer: %.0f ms; peak resident memory of a worker: %ld KiB\n", slowest,
                peak);
    if (files < originals.size()) {
        std::fprintf(stderr, "time ran out before every fixture was damaged once\n");
        return 1;
    }
    return lost == 0 ? 0 : 1;
}

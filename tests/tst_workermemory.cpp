// A decoding process gives a big picture's memory back once it has answered:
// its heap and the memory the pixels crossed in, on both sides, and the rest
// of that memory once it is idle.

#include "BigPictureWriter.h"
#include "DecodeWorker.h"
#include "ProcessMemory.h"
#include "TestApp.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// Resident memory of a process, shared pages counted whole, in MB.
qint64 residentMB(qint64 pid)
{
    const long kib = rollupKiB("Rss:", pid);
    return kib < 0 ? -1 : kib >> 10;
}

} // namespace

class tst_WorkerMemory : public QObject
{
    Q_OBJECT
private slots:
    void bigPictureGivesMemoryBack_data();
    void bigPictureGivesMemoryBack();
};

void tst_WorkerMemory::bigPictureGivesMemoryBack_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("times");
    // Its pixels cross whole, 130 MB of them.
    QTest::newRow("whole") << QSize(6800, 5000) << QSize() << 1;
    // Decoded big, scaled in the worker; only the fitted rows cross.
    QTest::newRow("fitted") << QSize(6800, 5000) << QSize(1600, 1000) << 1;
    // Under glibc's largest mmap threshold: the heap keeps it unless trimmed.
    QTest::newRow("30 MB, thrice") << QSize(2800, 2700) << QSize() << 3;
}

void tst_WorkerMemory::bigPictureGivesMemoryBack()
{
    QFETCH(QSize, size);
    QFETCH(QSize, box);
    QFETCH(int, times);
    QTemporaryDir dir;
    const QString path = dir.filePath("big.png");
    QVERIFY(writeBigPng(path, size.width(), size.height(), [&](int y, uchar *rgb) {
        for (int x = 0; x < size.width() * 3; ++x)
            rgb[x] = uchar(x ^ y);
    }));
    std::unique_ptr<DecodeWorker> worker = DecodeWorker::spawn(QStringLiteral(QUILLOM_DECODER));
    QVERIFY(worker);
    const long before = statusKiB("RssShmem:");
    std::optional<DecodedPicture> picture;
    connect(worker.get(), &DecodeWorker::answered, this,
            [&picture](quint64, const DecodedPicture &answer) { picture = answer; });
    for (int job = 1; job <= times; ++job) {
        PictureRequest request;
        request.path = path;
        request.box = box;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        worker->send(PictureWire::Command::Decode, quint64(job), request, fd, 60000);
        ::close(fd);
        QTRY_VERIFY_WITH_TIMEOUT(picture, 60000);
        QCOMPARE(picture->fullSize, size);
        QVERIFY(box.isValid() || picture->image.size() == size);
        picture.reset();
    }
    // A worker fresh from its start holds some 30 MB, 5 to 20 MB of it its
    // heap; the picture alone is 30 to 130 MB. Measured loosely: its heap
    // back to what it was, the shared memory well below the picture, on
    // both sides.
    QTRY_VERIFY2_WITH_TIMEOUT(
        statusKiB("RssAnon:", worker->pid()) < 32 << 10,
        qPrintable(QString::number(statusKiB("RssAnon:", worker->pid())) + " KiB in its heap"),
        2000);
    QVERIFY2(residentMB(worker->pid()) < 80,
             qPrintable(QString::number(residentMB(worker->pid())) + " MB"));
    QVERIFY2(statusKiB("RssShmem:") - before < 20 << 10,
             qPrintable(QString::number(statusKiB("RssShmem:") - before) + " KiB"));
    // Idle a while: none of the shared memory stays.
    QTRY_VERIFY2_WITH_TIMEOUT(
        statusKiB("RssShmem:", worker->pid()) < 1024,
        qPrintable(QString::number(statusKiB("RssShmem:", worker->pid())) + " KiB shared"), 5000);
}

QUILLOM_TEST_MAIN(tst_WorkerMemory)
#include "tst_workermemory.moc"

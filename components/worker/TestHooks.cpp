#include "TestHooks.h"

#include "DecodeProgress.h"
#include "PictureRequest.h"

#include <QImage>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

bool TestHook(int fd, DecodedPicture *picture)
{
    char head[512] = {};
    if (::pread(fd, head, sizeof(head) - 1, 0) <= 0)
        return false;
    const QByteArray what(head);
    if (what.startsWith("QUILLOM-TEST-CRASH")) {
        // A plain crash, not one a sanitizer would report as a finding.
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    }
    if (what.startsWith("QUILLOM-TEST-HANG")) {
        volatile quint64 spins = 0;
        for (;;)
            spins = spins + 1;
    }
    if (what.startsWith("QUILLOM-TEST-HOG")) {
        // Up to 4 GB, touched: the limit must stop it well before.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 64; ++i) {
            blocks.emplace_back(new char[64 << 20]);
            std::memset(blocks.back().get(), 1, 64 << 20);
        }
        *picture = DecodedPicture::failed(PictureFailure::None);
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-BANDS")) {
        // A picture that arrives in three bands of rows, red, green and blue,
        // slow enough to be seen between them.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        for (int band = 0; band < 3; ++band) {
            QThread::msleep(400);
            for (int y = band * 16; y < band * 16 + 16; ++y)
                std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), 64, colours[band]);
            if (band < 2 && DecodeProgressScope::current())
                DecodeProgressScope::current()->rowsReady(image, band * 16 + 16, QSize(128, 96));
        }
        picture->kind = DecodedPicture::Picture;
        picture->image = image;
        picture->fullSize = QSize(128, 96);
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-SLOW")) {
        // A good picture that takes its time, long enough to be killed under.
        QThread::msleep(1500);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(qRgb(0, 128, 0));
        picture->kind = DecodedPicture::Picture;
        picture->image = image;
        picture->fullSize = image.size();
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-NOISY")) {
        // As a library that complains about every record of a damaged file.
        for (int i = 0; i < 100000; ++i)
            std::fprintf(stderr, "bad record\n");
        for (int i = 0; i < 20000; ++i)
            std::fprintf(stderr, "bad record at offset %d\n", i);
        std::fflush(stderr);
        *picture = DecodedPicture::failed(PictureFailure::Corrupt);
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-STOP")) {
        // A pooled thread waiting for work, as after Qt's threaded scaling,
        // then the whole process stopped as the pool stops an overtaken
        // decode; the test continues it.
        QSemaphore ran;
        QThreadPool::globalInstance()->start([&ran] { ran.release(); });
        ran.acquire();
        QThread::msleep(50); // back in its timed wait
        ::kill(::getpid(), SIGSTOP);
        *picture = DecodedPicture::failed(PictureFailure::None);
        picture->format = "went on";
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-ESCAPE")) {
        // What the sandbox answers to a way out: the errno of each attempt.
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        const int socketError = sock < 0 ? errno : 0;
        const int file = ::open("/tmp/quillom-escape-test", O_WRONLY | O_CREAT, 0600);
        const int createError = file < 0 ? errno : 0;
        // The rest of the line names a file of the user's to read.
        const QByteArray secret = what.mid(what.indexOf(' ') + 1).trimmed();
        const int readable = ::open(secret.constData(), O_RDONLY);
        const int readError = readable < 0 ? errno : 0;
        *picture = DecodedPicture::failed(PictureFailure::None);
        picture->format = QByteArray("socket=") + QByteArray::number(socketError) +
                          " create=" + QByteArray::number(createError) +
                          " read=" + QByteArray::number(readError);
        return true;
    }
    return false;
}

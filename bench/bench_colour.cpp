// The cost of turning a picture with an embedded profile into sRGB: a 24 MP
// photo converted at full size, and at the size it is shown fitted in a
// 1920 x 1080 area (where the decoders convert it), for a matrix profile
// (QColorSpace) and for the same profile through lcms2; beside a plain copy
// of the pixels as the baseline.
// Usage: bench_colour

#include "BenchUtil.h"
#include "ColourProfile.h"
#include "IccProfiles.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>

namespace {

void run(const char *what, const QImage &source, const QByteArray &icc)
{
    std::vector<qint64> times;
    for (int i = 0; i < 5; ++i) {
        QImage image = source.copy();
        QElapsedTimer timer;
        timer.start();
        if (icc.isEmpty())
            image.invertPixels(); // the baseline: one pass over the pixels in place
        else
            ConvertToSrgb(image, icc);
        times.push_back(timer.nsecsElapsed() / 1000);
    }
    std::printf("  %-34s %8.1f ms\n", what, median(times) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray romm = IccProfiles::romm();
    const QByteArray lut = IccProfiles::rommTable();
    std::printf("ProPhoto as a matrix profile: QColorSpace %s; as a LUT profile: %s\n",
                QColorSpace::fromIccProfile(romm).isValid() ? "takes it" : "refuses it",
                QColorSpace::fromIccProfile(lut).isValid() ? "takes it" : "refuses it (lcms2)");
    for (const QSize size : {QSize(6000, 4000), QSize(1620, 1080)}) {
        QImage image(size, QImage::Format_RGB32);
        auto *pixels = reinterpret_cast<quint32 *>(image.bits());
        QRandomGenerator random(1);
        for (qsizetype i = 0; i < qsizetype(size.width()) * size.height(); ++i)
            pixels[i] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
        std::printf("%d x %d (%.1f MP):\n", size.width(), size.height(),
                    size.width() * size.height() / 1e6);
        run("invert the pixels (baseline)", image, {});
        run("matrix profile, QColorSpace", image, romm);
        run("LUT profile, lcms2", image, lut);
    }
    return 0;
}

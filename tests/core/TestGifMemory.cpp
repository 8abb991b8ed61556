// SPDX-License-Identifier: MIT
// Peak memory of a backward walk over a long full-HD animation. A test executable of its own, so that nothing
// else inflates the process's high-water mark.
#include "support/GifBuilder.h"

#include "imaging/TGPImage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

namespace {

/** The process's peak resident memory (VmHWM) in KiB; 0 where /proc is unavailable. */
qint64 peakResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

class TestGifMemory : public QObject
{
    Q_OBJECT

private slots:
    void backwardWalkOfFullHdAnimationStaysBounded()
    {
        // 1,000 small frames on a 1920x1080 screen: a small file whose composed canvases are 8 MB each, so
        // holding every frame would take 8 GB.
        constexpr int frames = 1000;
        constexpr qint64 boundKiB = 256 * 1024;
        fc::test::GifBuilder builder(1920, 1080);
        builder.globalPalette({0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF});
        builder.loop(0);
        for (int i = 0; i < frames; ++i) {
            fc::test::GifFrame f
                = fc::test::solidFrame((i * 37) % 1900, (i * 53) % 1060, 20, 20, std::uint8_t(1 + i % 7));
            f.disposal = i % 4;
            f.delayCs = 4;
            builder.frame(f);
        }
        QTemporaryDir dir;
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "long.gif";
        QVERIFY(builder.build().save(file));

        TGPImage image(file);
        QCOMPARE(image.GetLastStatus(), fc::Status::Ok);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), std::uint32_t(frames));
        std::uint64_t checksum = 0;
        for (std::uint32_t i = frames; i-- > 0;) {
            QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, i), fc::Status::Ok);
            const fc::FrameView view = image.activeFrame();
            QCOMPARE(view.width, 1920u);
            checksum += view.rgba[(std::size_t(((i * 53) % 1060) + 5) * 1920 + (i * 37) % 1900 + 5) * 4];
        }
        // Every frame drew its own square over the pixel probed: its red channel is 0 or 255.
        QVERIFY(checksum > 0);

        const qint64 peak = peakResidentKiB();
        if (peak == 0)
            QSKIP("/proc/self/status has no VmHWM here");
        qInfo("peak resident memory after selecting %d frames of 1920x1080 from last to first: %lld MiB (bound %lld "
              "MiB)",
              frames, peak / 1024, boundKiB / 1024);
        QVERIFY2(peak <= boundKiB, qPrintable(QString("peak %1 MiB").arg(peak / 1024)));
    }
};

QTEST_GUILESS_MAIN(TestGifMemory)
#include "TestGifMemory.moc"

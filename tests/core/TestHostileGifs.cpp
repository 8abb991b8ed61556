// SPDX-License-Identifier: MIT
// Hostile and broken GIFs: sizes refused before anything is allocated, bombs held in bounded memory, damaged
// files salvaged with the damage named. Every input the fuzzer ever crashed on is replayed through the fuzz
// targets themselves (fuzz.replay.* tests).
#include "encode/PngEncoder.h"
#include "formats/FrameSource.h"
#include "imaging/CurrentAnimation.h"
#include "imaging/Limits.h"
#include "imaging/UnitCommon.h"
#include "split/SplitEngine.h"
#include "split/SplitGif.h"
#include "support/GifBuilder.h"
#include "support/TestData.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace fc;
using test::GifBuilder;
using test::GifBytes;
using test::GifFrame;
using test::solidFrame;

namespace {

/** A line of /proc/self/status in KiB ("VmHWM", "VmRSS"). */
std::uint64_t statusKb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stoull(line.substr(key.size() + 1));
    }
    return 0;
}

/**
 * Peak resident memory grown while the object lives, in MiB. Resets the kernel's high-water mark (clear_refs 5)
 * at the start; where that is refused the result is measured against the old peak and only errs high.
 */
class PeakGrowth
{
public:
    PeakGrowth()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_base = statusKb("VmRSS");
    }
    double mib() const
    {
        const std::uint64_t peak = statusKb("VmHWM");
        return peak > m_base ? double(peak - m_base) / 1024.0 : 0.0;
    }

private:
    std::uint64_t m_base = 0;
};

/** An image descriptor + LZW stream of one colour run, for frames too large to build pixel by pixel. */
std::vector<std::uint8_t> lzwRun(std::uint64_t pixels, int minCodeSize)
{
    // Mirrors the encoder of GifBuilder on a run of index 0: after a clear the codes name runs of 1, 2, 3, ...
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bitCount = 0;
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int runningCode = endCode + 1;
    int runningBits = minCodeSize + 1;
    int maxCode1 = 1 << runningBits;
    auto put = [&](int code) {
        acc |= std::uint32_t(code) << bitCount;
        bitCount += runningBits;
        while (bitCount >= 8) {
            out.push_back(std::uint8_t(acc));
            acc >>= 8;
            bitCount -= 8;
        }
        if (runningCode >= maxCode1 && code <= 4095 && runningBits < 12)
            maxCode1 = 1 << ++runningBits;
    };
    auto codeFor = [&](std::uint64_t length) { return length == 1 ? 0 : int(endCode + length - 1); };
    put(clearCode);
    std::uint64_t longest = 1; // longest run in the table since the last clear
    std::uint64_t current = 1;
    std::uint64_t left = pixels > 0 ? pixels - 1 : 0;
    while (pixels > 0 && left > 0) {
        const std::uint64_t grow = std::min(longest - current, left);
        current += grow;
        left -= grow;
        if (left == 0)
            break;
        put(codeFor(current));
        if (runningCode >= 4095) {
            put(clearCode);
            runningCode = endCode + 1;
            runningBits = minCodeSize + 1;
            maxCode1 = 1 << runningBits;
            longest = 1;
        } else {
            ++runningCode;
            longest = current + 1;
        }
        current = 1;
        --left;
    }
    if (pixels > 0)
        put(codeFor(current));
    put(endCode);
    if (bitCount > 0)
        out.push_back(std::uint8_t(acc));
    return out;
}

GifFrame runFrame(int left, int top, int width, int height)
{
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.minCodeSize = 2;
    f.useRawLzw = true;
    f.rawLzw = lzwRun(std::uint64_t(width) * std::uint64_t(height), 2);
    return f;
}

/** The bytes with frame `frame`'s descriptor declaring another size (its data unchanged). */
GifBytes declare(GifBytes gif, std::size_t frame, std::uint16_t width, std::uint16_t height)
{
    const std::size_t d = gif.imageOffset[frame];
    gif.bytes[d + 5] = std::uint8_t(width);
    gif.bytes[d + 6] = std::uint8_t(width >> 8);
    gif.bytes[d + 7] = std::uint8_t(height);
    gif.bytes[d + 8] = std::uint8_t(height >> 8);
    return gif;
}

fs::path save(const QTemporaryDir& dir, const std::string& name, const GifBytes& gif)
{
    const fs::path file = fs::path(dir.path().toStdString()) / name;
    if (!gif.save(file))
        qFatal("cannot write %s", file.c_str());
    return file;
}

Guid pngClsid()
{
    Guid clsid;
    UnitCommon::FindEncoderByMimeType(u"image/png", clsid);
    return clsid;
}

/** Frame 0 solid red 8x8, frame 1 a green 4x4 patch, frame 2 a blue 4x4 patch: each in its own recognisable colour. */
GifBytes threeFrames()
{
    GifBuilder builder(8, 8);
    builder.globalPalette({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}).loop(0);
    builder.frame(solidFrame(0, 0, 8, 8, 0));
    GifFrame green = solidFrame(2, 2, 4, 4, 1);
    green.localPalette = {0x000000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    builder.frame(green);
    builder.frame(solidFrame(4, 4, 4, 4, 2));
    return builder.build();
}

std::uint32_t pixelAt(const FrameView& frame, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = frame.rgba + (std::size_t(y) * frame.width + x) * 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

/** Loads, selects every frame from the last to the first and encodes each; what a split does, in memory. */
void walkBackwards(TGPImage& image)
{
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    std::vector<std::uint8_t> png;
    std::string error;
    for (std::uint32_t i = count; i-- > 0;) {
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
        const FrameView frame = image.activeFrame();
        if (!frame.isEmpty())
            QVERIFY2(encodePng(frame, png, error), error.c_str());
    }
}

} // namespace

class TestHostileGifs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // ---- Sizes refused before any allocation -------------------------------------------------------------------

    void hugeCanvasRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        auto add = [](const char* name, const GifBytes& gif) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(gif.bytes.data()),
                                              qsizetype(gif.bytes.size()));
        };
        add("65535x65535 screen, no image", GifBuilder(65535, 65535).globalPalette({0, 0xFFFFFF}).build());
        add("65535x65535 screen, one 1x1 frame",
            GifBuilder(65535, 65535).globalPalette({0, 0xFFFFFF}).frame(solidFrame(0, 0, 1, 1, 1)).build());
        // The canvas grows to hold the first frame, so a small screen does not hide a huge first frame.
        add("1x1 screen, 65535x65535 first frame",
            declare(GifBuilder(1, 1).globalPalette({0, 0xFFFFFF}).frame(runFrame(0, 0, 64, 64)).build(), 0, 65535,
                    65535));
        add("1x1 screen, first frame at 65535,65535",
            GifBuilder(1, 1).globalPalette({0, 0xFFFFFF}).frame(solidFrame(65535, 65535, 1, 1, 1)).build());
        add("just over the canvas limit", GifBuilder(16385, 16384).globalPalette({0, 0xFFFFFF}).build());
        // A bomb: a few kilobytes of one-pixel frames that would compose to 2^36 pixels and more.
        GifBuilder bomb(16384, 16384);
        bomb.globalPalette({0, 0xFFFFFF});
        for (int i = 0; i <= int(limits::maxComposedPixels >> 28); ++i)
            bomb.frame(solidFrame(i, 0, 1, 1, 1));
        add("frames composing past the bound", bomb.build());
    }

    void hugeCanvasRefused()
    {
        QFETCH(QByteArray, bytes);
        const fs::path file = fs::path(m_dir.path().toStdString()) / "huge.gif";
        std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());

        const PeakGrowth peak;
        TGPImage image(file);
        const double grown = peak.mib();
        QCOMPARE(image.GetLastStatus(), Status::TooLarge);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 0u);
        QCOMPARE(image.GetWidth(), 0u);
        const std::string reason = image.errorText();
        QVERIFY2(reason.find("pixels") != std::string::npos || reason.find("large") != std::string::npos,
                 reason.c_str());
        qInfo("%s: refused in %.1f MiB: %s", QTest::currentDataTag(), grown, reason.c_str());
        QVERIFY2(grown < 8.0, qPrintable(QString("peak grew %1 MiB").arg(grown)));

        // The split says so too, and writes nothing.
        QTemporaryDir target;
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        const SplitResult result = splitGif(animation, file.string(), target.path().toStdString());
        QCOMPARE(result.outcome, SplitOutcome::Unreadable);
        QVERIFY(result.reason.failed());
        QVERIFY(QDir(target.path()).isEmpty());
    }

    // A later frame may declare any rectangle: it is clipped to the canvas, and neither its declared size nor a
    // run of 4 billion pixels drives an allocation or the time taken.
    void hugeLaterFrameClipped()
    {
        GifBuilder builder(64, 64);
        builder.globalPalette({0xFF0000, 0x00FF00});
        builder.frame(solidFrame(0, 0, 64, 64, 1));
        GifFrame huge = runFrame(0, 0, 100, 100); // index 0 (red) everywhere it reaches
        builder.frame(huge);
        // Frame 1 declares 65535x65535 while its data holds only 100x100 pixels.
        const fs::path file = save(m_dir, "huge-frame.gif", declare(builder.build(), 1, 65535, 65535));

        const PeakGrowth peak;
        TGPImage image(file);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 2u);
        QCOMPARE(image.GetWidth(), 64u);
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 1), Status::Ok);
        const FrameView frame = image.activeFrame();
        // 100 pixels per declared row of 65535: the first row is red, the rest keeps frame 0's green.
        QCOMPARE(pixelAt(frame, 0, 0), 0xFF0000FFu);
        QCOMPARE(pixelAt(frame, 63, 0), 0xFF0000FFu);
        QCOMPARE(pixelAt(frame, 0, 1), 0x00FF00FFu);
        QVERIFY2(peak.mib() < 8.0, qPrintable(QString("peak grew %1 MiB").arg(peak.mib())));
    }

    // ---- Many frames ----------------------------------------------------------------------------------------------

    // No frame limit of 16 bits or of a small fixed number: 100,000 tiny frames load and split in full.
    void hundredThousandFrames()
    {
        constexpr std::uint32_t count = 100000;
        GifBuilder builder(4, 4);
        builder.globalPalette({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).loop(0);
        for (std::uint32_t i = 0; i < count; ++i) {
            GifFrame f = solidFrame(int(i % 4), int(i / 4 % 4), 1, 1, std::uint8_t(1 + i % 3));
            f.delayCs = 2;
            builder.frame(f);
        }
        const fs::path file = save(m_dir, "100000.gif", builder.build());

        // On tmpfs where there is one: this is about the frame count, not the disk.
        const QString base = QDir("/dev/shm").exists() ? "/dev/shm" : QDir::tempPath();
        QTemporaryDir target(base + "/framecleave-test-XXXXXX");
        QVERIFY(target.isValid());
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        std::string lastProgress;
        SplitHooks hooks;
        hooks.frameProgress = [&](const std::string& text) { lastProgress = text; };
        const SplitResult result = splitGif(animation, file.string(), target.path().toStdString(), hooks);
        QCOMPARE(result.outcome, SplitOutcome::Complete);
        QCOMPARE(animation.FrameCount, count);
        QCOMPARE(result.framesWritten, count);
        QCOMPARE(lastProgress, std::string("100000/100000Frame"));
        const fs::path folder = splitFolderFor(file.string(), target.path().toStdString());
        std::size_t files = 0;
        for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
            ++files;
        QCOMPARE(files, std::size_t(count));
        QVERIFY(fs::exists(folder / "99999.png"));
        QVERIFY(fs::exists(folder / "65536.png"));
        // Frame 65536 is itself, not frame 0 again (a 16-bit index would wrap): every pixel shows the colour of
        // the last frame up to 65536 that painted it.
        QCOMPARE(animation.CurrentImage->SelectActiveFrame(FrameDimensionTime, 65536), Status::Ok);
        const FrameView frame = animation.CurrentImage->activeFrame();
        const std::uint32_t colours[] = {0, 0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
        for (std::uint32_t i = 65536 - 15; i <= 65536; ++i)
            QCOMPARE(pixelAt(frame, i % 4, i / 4 % 4), colours[1 + i % 3]);
    }

    // Many frames on a large canvas: selecting all of them from the last to the first stays within the bound that
    // imaging/Limits.h states (three canvases, the frame cache, the checkpoints, the file) plus slack for the
    // encoder.
    void largeCanvasBoundedMemory()
    {
        constexpr int side = 3000; // 9 Mpx: 34 MiB a canvas
        constexpr int frames = 400;
        GifBuilder builder(side, side);
        builder.globalPalette({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).loop(0);
        builder.frame(runFrame(0, 0, side, side));
        for (int i = 1; i < frames; ++i) {
            GifFrame f = solidFrame((i * 37) % (side - 64), (i * 91) % (side - 64), 64, 64, std::uint8_t(1 + i % 3));
            f.disposal = i % 3 == 0 ? 3 : 1;
            builder.frame(f);
        }
        const fs::path file = save(m_dir, "large-canvas.gif", builder.build());
        const double canvasMiB = double(side) * side * 4 / (1 << 20);
        const double bound = 3 * canvasMiB + double(limits::frameCacheBytes + limits::checkpointBytes) / (1 << 20)
            + double(fs::file_size(file)) / (1 << 20) + 2 * canvasMiB /* encoder */ + 16;

        const PeakGrowth peak;
        {
            TGPImage image(file);
            QCOMPARE(image.GetFrameCount(FrameDimensionTime), std::uint32_t(frames));
            walkBackwards(image);
        }
        qInfo("%d frames of %dx%d, last to first: peak grew %.0f MiB (bound %.0f MiB)", frames, side, side, peak.mib(),
              bound);
        QVERIFY2(peak.mib() < bound, qPrintable(QString("peak grew %1 MiB, bound %2").arg(peak.mib()).arg(bound)));
    }

    // A decompression bomb of our making: a 200 KB file of 8,000 one-pixel frames on a 1024x1024 canvas expands
    // to 31 GiB of composed frames. Reaching its last frame, then its first and others, takes bounded memory.
    // (bench/hostile.sh measures the same shape on a 16000x16000 canvas.)
    void compositingBomb()
    {
        constexpr int side = 1024;
        constexpr int frames = 8000;
        GifBuilder builder(side, side);
        builder.globalPalette({0x000000, 0xFFFFFF});
        for (int i = 0; i < frames; ++i)
            builder.frame(solidFrame(i % side, (i * 7) % side, 1, 1, 1));
        const fs::path file = save(m_dir, "bomb.gif", builder.build());
        QVERIFY(fs::file_size(file) < 400 * 1024);
        const double canvasMiB = double(side) * side * 4 / (1 << 20);
        const double bound = 3 * canvasMiB + double(limits::frameCacheBytes + limits::checkpointBytes) / (1 << 20)
            + 2 * canvasMiB + 16;

        const PeakGrowth peak;
        {
            TGPImage image(file);
            QCOMPARE(image.GetLastStatus(), Status::Ok);
            QCOMPARE(image.GetFrameCount(FrameDimensionTime), std::uint32_t(frames));
            for (std::uint32_t index :
                 {std::uint32_t(frames - 1), 0u, std::uint32_t(frames / 2), std::uint32_t(frames - 2)}) {
                QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, index), Status::Ok);
                const FrameView frame = image.activeFrame();
                QCOMPARE(frame.width, std::uint32_t(side));
                // Every pixel set so far is white; one not yet reached is still transparent.
                QCOMPARE(pixelAt(frame, index % side, (index * 7) % side), 0xFFFFFFFFu);
            }
        }
        qInfo("bomb of %d frames on %dx%d: peak grew %.0f MiB (bound %.0f MiB)", frames, side, side, peak.mib(), bound);
        QVERIFY2(peak.mib() < bound, qPrintable(QString("peak grew %1 MiB, bound %2").arg(peak.mib()).arg(bound)));
    }

    // ---- Salvage ---------------------------------------------------------------------------------------------

    void salvage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("frames"); // frames still given
        QTest::addColumn<QString>("damage"); // a word the damage text must hold ("" : no damage)

        const GifBytes gif = threeFrames();
        auto add = [](const char* name, const GifBytes& bytes, int frames, const char* damage) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.bytes.data()),
                                              qsizetype(bytes.bytes.size()))
                                << frames << QString(damage);
        };
        add("sound", gif, 3, "");
        add("missing trailer", gif.truncated(gif.trailerOffset), 3, "trailer");
        add("cut in the middle of frame 2's LZW data", gif.truncated(gif.dataOffset[2] + 3), 3, "frame 2");
        add("cut after frame 2's code size byte", gif.truncated(gif.dataOffset[2] + 1), 3, "frame 2");
        add("cut in frame 2's image descriptor", gif.truncated(gif.imageOffset[2] + 5), 2, "frame 2");
        add("cut in frame 1's local colour table", gif.truncated(gif.imageOffset[1] + 10 + 5), 2, "colour table");
        add("cut in frame 2's graphic control extension", gif.truncated(gif.controlOffset[2] + 4), 2, "frame 2");
        add("cut in the loop extension", gif.truncated(13 + 12 + 8), 0, "extension");
        // An LZW code above the next free one: the frame stops there (pixels so far kept), the file goes on.
        add("bad LZW code in frame 1", gif.withByte(gif.dataOffset[1] + 2, 0xFF), 3, "frame 1");
        add("bad LZW minimum code size in frame 1", gif.withByte(gif.dataOffset[1], 0x0F), 3, "frame 1");
    }

    void salvage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, frames);
        QFETCH(QString, damage);
        const fs::path file = fs::path(m_dir.path().toStdString()) / "damaged.gif";
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());

        TGPImage image(file);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        walkBackwards(image);
        qInfo("%s", image.damage().c_str());
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), std::uint32_t(frames));
        // The damage text grows as damaged frames are decoded; after a full walk it names everything.
        const QString text = QString::fromStdString(image.damage());
        if (damage.isEmpty())
            QVERIFY2(text.isEmpty(), qPrintable(text));
        else
            QVERIFY2(text.contains(damage, Qt::CaseInsensitive), qPrintable("damage text: " + text));
        if (frames > 0) {
            // Frame 0 decodes in full in every case.
            QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 0), Status::Ok);
            QCOMPARE(pixelAt(image.activeFrame(), 7, 7), 0xFF0000FFu);
        }

        // The split writes every frame that decodes and carries the damage to its caller.
        QTemporaryDir target;
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        const SplitResult result = splitGif(animation, file.string(), target.path().toStdString());
        QCOMPARE(result.framesWritten, std::uint32_t(frames));
        if (damage.isEmpty())
            QVERIFY(result.damage.empty());
        else
            QVERIFY2(QString::fromStdString(result.damage).contains(damage, Qt::CaseInsensitive),
                     result.damage.c_str());

        // The command line writes the same frames and names the damage on standard error.
        QTemporaryDir cliTarget;
        QProcess cli;
        cli.start(QStringLiteral(FC_CLI_PATH),
                  {"split", "-q", "-o", cliTarget.path(), QString::fromStdString(file.string())});
        QVERIFY(cli.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), frames > 0 ? 0 : 1);
        if (damage.isEmpty())
            QVERIFY2(err.isEmpty(), qPrintable(err));
        else
            QVERIFY2(err.contains(damage, Qt::CaseInsensitive), qPrintable(err));
        const QDir folder(QString::fromStdString(splitFolderFor(file.string(), cliTarget.path().toStdString())));
        QCOMPARE(folder.entryList(QDir::Files).size(), frames);
    }

    // A file damaged throughout: the damage text names the first frames and counts the rest, so that a warning
    // or a status line stays a line (it was once 400 KB for 5000 damaged frames).
    void damageOfManyFrames()
    {
        GifBuilder builder(8, 8);
        builder.globalPalette({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
        constexpr int kDamaged = 40;
        for (int i = 0; i <= kDamaged; ++i)
            builder.frame(solidFrame(0, 0, 8, 8, std::uint8_t(i % 4)));
        GifBytes gif = builder.build();
        // Frame 0 sound (a file of which nothing decodes is refused); every other one with a code past the next free.
        for (int i = 1; i <= kDamaged; ++i)
            gif = gif.withByte(gif.dataOffset[std::size_t(i)] + 2, 0xFF);
        const fs::path file = fs::path(m_dir.path().toStdString()) / "damaged-throughout.gif";
        QVERIFY(gif.save(file));

        const QString more = QStringLiteral("and %1 more damaged frames").arg(kDamaged - int(kDamagedFramesNamed));
        TGPImage image(file);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        walkBackwards(image);
        const QString text = QString::fromStdString(image.damage());
        QVERIFY2(text.endsWith(more), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("is damaged")), int(kDamagedFramesNamed));

        QTemporaryDir target;
        QProcess cli;
        cli.start(QStringLiteral(FC_CLI_PATH),
                  {"split", "-q", "-o", target.path(), QString::fromStdString(file.string())});
        QVERIFY(cli.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(err.contains(more + ")") && err.size() < 2000, qPrintable(err));
    }

    // Not GIFs at all, or cut before the screen descriptor ends: the load fails with its reason, nothing is split.
    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const GifBytes gif = threeFrames();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut in the signature") << QByteArray("GIF8");
        QTest::newRow("cut in the screen descriptor") << QByteArray(reinterpret_cast<const char*>(gif.bytes.data()), 9);
        QTest::newRow("PNG signature") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QTest::newRow("GIF90a") << QByteArray("GIF90a\x01\0\x01\0\0\0\0;", 14);
    }

    void unreadable()
    {
        QFETCH(QByteArray, bytes);
        const fs::path file = fs::path(m_dir.path().toStdString()) / "unreadable.gif";
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
        TGPImage image(file);
        QVERIFY(image.GetLastStatus() != Status::Ok);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 0u);
        QVERIFY2(!image.errorText().empty(), "a failed load says why");
    }

    // ---- No leak over many loads and splits (run under Valgrind or the sanitize build) --------------------------

    // 100 files (the conformance GIFs where present, then damaged variants of our own): each is split through the
    // window's engine and the command line's, walked, and destroyed.
    void hundredLoadsAndSplits()
    {
        std::vector<fs::path> files;
        if (test::hasSharedTestData()) {
            for (const auto& entry : fs::recursive_directory_iterator(test::sharedTestData().toStdString()))
                if (entry.path().extension() == ".gif" && entry.file_size() < 512 * 1024)
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        }
        const GifBytes gif = threeFrames();
        for (std::size_t cut = 13; files.size() < 100; cut = cut % gif.bytes.size() + 7)
            files.push_back(save(m_dir, "leak-" + std::to_string(files.size()) + ".gif", gif.truncated(cut)));
        files.resize(100);

        QTemporaryDir target;
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        SplitEngine forward(2);
        for (const fs::path& file : files) {
            const SplitResult result = splitGif(animation, file.string(), target.path().toStdString());
            QVERIFY(result.outcome != SplitOutcome::WriteErrors);
            forward.splitForward(file.string(), target.path().toStdString());
            TGPImage other(file);
            walkBackwards(other);
        }
    }
};

QTEST_GUILESS_MAIN(TestHostileGifs)
#include "TestHostileGifs.moc"

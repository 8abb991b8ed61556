// SPDX-License-Identifier: MIT
// The split engine under the window's loop: stretches composed forward and handed back last to first, the budget
// on bytes held, a stop while a frame is awaited, forward and backward giving the same files, the file read once for
// the window and the composer, and threads that cannot be started.
#include "fileio/ReadStop.h"
#include "imaging/UnitCommon.h"
#include "split/SplitEngine.h"
#include "support/BrokenFrames.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace fc;
using fc::test::GifBuilder;
using fc::test::solidFrame;

namespace {

const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                             0x808080, 0xFFFFFF, 0x800000, 0x008000, 0x000080, 0x808000};

/** `frames` frames of 6x4, frame k all of colour k of kColours (cycling), or of kColours reversed. */
fc::test::GifBytes solidColourGif(int frames, bool reversed = false)
{
    GifBuilder builder(6, 4);
    builder.globalPalette(reversed ? std::vector<std::uint32_t>(kColours.rbegin(), kColours.rend()) : kColours);
    for (int k = 0; k < frames; ++k)
        builder.frame(solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(k % kColours.size())));
    return builder.build();
}

QStringList entries(const QString& folder)
{
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

CurrentAnimation withPngEncoder()
{
    CurrentAnimation animation;
    UnitCommon::FindEncoderByMimeType(u"image/png", animation.PngEncoderClsid);
    return animation;
}

/** Frames of noise, slow enough to encode that the window's loop waits for the first one. */
bool writeNoisyGif(const QString& file, int size, int frames)
{
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 256; ++i)
        palette.push_back(i * 0x010203u);
    GifBuilder builder(size, size);
    builder.globalPalette(palette);
    std::mt19937 random(7);
    for (int k = 0; k < frames; ++k) {
        fc::test::GifFrame frame = solidFrame(0, 0, size, size, 0);
        for (auto& pixel : frame.pixels)
            pixel = static_cast<std::uint8_t>(random());
        builder.frame(frame);
    }
    return builder.build().save(file.toStdString());
}

QByteArray asBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSplitEngine : public QObject
{
    Q_OBJECT

private slots:
    void backwardInStretches_data()
    {
        QTest::addColumn<std::size_t>("budget");
        QTest::addColumn<unsigned>("threads");
        QTest::newRow("whole file in one stretch") << std::size_t(0) << 3u;
        QTest::newRow("one frame's bytes: every stretch shrinks") << std::size_t(1) << 3u;
        QTest::newRow("a few frames' bytes") << std::size_t(300) << 2u;
        QTest::newRow("one thread composes and encodes") << std::size_t(300) << 1u;
    }

    // Files appear 11 down to 0, each holding its own frame, the progress counts up, the last one written is active,
    // and nothing else (no temporary name) is left in the folder, whatever the stretches were.
    void backwardInStretches()
    {
        QFETCH(std::size_t, budget);
        QFETCH(unsigned, threads);
        QTemporaryDir dir;
        QVERIFY(solidColourGif(12).save(dir.filePath("t.gif").toStdString()));

        SplitEngine engine(threads);
        if (budget != 0)
            engine.setHeldBytesBudget(budget);
        CurrentAnimation animation = withPngEncoder();
        const QString folder = dir.filePath("Split-t.gif");
        QStringList order;
        QStringList progress;
        SplitHooks hooks;
        hooks.pump = [&] {
            for (const QString& name : entries(folder))
                if (!order.contains(name))
                    order << name;
        };
        hooks.frameProgress = [&](const std::string& text) { progress << QString::fromStdString(text); };
        const SplitResult result
            = engine.splitBackward(animation, dir.filePath("t.gif").toStdString(), dir.path().toStdString(), hooks);

        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        QCOMPARE(result.framesWritten, 12u);
        QStringList expectedOrder;
        QStringList expectedProgress{"Total 12 Frames"};
        for (int i = 11; i >= 0; --i) {
            expectedOrder << QString("%1.png").arg(i);
            expectedProgress << QString("%1/12Frame").arg(12 - i);
        }
        QCOMPARE(order, expectedOrder);
        QCOMPARE(progress, expectedProgress);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(fc::test::solidColourIndex(folder + QString("/%1.png").arg(i), 6, 4, kColours), i);
        QCOMPARE(entries(folder).size(), 12);
        QCOMPARE(animation.CurrentImage->activeFrameIndex(), 0u);
        // The top frame went to the encoders alone, and no frame was composed more than twice.
        QVERIFY2(engine.workCounts().encodedAtFirstFrame <= engine.threads() + 1,
                 qPrintable(QString::number(engine.workCounts().encodedAtFirstFrame)));
        QCOMPARE(engine.workCounts().encoded.load(), 12u);
        QVERIFY(engine.workCounts().composed <= 2 * 12);
    }

    // A stop that comes while the first frame is awaited (while the file loads, or the composer walks to the last
    // frame): nothing is written, not even the folder, the loop's own pump never ran, and once the stop is read
    // at most threads + 1 more frames are composed or encoded.
    void backwardReadsTheFileOnce_data()
    {
        QTest::addColumn<bool>("aside");
        QTest::newRow("loaded on the calling thread") << false;
        QTest::newRow("loaded aside while the window pumps") << true;
    }

    // The window's image and the composer's share one read: a pipe, which can be read only once, splits whole. A
    // second read would get another file (written to any later reader) and fail the split as changed.
    void backwardReadsTheFileOnce()
    {
        QFETCH(bool, aside);
        QTemporaryDir dir;
        const std::vector<std::uint8_t> gif = solidColourGif(9).bytes;
        const std::string pipe = dir.filePath("p.gif").toStdString();
        QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
        std::atomic<bool> done{false};
        std::atomic<bool> loaded{false};
        // A reader that closes first must not end the test with SIGPIPE.
        const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            const auto feed = [&](const std::vector<std::uint8_t>& bytes, int flags) {
                const int fd = ::open(pipe.c_str(), O_WRONLY | flags);
                if (fd < 0)
                    return false;
                for (std::size_t at = 0; at < bytes.size();) {
                    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
                    if (put <= 0)
                        break;
                    at += std::size_t(put);
                }
                ::close(fd);
                return true;
            };
            feed(gif, 0);
            // Once the load has read the file and closed it, any later reader gets another file.
            while (!loaded && !done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::vector<std::uint8_t> other(gif.begin(), gif.begin() + 13);
            while (!done) {
                if (!feed(other, O_NONBLOCK))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        SplitEngine engine(2);
        CurrentAnimation animation = withPngEncoder();
        SplitHooks hooks;
        if (aside)
            hooks.idle = [] {};
        hooks.loaded = [&](CurrentAnimation&) { loaded = true; };
        const SplitResult result = engine.splitBackward(animation, pipe, dir.path().toStdString(), hooks);
        done = true;
        writer.join();
        std::signal(SIGPIPE, pipeSignal);

        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        QCOMPARE(result.framesWritten, 9u);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(fc::test::solidColourIndex(dir.filePath(QString("Split-p.gif/%1.png").arg(i)), 6, 4, kColours), i);
    }

    void headStart_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("taken as begun") << "";
        QTest::newRow("file replaced by another") << "replaced";
        QTest::newRow("file rewritten in place, same size") << "rewritten";
        QTest::newRow("begun for another file") << "other";
        QTest::newRow("stop requested before the split") << "stop";
        QTest::newRow("ended untaken") << "ended";
    }

    // A split begun before its folder is known walks the file to its last frame and encodes and makes nothing. The
    // split takes it where it is for the same file, unchanged, and otherwise reads the file as it is now.
    void headStart()
    {
        QFETCH(QString, meanwhile);
        QTemporaryDir dir;
        const QString file = dir.filePath("t.gif");
        QVERIFY(solidColourGif(12).save(file.toStdString()));
        QVERIFY(solidColourGif(3).save(dir.filePath("u.gif").toStdString()));
        // An old time, so that a rewrite within the clock's tick still shows.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, file.toUtf8().constData(), old, 0), 0);

        SplitEngine engine(3);
        SplitEngine::BackwardBegun begun
            = engine.beginBackward((meanwhile == "other" ? dir.filePath("u.gif") : file).toStdString());
        QVERIFY(begun);
        const std::uint64_t walked = meanwhile == "other" ? 2 : 11;
        QTRY_COMPARE_WITH_TIMEOUT(engine.workCounts().composed.load(), walked, 20000);
        QCOMPARE(engine.workCounts().encoded.load(), 0u);
        QCOMPARE(entries(dir.path()), QStringList({"t.gif", "u.gif"}));

        int frames = 12;
        bool reversed = false;
        if (meanwhile == "replaced") {
            QVERIFY(solidColourGif(5).save(dir.filePath("new.gif").toStdString()));
            QVERIFY(::rename(dir.filePath("new.gif").toUtf8().constData(), file.toUtf8().constData()) == 0);
            frames = 5;
        } else if (meanwhile == "rewritten") {
            const std::vector<std::uint8_t> other = solidColourGif(12, true).bytes;
            QCOMPARE(other.size(), solidColourGif(12).bytes.size());
            QFile rewrite(file);
            QVERIFY(rewrite.open(QIODevice::ReadWrite));
            QCOMPARE(rewrite.write(asBytes(other)), qint64(other.size()));
            rewrite.close();
            reversed = true;
        } else if (meanwhile == "ended") {
            begun.reset();
            QCOMPARE(entries(dir.path()), QStringList({"t.gif", "u.gif"}));
        }

        CurrentAnimation animation = withPngEncoder();
        SplitHooks hooks;
        hooks.idle = [] {};
        bool shown = false;
        hooks.loaded = [&](CurrentAnimation& loaded) { shown = loaded.FrameCount == std::uint32_t(frames); };
        if (meanwhile == "stop")
            hooks.cancelRequested = [] { return true; };
        // Taken as begun, the file is not read again: a read now would be stopped.
        const std::atomic<bool> readsStop{true};
        if (meanwhile.isEmpty())
            fc::setReadStopFlag(&readsStop);
        const SplitResult result
            = engine.splitBackward(animation, file.toStdString(), dir.path().toStdString(), hooks, std::move(begun));
        fc::setReadStopFlag(nullptr);

        QVERIFY(shown);
        if (meanwhile == "stop") {
            // The file loads and shows, and nothing of it is encoded or written.
            QCOMPARE(int(result.outcome), int(SplitOutcome::Cancelled));
            QCOMPARE(engine.workCounts().encoded.load(), 0u);
            QVERIFY(!QFileInfo::exists(dir.filePath("Split-t.gif")));
            return;
        }
        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        QCOMPARE(int(result.framesWritten), frames);
        QCOMPARE(entries(dir.filePath("Split-t.gif")).size(), frames);
        for (int i = 0; i < frames; ++i) {
            const int colour
                = fc::test::solidColourIndex(dir.filePath(QString("Split-t.gif/%1.png").arg(i)), 6, 4, kColours);
            QCOMPARE(colour, reversed ? 11 - i : i);
        }
    }

    void passesWhereSteppingBackDecodesFromTheStart_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<std::size_t>("budget");
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<bool>("begunAhead");
        for (const char* file : {"jxl/gif-muybridge.jxl", "browser-avif/avis-ffmpeg-420-8-16-frames.avif"}) {
            QTest::addRow("%s, every frame kept", file) << QString(file) << std::size_t(0) << 3u << false;
            QTest::addRow("%s, one frame's bytes: a pass a frame", file)
                << QString(file) << std::size_t(1) << 2u << false;
            QTest::addRow("%s, a few frames' bytes", file) << QString(file) << std::size_t(4000) << 2u << false;
            QTest::addRow("%s, one thread", file) << QString(file) << std::size_t(4000) << 1u << false;
            QTest::addRow("%s, begun ahead and walked to the top first", file)
                << QString(file) << std::size_t(0) << 2u << true;
        }
    }

    // A file that steps back only by decoding again from its start (AVIF, JPEG XL) is split in forward passes, each
    // keeping its highest frames within the budget: the files are the forward split's, and where the budget holds
    // them all, every frame is composed once.
    void passesWhereSteppingBackDecodesFromTheStart()
    {
        QFETCH(QString, file);
        QFETCH(std::size_t, budget);
        QFETCH(unsigned, threads);
        QFETCH(bool, begunAhead);
        const QString path = fc::test::testData(file);
        if (!QFileInfo::exists(path))
            QSKIP(qPrintable(path + " is missing"));
        QTemporaryDir dir;
        QVERIFY(QDir().mkdir(dir.filePath("fwd")));
        QVERIFY(QDir().mkdir(dir.filePath("bwd")));
        SplitEngine engine(threads);
        const SplitResult forward = engine.splitForward(path.toStdString(), dir.filePath("fwd").toStdString());
        QCOMPARE(int(forward.outcome), int(SplitOutcome::Complete));
        if (budget != 0)
            engine.setHeldBytesBudget(budget);
        CurrentAnimation animation = withPngEncoder();
        QStringList order;
        const QString folder = dir.filePath("bwd/Split-") + QFileInfo(path).fileName();
        SplitHooks hooks;
        hooks.pump = [&] {
            for (const QString& name : entries(folder))
                if (!order.contains(name))
                    order << name;
        };
        const int frames = int(forward.framesWritten);
        SplitEngine::BackwardBegun begun;
        if (begunAhead) {
            begun = engine.beginBackward(path.toStdString());
            QVERIFY(begun);
            QTRY_COMPARE_WITH_TIMEOUT(engine.workCounts().composed.load(), std::uint64_t(frames), 20000);
            QCOMPARE(engine.workCounts().encoded.load(), 0u);
        }
        const SplitResult backward = engine.splitBackward(animation, path.toStdString(),
                                                          dir.filePath("bwd").toStdString(), hooks, std::move(begun));
        QCOMPARE(int(backward.outcome), int(SplitOutcome::Complete));
        QVERIFY(frames > 2);
        QCOMPARE(int(backward.framesWritten), frames);
        QStringList expectedOrder;
        for (int i = frames - 1; i >= 0; --i) {
            const QString name = QString("%1.png").arg(i);
            expectedOrder << name;
            QVERIFY2(contents(folder + "/" + name)
                         == contents(dir.filePath("fwd/Split-") + QFileInfo(path).fileName() + "/" + name),
                     qPrintable(name));
        }
        QCOMPARE(order, expectedOrder);
        // Where the budget holds every frame, one pass composes each once (a walk ahead adds a second pass below
        // the top).
        if (budget == 0)
            QCOMPARE(engine.workCounts().composed.load(), std::uint64_t(begunAhead ? 2 * frames - 1 : frames));
        // The last frame written is active, composed when first asked for.
        QCOMPARE(animation.CurrentImage->activeFrameIndex(), 0u);
        const FrameView active = animation.CurrentImage->activeFrame();
        const fc::test::PngPixels first = fc::test::readPng(folder + "/0.png");
        QVERIFY(first.ok);
        QCOMPARE(active.width, first.width);
        QVERIFY(std::equal(first.rgba.begin(), first.rgba.end(), active.rgba));
    }

    void stopWhileAwaitingAFrame_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frames");
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<bool>("loaded"); // the stop comes once the file is loaded, else at the first chance
        QTest::newRow("while the file loads") << 120 << 150 << 3u << false;
        QTest::newRow("40 large frames, 2 threads") << 300 << 40 << 2u << true;
        QTest::newRow("during the walk to the last of 150 frames") << 120 << 150 << 3u << true;
    }

    void stopWhileAwaitingAFrame()
    {
        QFETCH(int, size);
        QFETCH(int, frames);
        QFETCH(unsigned, threads);
        QFETCH(bool, loaded);
        QTemporaryDir dir;
        QVERIFY(writeNoisyGif(dir.filePath("noise.gif"), size, frames));
        SplitEngine engine(threads);
        CurrentAnimation animation = withPngEncoder();
        bool stop = false;
        bool loadDone = false;
        int idles = 0;
        int pumps = 0;
        QStringList progress;
        SplitHooks hooks;
        hooks.cancelRequested = [&] { return stop; };
        hooks.loaded = [&](CurrentAnimation&) { loadDone = true; };
        hooks.idle = [&] {
            if ((loaded && !loadDone) || pumps > 0)
                return;
            ++idles;
            stop = true;
        };
        hooks.pump = [&] { ++pumps; };
        hooks.frameProgress = [&](const std::string& text) { progress << QString::fromStdString(text); };
        const SplitResult result
            = engine.splitBackward(animation, dir.filePath("noise.gif").toStdString(), dir.path().toStdString(), hooks);
        if (idles == 0)
            QSKIP("the first frame was ready before the loop waited for it");
        QCOMPARE(int(result.outcome), int(SplitOutcome::Cancelled));
        QCOMPARE(result.framesWritten, 0u);
        QCOMPARE(pumps, 0);
        QCOMPARE(progress, QStringList{QString("Total %1 Frames").arg(frames)});
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-noise.gif")));
        const SplitEngine::WorkCounts& counts = engine.workCounts();
        QVERIFY2(counts.composed <= counts.composedAtStop + engine.threads() + 1,
                 qPrintable(QString("%1 composed, %2 at the stop").arg(counts.composed).arg(counts.composedAtStop)));
        QVERIFY2(counts.encoded <= counts.encodedAtStop + engine.threads() + 1,
                 qPrintable(QString("%1 encoded, %2 at the stop").arg(counts.encoded).arg(counts.encodedAtStop)));
        QCOMPARE(counts.encodedAtFirstFrame.load(), 0u);
    }

    // A stop part-way leaves the last frame written active, as if each had been selected in turn, in the copy that
    // walked the file: the window's own copy, which never did, would compose every frame up to it first.
    void stopPartWayLeavesTheLastWrittenActive()
    {
        QTemporaryDir dir;
        constexpr int kFrames = 90;
        QVERIFY(solidColourGif(kFrames).save(dir.filePath("t.gif").toStdString()));
        for (const int written : {1, 7, kFrames - 2}) {
            SplitEngine engine(2);
            CurrentAnimation animation = withPngEncoder();
            const TGPImage* loaded = nullptr;
            int pumps = 0;
            SplitHooks hooks;
            hooks.loaded = [&](CurrentAnimation& a) { loaded = a.CurrentImage.get(); };
            hooks.pump = [&] { ++pumps; };
            hooks.cancelRequested = [&] { return pumps >= written; };
            const SplitResult result
                = engine.splitBackward(animation, dir.filePath("t.gif").toStdString(), dir.path().toStdString(), hooks);
            QCOMPARE(int(result.outcome), int(SplitOutcome::Cancelled));
            QCOMPARE(result.framesWritten, std::uint32_t(written));
            const std::uint32_t last = kFrames - written;
            QCOMPARE(animation.CurrentImage->activeFrameIndex(), last);
            QCOMPARE(animation.CurrentImage->GetFrameCount(FrameDimensionTime), std::uint32_t(kFrames));
            const FrameView frame = animation.CurrentImage->activeFrame();
            const std::uint32_t colour = kColours[last % kColours.size()];
            QCOMPARE(std::uint32_t(frame.rgba[0]), colour >> 16);
            QCOMPARE(std::uint32_t(frame.rgba[1]), (colour >> 8) & 0xFFu);
            QVERIFY2(animation.CurrentImage.get() != loaded, "the copy that never walked the file stayed");
        }
    }

    // Both orders give the very same files; the forward run's queue fills (more frames than its workers hold
    // ahead), so its composer encodes frames of its own in place too.
    void forwardMatchesBackward_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frames");
        QTest::newRow("a few frames") << 40 << 9;
        QTest::newRow("more than the queue holds") << 12 << 400;
    }

    void forwardMatchesBackward()
    {
        QFETCH(int, size);
        QFETCH(int, frames);
        QTemporaryDir dir;
        QVERIFY(writeNoisyGif(dir.filePath("n.gif"), size, frames));
        QVERIFY(QDir().mkdir(dir.filePath("fwd")));
        QVERIFY(QDir().mkdir(dir.filePath("bwd")));
        SplitEngine engine(3);
        const SplitResult forward
            = engine.splitForward(dir.filePath("n.gif").toStdString(), dir.filePath("fwd").toStdString());
        CurrentAnimation animation = withPngEncoder();
        engine.setHeldBytesBudget(2000);
        const SplitResult backward
            = engine.splitBackward(animation, dir.filePath("n.gif").toStdString(), dir.filePath("bwd").toStdString());
        QCOMPARE(int(forward.outcome), int(SplitOutcome::Complete));
        QCOMPARE(int(backward.outcome), int(SplitOutcome::Complete));
        QCOMPARE(int(forward.framesWritten), frames);
        QCOMPARE(entries(dir.filePath("fwd") + "/Split-n.gif").size(), frames);
        for (int i = 0; i < frames; ++i) {
            const QString name = QString("/Split-n.gif/%1.png").arg(i);
            const QByteArray bytes = contents(dir.filePath("fwd") + name);
            QVERIFY(!bytes.isEmpty());
            QVERIFY2(bytes == contents(dir.filePath("bwd") + name), qPrintable(name));
        }
    }

    // A file that gives no frames is refused in the same words by both orders, and nothing is made for it.
    void unreadableSaidAlike_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: `name` is left as it is (missing, or made a folder)
        QTest::addColumn<QString>("reason"); // how the reason starts
        const fc::test::GifBytes empty = GifBuilder(4, 4).globalPalette({0xFF0000, 0x00FF00}).build();
        const fc::test::GifBytes one
            = GifBuilder(4, 4).globalPalette({0xFF0000, 0x00FF00}).frame(solidFrame(0, 0, 4, 4, 1)).build();
        const auto bytesOf = [](const fc::test::GifBytes& gif) {
            return QByteArray(reinterpret_cast<const char*>(gif.bytes.data()), qsizetype(gif.bytes.size()));
        };
        QTest::newRow("no frames") << "empty.gif" << bytesOf(empty) << "the file holds no frames";
        QTest::newRow("cut inside the first frame's header")
            << "cut.gif" << bytesOf(one.truncated(one.imageOffset[0] + 4)) << "the file holds no frames: ";
        QTest::newRow("unknown format") << "text.gif" << QByteArray("plain text\n")
                                        << "not a GIF, WebP, PNG, AVIF or JPEG XL image";
        // Every frame's data broken: the pictures would hold nothing of the file, so nothing is written.
        for (const auto& [format, file] : fc::test::filesWithBrokenFrames({0, 1, 2}))
            QTest::newRow(("no frame decodes, " + format).c_str())
                << "broken." + QString::fromStdString(format) << asBytes(file) << "no frame of the file decodes: ";
        QTest::newRow("missing") << "missing.gif" << QByteArray() << "";
        QTest::newRow("a folder") << "folder.gif" << QByteArray() << "could not be read: it is a folder, not a file";
    }

    void unreadableSaidAlike()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        if (!bytes.isEmpty()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        } else if (name.startsWith("folder")) {
            QVERIFY(QDir().mkdir(file));
        }
        QVERIFY(QDir().mkdir(dir.filePath("fwd")));
        QVERIFY(QDir().mkdir(dir.filePath("bwd")));
        SplitEngine engine(2);
        const SplitResult forward = engine.splitForward(file.toStdString(), dir.filePath("fwd").toStdString());
        CurrentAnimation animation = withPngEncoder();
        const SplitResult backward
            = engine.splitBackward(animation, file.toStdString(), dir.filePath("bwd").toStdString());
        QCOMPARE(int(forward.outcome), int(SplitOutcome::Unreadable));
        QCOMPARE(int(backward.outcome), int(SplitOutcome::Unreadable));
        QCOMPARE(forward.reason, backward.reason);
        QCOMPARE(forward.damage, backward.damage);
        const std::string said = forward.reason.text();
        QVERIFY2(!said.empty() && QString::fromStdString(said).startsWith(reason), said.c_str());
        QCOMPARE(entries(dir.filePath("fwd")), QStringList());
        QCOMPARE(entries(dir.filePath("bwd")), QStringList());
    }

    // Frames that decode nothing before one that does are written all the same (a warning, not a failure), with
    // the pictures the window's order gives them.
    void someFramesDecode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        for (const auto& [format, file] : fc::test::filesWithBrokenFrames({0, 1}))
            QTest::newRow(format.c_str()) << "first-two-broken." + QString::fromStdString(format) << asBytes(file);
    }

    void someFramesDecode()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        QVERIFY(QDir().mkdir(dir.filePath("fwd")) && QDir().mkdir(dir.filePath("bwd")));
        SplitEngine engine(2);
        const SplitResult forward = engine.splitForward(file.toStdString(), dir.filePath("fwd").toStdString());
        CurrentAnimation animation = withPngEncoder();
        const SplitResult backward
            = engine.splitBackward(animation, file.toStdString(), dir.filePath("bwd").toStdString());
        for (const SplitResult* result : {&forward, &backward}) {
            QCOMPARE(int(result->outcome), int(SplitOutcome::Complete));
            QCOMPARE(result->framesWritten, 3u);
            QVERIFY(QString::fromStdString(result->damage).contains("frame 1"));
        }
        const QString folder = "/Split-" + name;
        QCOMPARE(entries(dir.filePath("fwd") + folder), QStringList({"0.png", "1.png", "2.png"}));
        for (const char* frame : {"0.png", "1.png", "2.png"})
            QCOMPARE(contents(dir.filePath("fwd") + folder + "/" + frame),
                     contents(dir.filePath("bwd") + folder + "/" + frame));
    }

    // Threads that cannot be started (address space for their stacks refused) are done without, and said so.
    void threadsThatCannotStart()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's shadow memory does not live under an address-space limit");
#endif
        QTemporaryDir dir;
        QVERIFY(solidColourGif(5).save(dir.filePath("t.gif").toStdString()));

        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
        QFile status("/proc/self/statm");
        QVERIFY(status.open(QIODevice::ReadOnly));
        const rlim_t mapped = status.readAll().split(' ').value(0).toULongLong() * rlim_t(::sysconf(_SC_PAGESIZE));
        rlimit limited = saved;
        // Room for a few 8 MiB thread stacks, not for 200.
        limited.rlim_cur = mapped + (rlim_t{48} << 20);
        QCOMPARE(::setrlimit(RLIMIT_AS, &limited), 0);
        std::unique_ptr<SplitEngine> engine;
        try {
            engine = std::make_unique<SplitEngine>(200);
        } catch (...) { }
        ::setrlimit(RLIMIT_AS, &saved);
        QVERIFY(engine);
        QVERIFY(engine->threads() >= 1 && engine->threads() < 200);
        QVERIFY2(QString::fromStdString(engine->threadNote())
                     .startsWith(QString("only %1 of 200 threads started: ").arg(engine->threads())),
                 engine->threadNote().c_str());
        const SplitResult result = engine->splitForward(dir.filePath("t.gif").toStdString(), dir.path().toStdString());
        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        QCOMPARE(result.framesWritten, 5u);
    }
};

QTEST_GUILESS_MAIN(TestSplitEngine)
#include "TestSplitEngine.moc"

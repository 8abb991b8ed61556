// SPDX-License-Identifier: MIT
// TGPImage: statuses on every path, frame selection in any order against a forward pass, the cost of a
// backward walk, damaged files salvaged pixel-exactly, saving the active frame.
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include "compose/Compositor.h"
#include "fileio/ReadStop.h"
#include "fileio/WholeFile.h"
#include "formats/GifSource.h"
#include "imaging/CurrentAnimation.h"
#include "imaging/EncoderRegistry.h"
#include "imaging/TGPImage.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using fc::Status;
using fc::test::GifBuilder;
using fc::test::GifBytes;
using fc::test::GifFrame;
using fc::test::solidFrame;
namespace fs = std::filesystem;

// Lets Status be used as a test data column.
Q_DECLARE_METATYPE(Status)

namespace {

// Sixteen colours, matching the indexes 0 to 15 that the builders below draw. Entry 1, plain red,
// serves as the background in the damage tests.
const std::vector<std::uint32_t> palette
    = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF,
       0x808080, 0x800000, 0x008000, 0x000080, 0x808000, 0x008080, 0x800080, 0xC0C0C0};

/** 40 frames over a 24x16 canvas mixing every disposal, transparency, interlace and a local palette. */
GifBytes mixedAnimation()
{
    GifBuilder builder(24, 16);
    builder.globalPalette(palette).loop(0);
    // The fixed seed gives the same animation on each run. One more or one fewer draw inside the
    // loop shifts all values after it, and so changes the frames that many tests share.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        GifFrame f;
        // Frames may hang over the canvas: a left edge of 19 plus a width of 15 reaches column 34
        // of 24. The canvas is still expected to be 24x16 after loading.
        f.width = 2 + int(random() % 14);
        f.height = 2 + int(random() % 10);
        f.left = int(random() % 20);
        f.top = int(random() % 12);
        f.pixels.resize(std::size_t(f.width * f.height));
        for (auto& p : f.pixels)
            p = std::uint8_t(random() % 16);
        f.disposal = int(random() % 5); // 0..4: 4 acts as 3
        // About half the frames get a transparent index. In a frame with a local palette it may be
        // above 3, and then no pixel uses it.
        f.transparentIndex = random() % 2 ? int(random() % 16) : -1;
        f.interlaced = random() % 3 == 0;
        // Frames 3, 10, 17, 24, 31 and 38 have a local palette.
        if (i % 7 == 3)
            f.localPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
        // A local palette has only four entries, so the indexes drawn from 0 to 15 are folded into
        // 0 to 3.
        if (!f.localPalette.empty())
            for (auto& p : f.pixels)
                p %= 4;
        // The delay equals the frame number, so a test can tell from it whether the frame data was
        // kept in order.
        f.delayCs = i;
        builder.frame(f);
    }
    return builder.build();
}

// A FrameView only points at pixels held elsewhere, so a test that goes on to another frame has to
// compare copies. The width is widened first, so the byte count is not computed in 32 bits.
std::vector<std::uint8_t> copyOf(const fc::FrameView& view)
{
    return std::vector<std::uint8_t>(view.rgba, view.rgba + std::size_t(view.width) * view.height * 4);
}

// The status and error text are dropped, and a refused file gives a null pointer. Callers use the
// result without testing it, so they must pass bytes that openGif accepts. The same budget goes to
// the source and to the Compositor.
std::unique_ptr<fc::Compositor> openAnimation(const GifBytes& gif, const fc::ImageLimits& budget = {})
{
    Status status = Status::Ok;
    std::string error;
    auto source = fc::openGif(gif.bytes, status, error, budget);
    return source ? std::make_unique<fc::Compositor>(std::move(source), budget) : nullptr;
}

// Composes the frames from first to last under the default limits and copies each one. The other
// access orders are measured against this result.
std::vector<std::vector<std::uint8_t>> forwardPass(const GifBytes& gif)
{
    auto animation = openAnimation(gif);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t i = 0; i < animation->frameCount(); ++i)
        frames.push_back(copyOf(animation->frame(i)));
    return frames;
}

std::uint32_t pixelAt(const fc::FrameView& view, std::uint32_t x, std::uint32_t y)
{
    // memcpy reads the four bytes without any demand on alignment. Opaque red, bytes FF 00 00 FF,
    // comes out as 0xFF0000FF, and opaque blue as 0xFFFF0000.
    std::uint32_t p;
    std::memcpy(&p, view.rgba + (std::size_t(y) * view.width + x) * 4, 4);
    return p; // little-endian RGBA: 0xAABBGGRR
}

} // namespace

Q_DECLARE_METATYPE(fc::ImageLimits)

class TestTGPImage : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole class, so file names are shared between tests, and a name that
    // is used twice refers to the file written last.
    QTemporaryDir m_dir;

    // Saves under the shared folder and returns the path, so the call can stand directly inside a
    // TGPImage constructor.
    fs::path write(const GifBytes& gif, const std::string& name = "a.gif")
    {
        const fs::path file = fs::path(m_dir.path().toStdString()) / name;
        gif.save(file);
        return file;
    }

private slots:
    void emptyImageAnswersZero()
    {
        // Queries on an image without a file answer zero and leave the status at Ok. Only the
        // calls that need a picture, selecting and saving, set WrongState.
        TGPImage image;
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        QCOMPARE(image.GetFrameDimensionsCount(), 0u);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 0u);
        QCOMPARE(image.GetWidth(), 0u);
        QCOMPARE(image.GetHeight(), 0u);
        QVERIFY(image.activeFrame().isEmpty());
        QVERIFY(image.info() == nullptr);
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 0), Status::WrongState);
        // The encoder id is null as well, yet the missing picture is what gets reported, and no
        // file is created.
        QCOMPARE(image.Save(fs::path(m_dir.path().toStdString()) / "never.png", fc::Guid{}), Status::WrongState);
        QCOMPARE(image.GetLastStatus(), Status::WrongState);
        QVERIFY(!fs::exists(fs::path(m_dir.path().toStdString()) / "never.png"));
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // written as the file unless the name says otherwise
        QTest::addColumn<Status>("status");
        // QByteArray() is null while QByteArray("") is only empty. The test relies on that
        // difference: null content writes no file, empty content writes one of zero bytes.
        QTest::newRow("missing") << "missing.gif" << QByteArray() << Status::FileNotFound;
        QTest::newRow("missing folder") << "nowhere/x.gif" << QByteArray() << Status::FileNotFound;
        QTest::newRow("folder") << "folder.gif" << QByteArray() << Status::ReadError;
        QTest::newRow("empty file") << "empty.gif" << QByteArray("") << Status::UnknownFormat;
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end.
        QTest::newRow("PNG bytes") << "png.gif" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                   << Status::UnknownFormat;
        QTest::newRow("GIF90a") << "v.gif" << QByteArray("GIF90a\1\0\1\0\0\0\0;", 14) << Status::UnknownFormat;
        // Only 9 bytes remain, whereas a GIF's signature and screen descriptor need 6 + 7 = 13.
        QTest::newRow("cut in header") << "cut.gif" << QByteArray("GIF89a\1\0\1", 9) << Status::UnknownFormat;
        // Turns built GIF bytes into a data column. The length is passed along, so zero bytes
        // survive.
        auto gif = [](const GifBuilder& builder) {
            const auto bytes = builder.build().bytes;
            return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        };
        // 2^28 pixels is the limit: one pixel more fails before any canvas is allocated.
        QTest::newRow("screen over the limit")
            << "big.gif" << gif(GifBuilder(16385, 16384).frame(solidFrame(0, 0, 1, 1, 0))) << Status::TooLarge;
        // A 1x1 frame at 65535, 65535 stretches the canvas to 65536 on each side. That makes 2^32
        // pixels, a product that would be 0 in 32-bit arithmetic and slip under the limit.
        QTest::newRow("first frame grows the canvas over the limit")
            << "grow.gif" << gif(GifBuilder(1, 1).frame(solidFrame(65535, 65535, 1, 1, 0))) << Status::TooLarge;
    }

    void loadFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(Status, status);
        const fs::path file = fs::path(m_dir.path().toStdString()) / name.toStdString();
        // The folder row puts a directory where the file should be. The other rows with null
        // content write nothing, so their paths stay missing.
        if (name == "folder.gif")
            fs::create_directories(file);
        else if (!content.isNull()) {
            GifBytes bytes;
            bytes.bytes.assign(content.begin(), content.end());
            QVERIFY(bytes.save(file));
        }

        fc::CurrentAnimation animation;
        // Even a failed load leaves an image object in CurrentImage; it holds the status and error
        // text that the lines below ask for.
        QCOMPARE(fc::loadAnimation(animation, file), status);
        TGPImage& image = *animation.CurrentImage;
        QCOMPARE(animation.FrameCount, 0u);
        QVERIFY(!image.errorText().empty());
        // Queries answer 0 and keep the reason the load failed.
        QCOMPARE(image.GetWidth(), 0u);
        QCOMPARE(image.GetHeight(), 0u);
        QCOMPARE(image.GetLastStatus(), status);
        QVERIFY(image.activeFrame().isEmpty());
        // Checked last, because a refused Save can replace the last status with its own and hide
        // the reason for the failed load.
        QCOMPARE(image.Save(fs::path(m_dir.path().toStdString()) / "out.png", fc::Guid{}), Status::WrongState);
    }

    // Root may read a file whatever its permission bits say, so the refusal can only be seen as an
    // ordinary user.
    void unreadableFile()
    {
        if (::geteuid() == 0)
            QSKIP("running as root: file permissions do not apply");
        const fs::path file = write(GifBuilder(1, 1).frame(solidFrame(0, 0, 1, 1, 0)).build(), "locked.gif");
        fs::permissions(file, fs::perms::none);
        TGPImage image(file);
        QCOMPARE(image.GetLastStatus(), Status::AccessDenied);
        QCOMPARE(image.errorText(), "permission denied");
    }

    // A FIFO is read to its writer's end, however late the writer comes; a stop request ends a read that never ends.
    void pipes()
    {
        const fs::path fifo = fs::path(m_dir.path().toStdString()) / "pipe.gif";
        QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
        const GifBytes gif = mixedAnimation();
        // The writer starts late on purpose, so the image opens the pipe first and has to wait.
        // Its small pieces of at most 100 bytes also make the data arrive bit by bit.
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            // The loop is skipped if the open failed and left early if a write fails. The count of
            // bytes done allows for writes that take only a part.
            for (std::size_t done = 0; fd >= 0 && done < gif.bytes.size();) {
                const ssize_t written
                    = ::write(fd, gif.bytes.data() + done, std::min<std::size_t>(100, gif.bytes.size() - done));
                if (written <= 0)
                    break;
                done += std::size_t(written);
            }
            ::close(fd);
        });
        // The read happens on this thread and must come before the join: the writer can only
        // finish while someone empties the pipe.
        TGPImage image(fifo);
        writer.join();
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        // The same bytes from an ordinary file give the frame count to expect, so data lost in the
        // pipe would show.
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), TGPImage(write(gif)).GetFrameCount(FrameDimensionTime));

        // Held open for writing and never written.
        const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        // Opening a FIFO for both reading and writing does not wait for a partner on Linux. While
        // this descriptor is open the pipe has a writer, so a reader finds neither data nor an
        // end.
        QVERIFY(held >= 0);
        std::atomic<bool> stop{false};
        // Only the address is handed over, so stop must live until the flag is taken back. It is
        // set before the endless read begins.
        fc::setReadStopFlag(&stop);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        // Blocks until the stopper raises the flag. Without the stop check in the read, the test
        // would hang here.
        TGPImage endless(fifo);
        stopper.join();
        // Taken back before stop goes out of scope; otherwise later loads would look at a dead
        // variable or be stopped at once.
        fc::setReadStopFlag(nullptr);
        ::close(held);
        QCOMPARE(endless.GetLastStatus(), Status::ReadError);
        QCOMPARE(endless.errorText(), fc::readStoppedText);
    }

    // A frame's transparent pixels leave the canvas as it was, in stretches of every length and mix: wholly
    // transparent, without a transparent pixel, mixed, and the odd pixels at a row's end.
    void transparentPixelsKeepWhatIsUnder()
    {
        constexpr int width = 61, height = 12;
        std::mt19937 random(11);
        GifFrame under = solidFrame(0, 0, width, height, 0);
        for (auto& p : under.pixels)
            p = std::uint8_t(random() % 15);
        GifFrame over = solidFrame(0, 0, width, height, 0);
        over.transparentIndex = 15;
        for (std::size_t i = 0; i < over.pixels.size();) {
            // Runs of 1 to 20 pixels, transparent or drawn.
            const std::size_t run = 1 + random() % 20;
            const bool clear = random() % 2 != 0;
            for (std::size_t k = 0; k < run && i < over.pixels.size(); ++k, ++i)
                over.pixels[i] = clear ? 15 : std::uint8_t(random() % 15);
        }
        const GifBytes gif = GifBuilder(width, height).globalPalette(palette).frame(under).frame(over).build();
        TGPImage image(std::span<const std::uint8_t>(gif.bytes));
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 1), Status::Ok);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const std::uint8_t index = over.pixels[i] == 15 ? under.pixels[i] : over.pixels[i];
                const std::uint32_t rgb = palette[index];
                const std::uint32_t want = 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
                QCOMPARE(pixelAt(image.activeFrame(), std::uint32_t(x), std::uint32_t(y)), want);
            }
    }

    // A large file is mapped, not read: cut short or written while the image holds it, it still draws (frames
    // before the cut as they were), the process lives, and the image says what happened.
    void mappedFileChangedUnderneath_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("cut short") << true;
        QTest::newRow("written in place") << false;
    }
    void mappedFileChangedUnderneath()
    {
        QFETCH(bool, cut);
        std::vector<std::uint32_t> colours(256);
        for (std::uint32_t i = 0; i < 256; ++i)
            colours[i] = i * 0x010203u;
        GifBuilder builder(128, 128);
        builder.globalPalette(colours);
        std::mt19937 random(3);
        for (int i = 0; i < 30; ++i) {
            GifFrame f = solidFrame(0, 0, 128, 128, 0);
            for (auto& p : f.pixels)
                p = std::uint8_t(random());
            builder.frame(f);
        }
        const GifBytes gif = builder.build();
        QVERIFY(gif.bytes.size() >= fc::kMapFromBytes);
        const fs::path file = fs::path(m_dir.path().toStdString()) / "mapped.gif";
        QVERIFY(gif.save(file));
        const std::vector<std::vector<std::uint8_t>> before = [&] {
            TGPImage whole(std::span<const std::uint8_t>(gif.bytes));
            std::vector<std::vector<std::uint8_t>> frames;
            for (std::uint32_t i = 0; i < 30; ++i) {
                whole.SelectActiveFrame(FrameDimensionTime, i);
                frames.push_back(copyOf(whole.activeFrame()));
            }
            return frames;
        }();

        TGPImage image(file, fc::defaultImageLimits(), TGPImage::LoadMode::IndexOnly);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 30u);
        QVERIFY(image.damage().empty());
        const std::size_t kept = gif.dataOffset[15];
        if (cut) {
            QCOMPARE(::truncate(file.c_str(), off_t(kept)), 0);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a later modification time
            const int fd = ::open(file.c_str(), O_WRONLY);
            QVERIFY(fd >= 0);
            const std::vector<std::uint8_t> noise(gif.bytes.size() - kept, 0x5A);
            QCOMPARE(::pwrite(fd, noise.data(), noise.size(), off_t(kept)), ssize_t(noise.size()));
            ::close(fd);
        }
        for (std::uint32_t i = 0; i < 30; ++i) {
            image.SelectActiveFrame(FrameDimensionTime, i);
            if (i < 15)
                QVERIFY2(copyOf(image.activeFrame()) == before[i], qPrintable(QString("frame %1").arg(i)));
        }
        QVERIFY2(image.damage().find("the file was cut or written while it was read") != std::string::npos,
                 image.damage().c_str());
    }

    // A file that grows while it is read is refused (it is still being written), never read into a second buffer.
    void growingFile()
    {
        const fs::path file = fs::path(m_dir.path().toStdString()) / "growing.gif";
        {
            GifBytes bytes = mixedAnimation();
            bytes.bytes.resize(std::size_t{4} << 20, 0);
            QVERIFY(bytes.save(file));
        }
        std::atomic<bool> done{false};
        std::atomic<int> appended{0};
        std::thread appender([&] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
            while (fd >= 0 && !done)
                if (::write(fd, "x", 1) == 1)
                    ++appended;
            ::close(fd);
        });
        // A large file is mapped and its growth seen once it is indexed, a moment the appender may miss on a busy
        // machine: tries for a while, from its first byte on.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (appended == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        while (text.find("grew") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            text = TGPImage(file).errorText();
        done = true;
        appender.join();
        QCOMPARE(text, "could not be read: the file grew while it was read (is it still being written?)");
    }

    void emptyName()
    {
        // The braces are needed: with parentheses this line would declare a function.
        TGPImage image{fs::path()};
        QCOMPARE(image.GetLastStatus(), Status::FileNotFound);
        QCOMPARE(image.errorText(), "an empty file name");
    }

    void unicodePathAndDimensions()
    {
        const fs::path file = write(mixedAnimation(), "Ünïcödé 動画 ✓.gif");
        TGPImage image(file);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        QCOMPARE(image.GetFrameDimensionsCount(), 1u);
        fc::Guid dimensions[2];
        // Room for one entry is announced, matching the single dimension counted above. A null
        // list is refused and not written to.
        QCOMPARE(image.GetFrameDimensionsList(dimensions, 1), Status::Ok);
        QCOMPARE(dimensions[0], FrameDimensionTime);
        QCOMPARE(image.GetFrameDimensionsList(nullptr, 1), Status::InvalidParameter);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 40u);
        QCOMPARE(image.GetWidth(), 24u);
        QCOMPARE(image.GetHeight(), 16u);
        // These values come from mixedAnimation, which asks for loop(0) and gives frame i a delay
        // of i hundredths.
        QCOMPARE(image.info()->loopCount, 0);
        QCOMPARE(image.info()->frames[5].delayCs, std::uint16_t(5));
        QVERIFY(image.damage().empty());
    }

    void selectionIsRefusedOutsideTheFrames()
    {
        TGPImage image(write(mixedAnimation()));
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 7), Status::Ok);
        // Copied before the refused calls, so the last check can show that they left the picture
        // alone.
        const auto seventh = copyOf(image.activeFrame());
        // The frames run from 0 to 39, so 40 is the first index outside. The largest 32-bit value
        // shows that the bounds check does not wrap round.
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 40), Status::InvalidParameter);
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, UINT32_MAX), Status::InvalidParameter);
        // A well-formed id that is not FrameDimensionTime, so neither a selection nor a count may
        // succeed with it.
        const fc::Guid page = fc::Guid::fromString("{7462DC86-6180-4C7E-8E3F-EE7333A7A483}");
        QCOMPARE(image.SelectActiveFrame(page, 1), Status::InvalidParameter);
        QCOMPARE(image.GetFrameCount(page), 0u);
        // A query with an unknown dimension answers 0 and does not clear the earlier error.
        QCOMPARE(image.GetLastStatus(), Status::InvalidParameter);
        QCOMPARE(image.activeFrameIndex(), 7u);
        QVERIFY(copyOf(image.activeFrame()) == seventh);
    }

    void anyOrderGivesTheForwardPixels_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("cacheFrames"); // budget of the frame cache, in canvases
        QTest::addColumn<int>("checkpointBytes");
        QTest::addColumn<bool>("checkpoints"); // off: as a split's forward walk, every step back replays from 0
        for (const char* order : {"backward", "shuffled", "stride", "zigzag", "repeat"}) {
            QTest::addRow("%s, default budgets", order) << QString(order) << 10000 << (64 << 20) << true;
            QTest::addRow("%s, 3-frame cache", order) << QString(order) << 3 << (64 << 20) << true;
            QTest::addRow("%s, no cache, thinned checkpoints", order) << QString(order) << 0 << 1 << true;
            QTest::addRow("%s, 3-frame cache, no checkpoints", order) << QString(order) << 3 << (64 << 20) << false;
        }
    }

    void anyOrderGivesTheForwardPixels()
    {
        QFETCH(QString, order);
        QFETCH(int, cacheFrames);
        QFETCH(int, checkpointBytes);
        QFETCH(bool, checkpoints);
        const GifBytes gif = mixedAnimation();
        const auto reference = forwardPass(gif);
        const std::uint32_t n = std::uint32_t(reference.size());

        std::vector<std::uint32_t> indexes;
        if (order == "backward") {
            for (std::uint32_t i = n; i-- > 0;)
                indexes.push_back(i);
        } else if (order == "shuffled") {
            for (std::uint32_t i = 0; i < n; ++i)
                indexes.push_back(i);
            std::shuffle(indexes.begin(), indexes.end(), std::mt19937(3));
        } else if (order == "stride") {
            for (std::uint32_t s = 0; s < 7; ++s)
                for (std::uint32_t i = s; i < n; i += 7)
                    indexes.push_back(i);
        } else if (order == "zigzag") {
            for (std::uint32_t i = 0; i < n / 2; ++i) {
                indexes.push_back(n - 1 - i);
                indexes.push_back(i);
            }
        } else {
            for (std::uint32_t i : {5u, 5u, 4u, 5u, 39u, 0u, 39u, 38u, 1u, 0u})
                indexes.push_back(i);
        }

        fc::ImageLimits budget;
        budget.frameCacheBytes = std::size_t(cacheFrames) * 24 * 16 * 4;
        budget.checkpointBytes = std::size_t(checkpointBytes);
        budget.maxCheckpointSpacing = 4;
        auto animation = openAnimation(gif, budget);
        animation->keepCheckpoints(checkpoints);
        for (std::uint32_t i : indexes)
            QVERIFY2(copyOf(animation->frame(i)) == reference[i], qPrintable(QString("frame %1").arg(i)));
        if (!checkpoints)
            QCOMPARE(animation->stats().checkpointsMade, 0u);
    }

    void backwardWalkCostsAboutOnePass()
    {
        // 200 frames, a cache of 8 canvases: the walk from the last frame to the first decodes each frame about
        // twice (once to reach the end, once more segment by segment), never once per frame per step.
        GifBuilder builder(64, 32);
        builder.globalPalette(palette);
        for (int i = 0; i < 200; ++i) {
            // The 4x2 frame stays on the canvas: the furthest one ends at column 59 + 4 = 63 of 64
            // and row 29 + 2 = 31 of 32. Its colour runs from 1 to 15, so palette entry 0 is not
            // used.
            GifFrame f = solidFrame(i % 60, i % 30, 4, 2, std::uint8_t(1 + i % 15));
            f.disposal = i % 4;
            builder.frame(f);
        }
        const GifBytes gif = builder.build();
        const auto reference = forwardPass(gif);
        fc::ImageLimits budget;
        // Eight canvases of 8192 bytes, 65536 in all.
        budget.frameCacheBytes = 8 * 64 * 32 * 4;
        auto animation = openAnimation(gif, budget);
        for (std::uint32_t i = 200; i-- > 0;)
            QVERIFY(copyOf(animation->frame(i)) == reference[i]);
        const auto stats = animation->stats();
        // Two passes of 200 frames are allowed, plus one checkpoint spacing for a replay that
        // starts a little before the frames it needs.
        QVERIFY2(stats.framesDecoded <= 2 * 200 + stats.spacing,
                 qPrintable(QString("%1 frames decoded").arg(stats.framesDecoded)));
        QVERIFY(stats.cachedFrames <= 8);
        // A cache of 120 canvases: each backward replay fills it, so only the first 80 frames are decoded twice.
        budget.frameCacheBytes = 120 * 64 * 32 * 4;
        // A new Compositor, so its counters start at zero and the first walk does not add to them.
        auto wide = openAnimation(gif, budget);
        for (std::uint32_t i = 200; i-- > 0;)
            QVERIFY(copyOf(wide->frame(i)) == reference[i]);
        // Reaching frame 199 decodes 200 frames, and the last 120 of them, 80 to 199, fit in the
        // cache. Only frames 79 to 0 need decoding again, hence 200 + 80 and a margin of one
        // spacing.
        QVERIFY2(wide->stats().framesDecoded <= 200 + 80 + wide->stats().spacing,
                 qPrintable(QString("%1 frames decoded").arg(wide->stats().framesDecoded)));
        QVERIFY(wide->stats().cachedFrames <= 120);
        // Forward, each next frame is one step.
        auto forward = openAnimation(gif, budget);
        for (std::uint32_t i = 0; i < 200; ++i)
            forward->frame(i);
        // An exact count and not a bound: walking forward must not decode any frame a second time.
        QCOMPARE(forward->stats().framesDecoded, std::uint64_t(200));
    }

    void truncatedFrameShowsWhatItsDataHolds()
    {
        // Frame 1 covers the canvas with colours that frame 0 never uses: every pixel tells which frame drew it.
        GifBuilder builder(16, 16);
        builder.globalPalette(palette);
        builder.frame(solidFrame(0, 0, 16, 16, 1));
        GifFrame second = solidFrame(0, 0, 16, 16, 0);
        // The formula gives indexes from 2 to 14, so palette entry 1, the red of frame 0, does not
        // occur in frame 1.
        for (std::size_t i = 0; i < second.pixels.size(); ++i)
            second.pixels[i] = std::uint8_t(2 + (i * 7 + i / 5) % 13);
        builder.frame(second);
        const GifBytes whole = builder.build();

        // Moves the cut through frame 1's data in steps of 9 bytes, staying 3 bytes clear of
        // either end so that some data is kept and some is missing.
        for (std::size_t cut = whole.dataOffset[1] + 3; cut < whole.dataEnd[1] - 3; cut += 9) {
            TGPImage image(write(whole.truncated(cut), "cut.gif"));
            // A cut frame still counts: the load is Ok, there are two frames, and the loss is only
            // told through damage().
            QCOMPARE(image.GetLastStatus(), Status::Ok);
            QCOMPARE(image.GetFrameCount(FrameDimensionTime), 2u);
            QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 1), Status::Ok);
            const fc::FrameView view = image.activeFrame();
            // A prefix in raster order comes from frame 1, exactly; the rest still shows frame 0.
            std::size_t decoded = 0;
            // Counts pixels in raster order until the first one that still shows frame 0's opaque
            // red.
            while (decoded < 256 && pixelAt(view, decoded % 16, decoded / 16) != 0xFF0000FFu) {
                const std::uint32_t rgb = palette[second.pixels[decoded]];
                // The palette holds 0xRRGGBB, while pixelAt returns 0xAABBGGRR, so red and blue
                // change places: 0x0000FF becomes 0xFFFF0000.
                const std::uint32_t want = 0xFF000000u | (rgb >> 16) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
                QCOMPARE(pixelAt(view, decoded % 16, decoded / 16), want);
                ++decoded;
            }
            QVERIFY(decoded < 256);
            // From the first missing pixel on, all must be frame 0's. A stray pixel further down
            // would mean that decoding went on after the data ended.
            for (std::size_t i = decoded; i < 256; ++i)
                QCOMPARE(pixelAt(view, i % 16, i / 16), 0xFF0000FFu);
            const std::string damage = image.damage();
            QVERIFY2(damage.find("frame 1") != std::string::npos && damage.find("ends inside") != std::string::npos,
                     damage.c_str());
            // The damage text must give the same number of pixels that was counted from the
            // picture.
            QVERIFY2(damage.find(std::to_string(decoded) + " of 256 pixels") != std::string::npos, damage.c_str());
        }
    }

    void damagedFrameDoesNotStopLaterFrames()
    {
        // Frame 1's LZW data ends (end code) after 3 of its 16 pixels; frame 2 is sound and still decodes.
        GifBuilder builder(4, 4);
        builder.globalPalette(palette);
        builder.frame(solidFrame(0, 0, 4, 4, 1));
        GifFrame broken = solidFrame(0, 0, 4, 4, 2);
        broken.useRawLzw = true;
        // With a minimum code size of 2 the clear code is 4 and the end code is 5, and codes start
        // 3 bits wide; the raw bytes below are packed for that.
        broken.minCodeSize = 2;
        // Codes of 3 bits: clear(4), 2, 2, 2, end(5).
        broken.rawLzw = {0x94, 0x54};
        builder.frame(broken);
        builder.frame(solidFrame(1, 1, 2, 2, 3));
        TGPImage image(write(builder.build()));
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 3u);
        // Frame 2 covers only a 2x2 block in the middle, so the pixels around it show what the
        // broken frame 1 left behind.
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 2), Status::Ok);
        const fc::FrameView view = image.activeFrame();
        QCOMPARE(pixelAt(view, 0, 0), 0xFF00FF00u); // frame 1's pixel
        QCOMPARE(pixelAt(view, 3, 0), 0xFF0000FFu); // frame 0's: frame 1 stopped short
        QCOMPARE(pixelAt(view, 1, 1), 0xFFFF0000u); // frame 2
        QVERIFY2(image.damage().find("frame 1 is damaged or ends early (3 of 16 pixels decoded)") != std::string::npos,
                 image.damage().c_str());
    }

    void fileWithoutImageHasNoFrames()
    {
        fc::CurrentAnimation animation;
        // A file with a screen but no picture is not a failed load: the status is Ok and the width
        // is known, only the frame count is 0.
        QCOMPARE(fc::loadAnimation(animation, write(GifBuilder(5, 3).globalPalette(palette).build())), Status::Ok);
        QCOMPARE(animation.FrameCount, 0u);
        QCOMPARE(animation.CurrentImage->GetWidth(), 5u);
        QVERIFY(animation.CurrentImage->activeFrame().isEmpty());
        // InvalidParameter and not WrongState, because a file is loaded and index 0 simply lies
        // past its zero frames.
        QCOMPARE(animation.CurrentImage->SelectActiveFrame(FrameDimensionTime, 0), Status::InvalidParameter);
    }

    void saveWritesTheActiveFrame()
    {
        fc::Guid png;
        // The encoder is found by its MIME type. The null check below stops the test if none is
        // installed, before Save could fail for that reason.
        for (const auto& encoder : fc::installedEncoders())
            if (encoder.MimeType == u"image/png")
                png = encoder.Clsid;
        QVERIFY(!png.isNull());

        TGPImage image(write(mixedAnimation()));
        QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 17), Status::Ok);
        const auto expected = copyOf(image.activeFrame());
        const fs::path out = fs::path(m_dir.path().toStdString()) / "17.png";
        QCOMPARE(image.Save(out, png), Status::Ok);
        const fc::test::PngPixels read = fc::test::readPng(QString::fromStdString(out.string()));
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.width, 24u);
        QCOMPARE(read.height, 16u);
        // Compares pixel by pixel, four bytes at a time, so the message can name the pixel as i /
        // 4.
        for (std::size_t i = 0; i < expected.size(); i += 4) {
            // Fully transparent pixels may carry any colour.
            if (expected[i + 3] == 0 && read.rgba[i + 3] == 0)
                continue;
            QVERIFY2(std::memcmp(&expected[i], &read.rgba[i], 4) == 0, qPrintable(QString("pixel %1").arg(i / 4)));
        }

        const fs::path unknown = fs::path(m_dir.path().toStdString()) / "unknown.png";
        // The id is not null, but no encoder has it. The refusal must come before the file is
        // created, as the next check shows.
        QCOMPARE(image.Save(unknown, fc::Guid::fromString("{00000000-0000-0000-0000-000000000001}")),
                 Status::UnknownEncoder);
        QVERIFY(!fs::exists(unknown));
        // Save does not make missing parent folders; the system's reason reaches errorText().
        QCOMPARE(image.Save(fs::path(m_dir.path().toStdString()) / "no" / "such" / "dir.png", png),
                 Status::WriteFailed);
        QVERIFY2(image.errorText().find("No such file or directory") != std::string::npos, image.errorText().c_str());
        // Neither the good save nor the two refused ones moved the selection.
        QCOMPARE(image.activeFrameIndex(), 17u);
    }

    // ---- Limits per image, and loads from memory --------------------------------------------------------------

    void memoryLoadMatchesFileLoad()
    {
        const GifBytes gif = mixedAnimation();
        TGPImage fromFile(write(gif));
        TGPImage fromMemory(std::span<const std::uint8_t>(gif.bytes));
        QCOMPARE(fromMemory.GetLastStatus(), Status::Ok);
        const std::uint32_t count = fromFile.GetFrameCount(FrameDimensionTime);
        // Guards the loop below: with a single frame, the comparison would say little about
        // replay.
        QVERIFY(count > 1);
        QCOMPARE(fromMemory.GetFrameCount(FrameDimensionTime), count);
        // Walks backward, so both images have to rebuild earlier frames and not just step on to
        // the next one.
        for (std::uint32_t i = count; i-- > 0;) {
            QCOMPARE(fromFile.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
            QCOMPARE(fromMemory.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
            QCOMPARE(copyOf(fromMemory.activeFrame()), copyOf(fromFile.activeFrame()));
        }

        // An empty span is treated like a file of zero bytes: the format is unknown and there are
        // no frames.
        TGPImage empty{std::span<const std::uint8_t>()};
        QCOMPARE(empty.GetLastStatus(), Status::UnknownFormat);
        QCOMPARE(empty.GetFrameCount(FrameDimensionTime), 0u);
    }

    // What a choice would compose, told beforehand (the window's busy cursor), is what it then composes: forward
    // steps, a far jump, a jump back to a checkpoint, frames the jump back left in the cache.
    void framesToComposeForetellsTheWork()
    {
        const GifBytes gif = mixedAnimation();
        fc::ImageLimits small; // checkpoints 4 frames apart, and a cache of 4 frames
        small.frameCacheBytes = 24 * 16 * 4 * 4;
        for (const fc::ImageLimits& budget : {fc::ImageLimits(), small}) {
            const std::unique_ptr<fc::Compositor> animation = openAnimation(gif, budget);
            for (const std::uint32_t index : {0u, 1u, 5u, 39u, 39u, 20u, 21u, 5u, 39u, 38u, 37u, 10u}) {
                const std::uint32_t foretold = animation->framesToCompose(index);
                const std::uint64_t before = animation->stats().framesDecoded;
                animation->frame(index);
                QCOMPARE(animation->stats().framesDecoded - before, std::uint64_t(foretold));
            }
        }
    }

    // An image over another's bytes composes on its own: walked forward on another thread while the first walks
    // backward, both give the forward pixels. The buffer comes back for the next read only once no other image
    // holds it, and a load into it gives the same frames.
    void sharedBytesComposeApartAndTheBufferComesBack()
    {
        const GifBytes gif = mixedAnimation();
        const std::filesystem::path file = write(gif);
        fc::FileBytes shared; // the bytes as the read hands them on
        TGPImage original(file, {}, fc::defaultImageLimits(), TGPImage::LoadMode::ComposeFirst,
                          [&](const fc::FileBytes& bytes) { shared = bytes; });
        const std::uint32_t count = original.GetFrameCount(FrameDimensionTime);
        std::vector<std::vector<std::uint8_t>> forward;
        for (std::uint32_t i = 0; i < count; ++i) {
            QCOMPARE(original.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
            forward.push_back(copyOf(original.activeFrame()));
        }
        auto twin = std::make_unique<TGPImage>(std::move(shared));
        QCOMPARE(twin->GetFrameCount(FrameDimensionTime), count);
        std::vector<std::vector<std::uint8_t>> byTwin(count);
        std::thread walker([&] {
            for (std::uint32_t i = 0; i < count; ++i)
                if (twin->SelectActiveFrame(FrameDimensionTime, i) == Status::Ok)
                    byTwin[i] = copyOf(twin->activeFrame());
        });
        std::vector<std::vector<std::uint8_t>> backward(count);
        for (std::uint32_t i = count; i-- > 0;) {
            QCOMPARE(original.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
            backward[i] = copyOf(original.activeFrame());
        }
        walker.join();
        QVERIFY(byTwin == forward);
        QVERIFY(backward == forward);

        QVERIFY(original.takeFileBuffer().capacity() == 0); // the twin still reads the bytes
        QCOMPARE(twin->GetFrameCount(FrameDimensionTime), count);
        std::vector<std::uint8_t> room = twin->takeFileBuffer();
        QVERIFY(room.capacity() >= gif.bytes.size());
        QCOMPARE(twin->GetFrameCount(FrameDimensionTime), 0u);
        const std::uint8_t* buffer = room.data();
        TGPImage again(file, std::move(room));
        QCOMPARE(again.GetFrameCount(FrameDimensionTime), count);
        QCOMPARE(again.SelectActiveFrame(FrameDimensionTime, count - 1), Status::Ok);
        QVERIFY(copyOf(again.activeFrame()) == forward.back());
        QVERIFY(again.takeFileBuffer().data() == buffer);
        QVERIFY(TGPImage().takeFileBuffer().capacity() == 0);
    }

    // Each bound refuses at one past what it allows, from a file and from memory alike, and names the bound.
    void limitsRefuse_data()
    {
        const GifBytes gif = mixedAnimation();
        // The bounds are measured from the animation itself, so the rows stay right if
        // mixedAnimation changes.
        TGPImage probe{std::span<const std::uint8_t>(gif.bytes)};
        const std::uint64_t pixels = std::uint64_t(probe.GetWidth()) * probe.GetHeight();
        const std::uint32_t frames = probe.GetFrameCount(FrameDimensionTime);
        QTest::addColumn<fc::ImageLimits>("fits");
        QTest::addColumn<fc::ImageLimits>("refuses");
        QTest::addColumn<QString>("words");
        fc::ImageLimits fits, refuses;
        // A bound is inclusive: 24 * 16 = 384 pixels pass a limit of 384 and fail one of 383.
        fits.maxCanvasPixels = pixels;
        refuses.maxCanvasPixels = pixels - 1;
        QTest::newRow("canvas pixels") << fits << refuses << "pixels this program decodes";
        // Back to the defaults before each new row, so that a row tightens one bound only and the
        // refusal can have no other cause.
        fits = refuses = {};
        fits.maxFrames = frames;
        refuses.maxFrames = frames - 1;
        QTest::newRow("frames") << fits << refuses << "frames, the most";
        fits = refuses = {};
        // Counts the pixels of all frames together: 384 * 40 = 15360 fits and 15359 does not.
        fits.maxComposedPixels = pixels * frames;
        refuses.maxComposedPixels = pixels * frames - 1;
        QTest::newRow("composed pixels") << fits << refuses << "pixels this program composes";
        fits = refuses = {};
        fits.maxFileBytes = gif.bytes.size();
        refuses.maxFileBytes = gif.bytes.size() - 1;
        QTest::newRow("file bytes") << fits << refuses << "the file is larger than";
    }

    void limitsRefuse()
    {
        QFETCH(fc::ImageLimits, fits);
        QFETCH(fc::ImageLimits, refuses);
        QFETCH(QString, words);
        const GifBytes gif = mixedAnimation();
        const fs::path file = write(gif);
        const std::span<const std::uint8_t> bytes(gif.bytes);
        // The exact limit has to be accepted from both sources, or the refusals below could come
        // from a bound that is too tight by one.
        QCOMPARE(TGPImage(file, fits).GetLastStatus(), Status::Ok);
        QCOMPARE(TGPImage(bytes, fits).GetLastStatus(), Status::Ok);
        TGPImage fromFile(file, refuses);
        TGPImage fromMemory(bytes, refuses);
        for (TGPImage* image : {&fromFile, &fromMemory}) {
            QCOMPARE(image->GetLastStatus(), Status::TooLarge);
            // A refused image exposes no frames at all, not the part that would still have fitted.
            QCOMPARE(image->GetFrameCount(FrameDimensionTime), 0u);
            QVERIFY2(QString::fromStdString(image->errorText()).contains(words), image->errorText().c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestTGPImage)
#include "TestTGPImage.moc"

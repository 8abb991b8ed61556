// SPDX-License-Identifier: MIT
// Animated WebP, APNG, AVIF and JPEG XL (and their stills) through the shared compositor: the browser's frames
// recorded from Chromium (JPEG XL: lossless copies of GIF and APNG cases), the format rules on small built files, any
// order of selection against a forward pass, frames decoded ahead on another thread (GIF too), damaged files
// salvaged, the limits, and the words for a file of no format read here.
#include "support/AnimBuilders.h"
#include "support/ReadPng.h"
#include "support/TestData.h"

#include "compose/Compositor.h"
#include "imaging/TGPImage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>

using fc::Status;
using fc::test::AnimFrame;
using fc::test::ApngOptions;
using fc::test::solidAnimFrame;

Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> allFrames(TGPImage& image, bool backward = false)
{
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    std::vector<Bytes> frames(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t i = backward ? count - 1 - k : k;
        if (image.SelectActiveFrame(FrameDimensionTime, i) != Status::Ok)
            return {};
        const fc::FrameView v = image.activeFrame();
        frames[i].assign(v.rgba, v.rgba + std::size_t(v.width) * v.height * 4);
    }
    return frames;
}

/** Pixel (x, y) of a composed frame as 0xRRGGBBAA. */
std::uint32_t pixel(const Bytes& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

/** Random frames with every disposal, blend, offset and partial alpha, for the walks in any order. */
std::vector<AnimFrame> randomFrames(bool webp, int count, std::uint32_t width, std::uint32_t height)
{
    std::mt19937 random(webp ? 11 : 13);
    std::vector<AnimFrame> frames;
    for (int i = 0; i < count; ++i) {
        AnimFrame f;
        f.width = 1 + random() % width;
        f.height = 1 + random() % height;
        f.left = random() % (width - f.width + 1);
        f.top = random() % (height - f.height + 1);
        if (webp) {
            f.left &= ~1u;
            f.top &= ~1u;
        }
        if (i == 0 && !webp) {
            f.left = f.top = 0;
            f.width = width;
            f.height = height;
        }
        f.rgba.resize(std::size_t(f.width) * f.height * 4);
        for (auto& v : f.rgba)
            v = std::uint8_t(random() % 4 * 85);
        f.disposal = int(random() % (webp ? 2 : 3));
        f.blend = random() % 3 != 0;
        f.delayMs = 20 + i;
        frames.push_back(f);
    }
    return frames;
}

fc::ImageLimits smallBudget()
{
    fc::ImageLimits limits;
    limits.frameCacheBytes = 4 * 24 * 16 * 4; // a few canvases: the walks evict and replay from checkpoints
    limits.checkpointBytes = 4096;
    limits.maxCheckpointSpacing = 4;
    return limits;
}

/** A file of tests/data; empty where it is missing. */
Bytes dataFile(const QString& name)
{
    QFile f(fc::test::testData(name));
    const QByteArray b = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return Bytes(b.begin(), b.end());
}

TGPImage load(const Bytes& bytes, const fc::ImageLimits& limits = {})
{
    return TGPImage(std::span<const std::uint8_t>(bytes), limits);
}

} // namespace

class TestAnimatedFormats : public QObject
{
    Q_OBJECT

private slots:
    // Every case recorded from Chromium decodes to exactly its frames, with its frame count, loop and delays. Where
    // Chromium refuses a damaged file or stops before a cut frame, this program salvages what decodes (and says
    // so in the damage); the frames Chromium shows must still match.
    void browserOracle_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("cases made by hand") << fc::test::testData("browser");
        QTest::newRow("random animations") << fc::test::testData("browser-random");
        QTest::newRow("AVIF stills and sequences") << fc::test::testData("browser-avif");
    }

    void browserOracle()
    {
        QFETCH(QString, folder);
        QFile file(folder + "/cases.json");
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(folder + "/cases.json is missing"));
        const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).object().value("cases").toArray();
        // Every case file is in the table, and every table entry is checked.
        const QStringList files = QDir(folder).entryList({"*.webp", "*.png", "*.avif"}, QDir::Files);
        QCOMPARE(cases.size(), files.size());
        int compared = 0, recorded = 0;
        for (const QJsonValue& value : cases) {
            const QJsonObject c = value.toObject();
            const QString name = c.value("file").toString();
            QVERIFY2(files.contains(name), qPrintable(name));
            QFile input(folder + "/" + name);
            QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(name));
            const QByteArray data = input.readAll();
            TGPImage image(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                         std::size_t(data.size())));
            const bool malformed = c.value("malformed").toBool();
            const QJsonArray expected = c.value("expected").toArray();
            const auto shown = std::uint32_t(expected.size());
            recorded += int(shown);
            QCOMPARE(c.value("frames").toInt(), int(shown));
            if (image.GetLastStatus() != Status::Ok) {
                // Refused: only where Chromium shows nothing either.
                QVERIFY2(malformed && shown == 0, qPrintable(name + ": " + image.errorText().c_str()));
                QCOMPARE(image.GetLastStatus(), Status::UnknownFormat);
                QVERIFY2(image.errorText().starts_with("not a valid " + c.value("format").toString().toStdString()),
                         image.errorText().c_str());
                continue;
            }
            const fc::AnimationInfo* info = image.info();
            const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
            QVERIFY2(malformed ? count >= shown : count == shown, qPrintable(name));
            QVERIFY2(malformed == !image.damage().empty(), qPrintable(name + ": " + image.damage().c_str()));
            QCOMPARE(image.GetWidth(), std::uint32_t(c.value("width").toInt()));
            QCOMPARE(image.GetHeight(), std::uint32_t(c.value("height").toInt()));
            const bool still = c.value("durationsMs").toArray().first().isNull();
            QCOMPARE(info->loopCount, still ? -1 : c.value("loop").toInt());
            QCOMPARE(QString::fromStdString(info->format), c.value("format").toString());
            const QJsonArray durations = c.value("fileDurationsMs").toArray();
            for (std::uint32_t i = 0; i < count && !still; ++i)
                QCOMPARE(info->frames[i].delayMs, std::uint32_t(durations[qsizetype(i)].toInt()));
            for (std::uint32_t i = 0; i < shown; ++i) {
                const auto png = fc::test::readPng(folder + "/expected/" + expected[qsizetype(i)].toString());
                QVERIFY2(png.ok, qPrintable(png.error));
                QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
                const fc::FrameView v = image.activeFrame();
                QCOMPARE(v.width, png.width);
                QCOMPARE(v.height, png.height);
                const auto differ = std::mismatch(png.rgba.begin(), png.rgba.end(), v.rgba);
                ++compared;
                if (differ.first == png.rgba.end())
                    continue;
                const std::size_t at = std::size_t(differ.first - png.rgba.begin());
                QFAIL(qPrintable(QString("%1 frame %2: byte %3 of pixel (%4, %5) is %6, Chromium's %7")
                                     .arg(name)
                                     .arg(i)
                                     .arg(at % 4)
                                     .arg(at / 4 % png.width)
                                     .arg(at / 4 / png.width)
                                     .arg(v.rgba[at])
                                     .arg(png.rgba[at])));
            }
        }
        QCOMPARE(compared, recorded);
        QVERIFY(compared >= cases.size());
    }

    // Lossless JPEG XL copies (cjxl -d 0) of GIF and APNG cases, bare codestreams and containers, split into exactly
    // the frames of their sources, with the same delays: libjxl's coalescing is the composition checked here.
    void jpegXlCopies()
    {
        const QString folder = fc::test::testData("jxl");
        QFile file(folder + "/cases.json");
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(folder + "/cases.json is missing"));
        const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).object().value("cases").toArray();
        QCOMPARE(cases.size(), QDir(folder).entryList({"*.jxl"}, QDir::Files).size());
        int compared = 0;
        QStringList skipped;
        for (const QJsonValue& value : cases) {
            const QJsonObject c = value.toObject();
            const QString name = c.value("file").toString();
            const QString source = c.value("source").toString();
            const QString sourcePath = source.startsWith("shared:") ? fc::test::sharedTestData() + "/" + source.mid(7)
                                                                    : fc::test::testData(source.mid(5));
            if (source.startsWith("shared:") && !fc::test::hasSharedTestData()) {
                skipped << name;
                continue;
            }
            auto read = [](const QString& path) {
                QFile f(path);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            };
            const QByteArray jxlBytes = read(folder + "/" + name);
            const QByteArray sourceBytes = read(sourcePath);
            QVERIFY2(!sourceBytes.isEmpty(), qPrintable(sourcePath + " is missing"));
            QCOMPARE(jxlBytes.startsWith("\xFF\x0A"), !c.value("container").toBool());
            TGPImage jxl = load(Bytes(jxlBytes.begin(), jxlBytes.end()));
            TGPImage original = load(Bytes(sourceBytes.begin(), sourceBytes.end()));
            QVERIFY2(jxl.GetLastStatus() == Status::Ok, qPrintable(name + ": " + jxl.errorText().c_str()));
            QCOMPARE(QString::fromStdString(jxl.info()->format), QString("JPEG XL"));
            QVERIFY2(jxl.damage().empty(), qPrintable(name + ": " + jxl.damage().c_str()));
            const std::vector<Bytes> expected = allFrames(original);
            QCOMPARE(jxl.GetFrameCount(FrameDimensionTime), std::uint32_t(expected.size()));
            // Backward too: libjxl decodes forward only, so this walk starts it over from the first frame.
            const std::vector<Bytes> frames = allFrames(jxl, true);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                QVERIFY2(frames[i] == expected[i], qPrintable(name + QString(" frame %1").arg(i)));
                if (expected.size() > 1)
                    QCOMPARE(jxl.info()->frames[i].delayMs, original.info()->frames[i].delayMs);
            }
            // cjxl 0.7 writes "forever" for a GIF that plays once; a still stays a still.
            if (expected.size() == 1 || original.info()->loopCount >= 0)
                QCOMPARE(jxl.info()->loopCount, expected.size() == 1 ? -1 : original.info()->loopCount);
            ++compared;
        }
        if (!skipped.isEmpty())
            qInfo("%s", qPrintable("../shared/testdata is absent: not compared: " + skipped.join(", ")));
        QVERIFY(compared > 0);
    }

    void stillImages_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("format");
        AnimFrame f = solidAnimFrame(0, 0, 5, 3, 0x20406080);
        for (std::size_t i = 0; i < f.rgba.size(); ++i)
            f.rgba[i] = std::uint8_t(i * 37);
        QTest::newRow("WebP") << fc::test::buildStillWebp(f) << "WebP";
        ApngOptions still;
        still.animated = false;
        QTest::newRow("PNG") << fc::test::buildApng(5, 3, {f}, still).bytes << "PNG";
        still.bitDepth = 16;
        QTest::newRow("16-bit PNG") << fc::test::buildApng(5, 3, {f}, still).bytes << "PNG";
    }

    // A still WebP or PNG is one frame of exactly its pixels (16-bit samples by their high byte, as Chromium shows).
    void stillImages()
    {
        QFETCH(Bytes, bytes);
        QFETCH(QString, format);
        TGPImage image = load(bytes);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        QCOMPARE(image.GetFrameCount(FrameDimensionTime), 1u);
        QCOMPARE(QString::fromStdString(image.info()->format), format);
        QCOMPARE(image.info()->loopCount, -1);
        QVERIFY2(image.damage().empty(), image.damage().c_str());
        const fc::FrameView v = image.activeFrame();
        QCOMPARE(v.width, 5u);
        QCOMPARE(v.height, 3u);
        for (std::size_t i = 0; i < 5 * 3 * 4; ++i) {
            const std::uint8_t high = std::uint8_t(i * 37);
            QCOMPARE(v.rgba[i], high);
        }
    }

    // Adam7 leaves passes empty on small images (a 2x1 image has no rows in passes 2, 3, 5 and 7): valid frames of
    // every such shape, still or animated, 8 or 16-bit, are drawn whole and never called damaged.
    void interlacedFramesOfEverySize()
    {
        for (std::uint32_t w = 1; w <= 9; ++w) {
            for (std::uint32_t h = 1; h <= 9; ++h) {
                AnimFrame first = solidAnimFrame(0, 0, w, h, 0);
                for (std::size_t i = 0; i < first.rgba.size(); ++i)
                    first.rgba[i] = std::uint8_t(i * 53 + 7);
                AnimFrame second = first;
                second.blend = false;
                for (auto& v : second.rgba)
                    v = std::uint8_t(v ^ 0x5A);
                for (const bool animated : {false, true}) {
                    for (const int depth : {8, 16}) {
                        ApngOptions options;
                        options.interlaced = true;
                        options.animated = animated;
                        options.bitDepth = depth;
                        TGPImage image = load(fc::test::buildApng(w, h, {first, second}, options).bytes);
                        const QString what
                            = QString("%1x%2 %3 %4-bit").arg(w).arg(h).arg(animated ? "APNG" : "PNG").arg(depth);
                        QVERIFY2(image.GetLastStatus() == Status::Ok, qPrintable(what));
                        const std::vector<Bytes> frames = allFrames(image);
                        QVERIFY2(image.damage().empty(),
                                 qPrintable(what + ": " + QString::fromStdString(image.damage())));
                        QCOMPARE(frames.size(), animated ? 2u : 1u);
                        QVERIFY2(frames[0] == first.rgba, qPrintable(what));
                        QVERIFY2(!animated || frames[1] == second.rgba, qPrintable(what));
                    }
                }
            }
        }
    }

    // The APNG rules browsers follow, on files small enough to reason about pixel by pixel.
    void apngRules()
    {
        // A default image not in the animation, a first frame that restores "previous" (cleared instead), a frame
        // that replaces its area with transparency, and a frame blended over what was kept.
        ApngOptions options;
        options.defaultIsFrame = false;
        options.hiddenDefault = solidAnimFrame(0, 0, 4, 4, 0xFFFFFFFF).rgba;
        AnimFrame first = solidAnimFrame(0, 0, 4, 4, 0xFF0000FF);
        first.disposal = 2; // previous, on the first frame
        AnimFrame second = solidAnimFrame(1, 1, 2, 2, 0x00FF00FF);
        AnimFrame third = solidAnimFrame(0, 0, 2, 2, 0x0000FF00);
        third.blend = false; // source: the area becomes transparent
        AnimFrame fourth = solidAnimFrame(1, 0, 2, 1, 0xFFFFFF80);
        const auto apng = fc::test::buildApng(4, 4, {first, second, third, fourth}, options);
        TGPImage image = load(apng.bytes);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        QCOMPARE(QString::fromStdString(image.info()->format), QString("APNG"));
        QCOMPARE(image.info()->loopCount, 0);
        const auto frames = allFrames(image);
        QCOMPARE(frames.size(), std::size_t(4));
        QCOMPARE(pixel(frames[0], 4, 3, 3), 0xFF0000FFu); // the default image is not shown
        QCOMPARE(pixel(frames[1], 4, 0, 0), 0x00000000u); // the first frame was cleared
        QCOMPARE(pixel(frames[1], 4, 1, 1), 0x00FF00FFu);
        QCOMPARE(pixel(frames[2], 4, 1, 1), 0x0000FF00u); // replaced, colour kept under alpha 0
        QCOMPARE(pixel(frames[2], 4, 2, 2), 0x00FF00FFu);
        QCOMPARE(pixel(frames[3], 4, 1, 0), 0xFFFFFF80u); // over transparency: the frame's own pixel
        QCOMPARE(pixel(frames[3], 4, 3, 0), 0x00000000u);

        // The first frame is copied even when it blends (its colour under alpha 0 stays); a clear pixel blended over
        // a clear canvas pixel leaves no colour.
        AnimFrame clear = solidAnimFrame(0, 0, 2, 1, 0x0A141E00);
        AnimFrame over = solidAnimFrame(0, 0, 1, 1, 0x01020300);
        const auto clearOverClear = fc::test::buildApng(2, 1, {clear, over});
        TGPImage image2 = load(clearOverClear.bytes);
        const auto frames2 = allFrames(image2);
        QCOMPARE(frames2.size(), std::size_t(2));
        QCOMPARE(pixel(frames2[0], 2, 0, 0), 0x0A141E00u);
        QCOMPARE(pixel(frames2[1], 2, 0, 0), 0x00000000u);
        QCOMPARE(pixel(frames2[1], 2, 1, 0), 0x0A141E00u);
    }

    // Chromium's WebP rules: frames placed at their offsets, clearing to transparency (not to the ANIM colour),
    // blending and replacing.
    void webpRules()
    {
        AnimFrame first = solidAnimFrame(0, 0, 6, 4, 0x102030FF);
        AnimFrame second = solidAnimFrame(2, 2, 2, 2, 0xFF000080);
        second.disposal = 1;
        AnimFrame third = solidAnimFrame(4, 0, 2, 2, 0x00FF0000);
        third.blend = false;
        const Bytes webp = fc::test::buildWebp(6, 4, {first, second, third}, 3);
        TGPImage image = load(webp);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        QCOMPARE(QString::fromStdString(image.info()->format), QString("WebP"));
        QCOMPARE(image.info()->loopCount, 3);
        const auto frames = allFrames(image);
        QCOMPARE(frames.size(), std::size_t(3));
        QCOMPARE(pixel(frames[0], 6, 5, 3), 0x102030FFu);
        // Blink's integer blend of 0xFF000080 over 0x102030FF.
        QCOMPARE(pixel(frames[1], 6, 2, 2), 0x870F17FFu);
        QCOMPARE(pixel(frames[2], 6, 2, 2), 0x00000000u); // cleared to transparency
        QCOMPARE(pixel(frames[2], 6, 4, 0) & 0xFF, 0u); // replaced by a transparent frame
        QCOMPARE(pixel(frames[2], 6, 0, 0), 0x102030FFu);
        QCOMPARE(image.info()->frames[1].delayMs, 100u);
    }

    // Whatever the order of selection, a frame composes the same, through checkpoints and an evicting cache.
    void anyOrderEqualsForward_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("WebP") << fc::test::buildWebp(24, 16, randomFrames(true, 40, 24, 16));
        QTest::newRow("lossy WebP") << fc::test::buildWebp(24, 16, randomFrames(true, 12, 24, 16), 0, true);
        ApngOptions options;
        options.chunkBytes = 7;
        QTest::newRow("APNG") << fc::test::buildApng(24, 16, randomFrames(false, 40, 24, 16), options).bytes;
        // libavif seeks to the keyframe before a frame; libjxl decodes forward only and starts over for an earlier one.
        QTest::newRow("AVIF") << dataFile("browser-avif/avis-ffmpeg-420-8-16-frames.avif");
        QTest::newRow("JPEG XL") << dataFile("jxl/gif-muybridge.jxl");
    }

    void anyOrderEqualsForward()
    {
        QFETCH(Bytes, bytes);
        TGPImage forward = load(bytes);
        QCOMPARE(forward.GetLastStatus(), Status::Ok);
        QVERIFY2(forward.damage().empty(), forward.damage().c_str());
        const auto expected = allFrames(forward);
        QVERIFY(expected.size() > 10);
        TGPImage backward = load(bytes, smallBudget());
        QVERIFY(allFrames(backward, true) == expected);
        TGPImage shuffled = load(bytes, smallBudget());
        std::vector<std::uint32_t> order(expected.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (const std::uint32_t i : order) {
            QCOMPARE(shuffled.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
            const fc::FrameView v = shuffled.activeFrame();
            QVERIFY2(std::equal(expected[i].begin(), expected[i].end(), v.rgba), qPrintable(QString::number(i)));
        }
    }

    void damagedFiles_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("frames"); // frames given
        QTest::addColumn<QString>("damage"); // words the damage holds

        std::vector<AnimFrame> frames;
        for (int i = 0; i < 4; ++i) {
            AnimFrame f = solidAnimFrame(0, 0, 8, 8, 0x11223344u * std::uint32_t(i + 1) | 0xFF);
            for (std::size_t k = 0; k < f.rgba.size(); ++k)
                f.rgba[k] = std::uint8_t(f.rgba[k] + k * 7); // some entropy, so the data spans several chunks
            frames.push_back(f);
        }
        ApngOptions options;
        options.chunkBytes = 40;
        const auto apng = fc::test::buildApng(8, 8, frames, options);
        auto cut = [](const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(size)); };
        QTest::newRow("APNG cut inside frame 2's data")
            << cut(apng.bytes, apng.frameControl[2] + 38 + 50) << 3 << "frame 2";
        QTest::newRow("APNG cut after frame 2's control chunk")
            << cut(apng.bytes, apng.frameControl[2] + 38) << 2 << "frame 2";
        QTest::newRow("APNG without IEND") << cut(apng.bytes, apng.bytes.size() - 12) << 4 << "IEND";
        Bytes outOfOrder = apng.bytes;
        outOfOrder[apng.frameControl[3] + 8 + 3] ^= 0x40; // frame 3's sequence number
        QTest::newRow("APNG chunks out of order") << outOfOrder << 3 << "out of order";
        Bytes outside = apng.bytes;
        outside[apng.frameControl[1] + 8 + 15] = 1; // frame 1 at x = 1: one column outside the canvas
        QTest::newRow("APNG frame outside the canvas") << outside << 1 << "frame 1";
        Bytes badCrc = apng.bytes;
        badCrc[apng.frameControl[1] + 38 + 12 + 5] ^= 1; // inside frame 1's first fdAT
        QTest::newRow("APNG frame data damaged") << badCrc << 4 << "frame 1";
        Bytes declared = apng.bytes;
        declared[8 + 25 + 8 + 3] = 9; // acTL declares 9 frames
        QTest::newRow("APNG fewer frames than declared") << declared << 4 << "declares 9 frames";

        std::vector<AnimFrame> webpFrames;
        for (int i = 0; i < 3; ++i) {
            AnimFrame f = solidAnimFrame(0, 0, 8, 8, 0);
            for (std::size_t k = 0; k < f.rgba.size(); ++k)
                f.rgba[k] = std::uint8_t(k * (i + 3) * 31 + i);
            webpFrames.push_back(f);
        }
        const Bytes webp = fc::test::buildWebp(8, 8, webpFrames);
        // libwebp's demuxer lists a frame once its whole chunk is there: the cut frame is lost.
        QTest::newRow("WebP cut inside frame 2") << cut(webp, webp.size() - 10) << 2 << "frame 2 (that frame is lost)";
        QTest::newRow("WebP cut inside frame 1")
            << cut(webp, webp.size() - (webp.size() - 30) / 2) << 1 << "frame 1 (that frame is lost)";
        AnimFrame big = solidAnimFrame(0, 0, 64, 64, 0);
        for (std::size_t k = 0; k < big.rgba.size(); ++k)
            big.rgba[k] = std::uint8_t(k * k * 13 + k / 7);
        const Bytes still = fc::test::buildStillWebp(big);
        QTest::newRow("still WebP cut") << cut(still, still.size() * 2 / 3) << 1 << "frame 0";

        // AVIF and JPEG XL: the frames listed before the cut stay; what is missing is named.
        const Bytes avif = dataFile("browser-avif/avis-avifenc-420-8-alpha.avif");
        QTest::newRow("AVIF sequence cut in its samples")
            << cut(avif, avif.size() * 95 / 100) << 3 << "the file ends inside the image data of frame 1";
        const Bytes jxl = dataFile("jxl/gif-muybridge.jxl");
        QTest::newRow("JPEG XL animation cut") << cut(jxl, jxl.size() * 6 / 10) << 9 << "in or after frame 8";
    }

    // A damaged file gives the frames that decode, and its damage names where.
    void damagedFiles()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, frames);
        QFETCH(QString, damage);
        TGPImage image = load(bytes);
        QCOMPARE(image.GetLastStatus(), Status::Ok);
        const auto composed = allFrames(image);
        QCOMPARE(int(composed.size()), frames);
        QVERIFY2(QString::fromStdString(image.damage()).contains(damage), image.damage().c_str());
        // Walked backward under a small budget, the damaged file composes the same.
        TGPImage again = load(bytes, smallBudget());
        QVERIFY(allFrames(again, true) == composed);
    }

    void limits_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("words");
        fc::test::ApngOptions still;
        still.animated = false;
        Bytes bigPng = fc::test::buildApng(1, 1, {solidAnimFrame(0, 0, 1, 1, 0xFF)}, still).bytes;
        bigPng[16] = 0x7F; // IHDR width 2^31 - 1 - ...: far over the canvas limit
        QTest::newRow("PNG canvas") << bigPng << "image too large: the picture would be";
        Bytes bigWebp = fc::test::buildWebp(2, 2, {solidAnimFrame(0, 0, 2, 2, 0xFF)});
        bigWebp[24] = 0xFF; // VP8X canvas 32768 x 32768
        bigWebp[25] = 0x7F;
        bigWebp[27] = 0xFF;
        bigWebp[28] = 0x7F;
        QTest::newRow("WebP canvas") << bigWebp << "image too large: the picture would be";
        std::vector<AnimFrame> many(8, solidAnimFrame(0, 0, 2, 2, 0xFF));
        QTest::newRow("APNG frames") << fc::test::buildApng(2, 2, many).bytes << "frames";
        QTest::newRow("WebP frames") << fc::test::buildWebp(2, 2, many) << "frames";
        // The sizes an AVIF declares (its item's ispe, its track's tkhd) are checked before libavif decodes.
        auto declaring = [](Bytes b, const char* box, std::size_t widthAt, std::size_t heightAt) {
            const auto at = std::search(b.begin(), b.end(), box, box + 4) - b.begin() - 4;
            b[std::size_t(at) + widthAt] = b[std::size_t(at) + heightAt] = 0x40; // 16384 or more each way
            return b;
        };
        const Bytes avifStill = dataFile("browser-avif/avif-still-420-8-limited.avif");
        QTest::newRow("AVIF item size") << declaring(avifStill, "ispe", 14, 18)
                                        << "image too large: the picture would be";
        const Bytes sequence = dataFile("browser-avif/avis-ffmpeg-420-8.avif");
        QTest::newRow("AVIF track size") << declaring(sequence, "tkhd", 84, 88)
                                         << "image too large: the picture would be";
        QTest::newRow("JPEG XL frames") << dataFile("jxl/gif-muybridge.jxl") << "frames";
    }

    // The limits refuse WebP, APNG, AVIF and JPEG XL with the same words as GIF, before anything of their size is
    // allocated.
    void limits()
    {
        QFETCH(Bytes, bytes);
        QFETCH(QString, words);
        fc::ImageLimits limits;
        limits.maxCanvasPixels = 1 << 20;
        limits.maxFrames = 4;
        TGPImage image = load(bytes, limits);
        QCOMPARE(image.GetLastStatus(), Status::TooLarge);
        QVERIFY2(QString::fromStdString(image.errorText()).startsWith("image too large"), image.errorText().c_str());
        QVERIFY2(QString::fromStdString(image.errorText()).contains(words), image.errorText().c_str());
    }

    void notAnImage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "not a GIF, WebP, PNG, AVIF or JPEG XL image: the file is empty";
        QTest::newRow("text")
            << QByteArray("hello, this is text\n")
            << "not a GIF, WebP, PNG, AVIF or JPEG XL image: it begins with the signature of none of these formats";
        QTest::newRow("RIFF of another kind")
            << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16)
            << "not a GIF, WebP, PNG, AVIF or JPEG XL image: it begins with the signature of none of these formats";
        QTest::newRow("GIF cut in its signature")
            << QByteArray("GIF8") << "not a valid GIF file: it ends inside its signature";
        QTest::newRow("GIF cut in its header")
            << QByteArray("GIF89a\1\0", 8) << "not a valid GIF file: it ends inside the GIF header";
        QTest::newRow("PNG cut in its header")
            << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "not a valid PNG file: it ends inside the PNG header";
        QTest::newRow("PNG without IHDR")
            << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDX\0\0\0\1\0\0\0\1\x08\6\0\0\0\0\0\0\0", 33)
            << "not a valid PNG file: it does not begin with an IHDR chunk";
        QTest::newRow("WebP cut in its header")
            << QByteArray("RIFF\x20\0\0\0WEBPVP8X", 16) << "not a valid WebP file: it ends inside the WebP header";
    }

    // What is no image of the three formats says so; one with a format's signature but damaged names that format.
    void notAnImage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        TGPImage image(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                     std::size_t(bytes.size())));
        QCOMPARE(image.GetLastStatus(), Status::UnknownFormat);
        QCOMPARE(QString::fromStdString(image.errorText()), text);
    }

    // Frames decoded ahead on another thread compose to the very pictures, and damaged frames to the same damage,
    // as frames decoded by the drawing thread: every GIF, WebP and PNG of the suites and of tests/data, forward and
    // with a jump back part-way (which drops what was decoded ahead).
    void decodeAheadGivesTheSameFrames()
    {
        QStringList files;
        QDirIterator shared(fc::test::sharedTestData(), {"*.gif", "*.webp", "*.png"}, QDir::Files,
                            QDirIterator::Subdirectories);
        while (shared.hasNext())
            files << shared.next();
        QDirIterator own(fc::test::testData(), {"*.gif", "*.webp", "*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (own.hasNext())
            files << own.next();
        if (files.isEmpty())
            QSKIP("no animation found in ../shared/testdata or tests/data");
        int compared = 0;
        for (const QString& file : files) {
            TGPImage plain(file.toStdString());
            TGPImage ahead(file.toStdString());
            const std::uint32_t count = plain.GetFrameCount(FrameDimensionTime);
            QCOMPARE(ahead.GetFrameCount(FrameDimensionTime), count);
            ahead.decodeAhead(true);
            std::vector<std::uint32_t> order;
            for (std::uint32_t k = 0; k < count; ++k)
                order.push_back(k);
            for (std::uint32_t k = count / 2; k < count; ++k)
                order.push_back(k);
            for (const std::uint32_t k : order) {
                const fc::Status a = plain.SelectActiveFrame(FrameDimensionTime, k);
                QCOMPARE(ahead.SelectActiveFrame(FrameDimensionTime, k), a);
                const fc::FrameView p = plain.activeFrame(), q = ahead.activeFrame();
                QCOMPARE(q.width, p.width);
                QCOMPARE(q.height, p.height);
                QVERIFY2(p.isEmpty() || std::memcmp(p.rgba, q.rgba, std::size_t(p.width) * p.height * 4) == 0,
                         qPrintable(QString("%1: frame %2 differs").arg(file).arg(k)));
                QCOMPARE(ahead.damage(), plain.damage());
            }
            ahead.decodeAhead(false);
            ++compared;
        }
        QVERIFY(compared > 0);
    }
};

QTEST_GUILESS_MAIN(TestAnimatedFormats)
#include "TestAnimatedFormats.moc"

// SPDX-License-Identifier: MIT
// A GIF's colour ids beside its canvas: wherever a frame carries them they name its pixels one to one, and its PNG
// is the one its pixels alone give, walked forward, in any order, decoded ahead and split on several threads.
#include "support/GifBuilder.h"

#include "compose/Compositor.h"
#include "encode/PngEncoder.h"
#include "formats/GifSource.h"
#include "split/SplitEngine.h"
#include "split/SplitPlan.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>

using fc::test::GifBuilder;
using fc::test::GifBytes;
using fc::test::GifFrame;
using fc::test::solidFrame;

Q_DECLARE_METATYPE(GifBytes)

namespace {

// Red and black twice each, so that palette entries of one colour must share an id.
const std::vector<std::uint32_t> kPalette = {0xFF0000, 0x00FF00, 0xFF0000, 0x000000, 0x0000FF, 0x000000, 0xFFFF00};

/** A width x height frame at (left, top) whose pixels run through `colours` indexes. */
GifFrame patterned(int left, int top, int width, int height, int colours, int shift = 0)
{
    GifFrame frame = solidFrame(left, top, width, height, 0);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = static_cast<std::uint8_t>((i * 5 + i / width * 3 + std::size_t(shift)) % colours);
    return frame;
}

GifFrame with(GifFrame frame, int disposal, int transparent = -1, bool interlaced = false)
{
    frame.disposal = disposal;
    frame.transparentIndex = transparent;
    frame.interlaced = interlaced;
    return frame;
}

/** A local palette of 256 colours no other call with a different `seed` gives. */
std::vector<std::uint32_t> uniquePalette(std::uint32_t seed)
{
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = (seed * 256 + i) & 0xFFFFFF;
    return palette;
}

std::unique_ptr<fc::Compositor> open(const GifBytes& gif, const fc::ImageLimits& limits = {})
{
    fc::Status status = fc::Status::Ok;
    std::string error;
    auto source = fc::openGif(gif.bytes, status, error, limits);
    return source ? std::make_unique<fc::Compositor>(std::move(source), limits) : nullptr;
}

std::vector<std::uint8_t> pngOf(fc::FrameView frame)
{
    std::vector<std::uint8_t> png;
    std::string error;
    if (!fc::encodePng(frame, png, error))
        png.clear();
    return png;
}

/** Empty when the frame's ids name its colours one to one; else the first pixel that breaks it. */
QString idsOutOfStep(const fc::FrameView& frame)
{
    std::unordered_map<std::uint16_t, std::uint32_t> colourOf;
    std::unordered_map<std::uint32_t, std::uint16_t> idOf;
    for (std::size_t i = 0; i < std::size_t(frame.width) * frame.height; ++i) {
        std::uint32_t colour;
        std::memcpy(&colour, frame.rgba + 4 * i, 4);
        const std::uint16_t id = frame.ids[i];
        if (colourOf.emplace(id, colour).first->second != colour || idOf.emplace(colour, id).first->second != id
            || (id == 0) != (colour == 0))
            return QString("pixel %1: id %2, colour %3").arg(i).arg(id).arg(colour, 8, 16, QChar('0'));
    }
    return {};
}

/** Checks frame `index` as composed; counts it in `withIds` when it carries ids. */
void checkFrame(const fc::FrameView& frame, std::uint32_t index, std::uint32_t& withIds)
{
    QVERIFY(!frame.isEmpty());
    if (!frame.ids)
        return;
    ++withIds;
    const QString broken = idsOutOfStep(frame);
    QVERIFY2(broken.isEmpty(), qPrintable(QString("frame %1, %2").arg(index).arg(broken)));
    fc::FrameView plain = frame;
    plain.ids = nullptr;
    plain.colours = nullptr;
    const std::vector<std::uint8_t> png = pngOf(frame);
    QVERIFY(!png.empty());
    QVERIFY2(png == pngOf(plain), qPrintable(QString("frame %1's PNG differs with its ids").arg(index)));
    // As an encoder is handed it: no RGBA, its ids and their colours standing for it.
    QVERIFY(frame.colours && frame.colourCount > 0);
    fc::FrameView alone = frame;
    alone.rgba = nullptr;
    QVERIFY2(png == pngOf(alone), qPrintable(QString("frame %1's PNG differs from its ids alone").arg(index)));
}

/** The file of every frame from its pixels alone, as a split under `options` writes it. */
std::vector<std::vector<std::uint8_t>> plainFiles(const GifBytes& gif, const fc::SplitOptions& options)
{
    const auto animation = open(gif);
    animation->nameColours(false);
    const fc::SplitPlan plan(options);
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t i = 0; i < animation->frameCount(); ++i) {
        std::vector<std::uint8_t> file;
        std::string error;
        if (!plan.encode(plan.prepare(animation->frame(i), nullptr, scratch), file, error))
            file.clear();
        files.push_back(std::move(file));
    }
    return files;
}

/** The table every test here runs: the GIF, and how many frames a forward walk hands with ids. */
void addCases()
{
    QTest::addColumn<GifBytes>("gif");
    QTest::addColumn<unsigned>("withIds");

    // 21 columns: runs of sixteen, fours and single pixels each end some row.
    const auto canvas = [] { return GifBuilder(21, 12).globalPalette(kPalette); };
    QTest::newRow("disposals 0 to 3, transparency, duplicate colours")
        << canvas()
               .frame(patterned(0, 0, 16, 12, 7))
               .frame(with(patterned(2, 1, 9, 7, 7, 3), 3, 1))
               .frame(with(patterned(5, 4, 11, 8, 7, 1), 2, 4))
               .frame(with(patterned(0, 0, 8, 12, 7, 5), 1, 0))
               .frame(with(patterned(1, 2, 14, 6, 7, 2), 3))
               .frame(with(patterned(3, 3, 6, 6, 7, 6), 0, 2))
               .build()
        << 6u;
    QTest::newRow("restore over cleared, cleared over restored, off the canvas")
        << canvas()
               .frame(with(patterned(0, 0, 16, 12, 7), 2))
               .frame(with(patterned(4, 4, 8, 8, 7, 4), 3, 3))
               .frame(with(patterned(6, 0, 10, 12, 7, 1), 2))
               .frame(with(patterned(20, 20, 4, 4, 7), 3))
               .frame(with(patterned(10, 8, 10, 10, 7, 2), 3, 6))
               .frame(with(patterned(0, 0, 3, 3, 7), 1, 1))
               .build()
        << 6u;
    GifFrame local = with(patterned(2, 2, 12, 8, 8, 1), 1, 5);
    local.localPalette = {0x00FF00, 0xFF0000, 0x123456, 0x000000, 0xFFFF00, 0x0000FF, 0xFF0000, 0x654321};
    GifFrame shortPalette = patterned(0, 6, 16, 6, 16);
    shortPalette.localPalette = {0x000000, 0xFF0000}; // indexes past it are opaque black too
    QTest::newRow("local palettes: same colours at other indexes, indexes past the table")
        << canvas().frame(patterned(0, 0, 16, 12, 7)).frame(local).frame(shortPalette).build() << 3u;
    QTest::newRow("interlaced first frame shown down, interlaced later frames")
        << canvas()
               .frame(with(patterned(0, 0, 16, 12, 7), 1, -1, true))
               .frame(with(patterned(3, 1, 10, 11, 7, 2), 2, 3, true))
               .frame(with(patterned(0, 0, 16, 12, 7, 4), 3, -1, true))
               .build()
        << 3u;
    const GifBytes interlacedCut
        = canvas().frame(with(patterned(0, 0, 16, 12, 7), 1, -1, true)).frame(patterned(0, 0, 4, 4, 7)).build();
    QTest::newRow("interlaced first frame cut short: its rows filled down")
        << interlacedCut.truncated(interlacedCut.dataOffset[0] + 30) << 1u;
    GifFrame damaged = with(patterned(1, 1, 14, 10, 7, 3), 3, 2);
    damaged.rawLzw = fc::test::lzwEncode(damaged.pixels, 3);
    damaged.rawLzw.resize(damaged.rawLzw.size() / 2);
    damaged.useRawLzw = true;
    GifFrame nothing = with(patterned(0, 0, 16, 12, 7), 1);
    nothing.useRawLzw = true; // no data at all
    QTest::newRow("damaged data: a frame drawn part of the way, one drawing nothing")
        << canvas()
               .frame(patterned(0, 0, 16, 12, 7))
               .frame(damaged)
               .frame(nothing)
               .frame(with(patterned(4, 2, 8, 8, 7, 5), 0, 1))
               .build()
        << 4u;
    // 512 colours on one canvas: the PNG is truecolour, its ids as good as ever.
    GifFrame left = patterned(0, 0, 16, 16, 256);
    left.localPalette = uniquePalette(1);
    GifFrame right = with(patterned(16, 0, 16, 16, 256, 9), 1, 7);
    right.localPalette = uniquePalette(2);
    QTest::newRow("more than 256 colours in a frame")
        << GifBuilder(32, 16).frame(left).frame(right).frame(with(patterned(8, 4, 16, 8, 256, 1), 2)).build() << 3u;
    // The same on a canvas of more pixels than the file has colours: split on several threads, the frames go to
    // the encoders as ids and their colours alone.
    GifFrame wideLeft = patterned(0, 0, 32, 32, 256);
    wideLeft.localPalette = uniquePalette(1);
    GifFrame wideRight = with(patterned(32, 0, 32, 32, 256, 9), 1, 7);
    wideRight.localPalette = uniquePalette(2);
    QTest::newRow("more than 256 colours in a frame, fewer than its pixels")
        << GifBuilder(64, 32)
               .frame(wideLeft)
               .frame(wideRight)
               .frame(with(patterned(16, 8, 32, 16, 256, 1), 2))
               .frame(with(patterned(20, 4, 8, 8, 256, 3), 1, 0))
               .build()
        << 4u;
    // Each frame brings 256 colours of its own: the dictionary holds the first 255 frames' 65280, no more.
    GifBuilder many(16, 16);
    for (std::uint32_t k = 0; k < 258; ++k) {
        GifFrame frame = with(patterned(0, 0, 16, 16, 256, int(k)), k % 3, k % 2 ? int(k % 256) : -1);
        frame.localPalette = uniquePalette(k);
        many.frame(frame);
    }
    QTest::newRow("more than 65535 colours in the file") << many.build() << 255u;
}

} // namespace

class TestColourIds : public QObject
{
    Q_OBJECT

private slots:
    // Forward, as a split walks: the frames carry ids, in step with their pixels; a walk decoding ahead likewise.
    void forwardWalks_data()
    {
        addCases();
    }
    void forwardWalks()
    {
        QFETCH(GifBytes, gif);
        QFETCH(unsigned, withIds);
        for (const bool ahead : {false, true}) {
            const auto animation = open(gif);
            QVERIFY(animation);
            animation->decodeAhead(ahead);
            std::uint32_t seen = 0;
            for (std::uint32_t i = 0; i < animation->frameCount(); ++i)
                checkFrame(animation->frame(i), i, seen);
            animation->decodeAhead(false);
            QCOMPARE(seen, withIds);
        }
    }

    // Any order on a small budget: cached frames, checkpoints restored, kept frames replayed, jumps forward from
    // the cursor. Frames that carry ids are in step; a restart from the first frame has them again.
    void walksInAnyOrder_data()
    {
        addCases();
    }
    void walksInAnyOrder()
    {
        QFETCH(GifBytes, gif);
        fc::ImageLimits small;
        const auto probe = open(gif);
        QVERIFY(probe);
        small.frameCacheBytes = std::size_t(probe->info().canvasWidth) * probe->info().canvasHeight * 4 * 2;
        const auto animation = open(gif, small);
        const std::uint32_t count = animation->frameCount();
        std::vector<std::uint32_t> order;
        for (std::uint32_t i = count; i-- > 0;)
            order.push_back(i);
        for (std::uint32_t i = 0; i < count; i += 2)
            order.push_back(i);
        for (std::uint32_t i = 0; i < count; ++i)
            order.push_back((i * 5 + 3) % count);
        std::uint32_t seen = 0;
        for (const std::uint32_t i : order)
            checkFrame(animation->frame(i), i, seen);
        QVERIFY(seen > 0);
        if (count >= 6)
            QVERIFY(animation->stats().checkpointsRestored > 0);
    }

    // As the window's split walks: forward to the last frame, then down in stretches, each replayed forward from a
    // checkpoint (its canvas's ids looked up from its pixels). Every frame composed so that had ids forward has
    // them here too, in step; only frames from the cache come without.
    void backwardStretches_data()
    {
        addCases();
    }
    void backwardStretches()
    {
        QFETCH(GifBytes, gif);
        const auto probe = open(gif);
        QVERIFY(probe);
        fc::ImageLimits twoFrames;
        twoFrames.frameCacheBytes = std::size_t(probe->info().canvasWidth) * probe->info().canvasHeight * 4 * 2;
        for (const fc::ImageLimits& limits : {fc::ImageLimits{}, twoFrames}) {
            const auto animation = open(gif, limits);
            const std::uint32_t count = animation->frameCount();
            std::vector<bool> forward(count);
            for (std::uint32_t i = 0; i < count; ++i)
                forward[i] = animation->frame(i).ids != nullptr;
            const std::uint32_t spacing = animation->stats().spacing;
            std::uint32_t seen = 0;
            std::uint32_t composed = 0;
            for (std::uint32_t end = count - 1; end > 0;) {
                const std::uint32_t begin = (end - 1) / spacing * spacing;
                for (std::uint32_t i = begin; i < end; ++i) {
                    const std::uint64_t decoded = animation->stats().framesDecoded;
                    const fc::FrameView frame = animation->frame(i);
                    if (animation->stats().framesDecoded != decoded) {
                        ++composed;
                        QVERIFY2(frame.ids || !forward[i], qPrintable(QString("frame %1 lost its ids").arg(i)));
                    }
                    checkFrame(frame, i, seen);
                }
                end = begin;
            }
            QVERIFY(count < 2 || composed > 0);
            if (count >= 6 && spacing <= 2)
                QVERIFY(animation->stats().checkpointsRestored > 0);
        }
    }

    // Drawn as ids alone, as a split draws: frames of the working canvas come without pixels, and where pixels
    // are wanted (a frame past the ids, a checkpoint, the cache, ids alone turned off) they are made from the ids.
    // Walked forward, then in any order on a small budget: every frame shows the pixels of a plain walk.
    void idsAloneGivesThePixels_data()
    {
        addCases();
    }
    void idsAloneGivesThePixels()
    {
        QFETCH(GifBytes, gif);
        const auto plain = open(gif);
        QVERIFY(plain);
        plain->nameColours(false);
        const std::uint32_t count = plain->frameCount();
        const std::size_t bytes = std::size_t(plain->info().canvasWidth) * plain->info().canvasHeight * 4;
        std::vector<std::vector<std::uint8_t>> expected;
        for (std::uint32_t i = 0; i < count; ++i) {
            const fc::FrameView frame = plain->frame(i);
            expected.emplace_back(frame.rgba, frame.rgba + bytes);
        }
        std::vector<std::uint32_t> order;
        for (std::uint32_t i = 0; i < count; ++i)
            order.push_back(i);
        for (std::uint32_t i = count; i-- > 0;)
            order.push_back(i);
        for (std::uint32_t i = 0; i < count; ++i)
            order.push_back((i * 5 + 3) % count);
        fc::ImageLimits twoFrames;
        twoFrames.frameCacheBytes = bytes * 2;
        twoFrames.maxCheckpointSpacing = 2;
        for (const fc::ImageLimits& limits : {fc::ImageLimits{}, twoFrames}) {
            const auto animation = open(gif, limits);
            animation->drawIdsAlone(true);
            std::vector<std::uint8_t> pixels(bytes);
            std::uint32_t alone = 0;
            for (std::size_t n = 0; n < order.size(); ++n) {
                // Half-way through the walk in any order, ids alone go off: the next frames have their pixels.
                if (n == order.size() - count / 2)
                    animation->drawIdsAlone(false);
                const std::uint32_t i = order[n];
                const fc::FrameView frame = animation->frame(i);
                QVERIFY(!frame.isEmpty());
                if (!frame.rgba) {
                    QVERIFY(frame.ids && frame.colours);
                    QVERIFY(n < order.size() - count / 2);
                    frame.writeRgba(pixels.data());
                    ++alone;
                } else {
                    pixels.assign(frame.rgba, frame.rgba + bytes);
                }
                QVERIFY2(pixels == expected[i], qPrintable(QString("frame %1, step %2").arg(i).arg(n)));
            }
            QVERIFY(alone > 0);
        }
    }

    // Split forward on one thread (frames encoded where they are composed) and on several (copied to the
    // encoders, most as their ids and colours alone), as PNG, over a background and as WebP (both need the pixels
    // whole): every file is the one of the frame's pixels alone.
    void splitsWriteThePixelsPngs_data()
    {
        addCases();
    }
    void splitsWriteThePixelsPngs()
    {
        QFETCH(GifBytes, gif);
        fc::SplitOptions overBackground;
        overBackground.background = fc::Rgba{0x33, 0x66, 0x99, 0x80};
        fc::SplitOptions webp;
        webp.format = fc::FrameFormat::Webp;
        for (const auto& [options, extension] :
             {std::pair{fc::SplitOptions{}, ".png"}, std::pair{overBackground, ".png"}, std::pair{webp, ".webp"}}) {
            const std::vector<std::vector<std::uint8_t>> expected = plainFiles(gif, options);
            for (const unsigned threads : {1u, 4u}) {
                QTemporaryDir dir;
                const std::string file = dir.filePath("t.gif").toStdString();
                QVERIFY(gif.save(file));
                fc::SplitEngine engine(threads);
                const fc::SplitResult result = engine.splitForward(file, dir.path().toStdString(), {}, {}, options);
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    std::ifstream in(std::filesystem::path(result.outputFolder) / (std::to_string(i) + extension),
                                     std::ios::binary);
                    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
                    QVERIFY(!expected[i].empty());
                    QVERIFY2(written == expected[i],
                             qPrintable(QString("frame %1 (%2), %3 threads").arg(i).arg(extension).arg(threads)));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestColourIds)
#include "TestColourIds.moc"

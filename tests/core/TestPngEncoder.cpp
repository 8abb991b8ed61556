// SPDX-License-Identifier: MIT
// Every encoded PNG is decoded again with libspng, an independent reader that also checks the CRCs.
#include "encode/PngEncoder.h"
#include "encode/PngWriter.h"

#include <QTest>

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

using fc::FrameView;

namespace {

// What `decode` found in a PNG. The sizes stay 0 when the chunk is absent, and `rgba` is complete
// only when `ok` is true.
struct Decoded
{
    bool ok = false;
    QString error;
    spng_ihdr ihdr{};
    int paletteSize = 0;
    int trnsSize = 0; // 0 when there is no tRNS chunk
    std::vector<std::uint8_t> rgba;
};

// Reads the header and the optional chunks first, then the pixels as 8-bit RGBA whatever the
// file's own colour type, so callers can compare them directly with the frame they encoded.
Decoded decode(const std::vector<std::uint8_t>& png)
{
    Decoded d;
    spng_ctx* ctx = spng_ctx_new(0);
    // Each early return goes through here, so the context is freed once and the result keeps `ok`
    // false.
    auto fail = [&](int rc) {
        d.error = spng_strerror(rc);
        spng_ctx_free(ctx);
        return d;
    };
    int rc = spng_set_png_buffer(ctx, png.data(), png.size());
    if (rc == 0) {
        rc = spng_get_ihdr(ctx, &d.ihdr);
    }
    if (rc != 0) {
        return fail(rc);
    }
    spng_plte plte{};
    // A nonzero result is not treated as an error: truecolour files have no palette, and
    // `paletteSize` then stays 0.
    if (spng_get_plte(ctx, &plte) == 0) {
        d.paletteSize = int(plte.n_entries);
    }
    spng_trns trns{};
    if (spng_get_trns(ctx, &trns) == 0) {
        // In an indexed file tRNS holds one alpha per palette entry, from the first on, and may
        // stop early. For other colour types it names a single colour, so it counts as 1.
        d.trnsSize = int(d.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? trns.n_type3_entries : 1);
    }
    std::size_t size = 0;
    rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (rc != 0) {
        return fail(rc);
    }
    d.rgba.resize(size);
    // SPNG_DECODE_TRNS applies the tRNS alphas to the output. Without it, translucent palette
    // entries would come back opaque and the pixel comparisons would fail.
    rc = spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (rc != 0) {
        return fail(rc);
    }
    spng_ctx_free(ctx);
    d.ok = true;
    return d;
}

/** A width x height frame of exactly `colours` distinct RGBA values, the first `translucent` of them with alpha
 * below 255 (one of those fully transparent with a non-zero colour), scattered so that every colour appears. */
std::vector<std::uint8_t> makeFrame(int width, int height, int colours, int translucent, unsigned seed = 1)
{
    // The fixed seed gives the same frame on every run. Callers must pass at least `colours`
    // pixels, or some colours never appear, and `translucent` must not exceed `colours`.
    std::mt19937 rng(seed);
    std::vector<std::array<std::uint8_t, 4>> palette;
    while (int(palette.size()) < colours) {
        const std::uint32_t v = rng();
        std::array<std::uint8_t, 4> c{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), 255};
        if (int(palette.size()) < translucent) {
            // The first entry gets alpha 0; the modulo keeps the others in 0 to 254, so none of
            // them turns out opaque.
            c[3] = palette.empty() ? 0 : std::uint8_t((v >> 24) % 255);
        }
        // A repeated colour is dropped and another drawn, so the palette ends with exactly
        // `colours` distinct entries.
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) {
            palette.push_back(c);
        }
    }
    // Put translucent colours last in first-appearance order, so the encoder has to reorder them.
    std::rotate(palette.begin(), palette.begin() + translucent, palette.end());
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        // The first `colours` pixels walk through the palette in order, which guarantees each
        // entry is used and fixes the order of first appearance. With 5 colours, 2 of them
        // translucent, pixels 0 to 2 are opaque and 3 and 4 translucent. The remaining pixels are
        // random.
        const std::size_t c = i < std::size_t(colours) ? i : rng() % colours;
        std::memcpy(&rgba[4 * i], palette[c].data(), 4);
    }
    return rgba;
}

} // namespace

// The round trips compare decoded pixels with the input. `concurrentEncodesMatch` compares encoded
// bytes instead, and `emptyFrameFails` checks that bad input is refused.
class TestPngEncoder : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void otherSettingsRoundTrip();
    void smoothImageRoundTrip();
    void structuredFramesRoundTrip();
    void emptyFrameFails();
    void concurrentEncodesMatch();
};

// Expected colour types are PNG's own numbers: 3 is indexed, 2 RGB, 6 RGBA. Up to 256 colours must
// give an indexed file at the smallest depth that holds them: 1 bit for 2 colours, 2 bits for 4, 4
// bits for 16, 8 bits beyond. The rows sit on both sides of each step.
void TestPngEncoder::roundTrip_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("colours");
    QTest::addColumn<int>("translucent");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<int>("bitDepth");

    // Odd widths put the last pixels of a row in a partly filled byte.
    QTest::newRow("1x1 opaque") << 1 << 1 << 1 << 0 << 3 << 1;
    QTest::newRow("1x1 transparent") << 1 << 1 << 1 << 1 << 3 << 1;
    // 17 pixels of 1 bit fill two bytes and one bit of a third.
    QTest::newRow("2 colours 1-bit odd width") << 17 << 5 << 2 << 0 << 3 << 1;
    QTest::newRow("3 colours 2-bit") << 7 << 3 << 3 << 1 << 3 << 2;
    QTest::newRow("4 colours 2-bit") << 9 << 9 << 4 << 0 << 3 << 2;
    QTest::newRow("5 colours 4-bit") << 13 << 4 << 5 << 2 << 3 << 4;
    QTest::newRow("16 colours 4-bit") << 31 << 8 << 16 << 0 << 3 << 4;
    QTest::newRow("17 colours 8-bit") << 33 << 9 << 17 << 0 << 3 << 8;
    QTest::newRow("256 colours 8-bit") << 101 << 37 << 256 << 0 << 3 << 8;
    QTest::newRow("256 colours, 40 translucent") << 64 << 64 << 256 << 40 << 3 << 8;
    QTest::newRow("all 256 translucent") << 50 << 50 << 256 << 256 << 3 << 8;
    QTest::newRow("1 pixel wide") << 1 << 300 << 7 << 3 << 3 << 4;
    // One colour more than a palette can hold, so the frame must become truecolour; the next row
    // differs in having alpha, which calls for RGBA.
    QTest::newRow("257 opaque: RGB") << 97 << 31 << 257 << 0 << 2 << 8;
    QTest::newRow("257 with alpha: RGBA") << 97 << 31 << 257 << 5 << 6 << 8;
    QTest::newRow("RGBA 1 pixel wide") << 1 << 400 << 300 << 100 << 6 << 8;
    // A megapixel and more of truecolour deflates with zlib's filtered strategy.
    QTest::newRow("megapixel RGB") << 1001 << 1000 << 5000 << 0 << 2 << 8;
    QTest::newRow("megapixel RGBA") << 1000 << 1001 << 5000 << 700 << 6 << 8;
}

void TestPngEncoder::roundTrip()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, colours);
    QFETCH(int, translucent);
    QFETCH(int, colourType);
    QFETCH(int, bitDepth);

    const auto rgba = makeFrame(width, height, colours, translucent);
    std::vector<std::uint8_t> png;
    std::string error;
    QVERIFY2(fc::encodePng(FrameView{std::uint32_t(width), std::uint32_t(height), rgba.data()}, png, error),
             error.c_str());

    const Decoded d = decode(png);
    QVERIFY2(d.ok, qPrintable(d.error));
    QCOMPARE(int(d.ihdr.width), width);
    QCOMPARE(int(d.ihdr.height), height);
    QCOMPARE(int(d.ihdr.color_type), colourType);
    QCOMPARE(int(d.ihdr.bit_depth), bitDepth);
    QCOMPARE(int(d.ihdr.interlace_method), 0);
    if (colourType == SPNG_COLOR_TYPE_INDEXED) {
        // The palette must hold each colour of the frame once, with no spare entries.
        QCOMPARE(d.paletteSize, colours);
        // Translucent entries first, so tRNS covers exactly them.
        QCOMPARE(d.trnsSize, translucent);
    } else {
        // Truecolour files carry neither chunk; any alpha is in the pixels themselves.
        QCOMPARE(d.paletteSize, 0);
        QCOMPARE(d.trnsSize, 0);
    }
    // All four channels count, so the colour of a fully transparent pixel must survive too.
    QVERIFY(d.rgba == rgba);
    // libspng stops after the image data; strict readers also need the IEND trailer.
    static const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // The size is tested first so that stepping 12 bytes back from the end stays inside the
    // vector. Those bytes are a zero length, the chunk type and its CRC.
    QVERIFY(png.size() > sizeof iend && std::equal(std::begin(iend), std::end(iend), png.end() - sizeof iend));
}

// Calls `fc::png::encode` with explicit options, where the other tests go through `fc::encodePng`.
// The pixels must come back the same under each setting; file size and colour type are not
// checked.
void TestPngEncoder::otherSettingsRoundTrip()
{
    struct Case
    {
        int width, height, colours, translucent;
    };
    // Three frames fit a palette, with and without alpha; the two of 1000 colours do not, one
    // opaque and one translucent.
    const Case cases[] = {{23, 11, 2, 1}, {45, 19, 13, 0}, {80, 30, 200, 20}, {61, 17, 1000, 0}, {61, 17, 1000, 9}};
    // Entries that leave out the last value use its default, the others set it to 0.
    const fc::png::Options settings[] = {
        {fc::png::Deflater::Libdeflate, 1, 0}, {fc::png::Deflater::Libdeflate, 12, 0},
        {fc::png::Deflater::Libdeflate, 0, 0}, {fc::png::Deflater::Libdeflate, 6},
        {fc::png::Deflater::Zlib, 6, 0},       {fc::png::Deflater::Zlib, 9},
        {fc::png::Deflater::ZlibFiltered, 6},  {fc::png::Deflater::ZlibFiltered, 1},
    };
    for (const Case& c : cases) {
        const auto rgba = makeFrame(c.width, c.height, c.colours, c.translucent, 7);
        for (const auto& options : settings) {
            std::vector<std::uint8_t> png;
            std::string error;
            QVERIFY2(fc::png::encode(FrameView{std::uint32_t(c.width), std::uint32_t(c.height), rgba.data()}, png,
                                     error, options),
                     error.c_str());
            const Decoded d = decode(png);
            QVERIFY2(d.ok, qPrintable(d.error));
            QVERIFY(d.rgba == rgba);
        }
    }
}

void TestPngEncoder::smoothImageRoundTrip()
{
    // Gradients make every row filter win somewhere, so all five filters are exercised.
    const int width = 300, height = 200;
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Values wrap at 256. Row 0 alone has 300 colours: red repeats at x = 256, but green
            // is then 36 instead of 0. That rules out a palette, and the lower half, with alpha
            // down to 106, calls for RGBA.
            std::uint8_t* p = &rgba[4 * (std::size_t(y) * width + x)];
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y * 3 + x / 7);
            p[2] = std::uint8_t((x * y) >> 5);
            p[3] = std::uint8_t(y < 100 ? 255 : 255 - x / 2);
        }
    }
    std::vector<std::uint8_t> png;
    std::string error;
    QVERIFY(fc::encodePng(FrameView{width, height, rgba.data()}, png, error));
    const Decoded d = decode(png);
    QVERIFY2(d.ok, qPrintable(d.error));
    QCOMPARE(int(d.ihdr.color_type), int(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA));
    QVERIFY(d.rgba == rgba);
    // The bound is 60000 bytes, a quarter of the 240000 bytes of raw RGBA.
    QVERIFY(png.size() < rgba.size() / 4); // filtering pays on smooth content
}

void TestPngEncoder::structuredFramesRoundTrip()
{
    // Screen-like frames: rows repeating the one above, runs of one colour and noise, at widths that leave 0 to 3
    // pixels after the last group of four; a new colour is put at a chosen place, so the colour that makes a frame
    // truecolour (the 257th) turns up in a repeated-row frame, inside a group of four and in a row's tail.
    struct Case
    {
        int width, height, pool, newColourAt; // newColourAt: pixel index of one extra colour, -1 none
    };
    // Examples: 1283 is row 20, x = 3, the end of a group of four; 40 * 67 - 1 is the very last
    // pixel, in a tail of three; 64 at width 65 is a tail of one.
    const Case cases[] = {
        {1, 9, 3, -1},       {3, 7, 5, 20},     {4, 6, 16, -1},      {5, 8, 16, 39},   {6, 6, 200, 14},
        {7, 9, 255, 62},     {64, 40, 256, -1}, {64, 40, 256, 1283}, {67, 40, 256, 0}, {67, 40, 256, 40 * 67 - 1},
        {66, 41, 256, 1000}, {65, 33, 60, 64},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        const std::size_t pixels = std::size_t(c.width) * c.height;
        std::vector<std::uint32_t> colours;
        // Makes one colour more than `pool`; the last is kept for `newColourAt`. The low byte, 7 *
        // i modulo 256, differs for i from 0 to 255, and 256 differs from 0 in the higher bytes,
        // so none repeat.
        for (int i = 0; i <= c.pool; ++i)
            colours.push_back(0xFF000000u | (std::uint32_t(i) * 0x010307u));
        std::vector<std::uint32_t> frame(pixels);
        for (int y = 0; y < c.height; ++y) {
            std::uint32_t* row = &frame[std::size_t(y) * c.width];
            // Row 0 has no row above to copy, so it is always made of runs. Below it, 0 repeats
            // the row above, 1 gives runs of 1 to 9 pixels and 2 gives noise.
            const unsigned kind = y == 0 ? 1 : rng() % 3;
            if (kind == 0) {
                std::copy(row - c.width, row, row);
                continue;
            }
            for (int x = 0; x < c.width;) {
                const int run = kind == 1 ? 1 + int(rng() % 9) : 1;
                const std::uint32_t colour = colours[rng() % std::uint32_t(c.pool)];
                // `x` advances only here, and the second condition cuts a run at the end of its
                // row.
                for (int k = 0; k < run && x < c.width; ++k)
                    row[x++] = colour;
            }
        }
        // Placed after all rows are filled, so no later row copies it and the colour occurs
        // exactly once.
        if (c.newColourAt >= 0)
            frame[std::size_t(c.newColourAt)] = colours[std::size_t(c.pool)];
        // The colours are counted rather than taken from `pool`, since random drawing can miss
        // some. Sorting comes first because `std::unique` only removes neighbours that are equal.
        std::vector<std::uint32_t> distinct = frame;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::vector<std::uint8_t> rgba(pixels * 4);
        // On a little-endian machine the high byte, always 0xFF, lands last as alpha. The frames
        // are therefore opaque, and only types 3 and 2 are expected below.
        std::memcpy(rgba.data(), frame.data(), rgba.size());

        std::vector<std::uint8_t> png;
        std::string error;
        QVERIFY2(fc::encodePng(FrameView{std::uint32_t(c.width), std::uint32_t(c.height), rgba.data()}, png, error),
                 error.c_str());
        const Decoded d = decode(png);
        const QByteArray where = QByteArray::number(c.width) + "x" + QByteArray::number(c.height) + ", "
            + QByteArray::number(distinct.size()) + " colours";
        QVERIFY2(d.ok, where.constData());
        QCOMPARE(int(d.ihdr.color_type), distinct.size() <= 256 ? 3 : 2);
        QVERIFY2(d.rgba == rgba, where.constData());
    }
}

void TestPngEncoder::emptyFrameFails()
{
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    // Starts with bytes in it, so the check below shows that a failed encode empties the output.
    std::vector<std::uint8_t> png{1, 2, 3};
    std::string error;
    QVERIFY(!fc::encodePng(FrameView{0, 5, pixel}, png, error));
    QVERIFY(png.empty());
    QVERIFY(!error.empty());
    QVERIFY(!fc::encodePng(FrameView{1, 1, nullptr}, png, error));
}

void TestPngEncoder::concurrentEncodesMatch()
{
    // One frame takes the indexed path and the other the RGBA path, so threads run both at once.
    const auto indexed = makeFrame(320, 240, 200, 10, 3);
    const auto truecolour = makeFrame(320, 240, 5000, 10, 4);
    std::vector<std::uint8_t> expected[2];
    std::string error;
    // The reference bytes are made before any thread starts.
    QVERIFY(fc::encodePng(FrameView{320, 240, indexed.data()}, expected[0], error));
    QVERIFY(fc::encodePng(FrameView{320, 240, truecolour.data()}, expected[1], error));

    // The threads only count; the check itself waits until all are joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while threads run. The rest is by
        // reference and outlives them, as they are joined before the function ends.
        threads.emplace_back([&, t] {
            const auto& rgba = t % 2 == 0 ? indexed : truecolour;
            for (int i = 0; i < 20; ++i) {
                std::vector<std::uint8_t> png;
                std::string e;
                if (!fc::encodePng(FrameView{320, 240, rgba.data()}, png, e) || png != expected[t % 2]) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    QCOMPARE(mismatches.load(), 0);
}

// The .moc include has to follow, since the Q_OBJECT class is defined in this source file rather
// than a header.
QTEST_GUILESS_MAIN(TestPngEncoder)
#include "TestPngEncoder.moc"

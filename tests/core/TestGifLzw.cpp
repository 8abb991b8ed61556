// SPDX-License-Identifier: MIT
// Our LZW decoder against giflib (the oracle it replaced): every frame of the conformance suites and of the
// fuzzing finds, hand-made streams for the edge cases, and random valid streams for every code size.
#include "formats/GifLzw.h"
#include "imaging/TGPImage.h"
#include "oracle/LzwOracle.h"
#include "support/GifBuilder.h"
#include "support/TestData.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using fc::GifLzw;
using namespace fc::test;
using fc::test::GifBuilder;

namespace {

/** Chunk sizes each stream is decoded with: whole, and cut at awkward places. */
constexpr std::size_t chunks[] = {std::size_t{1} << 22, 4099, 17, 1};

/** Empty when ours agrees with giflib in every chunking. */
std::string againstGiflib(int codeSize, const std::vector<std::uint8_t>& lzw, int width, int height,
                          std::uint64_t pixels, std::size_t smallestChunk = 1, LzwDecoded* whole = nullptr)
{
    const LzwDecoded oracle = giflibDecode(codeSize, lzw, width, height, pixels);
    for (const std::size_t chunk : chunks) {
        if (chunk < smallestChunk)
            continue;
        // The data whole, or a few bytes at a time (as a frame's data is joined a stretch at a time).
        const LzwDecoded ours = ourDecode(codeSize, lzw, pixels, chunk, chunk == chunks[1] ? 5 : SIZE_MAX);
        if (std::string diff = compareDecoded(ours, oracle, pixels); !diff.empty())
            return diff + " (chunks of " + std::to_string(chunk) + ")";
        if (whole && chunk == chunks[0])
            *whole = ours;
    }
    return {};
}

/** Random valid codes: literals, defined codes and the one being defined, clears now and then. */
std::vector<int> randomCodes(std::mt19937& random, int codeSize, int count, int clearEvery, std::uint64_t& pixels)
{
    const int clear = 1 << codeSize;
    std::vector<int> codes{clear};
    std::vector<std::uint64_t> length(4096, 1);
    int defined = clear + 2, prev = -1;
    pixels = 0;
    for (int i = 0; i < count; ++i) {
        int code;
        const unsigned pick = random() % 100;
        if (clearEvery && random() % unsigned(clearEvery) == 0) {
            codes.push_back(clear);
            defined = clear + 2;
            prev = -1;
            continue;
        }
        if (prev < 0 || pick < 40 || (pick < 90 && defined == clear + 2))
            code = int(random() % unsigned(clear));
        else if (pick < 90 || defined == 4096)
            code = clear + 2 + int(random() % unsigned(defined - clear - 2));
        else
            code = defined; // the string of the previous code and its own first index
        const std::uint64_t len = code == defined ? length[std::size_t(prev)] + 1 : length[std::size_t(code)];
        if (pixels + len > (std::uint64_t{1} << 21))
            break;
        if (prev >= 0 && defined < 4096) {
            length[std::size_t(defined)] = length[std::size_t(prev)] + 1;
            ++defined;
        }
        codes.push_back(code);
        pixels += len;
        prev = code;
    }
    codes.push_back(clear + 1);
    return codes;
}

} // namespace

class TestGifLzw : public QObject
{
    Q_OBJECT

private slots:
    // Every image block of the public suites and of tests/data/fuzz, indexes and where decoding stops.
    void conformanceAndFuzzFiles()
    {
        QStringList files;
        for (const QString& root : {sharedTestData() + "/gif-conformance", testData("fuzz")}) {
            QDirIterator it(root, {"*.gif", "*.GIF"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
        if (files.size() < 10)
            QSKIP("../shared/testdata/gif-conformance is absent; only the fuzz finds would be compared");
        int frames = 0, stoppedEarly = 0, giflibWentOn = 0;
        QStringList failures;
        for (const QString& path : files) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const auto blocks
                = imageBlocks(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const ImageBlock& b = blocks[i];
                // Huge frames: their first 4 Mpixel.
                const std::uint64_t pixels = std::min<std::uint64_t>(std::uint64_t(b.width) * b.height, 1u << 22);
                LzwDecoded ours;
                const std::string diff = againstGiflib(b.codeSize, b.lzw, b.width, b.height, pixels, 17, &ours);
                if (!diff.empty())
                    failures << QString("%1 frame %2: %3").arg(path).arg(i).arg(QString::fromStdString(diff));
                ++frames;
                stoppedEarly += ours.stop != GifLzw::Stop::None;
                if (ours.stop == GifLzw::Stop::BadCode
                    && giflibDecode(b.codeSize, b.lzw, b.width, b.height, pixels).indexes.size() > ours.indexes.size())
                    ++giflibWentOn;
            }
        }
        qInfo("%d files, %d frames compared; %d stop early (damaged), at %d of them giflib made up indexes past an "
              "undefined code",
              int(files.size()), frames, stoppedEarly, giflibWentOn);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    void edgeCases_data()
    {
        QTest::addColumn<int>("codeSize");
        QTest::addColumn<QVector<int>>("codes");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QByteArray>("expected"); // the indexes ours gives
        QTest::addColumn<int>("stop"); // GifLzw::Stop

        using S = GifLzw::Stop;
        auto add = [](const char* name, int size, QVector<int> codes, int pixels, QByteArray expected, S stop) {
            QTest::newRow(name) << size << codes << pixels << expected << int(stop);
        };
        // Minimum code size 2: clear 4, end 5, the first free code 6.
        add("literals", 2, {4, 0, 1, 2, 3, 5}, 4, QByteArray("\0\1\2\3", 4), S::None);
        add("no clear code first", 2, {1, 1, 5}, 2, QByteArray("\1\1", 2), S::None);
        add("defined code", 2, {4, 0, 1, 6, 5}, 4, QByteArray("\0\1\0\1", 4), S::None);
        add("code being defined (KwKwK)", 2, {4, 1, 6, 7, 5}, 6, QByteArray("\1\1\1\1\1\1", 6), S::None);
        add("undefined code", 2, {4, 1, 7, 1, 5}, 4, QByteArray("\1", 1), S::BadCode);
        add("code before any literal", 2, {4, 6, 5}, 4, QByteArray(), S::BadCode);
        add("end code early", 2, {4, 2, 2, 5, 1}, 16, QByteArray("\2\2", 2), S::EndCode);
        add("frame full: codes after it unread", 2, {4, 1, 2, 5, 7, 7, 7}, 2, QByteArray("\1\2", 2), S::None);
        add("frame full inside a string", 2, {4, 1, 6}, 2, QByteArray("\1\1", 2), S::None);
        add("clear in the middle", 2, {4, 0, 1, 6, 4, 3, 6, 5}, 7, QByteArray("\0\1\0\1\3\3\3", 7), S::None);
        // {4, 3, 3, 3} is 12 bits in 2 bytes; the 4 bits left read as one more code (0), then the data ends.
        add("data ends inside a code", 2, {4, 3, 3, 3}, 10, QByteArray("\3\3\3\0", 4), S::OutOfData);
        // giflib widens codes as soon as its counter passes a power of two, which for sizes 0 and 1 is earlier
        // than other decoders do.
        add("code size 0", 0, {1, 0, 0, 3, 2}, 4, QByteArray("\0\0\0\0", 4), S::None);
        add("code size 1", 1, {2, 1, 0, 4, 3}, 4, QByteArray("\1\0\1\0", 4), S::None);
        add("code size 8", 8, {256, 255, 0, 258, 257}, 4, QByteArray("\xFF\0\xFF\0", 4), S::None);
    }

    void edgeCases()
    {
        QFETCH(int, codeSize);
        QFETCH(QVector<int>, codes);
        QFETCH(int, pixels);
        QFETCH(QByteArray, expected);
        QFETCH(int, stop);
        const auto lzw = packCodes(codeSize, std::vector<int>(codes.begin(), codes.end()));
        for (const std::size_t chunk : {std::size_t(pixels), std::size_t(1), std::size_t(3)}) {
            const LzwDecoded ours = ourDecode(codeSize, lzw, std::uint64_t(pixels), chunk, chunk == 3 ? 1 : SIZE_MAX);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(ours.indexes.data()), qsizetype(ours.indexes.size())),
                     expected);
            QCOMPARE(int(ours.stop), stop);
        }
        const std::string diff = againstGiflib(codeSize, lzw, pixels, 1, std::uint64_t(pixels));
        QVERIFY2(diff.empty(), diff.c_str());
    }

    // Past 4096 codes the table stays full: no entries, 12-bit codes, until a clear code comes (the deferred
    // clear); then widths start again.
    void fullTableDefersClear()
    {
        for (const int codeSize : {2, 8}) {
            const int clear = 1 << codeSize;
            std::vector<int> codes{clear};
            for (int i = 0; i < 4200; ++i)
                codes.push_back(i % clear);
            // The last entry, codes of the full table, a clear, then a small table again.
            for (const int code : {4095, clear + 2, 4000, 1, clear, 1, clear + 2, 0, clear + 3, clear + 1})
                codes.push_back(code);
            // Every entry of the full table is two indexes long.
            const std::uint64_t pixels = 4200 + 2 + 2 + 2 + 1 + 1 + 2 + 1 + 3;
            const auto lzw = packCodes(codeSize, codes);
            const LzwDecoded ours = ourDecode(codeSize, lzw, pixels, std::size_t(pixels));
            QCOMPARE(ours.indexes.size(), std::size_t(pixels));
            QCOMPARE(int(ours.stop), int(GifLzw::Stop::None));
            const std::string diff = againstGiflib(codeSize, lzw, int(pixels), 1, pixels);
            QVERIFY2(diff.empty(), diff.c_str());
        }
    }

    // A frame of more indexes and more data than the program decodes and joins at once (1 MiB each): the rows
    // come out right across the stretches, interlaced or not, and a cut file keeps what its data holds.
    void largeFrameInStretches()
    {
        constexpr int width = 1500, height = 1100;
        std::mt19937 random(7);
        std::vector<std::uint32_t> palette(256);
        for (std::uint32_t i = 0; i < 256; ++i)
            palette[i] = i * 0x010101u;
        GifFrame frame;
        frame.width = width;
        frame.height = height;
        frame.pixels.resize(std::size_t(width) * height);
        // Noise with runs, so that strings of every length occur.
        for (std::size_t i = 0; i < frame.pixels.size(); ++i)
            frame.pixels[i] = random() % 2 == 0 ? std::uint8_t(random()) : i ? frame.pixels[i - 1] : 0;
        QTemporaryDir dir;
        for (const bool interlaced : {false, true}) {
            frame.interlaced = interlaced;
            const GifBytes gif = GifBuilder(width, height).globalPalette(palette).frame(frame).build();
            QVERIFY(gif.dataEnd[0] - gif.dataOffset[0] > (std::size_t{5} << 20) / 4);
            // (A cut interlaced first frame fills the rows below those it has, as browsers show it: not tested here.)
            for (const bool cut : {false, !interlaced}) {
                const std::string path = dir.filePath("large.gif").toStdString();
                // Cut three quarters into the data: the rows before stay, the rest shows the transparent canvas.
                const std::size_t cutAt = gif.dataOffset[0] + (gif.dataEnd[0] - gif.dataOffset[0]) * 3 / 4;
                QVERIFY((cut ? gif.truncated(cutAt) : gif).save(path));
                TGPImage image{std::filesystem::path(path)};
                QCOMPARE(int(image.GetLastStatus()), int(fc::Status::Ok));
                QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, 0), fc::Status::Ok);
                const auto* rgba = reinterpret_cast<const std::uint32_t*>(image.activeFrame().rgba);
                std::size_t decoded = 0;
                for (std::size_t i = 0; i < frame.pixels.size(); ++i)
                    if (rgba[i] == (0xFF000000u | palette[frame.pixels[i]]))
                        ++decoded;
                    else if (!cut || rgba[i] != 0)
                        QFAIL(qPrintable(QString("pixel %1 of the %2 frame (%3)")
                                             .arg(i)
                                             .arg(interlaced ? "interlaced" : "plain")
                                             .arg(cut ? "cut" : "whole")));
                if (cut) {
                    QVERIFY(decoded > frame.pixels.size() / 2 && decoded < frame.pixels.size());
                    QVERIFY2(image.damage().find("ends inside the pixel data of frame 0") != std::string::npos,
                             image.damage().c_str());
                } else {
                    QCOMPARE(decoded, frame.pixels.size());
                }
            }
        }
    }

    void refusesCodeSizesAbove8()
    {
        const std::vector<std::uint8_t> lzw = {0, 0, 0, 0};
        for (const int codeSize : {9, 11, 12, 255}) {
            QVERIFY(ourDecode(codeSize, lzw, 4, 4).refused);
            QVERIFY(giflibDecode(codeSize, lzw, 4, 1, 4).refused);
        }
    }

    // Random valid streams of every code size, long enough to fill the table, decoded whole and in pieces.
    void randomValidStreams()
    {
        std::mt19937 random(20261215);
        int streams = 0;
        for (int codeSize = 0; codeSize <= 8; ++codeSize) {
            for (const int clearEvery : {0, 50, 3000}) {
                std::uint64_t pixels = 0;
                const std::vector<int> codes = randomCodes(random, codeSize, 9000, clearEvery, pixels);
                const auto lzw = packCodes(codeSize, codes);
                const int width = 1000;
                const int height = int((pixels + width - 1) / width);
                const std::string diff = againstGiflib(codeSize, lzw, width, height, pixels);
                QVERIFY2(diff.empty(),
                         qPrintable(QString("code size %1, clear every %2: %3")
                                        .arg(codeSize)
                                        .arg(clearEvery)
                                        .arg(QString::fromStdString(diff))));
                // A valid stream decodes whole.
                QCOMPARE(int(ourDecode(codeSize, lzw, pixels, pixels).stop), int(GifLzw::Stop::None));
                ++streams;
            }
        }
        qInfo("%d random streams agree with giflib", streams);
    }
};

QTEST_GUILESS_MAIN(TestGifLzw)
#include "TestGifLzw.moc"

// SPDX-License-Identifier: MIT
#include "compose/CompositeOver.h"
#include "split/SplitOptions.h"
#include "json/AnimationInfoJson.h"

#include <QTest>

#include <cstdint>
#include <vector>

using fc::FrameList;
using fc::NameTemplate;

// Lets the vector travel through a test data column. It has to stand at global scope, before
// addColumn and QFETCH use the type.
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)

class TestSplitOptions : public QObject
{
    Q_OBJECT

private slots:
    // Valid templates expand per frame; refused ones say why.
    void nameTemplate_data()
    {
        // Valid rows are expanded with the stem "walk.cycle". For a row whose expected text begins
        // with "!", only the parse is checked, and its index, count, padding and numbers columns
        // have no effect.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<bool>("pad");
        QTest::addColumn<QString>("expected"); // the name, or "!" + a part of the error
        QTest::addColumn<bool>("numbers");

        QTest::newRow("index") << "{index}.png" << 7 << 150 << false << "7.png" << true;
        // Padding follows the largest index, not the frame count: 150 frames end at 149, which has
        // three digits. That is why 10 frames need one digit and 11 frames need two.
        QTest::newRow("pad index to the largest") << "{index}.png" << 7 << 150 << true << "007.png" << true;
        QTest::newRow("pad at 10 frames: 0-9") << "{index}.png" << 7 << 10 << true << "7.png" << true;
        QTest::newRow("pad at 11 frames") << "{index}.png" << 7 << 11 << true << "07.png" << true;
        QTest::newRow("width") << "f{index:4}.png" << 7 << 3 << false << "f0007.png" << true;
        // The wider of the two wins: 1500 frames end at 1499, so padding to four digits beats the
        // width of 2.
        QTest::newRow("width below the pad") << "{index:2}" << 7 << 1500 << true << "0007" << true;
        // A width is a minimum; a longer number is written in full and not cut.
        QTest::newRow("width wider than needed") << "{index:3}" << 1234 << 1500 << false << "1234" << true;
        QTest::newRow("number from 1") << "{number}.png" << 0 << 5 << false << "1.png" << true;
        // Numbers start at 1, so the largest here is 100 and takes three digits, while the index
        // of the same file would stop at 99 and take two.
        QTest::newRow("pad number: 100 frames") << "{number}.png" << 8 << 100 << true << "009.png" << true;
        QTest::newRow("stem") << "{stem}_{number:3}.png" << 4 << 9 << false << "walk.cycle_005.png" << true;
        // Doubled braces stand for one literal brace, so the text reads as "{", then the index,
        // then "}".
        QTest::newRow("braces") << "{{{index}}}.png" << 2 << 3 << false << "{2}.png" << true;
        // Valid, but it has no index or number, so numbersFrames() must say that several frames
        // would share one name.
        QTest::newRow("stem only") << "{stem}.png" << 0 << 1 << false << "walk.cycle.png" << false;
        // Leading dots are fine as long as something else follows; only "." and ".." are refused
        // further down.
        QTest::newRow("leading dots") << "..{index}" << 1 << 2 << false << "..1" << true;
        QTest::newRow("unicode") << QString::fromUtf8("кадр-{index}.png") << 3 << 4 << false
                                 << QString::fromUtf8("кадр-3.png") << true;

        QTest::newRow("empty") << "" << 0 << 1 << false << "!empty" << false;
        QTest::newRow("slash") << "a/{index}.png" << 0 << 1 << false << "!'/'" << false;
        QTest::newRow("parent") << "../{index}.png" << 0 << 1 << false << "!'/'" << false;
        QTest::newRow("dots only") << ".." << 0 << 1 << false << "!names no file" << false;
        QTest::newRow("dot") << "." << 0 << 1 << false << "!names no file" << false;
        QTest::newRow("unknown placeholder")
            << "{frame}.png" << 0 << 1 << false << "!unknown placeholder '{frame}'" << false;
        QTest::newRow("unclosed") << "{index.png" << 0 << 1 << false << "!without its '}'" << false;
        QTest::newRow("stray close") << "index}.png" << 0 << 1 << false << "!without its '{'" << false;
        // The width must be a number within limits. 0 and 17 both fall outside them, and "x" is no
        // number.
        QTest::newRow("width 0") << "{index:0}" << 0 << 1 << false << "!width" << false;
        QTest::newRow("width 17") << "{index:17}" << 0 << 1 << false << "!width" << false;
        QTest::newRow("width text") << "{index:x}" << 0 << 1 << false << "!width" << false;
        QTest::newRow("stem width") << "{stem:3}{index}" << 0 << 1 << false << "!no width" << false;
    }

    void nameTemplate()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(int, frameCount);
        QFETCH(bool, pad);
        QFETCH(QString, expected);
        QFETCH(bool, numbers);
        std::string error;
        const auto parsed = NameTemplate::parse(text.toStdString(), error);
        if (expected.startsWith('!')) {
            QVERIFY(!parsed);
            // mid(1) drops the "!" marker, and the rest has to appear somewhere in the error text.
            QVERIFY2(QString::fromStdString(error).contains(expected.mid(1)), error.c_str());
            return;
        }
        QVERIFY2(parsed, error.c_str());
        QCOMPARE(parsed->numbersFrames(), numbers);
        QCOMPARE(QString::fromStdString(parsed->expand(index, frameCount, "walk.cycle", pad)), expected);
    }

    void defaultTemplateIsTheOldName()
    {
        const NameTemplate name;
        // Covers the steps to two and to five digits without padding, so the large frame count of
        // 20000 must not add zeros.
        for (std::uint32_t index : {0u, 9u, 10u, 12345u})
            QCOMPARE(name.expand(index, 20000, "x", false), std::to_string(index) + ".png");
        // The stem loses the folder and only the last extension. A name whose single dot comes
        // first, such as ".gif", is kept whole.
        QCOMPARE(fc::imageStem("dir/a.b.gif"), std::string("a.b"));
        QCOMPARE(fc::imageStem("noext"), std::string("noext"));
        QCOMPARE(fc::imageStem("d.x/.gif"), std::string(".gif"));
    }

    void frameList_data()
    {
        // The error column picks one of three paths: a leading "!" means that parse refuses the
        // text, any other text means that parse accepts it but resolve fails, and an empty one
        // means that both succeed and indexes is compared.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<std::vector<std::uint32_t>>("indexes");
        QTest::addColumn<QString>("error"); // a part of the error; empty when it resolves
        QTest::addColumn<bool>("oneFrame");
        using V = std::vector<std::uint32_t>;

        // Negative numbers count from the end: -1 in a file of 30 frames is 30 - 1 = 29.
        QTest::newRow("example") << "0-3,20,-1" << 30 << V{0, 1, 2, 3, 20, 29} << "" << false;
        // The result is in ascending order without repeats, however the items were written, and a
        // blank after a comma is allowed.
        QTest::newRow("order and duplicates") << "5, 1,5,0-2" << 8 << V{0, 1, 2, 5} << "" << false;
        // The first and third minus are signs and the second one is the range mark: 10 - 3 = 7 up
        // to 10 - 1 = 9.
        QTest::newRow("negative range") << "-3--1" << 10 << V{7, 8, 9} << "" << false;
        QTest::newRow("to the last") << "8--1" << 10 << V{8, 9} << "" << false;
        QTest::newRow("one frame") << "-1" << 4 << V{3} << "" << true;
        // Two items, yet one distinct frame, so namesOneFrame() looks at the frames and not at the
        // number of items.
        QTest::newRow("same frame twice") << "2,2-2" << 4 << V{2} << "" << true;
        QTest::newRow("past the end") << "0,30" << 30 << V{} << "frame 30 is past the end (the file has 30 frames"
                                      << false;
        QTest::newRow("before the first") << "-5" << 3 << V{} << "frame -5 is before the first" << true;
        // -8 of 10 frames is index 2, so the range would run from 5 to 2. This shows only once the
        // frame count is known, so resolve refuses it, whereas "9-3" is refused by parse.
        QTest::newRow("mixed range left empty") << "5--8" << 10 << V{} << "is empty" << false;
        QTest::newRow("empty") << "" << 3 << V{} << "!empty item" << false;
        QTest::newRow("empty item") << "1,,2" << 3 << V{} << "!empty item" << false;
        QTest::newRow("word") << "first" << 3 << V{} << "!neither a frame" << false;
        QTest::newRow("open range") << "3-" << 3 << V{} << "!neither a frame" << false;
        QTest::newRow("backwards") << "9-3" << 10 << V{} << "!runs backwards" << false;
        QTest::newRow("minus zero") << "-0" << 3 << V{} << "!neither a frame" << false;
        // The number does not fit in 32 bits. It must be refused and not wrapped round to some
        // valid index.
        QTest::newRow("huge") << "99999999999" << 3 << V{} << "!neither a frame" << false;
        QTest::newRow("plus") << "+1" << 3 << V{} << "!neither a frame" << false;
    }

    void frameList()
    {
        QFETCH(QString, text);
        QFETCH(int, frameCount);
        QFETCH(std::vector<std::uint32_t>, indexes);
        QFETCH(QString, error);
        QFETCH(bool, oneFrame);
        std::string reason;
        const auto list = FrameList::parse(text.toStdString(), reason);
        if (error.startsWith('!')) {
            QVERIFY(!list);
            QVERIFY2(QString::fromStdString(reason).contains(error.mid(1)), reason.c_str());
            return;
        }
        QVERIFY2(list, reason.c_str());
        // Asked before resolve, since the answer depends on the text alone. The row "-5" is one
        // frame even though a file of 3 frames has no such frame.
        QCOMPARE(list->namesOneFrame(), oneFrame);
        std::vector<std::uint32_t> resolved;
        const bool ok = list->resolve(frameCount, resolved, reason);
        // Success and an expected error exclude each other, so a row that resolves against
        // expectation fails here.
        QCOMPARE(ok, error.isEmpty());
        if (ok)
            QCOMPARE(resolved, indexes);
        else
            QVERIFY2(QString::fromStdString(reason).contains(error), reason.c_str());
    }

    void colours()
    {
        std::string error;
        // The "#" is optional and the case of the digits is free. Six digits mean an opaque
        // colour, and with eight the last pair is the alpha: 0x40 is 64.
        QCOMPARE(*fc::parseColour("#FF8000", error), (fc::Rgba{255, 128, 0, 255}));
        QCOMPARE(*fc::parseColour("#ff800040", error), (fc::Rgba{255, 128, 0, 64}));
        QCOMPARE(*fc::parseColour("0a0b0c", error), (fc::Rgba{10, 11, 12, 255}));
        // Wrong lengths of 0, 3, 7 and 10 digits, and letters that are not hexadecimal.
        for (const char* bad : {"", "#", "#fff", "#ff80001", "red", "#gg0000", "#ff0000ff00"}) {
            QVERIFY2(!fc::parseColour(bad, error), bad);
            QVERIFY(error.find("not a colour") != std::string::npos);
        }
        // The text is lower case and carries the alpha even when the colour is opaque.
        QCOMPARE(fc::colourText({1, 2, 254, 255}), std::string("#0102feff"));
    }

    // Source over: clear pixels take the background, opaque ones stay, partial ones blend by their alphas.
    void compositeOver()
    {
        // Four pixels: opaque, clear with leftover colour, half transparent, and clear black. The
        // leftover colour of the second one must not show in the result.
        const std::vector<std::uint8_t> pixels = {10, 20, 30, 255, 10, 20, 30, 0, 200, 100, 0, 128, 0, 0, 0, 0};
        const std::uint8_t opaque[4] = {0, 0, 255, 255};
        std::vector<std::uint8_t> out(pixels.size());
        // On opaque blue the third pixel gives red 200 * 128 / 255 = 100, green 100 * 128 / 255 =
        // 50 and blue 255 * 127 / 255 = 127, and the result is opaque.
        fc::compositeOver(pixels.data(), 4, opaque, out.data());
        const std::vector<std::uint8_t> expected = {10, 20, 30, 255, 0, 0, 255, 255, 100, 50, 127, 255, 0, 0, 255, 255};
        QCOMPARE(out, expected);

        const std::uint8_t half[4] = {255, 255, 255, 128};
        std::vector<std::uint8_t> inPlace = pixels;
        // Source and target are the same buffer here, which the function has to allow. A clear
        // pixel takes the background together with its alpha of 128 and does not become opaque.
        fc::compositeOver(inPlace.data(), 4, half, inPlace.data());
        // 200 over 255 at alphas 128 and 128: alpha 128 + 128 * 127 / 255 = 192; red (200*128 + 255*64)/192.
        const std::vector<std::uint8_t> blended
            = {10, 20, 30, 255, 255, 255, 255, 128, 218, 152, 85, 192, 255, 255, 255, 128};
        QCOMPARE(inPlace, blended);
    }

    // Chromium and Firefox play 0 and 1 cs (<= 10 ms) as 100 ms.
    void playedDelay()
    {
        // Delays come in hundredths of a second. Only 0 and 1 are replaced; from 2 on the value is
        // multiplied by 10, and the largest 16-bit delay gives 655350 ms, which needs more than 16
        // bits.
        QCOMPARE(fc::playedDelayMs(0), 100u);
        QCOMPARE(fc::playedDelayMs(1), 100u);
        QCOMPARE(fc::playedDelayMs(2), 20u);
        QCOMPARE(fc::playedDelayMs(7), 70u);
        QCOMPARE(fc::playedDelayMs(65535), 655350u);
    }
};

QTEST_GUILESS_MAIN(TestSplitOptions)
#include "TestSplitOptions.moc"

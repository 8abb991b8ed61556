// SPDX-License-Identifier: MIT
#include "imaging/EncoderRegistry.h"
#include "imaging/UnitCommon.h"

#include <QTest>

using fc::Guid;
using fc::ImageCodecInfo;

namespace {

const Guid kA = Guid::fromString("{11111111-2222-3333-4444-555555555555}");
const Guid kB = Guid::fromString("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
const Guid kC = Guid::fromString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
// Differs from the three listed GUIDs and the null one, so a lookup that writes to its output on a
// miss is caught.
const Guid kUntouched = Guid::fromString("{DEADBEEF-0000-0000-0000-000000000001}");

} // namespace

// Needed for addColumn and QFETCH to carry the vector; it stays at global scope, ahead of its
// first use.
Q_DECLARE_METATYPE(std::vector<fc::ImageCodecInfo>)

class TestUnitCommon : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without _data, which runs once per row;
    // renaming one alone breaks the link.
    void findEncoderByMimeType_data();
    void findEncoderByMimeType();
    void installedPngEncoder();
};

void TestUnitCommon::findEncoderByMimeType_data()
{
    QTest::addColumn<std::vector<ImageCodecInfo>>("encoders");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("clsid"); // the output GUID afterwards

    const std::vector<ImageCodecInfo> usual{{kA, u"image/bmp"}, {kB, u"image/png"}, {kC, u"image/gif"}};
    const QString untouched = QString::fromStdString(kUntouched.toString());

    QTest::newRow("match") << usual << "image/png" << 1 << QString::fromStdString(kB.toString());
    QTest::newRow("first record") << usual << "image/bmp" << 0 << QString::fromStdString(kA.toString());
    // Matching is exact: case, a trailing blank or a shortened type each give -1 and leave the
    // output alone.
    QTest::newRow("letter case differs") << usual << "image/PNG" << -1 << untouched;
    QTest::newRow("trailing blank") << usual << "image/png " << -1 << untouched;
    QTest::newRow("prefix only") << usual << "image/pn" << -1 << untouched;
    QTest::newRow("empty type") << usual << "" << -1 << untouched;
    // Records 0 and 2 both match; stopping at the first hit would give 0 and kA instead of 2 and
    // kC.
    QTest::newRow("last match wins") << std::vector<ImageCodecInfo>{{kA, u"image/png"},
                                                                    {kB, u"image/gif"},
                                                                    {kC, u"image/png"}}
                                     << "image/png" << 2 << QString::fromStdString(kC.toString());
    // Here the matches are 0 and 1 with a GIF at 2, so returning the list's final index fails too.
    QTest::newRow("last match wins, not last record")
        << std::vector<ImageCodecInfo>{{kA, u"image/png"}, {kC, u"image/png"}, {kB, u"image/gif"}} << "image/png" << 1
        << QString::fromStdString(kC.toString());
    QTest::newRow("empty list") << std::vector<ImageCodecInfo>{} << "image/png" << -1 << untouched;
}

void TestUnitCommon::findEncoderByMimeType()
{
    QFETCH(std::vector<ImageCodecInfo>, encoders);
    QFETCH(QString, mimeType);
    QFETCH(int, index);
    QFETCH(QString, clsid);

    Guid out = kUntouched;
    QCOMPARE(UnitCommon::FindEncoderByMimeType(mimeType.toStdU16String(), out, encoders), index);
    QCOMPARE(QString::fromStdString(out.toString()), clsid);
}

void TestUnitCommon::installedPngEncoder()
{
    Guid clsid;
    const int index = UnitCommon::FindEncoderByMimeType(u"image/png", clsid);
    // Must precede the cast below, where -1 would become a huge subscript.
    QVERIFY(index >= 0);
    QVERIFY(!clsid.isNull());
    const ImageCodecInfo* encoder = fc::findEncoder(clsid);
    QVERIFY(encoder != nullptr);
    // Compares addresses, not contents: findEncoder must return the very element of
    // installedEncoders() that the index names, not a copy.
    QCOMPARE(encoder, &fc::installedEncoders()[std::size_t(index)]);
    QVERIFY(encoder->Encode != nullptr);
    QVERIFY(fc::findEncoder(Guid{}) == nullptr);

    // The registered encoder writes a PNG.
    const std::uint8_t pixel[4] = {10, 20, 30, 255};
    std::vector<std::uint8_t> png;
    std::string error;
    QVERIFY(encoder->Encode(fc::FrameView{1, 1, pixel}, png, error));
    // Guards the memcmp, which reads 8 bytes, and rejects output holding nothing beyond the
    // signature.
    QVERIFY(png.size() > 8);
    QCOMPARE(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
}

QTEST_GUILESS_MAIN(TestUnitCommon)
#include "TestUnitCommon.moc"

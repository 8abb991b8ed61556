// SPDX-License-Identifier: MIT
#include "export/PreviewGeometry.h"

#include <QTest>

#include <limits>

// Checks how an image is placed in a preview area: centred at its own size where it fits, and cut
// down to the area's size on each axis where it does not. Each test slot runs once per row of its
// _data partner, which hands over rectangles and sizes through named columns. Registering the
// rectangle as a metatype lets those columns carry it, so this must come before the class.
Q_DECLARE_METATYPE(fc::PixelRect)

class TestPreviewGeometry : public QObject
{
    Q_OBJECT

private slots:
    void testPlacement_data()
    {
        QTest::addColumn<fc::PixelRect>("area");
        QTest::addColumn<quint32>("imageWidth");
        QTest::addColumn<quint32>("imageHeight");
        QTest::addColumn<fc::PixelRect>("expected");

        const fc::PixelRect designed{89, 255, 527, 201};
        // Spare space is 127 x 101, and half of it rounded down gives the offsets: 89 + 63 = 152
        // and 255 + 50 = 305.
        QTest::newRow("fits, centred") << designed << 400u << 100u << fc::PixelRect{152, 305, 400, 100};
        QTest::newRow("small, centred") << designed << 100u << 100u << fc::PixelRect{302, 305, 100, 100};
        QTest::newRow("wider: width squeezed only") << designed << 800u << 100u << fc::PixelRect{89, 305, 527, 100};
        QTest::newRow("higher: height squeezed only") << designed << 300u << 400u << fc::PixelRect{202, 255, 300, 201};
        // The axes are limited independently, 800 to 527 and 400 to 201, so the proportions are
        // not kept.
        QTest::newRow("both squeezed by different factors")
            << designed << 800u << 400u << fc::PixelRect{89, 255, 527, 201};
        QTest::newRow("exact fit") << designed << 527u << 201u << fc::PixelRect{89, 255, 527, 201};
        // 527 - 100 = 427 spare columns: 213 left of the frame, the odd one on the right.
        QTest::newRow("odd spare pixel goes right and below")
            << fc::PixelRect{0, 0, 527, 201} << 100u << 100u << fc::PixelRect{213, 50, 100, 100};
        // An unsigned size past INT32_MAX must not compare as negative.
        QTest::newRow("huge image is squeezed, not wrapped")
            << designed << 0x80000000u << 0xFFFFFFFFu << fc::PixelRect{89, 255, 527, 201};
    }

    void testPlacement()
    {
        // Names and types here must match the columns, or the fetch fails at run time.
        QFETCH(fc::PixelRect, area);
        QFETCH(quint32, imageWidth);
        QFETCH(quint32, imageHeight);
        QFETCH(fc::PixelRect, expected);

        const fc::PixelRect placed = fc::previewPlacement(area, imageWidth, imageHeight);
        QCOMPARE(placed.left, expected.left);
        QCOMPARE(placed.top, expected.top);
        QCOMPARE(placed.width, expected.width);
        QCOMPARE(placed.height, expected.height);
        QVERIFY(!placed.isEmpty());
    }

    void testNothingToDraw_data()
    {
        QTest::addColumn<fc::PixelRect>("area");
        QTest::addColumn<quint32>("imageWidth");
        QTest::addColumn<quint32>("imageHeight");

        QTest::newRow("no picture (0 x 0)") << fc::PixelRect{89, 255, 527, 201} << 0u << 0u;
        QTest::newRow("zero width") << fc::PixelRect{89, 255, 527, 201} << 0u << 10u;
        QTest::newRow("collapsed area") << fc::PixelRect{89, 255, 0, 0} << 400u << 100u;
        // Converted to quint32, -5 would become 4294967291 and seem to have room for 400 columns.
        QTest::newRow("negative area") << fc::PixelRect{89, 255, -5, 201} << 400u << 100u;
    }

    void testNothingToDraw()
    {
        QFETCH(fc::PixelRect, area);
        QFETCH(quint32, imageWidth);
        QFETCH(quint32, imageHeight);

        // Only emptiness is required; the position of an empty result is left open.
        QVERIFY(fc::previewPlacement(area, imageWidth, imageHeight).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPreviewGeometry)
#include "TestPreviewGeometry.moc"

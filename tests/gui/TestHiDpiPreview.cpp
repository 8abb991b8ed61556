// SPDX-License-Identifier: MIT
// The preview on a high-DPI screen: at natural size each frame pixel covers exactly dpr x dpr device pixels, with
// no smoothing, and the placement stays in logical pixels.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"

#include <QApplication>
#include <QFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

constexpr int kSide = 16;
constexpr std::uint32_t kDark = 0x102030;
constexpr std::uint32_t kLight = 0xF0E0D0;

/** One frame, a 1-pixel checkerboard of kDark and kLight. */
bool writeChecker(const QString& path)
{
    fc::test::GifBuilder builder(kSide, kSide);
    builder.globalPalette({kDark, kLight});
    fc::test::GifFrame frame = fc::test::solidFrame(0, 0, kSide, kSide, 0);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            frame.pixels[static_cast<std::size_t>(y * kSide + x)] = static_cast<std::uint8_t>((x + y) % 2);
        }
    }
    builder.frame(frame);
    return builder.build().save(path.toStdString());
}

} // namespace

class TestHiDpiPreview : public QObject
{
    Q_OBJECT

private slots:
    void naturalSizeIsSharp();
};

void TestHiDpiPreview::naturalSizeIsSharp()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("checker.gif"));
    QVERIFY(writeChecker(path));
    fc::test::FakeDialogs dialogs;
    TForm1 window(dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qreal dpr = window.devicePixelRatioF();
    QCOMPARE(dpr, 2.0);
    dialogs.gifFiles.enqueue({path});
    window.OpenClick();
    window.ListView1->topLevelItem(0)->setSelected(true);
    window.ListView1Click();

    const QImage shot = window.Panel2->grab().toImage();
    QCOMPARE(shot.size(), window.Panel2->size() * 2);
    // Logical placement: centred, at natural size.
    const int left = (window.Panel2->width() - kSide) / 2;
    const int top = (window.Panel2->height() - kSide) / 2;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const QRgb expected = 0xFF000000u | ((x + y) % 2 ? kLight : kDark);
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb seen = shot.pixel((left + x) * 2 + dx, (top + y) * 2 + dy);
                    if (seen != expected) {
                        QFAIL(qPrintable(QStringLiteral("frame pixel (%1,%2) device (%3,%4): %5 instead of %6")
                                             .arg(x)
                                             .arg(y)
                                             .arg(dx)
                                             .arg(dy)
                                             .arg(seen, 8, 16)
                                             .arg(expected, 8, 16)));
                    }
                }
            }
        }
    }
}

int main(int argc, char* argv[])
{
    // Must be set before the application object reads the screens.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHiDpiPreview test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestHiDpiPreview.moc"

// SPDX-License-Identifier: MIT
// Allocation failures anywhere in a split: this binary replaces operator new so that the Nth allocation (of at
// least some size, on any thread or only off the main one) fails. For every N until a run sees no failure: the
// split ends with its reason or succeeds, nothing escapes, no temporary file is left, and the next file splits
// fully. Over the engine in both orders, the thread pool, both exports and the window's batch.
#include "app/TForm1.h"
#include "export/FrameExport.h"
#include "imaging/TGPImage.h"
#include "imaging/UnitCommon.h"
#include "split/SplitEngine.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_countdown{0};
std::atomic<std::size_t> g_minSize{0};
std::atomic<bool> g_offMainOnly{false};
std::atomic<long> g_failed{0};
const pthread_t g_mainThread = pthread_self();

bool shouldFail(std::size_t size)
{
    if (!g_armed.load(std::memory_order_relaxed) || size < g_minSize.load(std::memory_order_relaxed))
        return false;
    if (g_offMainOnly.load(std::memory_order_relaxed)) {
        if (pthread_equal(pthread_self(), g_mainThread))
            return false;
        // Only the split engine's threads (named "fc-..."), not Qt's own, which cannot take it.
        char name[17] = {};
        ::prctl(PR_GET_NAME, name);
        if (std::strncmp(name, "fc-", 3) != 0)
            return false;
    }
    if (g_countdown.fetch_sub(1) != 0)
        return false;
    ++g_failed;
    return true;
}

void* allocate(std::size_t size)
{
    if (shouldFail(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

/** Arms the Nth matching allocation to fail while alive. */
class FailNth
{
public:
    FailNth(long n, std::size_t minSize, bool offMainOnly)
    {
        g_failed = 0;
        g_minSize = minSize;
        g_offMainOnly = offMainOnly;
        g_countdown = n;
        g_armed = true;
    }
    ~FailNth()
    {
        g_armed = false;
    }
    /** An allocation was failed. */
    static bool struck()
    {
        return g_failed.load() > 0;
    }
};

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace fc;

namespace {

const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

void writeGif(const QString& file, int frames)
{
    fc::test::GifBuilder builder(40, 30);
    builder.globalPalette(kColours).loop(0);
    for (int k = 0; k < frames; ++k)
        builder.frame(fc::test::solidFrame(k, k, 40 - 2 * k, 30 - 2 * k, static_cast<std::uint8_t>(k % 6)));
    QVERIFY(builder.build().save(file.toStdString()));
}

/** No temporary name (".x.png.abc") anywhere under `folder`. */
bool noTemporaries(const QString& folder)
{
    const QStringList hidden = QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : hidden)
        if (name.startsWith('.'))
            return false;
    return true;
}

bool mentionsOutOfMemory(const SplitResult& result)
{
    if (result.reason.status == fc::Status::OutOfMemory)
        return true;
    for (const auto& failure : result.failedFrames)
        if (failure.reason.status == fc::Status::OutOfMemory)
            return true;
    return false;
}

constexpr long kMaxRuns = 4000;

} // namespace

class TestAllocationFailures : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        writeGif(m_dir->filePath("a.gif"), 5);
        writeGif(m_dir->filePath("b.gif"), 3);
    }

    void engine_data()
    {
        QTest::addColumn<bool>("backward");
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<std::size_t>("minSize");
        QTest::addColumn<bool>("offMainOnly");
        QTest::newRow("backward, any allocation") << true << 3u << std::size_t(0) << false;
        QTest::newRow("backward, frame-sized, off the main thread") << true << 3u << std::size_t(1024) << true;
        QTest::newRow("backward, any size, off the main thread") << true << 2u << std::size_t(0) << true;
        QTest::newRow("backward, one thread") << true << 1u << std::size_t(0) << false;
        QTest::newRow("forward, any allocation") << false << 3u << std::size_t(0) << false;
        QTest::newRow("forward, frame-sized, off the main thread") << false << 3u << std::size_t(1024) << true;
        QTest::newRow("forward, any size, off the main thread") << false << 2u << std::size_t(0) << true;
    }

    // The engine (its pool included, which starts inside the armed span) in both orders.
    void engine()
    {
        QFETCH(bool, backward);
        QFETCH(unsigned, threads);
        QFETCH(std::size_t, minSize);
        QFETCH(bool, offMainOnly);
        CurrentAnimation animation;
        UnitCommon::FindEncoderByMimeType(u"image/png", animation.PngEncoderClsid);
        long n = 0;
        for (; n < kMaxRuns; ++n) {
            const QString out = m_dir->filePath(QString("out%1").arg(n));
            QVERIFY(QDir().mkdir(out));
            SplitResult result;
            bool struck = false;
            bool escaped = false;
            {
                FailNth fail(n, minSize, offMainOnly);
                try {
                    SplitEngine engine(threads);
                    result = backward
                        ? engine.splitBackward(animation, m_dir->filePath("a.gif").toStdString(), out.toStdString())
                        : engine.splitForward(m_dir->filePath("a.gif").toStdString(), out.toStdString());
                } catch (const std::bad_alloc&) {
                    // The engine's own object could not be made: a clean exception the front ends catch.
                    escaped = true;
                }
                struck = FailNth::struck();
            }
            if (!struck) {
                QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
                break;
            }
            if (!escaped && result.outcome != SplitOutcome::Complete)
                QVERIFY2(mentionsOutOfMemory(result),
                         qPrintable(QString("run %1: %2").arg(n).arg(result.reason.text().c_str())));
            QVERIFY2(noTemporaries(out + "/Split-a.gif"), qPrintable(QString("run %1").arg(n)));
            // The next file goes on and splits fully.
            SplitEngine engine(threads);
            const SplitResult next = backward
                ? engine.splitBackward(animation, m_dir->filePath("b.gif").toStdString(), out.toStdString())
                : engine.splitForward(m_dir->filePath("b.gif").toStdString(), out.toStdString());
            QCOMPARE(int(next.outcome), int(SplitOutcome::Complete));
            QCOMPARE(next.framesWritten, 3u);
            QDir(out).removeRecursively();
        }
        // Off the main thread, how many allocations the encoders make depends on how the frames were shared out.
        QVERIFY2((n > 5 || offMainOnly) && n < kMaxRuns, qPrintable(QString::number(n)));
        qInfo("%ld allocations failed in turn", n);
    }

    // Save All Frames and Save Selected Frames: every failure is listed, nothing escapes.
    void exports()
    {
        long n = 0;
        for (; n < kMaxRuns; ++n) {
            const QString out = m_dir->filePath(QString("x%1").arg(n));
            QVERIFY(QDir().mkdir(out));
            TGPImage image(m_dir->filePath("a.gif").toStdString());
            Guid png;
            UnitCommon::FindEncoderByMimeType(u"image/png", png);
            ExportResult all;
            ExportResult named;
            const std::string folder = out.toStdString();
            const std::vector<NamedFrame> rows = {{1, " 2 "}, {3, " 4 "}};
            bool struck = false;
            {
                FailNth fail(n, 0, false);
                try {
                    all = saveAllFrames(image, png, folder, 5);
                    named = saveNamedFrames(image, png, folder, rows);
                } catch (const std::bad_alloc&) {
                    g_armed = false;
                    QFAIL(qPrintable(QString("run %1: std::bad_alloc escaped an export").arg(n)));
                }
                struck = FailNth::struck();
            }
            if (!struck) {
                QVERIFY(all.succeeded() && named.succeeded());
                break;
            }
            QCOMPARE(all.filesWritten + all.failures.size(), std::size_t(5));
            QVERIFY(noTemporaries(out));
            QDir(out).removeRecursively();
        }
        QVERIFY(n > 5 && n < kMaxRuns);
    }

    // The window's batch: failures on the engine's threads end that file with its reason in the summary, and the
    // next file of the batch is split.
    void windowBatch()
    {
        fc::test::FakeDialogs dialogs;
        TForm1 form(dialogs);
        form.show();
        dialogs.gifFiles.enqueue({m_dir->filePath("a.gif"), m_dir->filePath("b.gif")});
        form.OpenClick();
        long n = 0;
        for (; n < kMaxRuns; ++n) {
            const QString out = m_dir->filePath(QString("w%1").arg(n));
            QVERIFY(QDir().mkdir(out));
            for (int row = 0; row < 2; ++row)
                form.ListView1->topLevelItem(row)->setSelected(true);
            dialogs.calls.clear();
            dialogs.confirmations.enqueue(true);
            dialogs.folders.enqueue(out);
            bool struck = false;
            {
                FailNth fail(n, 0, true);
                form.Button5Click();
                struck = FailNth::struck();
            }
            const QStringList messages = dialogs.messages();
            QCOMPARE(messages.size(), 1);
            if (!struck) {
                QCOMPARE(messages[0], QStringLiteral("Split Successfully"));
                break;
            }
            // The file that met the failure is named with its reason; every other file split fully.
            for (const auto& [name, frames] : {std::pair{QString("a.gif"), 5}, std::pair{QString("b.gif"), 3}}) {
                const QString folder = out + "/Split-" + name;
                QVERIFY(noTemporaries(folder));
                const bool named = messages[0].contains(m_dir->filePath(name) + ": ");
                if (named)
                    QVERIFY2(messages[0].contains("out of memory"), qPrintable(messages[0]));
                else
                    QVERIFY2(QDir(folder).entryList(QDir::Files).size() == frames, qPrintable(messages[0]));
            }
            QDir(out).removeRecursively();
        }
        QVERIFY(n > 2 && n < kMaxRuns);
        // The window's frame-list counter would otherwise run while ~QWidget empties the list, after ~TForm1 (the
        // sanitizers' vptr check stops there).
        QObject::disconnect(form.ListBox1->model(), nullptr, &form, nullptr);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_MAIN(TestAllocationFailures)
#include "TestAllocationFailures.moc"

// SPDX-License-Identifier: MIT
#include "imaging/UnitCommon.h"
#include "split/SplitGif.h"
#include "split/SplitOptions.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace fc;
using fc::test::GifBuilder;
using fc::test::solidFrame;

namespace {

// Frame k is one solid colour of its own, so a written file tells which frame it holds.
const std::vector<std::uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                             0x808080, 0xFFFFFF, 0x800000, 0x008000, 0x000080, 0x808000};

// Frame k is painted with palette index k on a 6x4 canvas, so frameCount must not exceed the 12
// entries of kColours. The save result is passed back for the caller's QVERIFY.
bool writeGif(const QString& file, int frameCount)
{
    GifBuilder builder(6, 4);
    builder.globalPalette(kColours).loop(0);
    for (int k = 0; k < frameCount; ++k)
        builder.frame(solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(k)));
    return builder.build().save(file.toStdString());
}

/** Which frame a written PNG holds, by its colour; -1 when unreadable or none. */
int frameInFile(const QString& file)
{
    // The 6x4 size and the colour table must stay the same as in writeGif, because callers compare
    // the returned position directly with a frame number.
    return fc::test::solidColourIndex(file, 6, 4, kColours);
}

// Sorts names as text, which would put "10.png" before "2.png". The tests stay at ten frames or
// fewer, so text order and frame order agree.
QStringList entries(const QString& folder)
{
    // Hidden entries are listed too, so a leftover dot file would make the exact comparisons in
    // the tests fail.
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

/** Everything a split showed through its hooks. */
struct Recorder
{
    // Progress texts in the order they arrived, the "Total n Frames" line included.
    QStringList progress;
    int loadedCalls = 0;
    // Copied while the hook runs, since the animation's own FrameCount may change later when
    // another file is loaded into it.
    std::uint32_t frameCountWhenLoaded = 0;
    int pumps = 0;
    // Optional extra action of a test. It gets the number of the current pump, counted from 1.
    std::function<void(int pump)> onPump;

    // The hooks keep a pointer to this Recorder, so it must outlive them and stay at its address.
    // cancelRequested is left unset; a test that wants to cancel sets it on the returned copy.
    SplitHooks hooks()
    {
        SplitHooks hooks;
        hooks.loaded = [this](CurrentAnimation& animation) {
            ++loadedCalls;
            frameCountWhenLoaded = animation.FrameCount;
        };
        hooks.frameProgress = [this](const std::string& text) { progress << QString::fromStdString(text); };
        // The count goes up before onPump runs, so the first pump reports 1. onPump is looked up
        // at each pump, so a test may set it before or after it calls hooks().
        hooks.pump = [this] {
            ++pumps;
            if (onPump)
                onPump(pumps);
        };
        return hooks;
    }
};

// Gives an animation with no image loaded, but with the PNG encoder's Clsid already filled in by a
// lookup on the MIME type. The tests hand it to splitGif, which loads the image.
CurrentAnimation withPngEncoder()
{
    CurrentAnimation animation;
    UnitCommon::FindEncoderByMimeType(u"image/png", animation.PngEncoderClsid);
    return animation;
}

/** While alive, root loses the capabilities that let it write into a folder without write permission. */
class WithoutPermissionOverride
{
public:
    // There are three ways out. A process that is not root counts as effective with nothing
    // changed; root with a successful capset sets both flags; root with a failed system call
    // leaves both false, and the test must skip.
    WithoutPermissionOverride()
    {
        // Version 3 of the capability interface passes 64 bits as two 32-bit structs, which is why
        // the data arrays have two elements.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::geteuid() != 0) {
            m_effective = true;
            return;
        }
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // The change is made on a copy, so that m_saved keeps the state as it was read and the
        // destructor can put it back.
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // Both capabilities have numbers below 32, so they sit in element 0. Only the effective
        // set loses them; the permitted set keeps them, and without that the destructor could not
        // raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // The raw system call changes the calling thread only, so the code under test must run on
        // the same thread as this object.
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
        m_effective = m_changed;
    }
    // Restores the saved sets only if the constructor changed them. Otherwise m_saved may still be
    // all zeros, and writing it would drop every capability.
    ~WithoutPermissionOverride()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // Tells whether folder permissions now bind this thread. When it is false, a check for
    // "Permission denied" would prove nothing.
    bool effective() const
    {
        return m_effective;
    }

private:
    // Zero-initialised, so the pid field is 0, which means the calling thread.
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    // Kept apart from m_effective because an ordinary user is bound by permissions without any
    // change, and then there is nothing to restore.
    bool m_changed = false;
    bool m_effective = false;
};

} // namespace

// Apart from paths(), each test works in a temporary folder of its own. It runs splitGif there and
// compares the returned SplitResult with the files on disk, and in many tests also with what a
// Recorder saw through the hooks.
class TestSplitGif : public QObject
{
    Q_OBJECT

private slots:
    // The expected folder is the target, a slash and "Split-" plus the file name with its
    // extension, joined as plain text. A target that already ends in a slash therefore gives two:
    // "/tmp/" becomes "/tmp//Split-cat.gif".
    void paths_data()
    {
        QTest::addColumn<QString>("gif");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/home/u/cat.gif"
                               << "/tmp/out"
                               << "/tmp/out/Split-cat.gif";
        QTest::newRow("several dots") << "/home/u/a.b.gif"
                                      << "/tmp"
                                      << "/tmp/Split-a.b.gif";
        QTest::newRow("root target gives two slashes") << "/home/u/cat.gif"
                                                       << "/"
                                                       << "//Split-cat.gif";
        QTest::newRow("target ending in a slash") << "/x/cat.gif"
                                                  << "/tmp/"
                                                  << "/tmp//Split-cat.gif";
        // With no slash in the GIF's path, the whole path is the file name, and a relative target
        // gives a relative folder.
        QTest::newRow("bare file name") << "cat.gif"
                                        << "out"
                                        << "out/Split-cat.gif";
        QTest::newRow("no extension, blanks") << "/x/my film"
                                              << "/t"
                                              << "/t/Split-my film";
    }

    void paths()
    {
        QFETCH(QString, gif);
        QFETCH(QString, target);
        QFETCH(QString, folder);
        const std::string built = splitFolderFor(gif.toStdString(), target.toStdString());
        QCOMPARE(QString::fromStdString(built), folder);
        // Joins the folder with the default template's name as well. Index 12 of 13 frames without
        // padding gives "12.png", and the empty stem leaves no trace in it.
        QCOMPARE(QString::fromStdString(built + "/" + NameTemplate().expand(12, 13, "", false)), folder + "/12.png");
    }

    // The smallest split. Frame 0 is both the first and the last one written, so one file, one
    // load and one progress step are expected.
    void oneFrame()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("one.gif"), 1));
        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        const SplitResult result
            = splitGif(animation, dir.filePath("one.gif").toStdString(), dir.path().toStdString(), recorder.hooks());
        // The enum values are compared as ints, so that a mismatch can be printed as numbers.
        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        QCOMPARE(result.frameCount, 1u);
        QCOMPARE(result.framesWritten, 1u);
        QCOMPARE(entries(dir.filePath("Split-one.gif")), QStringList{"0.png"});
        QCOMPARE(frameInFile(dir.filePath("Split-one.gif/0.png")), 0);
        // The texts are pinned to the letter: the plural stays even for one frame, and "1/1Frame"
        // has no blank before the word.
        QCOMPARE(recorder.progress, (QStringList{"Total 1 Frames", "1/1Frame"}));
        QCOMPARE(recorder.loadedCalls, 1);
        QCOMPARE(animation.FrameCount, 1u);
    }

    // Written 9 down to 0, each with its own frame; the progress counts up; frame 0 is active at the end.
    void tenFramesBackwards()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("ten.gif"), 10));
        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        const QString folder = dir.filePath("Split-ten.gif");
        QStringList writeOrder;
        // Looks into the folder at each pump and notes the names not seen before. This gives the
        // true write order only while one new file appears per pump; several at once would be
        // noted in ascending order and fail the comparison below.
        recorder.onPump = [&](int) {
            for (const QString& name : entries(folder))
                if (!writeOrder.contains(name))
                    writeOrder << name;
        };
        const SplitResult result
            = splitGif(animation, dir.filePath("ten.gif").toStdString(), dir.path().toStdString(), recorder.hooks());
        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        QCOMPARE(result.framesWritten, 10u);
        QCOMPARE(QString::fromStdString(result.outputFolder), folder);
        QStringList expectedOrder;
        QStringList expectedProgress{"Total 10 Frames"};
        // Frame i is number 10 - i to be written: i = 9 pairs "9.png" with "1/10Frame", and i = 0
        // pairs "0.png" with "10/10Frame".
        for (int i = 9; i >= 0; --i) {
            expectedOrder << QString("%1.png").arg(i);
            expectedProgress << QString("%1/10Frame").arg(10 - i);
        }
        QCOMPARE(writeOrder, expectedOrder);
        QCOMPARE(recorder.progress, expectedProgress);
        QCOMPARE(recorder.frameCountWhenLoaded, 10u);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(frameInFile(folder + QString("/%1.png").arg(i)), i);
        // The walk ends on frame 0, so the image needs no extra selection to be back at its start.
        QCOMPARE(animation.CurrentImage->activeFrameIndex(), 0u);
    }

    // The folder is used as found: other files stay, a frame of the same number is replaced; and a file with
    // several dots keeps them all in its folder name.
    void existingFolderKept()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("a.b.gif"), 3));
        const QString folder = dir.filePath("Split-a.b.gif");
        QVERIFY(QDir().mkdir(folder));
        QFile notes(folder + "/notes.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("keep me");
        notes.close();
        // The stale file holds text under frame 1's name, so the colour check further down can
        // only pass if the split has replaced its content.
        QFile stale(folder + "/1.png");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old");
        stale.close();

        CurrentAnimation animation = withPngEncoder();
        // Called without hooks, which shows that a split also runs when nobody listens.
        const SplitResult result = splitGif(animation, dir.filePath("a.b.gif").toStdString(), dir.path().toStdString());
        QCOMPARE(int(result.outcome), int(SplitOutcome::Complete));
        // An exact list catches both a lost file and an unexpected extra one.
        QCOMPARE(entries(folder), (QStringList{"0.png", "1.png", "2.png", "notes.txt"}));
        QCOMPARE(frameInFile(folder + "/1.png"), 1);
        QFile kept(folder + "/notes.txt");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
    }

    // Cancelling is first looked at after the load but before any frame. The loaded hook and the
    // total have therefore come through, while no pump has run and no folder has been made.
    void cancelBeforeStart()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("three.gif"), 3));
        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        SplitHooks hooks = recorder.hooks();
        hooks.cancelRequested = [] { return true; };
        const SplitResult result
            = splitGif(animation, dir.filePath("three.gif").toStdString(), dir.path().toStdString(), hooks);
        QCOMPARE(int(result.outcome), int(SplitOutcome::Cancelled));
        QCOMPARE(result.framesWritten, 0u);
        QCOMPARE(recorder.loadedCalls, 1);
        QCOMPARE(animation.FrameCount, 3u);
        QCOMPARE(recorder.progress, QStringList{"Total 3 Frames"});
        QCOMPARE(recorder.pumps, 0);
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-three.gif")));
    }

    // The number is the index of the last frame to be saved before the stop takes hold.
    void cancelAfterFrame_data()
    {
        QTest::addColumn<int>("frame");
        QTest::newRow("after the first written (index 4)") << 4;
        QTest::newRow("in the middle (index 2)") << 2;
        QTest::newRow("after the last written (index 0)") << 0;
    }

    // A stop requested in the pump after frame i is saved stops before frame i - 1 is touched.
    void cancelAfterFrame()
    {
        QFETCH(int, frame);
        const int total = 5;
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("five.gif"), total));
        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        bool stop = false;
        // Pump p follows the saving of frame total - p, so frame i belongs to pump total - i: with
        // 5 frames, frame 4 is pump 1, frame 2 is pump 3 and frame 0 is pump 5. The flag stays set
        // once raised.
        recorder.onPump = [&](int pump) { stop = stop || pump == total - frame; };
        SplitHooks hooks = recorder.hooks();
        hooks.cancelRequested = [&] { return stop; };
        const SplitResult result
            = splitGif(animation, dir.filePath("five.gif").toStdString(), dir.path().toStdString(), hooks);

        // After frame 0 nothing is left to stop, so a request made that late still counts as a
        // complete split.
        QCOMPARE(int(result.outcome), int(frame == 0 ? SplitOutcome::Complete : SplitOutcome::Cancelled));
        QStringList expected;
        // Written so far are the indexes from frame up to 4. For frame 2 that is 2.png, 3.png and
        // 4.png, with 3 frames written and "3/5Frame" as the last progress.
        for (int i = frame; i < total; ++i)
            expected << QString("%1.png").arg(i);
        expected.sort();
        QCOMPARE(entries(dir.filePath("Split-five.gif")), expected);
        QCOMPARE(result.framesWritten, std::uint32_t(total - frame));
        QCOMPARE(recorder.progress.last(), QString("%1/%2Frame").arg(total - frame).arg(total));
        // The active frame is still the last one saved, which proves that the next one was not
        // even selected.
        QCOMPARE(animation.CurrentImage->activeFrameIndex(), std::uint32_t(frame));
    }

    // The pump may load another file into the shared animation: the split goes on with the new image and
    // never touches the old one (a freed object would crash under the sanitizers).
    void imageReplacedInPump()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("four.gif"), 4));
        QVERIFY(writeGif(dir.filePath("other.gif"), 6));
        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        // The replacement happens in the first pump, after frame 3 of four.gif is saved and while
        // splitGif is still running. The other file has 6 frames, so the remaining indexes 2, 1
        // and 0 exist in it too.
        recorder.onPump = [&](int pump) {
            if (pump == 1)
                loadAnimation(animation, dir.filePath("other.gif").toStdString());
        };
        const SplitResult result
            = splitGif(animation, dir.filePath("four.gif").toStdString(), dir.path().toStdString(), recorder.hooks());
        QCOMPARE(result.framesWritten, 4u);
        // The text follows the animation's count at that moment. At index 0 it reads 6 of 6,
        // although only four files were written.
        QCOMPARE(recorder.progress.last(), QString("6/6Frame"));
        // The folder keeps the name of the file the split began with, and the walk goes on down
        // from index 2, so no 4.png or 5.png turns up.
        QCOMPARE(entries(dir.filePath("Split-four.gif")), (QStringList{"0.png", "1.png", "2.png", "3.png"}));
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not an image") << QByteArray("hello, this is text\n")
                                      << "not a GIF, WebP, PNG, AVIF or JPEG XL image";
        // Empty content means that no file is written at all, so this row tests a path that does
        // not exist.
        QTest::newRow("missing") << QByteArray() << "not found";
    }

    // Told, not swallowed: the load shows 0 frames, nothing is made, and the result says why.
    void unreadable()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString file = dir.filePath("bad.gif");
        if (!content.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        const SplitResult result = splitGif(animation, file.toStdString(), dir.path().toStdString(), recorder.hooks());
        QCOMPARE(int(result.outcome), int(SplitOutcome::Unreadable));
        // Kept in a local string, because the failure message below takes a pointer into it.
        const std::string said = result.reason.text();
        QVERIFY2(QString::fromStdString(said).contains(reason, Qt::CaseInsensitive), said.c_str());
        // The loaded hook fires for a failed load as well, so a caller can show the count of 0.
        QCOMPARE(recorder.loadedCalls, 1);
        QCOMPARE(recorder.progress, QStringList{"Total 0 Frames"});
        QCOMPARE(animation.FrameCount, 0u);
        QVERIFY(!QFileInfo::exists(dir.filePath("Split-bad.gif")));
    }

    // A file cut inside its last frame: every frame is written, and the result says what is damaged.
    void damagedFileSalvaged()
    {
        QTemporaryDir dir;
        // Built here instead of through writeGif, because the cut needs the data offsets that
        // GifBytes carries.
        GifBuilder builder(6, 4);
        builder.globalPalette(kColours);
        for (int k = 0; k < 3; ++k)
            builder.frame(solidFrame(0, 0, 6, 4, static_cast<std::uint8_t>(k)));
        const fc::test::GifBytes gif = builder.build();
        // Keeps three bytes past dataOffset[2], so frame 2 is announced but most of its data and
        // the end of the file are gone.
        QVERIFY(gif.truncated(gif.dataOffset[2] + 3).save(dir.filePath("cut.gif").toStdString()));
        CurrentAnimation animation = withPngEncoder();
        const SplitResult result = splitGif(animation, dir.filePath("cut.gif").toStdString(), dir.path().toStdString());
        QCOMPARE(result.frameCount, 3u);
        QCOMPARE(result.framesWritten, 3u);
        // failedFrames and damage are separate reports. A frame with damaged data that could still
        // be saved counts as written and appears only in the damage.
        QVERIFY(result.failedFrames.empty());
        QVERIFY(!result.damage.empty());
        QCOMPARE(frameInFile(dir.filePath("Split-cut.gif/1.png")), 1);
    }

    // A file where the folder should be: every frame is reported with the reason, and that file is untouched.
    void fileWhereFolderShouldBe()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("cat.gif"), 3));
        QFile blocker(dir.filePath("Split-cat.gif"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
        blocker.close();

        CurrentAnimation animation = withPngEncoder();
        Recorder recorder;
        const SplitResult result
            = splitGif(animation, dir.filePath("cat.gif").toStdString(), dir.path().toStdString(), recorder.hooks());
        // A failed write does not end the walk: all three frames are tried and reported, and the
        // progress still reaches "3/3Frame".
        QCOMPARE(int(result.outcome), int(SplitOutcome::WriteErrors));
        QCOMPARE(result.framesWritten, 0u);
        QCOMPARE(result.failedFrames.size(), std::size_t(3));
        for (const auto& failure : result.failedFrames)
            QVERIFY2(failure.reason.text().find("a file stands where the folder should be") != std::string::npos,
                     failure.reason.text().c_str());
        QCOMPARE(recorder.progress.last(), QString("3/3Frame"));
        // The blocker was closed before the split, so it can be opened again here to compare its
        // content.
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("mine"));
    }

    // A target without write permission: the folder cannot be made, every frame says so.
    void readOnlyTarget()
    {
        QTemporaryDir dir;
        QVERIFY(writeGif(dir.filePath("cat.gif"), 2));
        const QString target = dir.filePath("locked");
        QVERIFY(QDir().mkdir(target));
        // The owner may list and enter the folder but not create anything in it, so making the
        // split folder must fail.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
        // Declared outside the block, so the result outlives the override. The capabilities are
        // back before anything is checked.
        SplitResult result;
        {
            WithoutPermissionOverride asUser;
            if (!asUser.effective()) {
                // QSKIP returns from the function at once, so this path has to give the write
                // permission back itself.
                QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("running as root without a way to drop the permission override");
            }
            CurrentAnimation animation = withPngEncoder();
            result = splitGif(animation, dir.filePath("cat.gif").toStdString(), target.toStdString());
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(int(result.outcome), int(SplitOutcome::WriteErrors));
        QCOMPARE(result.failedFrames.size(), std::size_t(2));
        // This is the system's own text for a refused access, passed on in the failure reason.
        QVERIFY2(result.failedFrames[0].reason.text().find("Permission denied") != std::string::npos,
                 result.failedFrames[0].reason.text().c_str());
        QVERIFY(entries(target).isEmpty());
    }
};

// Runs the class with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSplitGif)
#include "TestSplitGif.moc"

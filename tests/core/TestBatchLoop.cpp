// SPDX-License-Identifier: MIT
// The batch row loop over a scripted list: which rows are split, what the progress line says, when it stops.
#include "imaging/UnitCommon.h"
#include "split/BatchSplit.h"
#include "support/GifBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

/** A file list with its selection, and a record of what the loop did to it. */
struct ScriptedList
{
    struct Row
    {
        std::string path;
        // Selected by default, so a row written as {path} takes part in the batch and {path,
        // false} does not.
        bool selected = true;
    };
    std::vector<Row> rows;
    // The cancel flag as the loop sees it through cancelRequested. The tests set it from
    // duringPump or duringSplit and nothing here clears it.
    bool stop = false;
    int pumps = 0;
    /** Runs inside the pump of row pass `pumps` (0-based), as the user's clicks would. */
    std::function<void(int pass)> duringPump;
    /** Runs inside the split of a file, as a Cancel Split clicked mid-file would. */
    std::function<void(const std::string& path)> duringSplit;
    // By default each file comes back as a default SplitResult, which the loop counts as a split
    // without problems. Tests replace this to throw or to run the real split.
    std::function<fc::SplitResult(const std::string&)> result = [](const std::string&) { return fc::SplitResult{}; };

    QStringList progress;
    QStringList split;

    // Builds the callbacks that runBatchSplit drives. They capture this, so the list must stay
    // alive and in place while the hooks are in use. They read the rows at the time of the call,
    // which is how changes made in the middle of a batch reach the loop. outputFolder is not set
    // here; the test that needs it adds it.
    fc::BatchHooks hooks()
    {
        fc::BatchHooks h;
        h.rowCount = [this] { return static_cast<int>(rows.size()); };
        h.selectedPath = [this](int row) -> std::optional<std::string> {
            // The row number may be past the end, because duringPump can shrink the list while the
            // loop runs. A row that is gone and a row that is not selected give the same answer,
            // nullopt.
            if (row >= static_cast<int>(rows.size()) || !rows[row].selected) {
                return std::nullopt;
            }
            return rows[row].path;
        };
        h.cancelRequested = [this] { return stop; };
        h.pump = [this] {
            // Calling an empty std::function throws std::bad_function_call, so the optional
            // scripts are tested first.
            if (duringPump) {
                duringPump(pumps);
            }
            ++pumps;
        };
        h.fileProgress = [this](const std::string& text) { progress << QString::fromStdString(text); };
        h.splitFile = [this](const std::string& path) {
            // Noted before the result is made, so a file whose split throws is still in the
            // record.
            split << QString::fromStdString(path);
            if (duringSplit) {
                duringSplit(path);
            }
            fc::SplitResult r = result(path);
            // Imitates a split that notices the cancel request: a file that would have completed
            // is reported as Cancelled. Other outcomes, such as write errors, are left as they
            // are.
            if (stop && r.outcome == fc::SplitOutcome::Complete) {
                r.outcome = fc::SplitOutcome::Cancelled;
            }
            return r;
        };
        return h;
    }

    // The total for the progress line, counted before the batch begins as the caller of
    // runBatchSplit would do.
    int selectedCount() const
    {
        return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.selected; }));
    }
};

} // namespace

// Each test fills a ScriptedList, passes its hooks to runBatchSplit and then compares what the
// list recorded with the returned BatchResult. problemWording and summary skip the loop and check
// the texts directly, and whatCountsAsAFile checks the existence test alone.
class TestBatchLoop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void missingFileKeepsCountingToTheTotal();
    void allMissing();
    void selectionIsReadAfterEachPump();
    void rowsGoneOrAddedDuringTheBatch();
    void stopAtTheHeadOfARowPass();
    void stopDuringAFile_data();
    void stopDuringAFile();
    void failureInOneFileDoesNotEndTheBatch();
    void problemWording_data();
    void problemWording();
    void summary_data();
    void summary();
    void whatCountsAsAFile();
    void pathProblemsGoToTheSummary();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::string file(const char* name);
};

void TestBatchLoop::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Creates a real file in the test's folder, because the loop looks on disk before it splits. The
// six bytes are no complete GIF, which is enough while the split itself is scripted.
std::string TestBatchLoop::file(const char* name)
{
    const std::string path = m_dir->filePath(QString::fromUtf8(name)).toStdString();
    std::ofstream(path) << "GIF89a";
    return path;
}

void TestBatchLoop::missingFileKeepsCountingToTheTotal()
{
    ScriptedList list;
    const std::string missing = m_dir->filePath("gone.gif").toStdString();
    list.rows = {{file("a.gif")}, {file("b.gif")}, {missing}, {file("c.gif")}, {file("d.gif")}};

    // The total is 5, as the missing file is selected too.
    const fc::BatchResult result = fc::runBatchSplit(list.selectedCount(), list.hooks());

    QCOMPARE(list.split.size(), 4);
    QCOMPARE(list.progress.size(), 5);
    QCOMPARE(list.progress[1], QString::fromStdString("Split Progress:2/5   " + list.rows[1].path));
    QCOMPARE(list.progress[2], QString::fromStdString(missing + " does not exist"));
    // The missing file gets a progress line of its own but no number: a, b, c and d count 1 to 4,
    // so the batch ends at 4/5.
    QCOMPARE(list.progress[4], QString::fromStdString("Split Progress:4/5   " + list.rows[4].path));
    // Events are pumped for every row, the missing one included.
    QCOMPARE(list.pumps, 5);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.filesSplit, 4);
    QCOMPARE(fc::batchSummary(result), "Split finished with problems:\n" + missing + ": does not exist");
}

void TestBatchLoop::allMissing()
{
    ScriptedList list;
    const std::string dir = m_dir->path().toStdString();
    list.rows = {{dir + "/x.gif"}, {dir}, {dir + "/y.gif"}}; // a directory counts as missing

    const fc::BatchResult result = fc::runBatchSplit(3, list.hooks());

    QVERIFY(list.split.isEmpty());
    QCOMPARE(list.progress.last(), QString::fromStdString(dir + "/y.gif does not exist"));
    QCOMPARE(result.problems.size(), std::size_t(3));
    QVERIFY(!result.cancelled);
}

void TestBatchLoop::selectionIsReadAfterEachPump()
{
    ScriptedList list;
    list.rows = {{file("a.gif")}, {file("b.gif"), false}, {file("c.gif")}, {file("d.gif")}};
    // While row 0 is split the user selects row 1 and deselects row 3.
    list.duringPump = [&list](int pass) {
        // Pass 1 pumps before the selection of row 1 is read, so selecting that row now is still
        // in time, and row 3 is deselected well before its turn.
        if (pass == 1) {
            list.rows[1].selected = true;
            list.rows[3].selected = false;
        }
    };

    fc::runBatchSplit(3, list.hooks());

    QCOMPARE(list.split,
             QStringList({QString::fromStdString(list.rows[0].path), QString::fromStdString(list.rows[1].path),
                          QString::fromStdString(list.rows[2].path)}));
    // Three rows were selected at the start and three are split in the end, though not the same
    // ones; the total stays the 3 given at the call.
    QCOMPARE(list.progress.last(), QString::fromStdString("Split Progress:3/3   " + list.rows[2].path));
}

void TestBatchLoop::rowsGoneOrAddedDuringTheBatch()
{
    ScriptedList list;
    list.rows = {{file("a.gif")}, {file("b.gif")}, {file("c.gif")}};
    list.duringPump = [&list, this](int pass) {
        if (pass == 0) {
            list.rows.push_back({file("added.gif")}); // beyond the row count taken at the start
        } else if (pass == 1) {
            list.rows.resize(1); // rows 1.. gone: their indexes name no row
        }
    };

    const fc::BatchResult result = fc::runBatchSplit(3, list.hooks());

    QCOMPARE(list.split.size(), 1);
    // Three passes show that the row count is read once: neither the added fourth row nor the cut
    // to one row changes the number of passes.
    QCOMPARE(list.pumps, 3);
    // Rows that vanished from the list are passed over silently; they are not problems like a file
    // missing on disk.
    QCOMPARE(fc::batchSummary(result), std::string("Split Successfully"));
}

void TestBatchLoop::stopAtTheHeadOfARowPass()
{
    // Stop requested in the pump of row 1: that row is still handed to the split (which loads the file and stops
    // before its first frame), and the next pass ends the batch.
    ScriptedList list;
    list.rows = {{file("a.gif")}, {file("b.gif")}, {file("c.gif")}};
    // The flag is joined with its old value so that a later pass cannot switch it off again.
    list.duringPump = [&list](int pass) { list.stop = list.stop || pass == 1; };

    const fc::BatchResult result = fc::runBatchSplit(3, list.hooks());

    QCOMPARE(list.split.size(), 2);
    // Row 1 is pumped and split, then the stop is seen before row 2 is pumped. That gives two
    // pumps and two splits.
    QCOMPARE(list.pumps, 2);
    QVERIFY(result.cancelled);
    QCOMPARE(fc::batchSummary(result), std::string("Split Cancel"));
}

// stopIn is the row whose split sets the stop flag. In the last two cases no selected file is left
// afterwards, yet the batch must still count as cancelled.
void TestBatchLoop::stopDuringAFile_data()
{
    QTest::addColumn<int>("stopIn");
    QTest::addColumn<bool>("unselectedRowsFollow");
    QTest::addColumn<int>("expectedSplits");
    QTest::newRow("first of three") << 0 << false << 1;
    QTest::newRow("last row of the list") << 2 << false << 3;
    QTest::newRow("last selected, unselected rows after it") << 2 << true << 3;
}

void TestBatchLoop::stopDuringAFile()
{
    QFETCH(int, stopIn);
    QFETCH(bool, unselectedRowsFollow);
    QFETCH(int, expectedSplits);

    ScriptedList list;
    list.rows = {{file("a.gif")}, {file("b.gif")}, {file("c.gif")}};
    if (unselectedRowsFollow) {
        list.rows.push_back({file("d.gif"), false});
        list.rows.push_back({file("e.gif"), false});
    }
    // A copy, so the callback compares against the path and does not depend on the rows staying as
    // they are.
    const std::string stopFile = list.rows[stopIn].path;
    list.duringSplit = [&list, stopFile](const std::string& path) { list.stop = list.stop || path == stopFile; };

    // The total is 3 in all cases, since the rows d and e are not selected.
    const fc::BatchResult result = fc::runBatchSplit(3, list.hooks());

    QCOMPARE(list.split.size(), expectedSplits);
    QVERIFY(result.cancelled);
    QCOMPARE(fc::batchSummary(result), std::string("Split Cancel"));
}

void TestBatchLoop::failureInOneFileDoesNotEndTheBatch()
{
    ScriptedList list;
    list.rows = {{file("a.gif")}, {file("bad.gif")}, {file("c.gif")}};
    const std::string bad = list.rows[1].path;
    list.result = [bad](const std::string& path) -> fc::SplitResult {
        if (path == bad) {
            // Leaves splitFile as an exception. The loop has to turn it into a problem of this
            // file and go on with the next one.
            throw std::bad_alloc();
        }
        return {};
    };
    // A stop after a problem keeps the problem in the final box.
    list.duringPump = [&list](int pass) { list.stop = list.stop || pass == 2; };

    const fc::BatchResult result = fc::runBatchSplit(3, list.hooks());

    // The stop comes in the pump of the last row, which is still split, so all three files are
    // recorded and the result is cancelled as well.
    QCOMPARE(list.split.size(), 3);
    QCOMPARE(fc::batchSummary(result), "Split Cancel\n\n" + bad + ": out of memory");
}

void TestBatchLoop::problemWording_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("failureReasons");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("expected");

    // Outcomes travel through the data table as int, which QFETCH can read without registering the
    // enum as a Qt metatype.
    const auto complete = int(fc::SplitOutcome::Complete);
    const auto cancelled = int(fc::SplitOutcome::Cancelled);
    const auto unreadable = int(fc::SplitOutcome::Unreadable);
    const auto writeErrors = int(fc::SplitOutcome::WriteErrors);
    const QString ends = QStringLiteral("the file ends inside the image data of frame 13");
    QTest::newRow("complete") << complete << ""
                              << "" << QStringList() << 5 << "";
    // A stop the user asked for is no problem in itself, so the text is empty and the file does
    // not appear in the summary.
    QTest::newRow("stopped on request") << cancelled << ""
                                        << "" << QStringList() << 5 << "";
    QTest::newRow("not an image") << unreadable << "not a GIF, WebP, PNG, AVIF or JPEG XL image"
                                  << "" << QStringList() << 0 << "not a GIF, WebP, PNG, AVIF or JPEG XL image";
    // Damage is reported even when the split completed, and the frame count tells how much was
    // recovered.
    QTest::newRow("damaged") << complete << "" << ends << QStringList() << 12
                             << "damaged: " + ends + "; 12 frames recovered";
    QTest::newRow("one frame not written")
        << writeErrors << ""
        << "" << QStringList({"Permission denied"}) << 5 << "1 frame could not be written: Permission denied";
    // Equal reasons are counted together even when they are not next to each other: the first,
    // second and fourth make 3, the third makes 1. The groups appear in the order in which their
    // reasons first occur.
    QTest::newRow("disk full, then denied")
        << writeErrors << ""
        << ""
        << QStringList(
               {"No space left on device", "No space left on device", "Permission denied", "No space left on device"})
        << 5
        << "3 frames could not be written: No space left on device; 1 frame could not be written: Permission denied";
    // Damage comes before the write failures, being cancelled hides neither, and a count of 1
    // takes the singular in both parts.
    QTest::newRow("damaged and stopped with a failure")
        << cancelled << ""
        << "truncated" << QStringList({"Read-only file system"}) << 1
        << "damaged: truncated; 1 frame recovered; 1 frame could not be written: Read-only file system";
    // Two failures name a step and one does not, but all have the kind OutOfMemory. They count as
    // one group of 3 and the step is dropped from the text.
    QTest::newRow("out of memory, said two ways")
        << writeErrors << ""
        << ""
        << QStringList(
               {"out of memory while composing the frame", "out of memory", "out of memory while composing the frame"})
        << 5 << "3 frames could not be written: out of memory";
}

void TestBatchLoop::problemWording()
{
    QFETCH(int, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, damage);
    QFETCH(QStringList, failureReasons);
    QFETCH(int, frames);
    QFETCH(QString, expected);

    fc::SplitResult result;
    result.outcome = fc::SplitOutcome(outcome);
    result.frameCount = static_cast<std::uint32_t>(frames);
    // The failures as the engine gives them: out of memory by its kind and step, the rest by their words.
    const auto failureOf = [](const QString& text) {
        const QString outOfMemory = QStringLiteral("out of memory");
        if (text == outOfMemory)
            return fc::Failure(fc::Status::OutOfMemory);
        // The exact text is handled first, so here a step must follow. "out of memory" has 13
        // characters and " while " has 7, so mid(20) leaves "composing the frame".
        if (text.startsWith(outOfMemory + " while "))
            return fc::Failure(fc::Status::OutOfMemory, text.mid(outOfMemory.size() + 7).toStdString());
        // An empty text stands for no failure and gives a default Failure; the rows without a
        // reason depend on this.
        return text.isEmpty() ? fc::Failure() : fc::Failure(fc::Status::WriteFailed, text.toStdString());
    };
    result.reason = failureOf(reason);
    result.damage = damage.toStdString();
    std::uint32_t index = 0;
    for (const QString& text : failureReasons) {
        result.failedFrames.push_back({index++, failureOf(text)});
    }
    QCOMPARE(QString::fromStdString(fc::splitProblem(result)), expected);
}

void TestBatchLoop::summary_data()
{
    // The problems column is a flat list in which path and reason alternate; summary() pairs them
    // up again.
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all fine") << false << QStringList() << "Split Successfully";
    QTest::newRow("problems")
        << false << QStringList({"/a.gif", "does not exist", "/b.gif", "not a GIF, WebP, PNG, AVIF or JPEG XL image"})
        << "Split finished with problems:\n/a.gif: does not exist\n/b.gif: not a GIF, WebP, PNG, AVIF or JPEG XL image";
    QTest::newRow("cancelled") << true << QStringList() << "Split Cancel";
    // After a cancel an empty line separates the heading from the problems, while the heading for
    // problems alone is followed by a single line break.
    QTest::newRow("cancelled after a problem")
        << true << QStringList({"/a.gif", "does not exist"}) << "Split Cancel\n\n/a.gif: does not exist";

    // However many files failed, the box lists ten and counts the rest.
    QStringList many;
    QString listed;
    for (int i = 0; i < 200; ++i) {
        many << QStringLiteral("/f%1.gif").arg(i) << QStringLiteral("does not exist");
        // Collects the first ten lines as the box should show them. Each begins with its own line
        // break, so a heading can be put directly in front.
        if (i < 10) {
            listed += QStringLiteral("\n/f%1.gif: does not exist").arg(i);
        }
    }
    // 200 problems less the 10 listed leaves 190. In the cancelled row below, the added line break
    // and the one that begins the list make the empty line.
    QTest::newRow("200 problems") << false << many << "Split finished with problems:" + listed + "\n(and 190 more)";
    QTest::newRow("200 problems, cancelled") << true << many << "Split Cancel\n" + listed + "\n(and 190 more)";
    // 22 strings are 11 pairs: one more than the box lists, the smallest case in which the rest is
    // counted.
    QTest::newRow("eleven problems") << false << many.mid(0, 22)
                                     << "Split finished with problems:" + listed + "\n(and 1 more)";
}

void TestBatchLoop::summary()
{
    QFETCH(bool, cancelled);
    QFETCH(QStringList, problems);
    QFETCH(QString, expected);

    fc::BatchResult result;
    result.cancelled = cancelled;
    // Steps over pairs. Testing i + 1 keeps the second access inside the list, also when the list
    // is empty.
    for (qsizetype i = 0; i + 1 < problems.size(); i += 2) {
        result.problems.push_back({problems[i].toStdString(), problems[i + 1].toStdString()});
    }
    QCOMPARE(QString::fromStdString(fc::batchSummary(result)), expected);
}

void TestBatchLoop::whatCountsAsAFile()
{
    const fs::path dir = m_dir->path().toStdString();
    const std::string real = file("real.gif");
    // Links are followed: a link to a file counts as a file, while a link to a directory or to
    // nothing does not. The last checks cover a plain missing name and an empty path.
    fs::create_symlink(real, dir / "link.gif");
    fs::create_directory(dir / "folder.gif");
    fs::create_directory_symlink(dir / "folder.gif", dir / "dirlink.gif");
    fs::create_symlink(dir / "nowhere.gif", dir / "dangling.gif");

    QVERIFY(fc::batchFileExists(real));
    QVERIFY(fc::batchFileExists((dir / "link.gif").string()));
    QVERIFY(!fc::batchFileExists((dir / "folder.gif").string()));
    QVERIFY(!fc::batchFileExists((dir / "dirlink.gif").string()));
    QVERIFY(!fc::batchFileExists((dir / "dangling.gif").string()));
    QVERIFY(!fc::batchFileExists((dir / "nowhere.gif").string()));
    QVERIFY(!fc::batchFileExists(""));
}

QTEST_GUILESS_MAIN(TestBatchLoop)
// A folder name the system refuses, and a GIF that its own frame 0 would overwrite: each is a problem of its file,
// said in the summary, and the file after them is split.
void TestBatchLoop::pathProblemsGoToTheSummary()
{
    const std::string target = m_dir->filePath("out").toStdString();
    // Creates the folder that a file called 0.png is split into under this target. A GIF stored
    // there as 0.png then has the same path as its own frame 0.
    QVERIFY(QDir().mkpath(QString::fromStdString(target + "/Split-0.png")));
    // 246 letters and ".gif" make a valid name of 250 bytes, but the 6 characters of "Split-"
    // raise the folder name to 256, one past the limit of 255.
    const std::string longName = m_dir->filePath(QString(246, 'b') + ".gif").toStdString();
    const std::string self = target + "/Split-0.png/0.png";
    const std::string last = m_dir->filePath("c.gif").toStdString();
    const fc::test::GifBytes gif = fc::test::GifBuilder(2, 2).frame(fc::test::solidFrame(0, 0, 2, 2, 0)).build();
    for (const std::string& path : {longName, self, last}) {
        QVERIFY(gif.save(path));
    }
    fc::CurrentAnimation animation;
    // The PNG encoder's id is looked up into the animation that every splitGif call below
    // receives, so this must come before the batch.
    UnitCommon::FindEncoderByMimeType(u"image/png", animation.PngEncoderClsid);
    ScriptedList list;
    list.rows = {{longName}, {self}, {last}};
    // Runs the real split in place of the scripted result. The lambda refers to the locals of this
    // test, which outlive the batch.
    list.result = [&](const std::string& path) { return fc::splitGif(animation, path, target); };
    fc::BatchHooks hooks = list.hooks();
    // Lets the loop know the folder a file would be split into, so it can refuse the file before
    // splitFile is called.
    hooks.outputFolder = [&](const std::string& path) { return fc::splitFolderFor(path, target); };

    const fc::BatchResult result = fc::runBatchSplit(3, hooks);

    const QString summary = QString::fromStdString(fc::batchSummary(result));
    QVERIFY2(summary.startsWith("Split finished with problems:"), qPrintable(summary));
    QVERIFY2(summary.contains(QString::fromStdString(longName)
                              + ": 1 frame could not be written: the folder name would be longer than 255 bytes"),
             qPrintable(summary));
    QVERIFY2(summary.contains(QString::fromStdString(self) + ": frame 0 would overwrite the file itself"),
             qPrintable(summary));
    // The file that would overwrite itself is missing here because it was refused beforehand. The
    // one with the long name did reach the split and failed there.
    QCOMPARE(list.split, (QStringList{QString::fromStdString(longName), QString::fromStdString(last)}));
    QVERIFY(QFileInfo::exists(QString::fromStdString(target + "/Split-c.gif/0.png")));
    QCOMPARE(TGPImage(self).GetFrameCount(FrameDimensionTime), 1u); // still the GIF
}

#include "TestBatchLoop.moc"

// SPDX-License-Identifier: MIT
#include "fileio/AtomicFile.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fstream>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads in binary so that the result compares byte for byte. A file that cannot be opened gives an
// empty string, so a test that expects empty content must also check that the name exists, as
// writesNewFile does with entries().
std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writePlain(const fs::path& file, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the text is in the file before the next line of a test runs. Existing content is
    // truncated.
    std::ofstream(file, std::ios::binary) << text;
}

bool write(const fs::path& target, const std::string& text, std::string& error)
{
    // The length is passed separately, so zero bytes inside the text are written like the others
    // and an empty text becomes a write of size 0.
    return fc::writeFileAtomically(target, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error);
}

/** Names in the folder, so a leftover temporary file shows. */
QStringList entries(const fs::path& folder)
{
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names << QString::fromStdString(entry.path().filename().string());
    }
    // directory_iterator gives names in no fixed order; sorting lets the tests compare against a
    // literal list.
    names.sort();
    return names;
}

// The mask can be read through umask() only by setting it, so it is set to 0 and put straight
// back. It belongs to the whole process: a file created between the two calls would get wider
// permissions.
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

// Qt Test runs init() before each test function and each data row, so every case starts in its own
// empty folder. That is why the tests can compare entries(m_root) with a complete list: one extra
// name means a temporary file was left behind.
class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesNewFile_data();
    void writesNewFile();
    void replacesTarget();
    void missingFolderFails();
    void readOnlyFolderFails();
    void failedWriteKeepsTarget();
    void directoryAtTargetFails();
    void eitherWay_data();
    void eitherWay();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    fs::path m_root;
};

void TestAtomicFile::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which removes its folder from
    // disk. m_root has to be set again here, since the old path no longer exists.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = fs::path(m_dir->path().toStdString());
}

void TestAtomicFile::writesNewFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::newRow("plain") << "0.png" << 1000;
    QTest::newRow("empty") << "empty.png" << 0;
    QTest::newRow("unicode") << QString::fromUtf8("Frames Ünïcødé 帧 🎞.png") << 10;
    // 255 bytes is the usual limit for one file name on Linux file systems. A temporary name made
    // by adding characters to the target's name would not fit, so this row fails for such a
    // scheme.
    QTest::newRow("name at the length limit") << QString(255, QLatin1Char('n')) << 10;
    // The odd 3 bytes make the size no multiple of a block or buffer size, so the last piece
    // written is a partial one.
    QTest::newRow("large") << "big.png" << 5 * 1024 * 1024 + 3;
}

void TestAtomicFile::writesNewFile()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    std::string text(std::size_t(size), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Gives 7, 38, 69 and so on, cut to one byte. As 31 is odd, the pattern repeats only after
        // 256 bytes, so a piece that is lost or moved shows unless the shift is a multiple of 256.
        text[i] = char(i * 31 + 7);
    }
    const fs::path target = m_root / fs::path(name.toStdU16String());
    std::string error;
    QVERIFY2(write(target, text, error), error.c_str());
    QVERIFY(readAll(target) == text);
    QCOMPARE(entries(m_root), QStringList{QString::fromStdString(target.filename().string())});

    // The word struct is required here because stat also names the function called below.
    struct stat st
    {
    };
    QCOMPARE(::stat(target.c_str(), &st), 0);
    // The new file must have the mode an ordinary creation would give: with a mask of 022, 0666
    // becomes 0644. A temporary file from mkstemp() starts as 0600 and would fail here unless its
    // mode is changed.
    QCOMPARE(st.st_mode & 07777, 0666u & ~currentUmask());
}

void TestAtomicFile::replacesTarget()
{
    const fs::path target = m_root / "0.png";
    // 26 characters replaced by 3: writing over the old file without cutting it would leave a tail
    // that the comparison catches.
    writePlain(target, "old content that is longer");
    std::string error;
    QVERIFY2(write(target, "new", error), error.c_str());
    QCOMPARE(readAll(target), std::string("new"));
    QCOMPARE(entries(m_root), QStringList{"0.png"});
}

void TestAtomicFile::missingFolderFails()
{
    std::string error;
    QVERIFY(!write(m_root / "missing" / "0.png", "x", error));
    QCOMPARE(error, std::string("No such file or directory"));
    QVERIFY(entries(m_root).isEmpty());

    // A file standing where the folder should be.
    writePlain(m_root / "file", "keep");
    // The same error string is passed again, so the check below also shows that the earlier
    // message was replaced and not kept or added to.
    QVERIFY(!write(m_root / "file" / "0.png", "x", error));
    QCOMPARE(error, std::string("Not a directory"));
    QCOMPARE(readAll(m_root / "file"), std::string("keep"));
}

void TestAtomicFile::readOnlyFolderFails()
{
    if (::geteuid() == 0) {
        QSKIP("running as root: folder permissions are not enforced");
    }
    const fs::path target = m_root / "0.png";
    writePlain(target, "old");
    // Without write permission on the folder no name can be created or renamed in it, yet the old
    // file itself could still be opened and overwritten. The test thus tells a replacement by
    // rename from a write in place.
    fs::permissions(m_root, fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    const bool ok = write(target, "new", error);
    // Restored before the checks, because a failing QVERIFY returns at once and the folder's
    // contents could then not be removed.
    fs::permissions(m_root, fs::perms::owner_all);
    QVERIFY(!ok);
    QCOMPARE(error, std::string("Permission denied"));
    QCOMPARE(readAll(target), std::string("old"));
    QCOMPARE(entries(m_root), QStringList{"0.png"});
}

void TestAtomicFile::failedWriteKeepsTarget()
{
    // A file size limit makes write() fail part way, as a full disk would, and works even as root.
    const fs::path target = m_root / "0.png";
    writePlain(target, "old");
    const std::string text(100000, 'x');

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Starts from the saved values so that the hard limit stays as it was; lowering that too would
    // stop an ordinary user from raising the soft limit again.
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // write() returns EFBIG instead, which is the error text expected below.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    // The result is kept and checked only after the limit and the handler are back: a failing
    // check returns from the function and would leave later tests running under the 4096 byte
    // limit.
    const bool ok = write(target, text, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!ok);
    QCOMPARE(error, std::string("File too large"));
    QCOMPARE(readAll(target), std::string("old"));
    QCOMPARE(entries(m_root), QStringList{"0.png"});
}

void TestAtomicFile::directoryAtTargetFails()
{
    // The rename is refused after the data was written: the temporary file must still go.
    const fs::path target = m_root / "0.png";
    fs::create_directory(target);
    // The file inside keeps the directory from being empty and proves at the end that its contents
    // were not touched.
    writePlain(target / "inside", "keep");
    std::string error;
    QVERIFY(!write(target, "new", error));
    QCOMPARE(error, std::string("Is a directory"));
    QCOMPARE(entries(m_root), QStringList{"0.png"});
    QCOMPARE(readAll(target / "inside"), std::string("keep"));
}

void TestAtomicFile::eitherWay_data()
{
    QTest::addColumn<bool>("anonymous");
    QTest::newRow("unnamed file linked in") << true;
    QTest::newRow("temporary file renamed (no O_TMPFILE)") << false;
}

// New and existing targets, and a write cut by the file size limit (EFBIG), on both ways of writing: whole files
// or nothing, and no temporary name left behind.
void TestAtomicFile::eitherWay()
{
    QFETCH(bool, anonymous);
    fc::setAnonymousFilesAllowed(anonymous);
    // Runs on every way out, including the early return of a failed check, so the tests that
    // follow get the unnamed file way again. It sets true outright and does not remember an
    // earlier value.
    const auto restore = qScopeGuard([] { fc::setAnonymousFilesAllowed(true); });

    std::string error;
    QVERIFY2(write(m_root / "new.png", "fresh", error), error.c_str());
    QCOMPARE(readAll(m_root / "new.png"), std::string("fresh"));
    // A link cannot take over a name that exists, so this second write tests replacing a file
    // where the first tested creating one.
    QVERIFY2(write(m_root / "new.png", "again", error), error.c_str());
    QCOMPARE(readAll(m_root / "new.png"), std::string("again"));
    struct stat st
    {
    };
    QCOMPARE(::stat((m_root / "new.png").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0666u & ~currentUmask());

    const std::string big(100000, 'x');
    writePlain(m_root / "old.png", "old");
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string newError;
    std::string oldError;
    std::string streamedError;
    // Three failures under one limit: a new name, an existing name and a streamed text. None is
    // checked until the limit is lifted again.
    const bool newOk = write(m_root / "cut.png", big, newError);
    const bool oldOk = write(m_root / "old.png", big, oldError);
    // A text written as it is made (frames.json) fails the same way, in whichever piece meets the limit.
    const bool streamedOk = fc::writeFileAtomically(
        m_root / "old.png",
        [&](std::ostream& out) {
            // 100 pieces of 1000 bytes: the 4096 byte limit lies inside the fifth, though
            // buffering in the stream may let the error surface later.
            for (int i = 0; i < 100; ++i)
                out << std::string(1000, 'y');
        },
        streamedError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!newOk && !oldOk && !streamedOk);
    QCOMPARE(newError, std::string("File too large"));
    QCOMPARE(oldError, std::string("File too large"));
    QCOMPARE(streamedError, std::string("File too large"));
    QCOMPARE(readAll(m_root / "old.png"), std::string("old"));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(entries(m_root), (QStringList{"new.png", "old.png"}));

    // The maker failing part way (out of memory) leaves nothing either; a whole text is written whole.
    const auto madeThenFailing = [](std::ostream& out) {
        out << std::string(100000, 'z');
        // Thrown after 100000 bytes were handed to the stream, so output already exists when the
        // maker fails. The exception must not leave writeFileAtomically: it has to come back as
        // false with the text for ENOMEM.
        throw std::bad_alloc();
    };
    QVERIFY(!fc::writeFileAtomically(m_root / "old.png", madeThenFailing, streamedError));
    QVERIFY(!fc::writeFileAtomically(m_root / "none.png", madeThenFailing, streamedError));
    QCOMPARE(streamedError, std::string("Cannot allocate memory"));
    QVERIFY2(fc::writeFileAtomically(
                 m_root / "new.png", [&](std::ostream& out) { out << big << "end"; }, streamedError),
             streamedError.c_str());
    QCOMPARE(readAll(m_root / "new.png"), big + "end");
    QCOMPARE(readAll(m_root / "old.png"), std::string("old"));
    QCOMPARE(entries(m_root), (QStringList{"new.png", "old.png"}));
}

// Builds a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestAtomicFile)
#include "TestAtomicFile.moc"

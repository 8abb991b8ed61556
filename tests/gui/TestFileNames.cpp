// SPDX-License-Identifier: MIT
// File and folder names beyond ASCII through the window: load, Split Selected and both saves reach the same
// bytes on disk as the name the window shows. A name that is not UTF-8 cannot be held by Qt's file names at all
// (each bad byte becomes U+FFFD), so there the window must say the file does not exist and write nothing.
#include "app/TForm1.h"
#include "support/FakeDialogs.h"
#include "support/GifBuilder.h"
#include "support/ReadPng.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

using fc::test::FakeDialogs;
using fc::test::GifBuilder;
using fc::test::solidFrame;

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 3;

bool writeGif(const fs::path& file)
{
    GifBuilder builder(4, 4);
    builder.globalPalette({0xFF0000, 0x00FF00, 0x0000FF}).loop(0);
    for (int k = 0; k < kFrames; ++k) {
        builder.frame(solidFrame(0, 0, 4, 4, static_cast<std::uint8_t>(k)));
    }
    return builder.build().save(file);
}

/** The PNG files in a folder named by its bytes on disk. */
int pngsIn(const fs::path& folder)
{
    int count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".png" && fc::test::readPng(QFile::decodeName(entry.path().c_str())).ok) {
            ++count;
        }
    }
    return count;
}

int entriesIn(const fs::path& folder)
{
    int count = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

} // namespace

class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_dialogs = std::make_unique<FakeDialogs>();
        m_form = std::make_unique<TForm1>(*m_dialogs);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup()
    {
        m_form.reset();
        m_dialogs.reset();
        m_dir.reset();
    }

    void loadSplitAndSave_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces and quotes") << QStringLiteral("my 'best' \"clip\" #1");
        QTest::newRow("accents") << QStringLiteral("café crème à la noël");
        QTest::newRow("other scripts") << QStringLiteral("Привет 動畫 アニメ שלום");
        QTest::newRow("outside the BMP") << QStringLiteral("clip \U0001F600 \U0001D11E");
        QTest::newRow("decomposed accent") << QStringLiteral("cafe\u0301");
    }

    void loadSplitAndSave()
    {
        QFETCH(QString, name);
        // The fixture is made from the bytes Qt would use, beside folders of the same script for every output.
        const QString folder = m_dir->filePath(name + QStringLiteral(" in"));
        const QString gif = folder + QStringLiteral("/") + name + QStringLiteral(".gif");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeGif(fs::path(QFile::encodeName(gif).toStdString())));

        open(gif);
        QCOMPARE(m_form->ListBox1->count(), kFrames);
        QVERIFY2(!m_form->lblSplitProgressGIFTips->text().contains(QStringLiteral("could not be read")),
                 qPrintable(m_form->lblSplitProgressGIFTips->text()));

        // Save All Frames.
        const QString all = m_dir->filePath(name + QStringLiteral(" all"));
        QVERIFY(QDir().mkdir(all));
        m_dialogs->folders.enqueue(all);
        m_form->Button3Click();
        QCOMPARE(pngsIn(QFile::encodeName(all).toStdString()), kFrames);

        // Save Selected, one row: a file name of its own.
        m_form->ListBox1->setCurrentRow(1);
        const QString one = m_dir->filePath(name + QStringLiteral(" one.png"));
        m_dialogs->saveFiles.enqueue(one);
        m_form->Button2Click();
        QVERIFY2(fs::is_regular_file(QFile::encodeName(one).toStdString()), qPrintable(one));
        QVERIFY(fc::test::readPng(one).ok);

        // Split Selected.
        const QString target = m_dir->filePath(name + QStringLiteral(" split"));
        QVERIFY(QDir().mkdir(target));
        m_dialogs->confirmations.enqueue(true);
        m_dialogs->folders.enqueue(target);
        m_form->Button5->click();
        const QString splitFolder = target + QStringLiteral("/Split-") + name + QStringLiteral(".gif");
        QCOMPARE(pngsIn(QFile::encodeName(splitFolder).toStdString()), kFrames);

        QCOMPARE(m_dialogs->messages(), (QStringList{"Save Successful", "Save Successful", "Split Successfully"}));
    }

    void nameThatIsNotUtf8()
    {
        // Latin-1 bytes on disk: Qt shows them as U+FFFD, a name that leads to no file.
        const fs::path base(QFile::encodeName(m_dir->path()).toStdString());
        const fs::path gif = base / "caf\xE9 \xFF.gif";
        QVERIFY(writeGif(gif));
        const QString shown = QFile::decodeName(QByteArray::fromStdString(gif.string()));
        const int before = entriesIn(base);

        open(shown);
        QCOMPARE(m_form->ListBox1->count(), 0);
        const QString notice = m_form->lblSplitProgressGIFTips->text();
        QVERIFY2(notice.contains(shown) && notice.contains(QStringLiteral("does not exist")), qPrintable(notice));

        m_dialogs->confirmations.enqueue(true);
        m_dialogs->folders.enqueue(m_dir->path());
        m_form->Button5->click();
        const QStringList messages = m_dialogs->messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("problems")) && messages[0].contains(shown),
                 qPrintable(messages[0]));
        QCOMPARE(entriesIn(base), before);
        QVERIFY(fs::is_regular_file(gif));
        fs::remove(gif); // QTemporaryDir cannot name it
    }

private:
    void open(const QString& file)
    {
        m_dialogs->gifFiles.enqueue({file});
        m_form->OpenClick();
        QTreeWidget* list = m_form->ListView1;
        QCOMPARE(list->topLevelItemCount(), 1);
        list->topLevelItem(0)->setSelected(true);
        m_form->ListView1Click();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<TForm1> m_form;
};

QTEST_MAIN(TestFileNames)
#include "TestFileNames.moc"

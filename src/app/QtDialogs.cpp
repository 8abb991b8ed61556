// SPDX-License-Identifier: MIT
#include "QtDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace fc {

// Configures and runs the file dialogs and message boxes. Each public call builds a dialog on the
// stack, passes it to its static setUp function and runs it modally, so settings live in the setUp
// functions and result handling in the callers. Any outcome but acceptance becomes an empty result
// or false. Plain boxes take their title from the executable's name, cut at the first dot.
QString titleFromExecutable(const QString& fileName)
{
    const QString base = fileName.section(QLatin1Char('.'), 0, 0);
    if (base.isEmpty()) {
        return base;
    }
    return base.left(1).toUpper() + base.mid(1).toLower();
}

QString applicationTitle()
{
    return titleFromExecutable(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

void QtDialogs::setUpOpenDialog(QFileDialog& dialog)
{
    dialog.setWindowTitle(QStringLiteral("Open"));
    // Uses Qt's own widget dialog, so its behaviour and style do not depend on the desktop's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Qt's dialog matches name filters without regard to case, so CAT.GIF is listed too.
    dialog.setNameFilters({QString::fromLatin1(kOpenFilter), QString::fromLatin1(kOpenAnimatedFilter)});
    dialog.selectNameFilter(QString::fromLatin1(kOpenFilter));
}

void QtDialogs::setUpSaveDialog(QFileDialog& dialog)
{
    dialog.setWindowTitle(QStringLiteral("Save As"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added only when the typed name has no suffix: "cat" becomes "cat.png", while "cat.gif" stays
    // as typed.
    dialog.setDefaultSuffix(QString::fromLatin1(kSaveSuffix));
    dialog.setNameFilter(QString::fromLatin1(kSaveFilter));
    // Replacing an existing picture is asked first (Qt's default, kept on purpose).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
}

void QtDialogs::setUpFolderDialog(QFileDialog& dialog)
{
    dialog.setWindowTitle(QStringLiteral("Select Directory"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Turns off the dialog's own changes to the file system, such as creating, renaming or
    // deleting folders; picking one still works.
    dialog.setOption(QFileDialog::ReadOnly);
    // The top ("Computer") view with nothing chosen: the user has to pick a folder on purpose.
    dialog.setDirectory(QString());
}

QStringList QtDialogs::chooseGifFiles(QWidget* parent)
{
    QFileDialog dialog(parent);
    setUpOpenDialog(dialog);
    // exec() blocks until the dialog closes. Cancel, Escape and closing the window all end up here
    // as an empty list, which callers must take as no choice.
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

QString QtDialogs::chooseSaveFile(QWidget* parent)
{
    QFileDialog dialog(parent);
    setUpSaveDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    // AnyFile mode yields a single name; the check keeps first() from being called on an empty
    // list.
    return files.isEmpty() ? QString() : files.first();
}

QString QtDialogs::chooseFolder(QWidget* parent)
{
    QFileDialog dialog(parent);
    setUpFolderDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList folders = dialog.selectedFiles();
    // Confirming on the top view without a choice names no folder; only a real directory counts.
    if (folders.isEmpty() || folders.first().isEmpty() || !QFileInfo(folders.first()).isDir()) {
        return {};
    }
    return folders.first();
}

void QtDialogs::setUpMessageBox(QMessageBox& box, const QString& text)
{
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(applicationTitle());
    box.setText(text);
    // Without this Qt guesses the format, and a message quoting a file name with tags in it could
    // be rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
}

void QtDialogs::setUpConfirmBox(QMessageBox& box, const QString& text)
{
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Confirm"));
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Return accepts the question, so callers should expect a quick keypress to count as consent.
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and the window's close button count as No, so confirm() returns false for them.
    box.setEscapeButton(QMessageBox::No);
}

void QtDialogs::setUpCloseBox(QMessageBox& box, const QString& text)
{
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(applicationTitle());
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Close);
    // The only button is also the default, so Return dismisses the box.
    box.setDefaultButton(QMessageBox::Close);
}

void QtDialogs::showMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(parent);
    setUpMessageBox(box, text);
    // Blocks until the user dismisses the box; the answer is dropped, as OK is the only one.
    box.exec();
}

bool QtDialogs::confirm(QWidget* parent, const QString& text)
{
    QMessageBox box(parent);
    setUpConfirmBox(box, text);
    // Compares with Yes exactly, so every other way of leaving the box is a refusal.
    return box.exec() == QMessageBox::Yes;
}

void QtDialogs::showCloseBox(QWidget* parent, const QString& text)
{
    QMessageBox box(parent);
    setUpCloseBox(box, text);
    box.exec();
}

} // namespace fc

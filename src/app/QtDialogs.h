// SPDX-License-Identifier: MIT
#pragma once

#include "Dialogs.h"

class QFileDialog;
class QMessageBox;

namespace fc {

/**
 * The open dialog's filters (GIF first and chosen; the second adds animated WebP and PNG, which the load tells
 * apart by content) and the save dialog's settings, shared with the window's own handlers.
 */
inline constexpr char kOpenFilter[] = "GIF File (*.gif)";
inline constexpr char kOpenAnimatedFilter[] = "Animated images (*.gif *.webp *.png *.avif *.jxl)";
inline constexpr char kSaveFilter[] = "PNG (*.png)";
inline constexpr char kSaveSuffix[] = "png";

/**
 * The title of plain message boxes: the executable's file name cut at its first dot, its first letter upper
 * case and the rest lower case ("framecleave" gives "Framecleave").
 */
QString titleFromExecutable(const QString& fileName);
/** titleFromExecutable() of the running program. */
QString applicationTitle();

/** The production dialogs: Qt's own (non-native) file dialogs and plain message boxes. */
class QtDialogs : public Dialogs
{
public:
    QStringList chooseGifFiles(QWidget* parent) override;
    QString chooseSaveFile(QWidget* parent) override;
    QString chooseFolder(QWidget* parent) override;
    void showMessage(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;

    /** The box of a failed style start: titled after the executable, one Close button. */
    static void showCloseBox(QWidget* parent, const QString& text);

    // The configured dialogs, before they run; tests inspect them without opening a modal window.
    static void setUpOpenDialog(QFileDialog& dialog);
    static void setUpSaveDialog(QFileDialog& dialog);
    static void setUpFolderDialog(QFileDialog& dialog);
    static void setUpMessageBox(QMessageBox& box, const QString& text);
    static void setUpConfirmBox(QMessageBox& box, const QString& text);
    static void setUpCloseBox(QMessageBox& box, const QString& text);
};

} // namespace fc

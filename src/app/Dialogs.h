// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace fc {

/**
 * Every dialog the main window opens goes through this seam, so tests answer them with scripted replies.
 * QtDialogs is the production implementation; no other code calls QMessageBox or QFileDialog.
 */
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    /** OpenDialog1: several GIF files ("GIF File|*.gif", or animated WebP/PNG by the second filter); empty when
     * cancelled. */
    virtual QStringList chooseGifFiles(QWidget* parent) = 0;
    /** SaveDialog1: one file name (default suffix ".png", filter "PNG|*.png"); empty when cancelled. */
    virtual QString chooseSaveFile(QWidget* parent) = 0;
    /** The folder picker "Select Directory", nothing preselected; empty when cancelled. */
    virtual QString chooseFolder(QWidget* parent) = 0;
    /** A plain message box with OK and no icon, titled after the executable ("Framecleave"). */
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    /** A Yes/No confirmation titled "Confirm"; true only for Yes. */
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
};

} // namespace fc

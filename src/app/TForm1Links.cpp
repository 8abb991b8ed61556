// SPDX-License-Identifier: MIT
// The popup menu of web commands and the About command.
#include "TForm1.h"

#include "about/ShellOpen.h"
#include "about/TfrmAbout.h"
#include "about/WebLinks.h"

#include <QCursor>
#include <QMenu>

void TForm1::ImgListClick()
{
    // Top-left corner at the pointer: QMenu's default placement, as a right click on ImgList also gives.
    PopupMenu1->popup(QCursor::pos());
}

void TForm1::OnlineHelp1Click()
{
    UnitCommon::ShellOpen(fc::links::tutorial());
}

void TForm1::CheckForUpdate1Click()
{
    // Opens the product page only: no version check and no request of our own.
    UnitCommon::ShellOpen(fc::links::productHome());
}

void TForm1::About1Click()
{
    if (!frmAbout) {
        frmAbout = new TfrmAbout(this);
    }
    // show() on a visible window does nothing, so the texts stay as they are and only the raise takes effect.
    frmAbout->show();
    frmAbout->raise();
    frmAbout->activateWindow();
}

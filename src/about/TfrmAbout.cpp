// SPDX-License-Identifier: MIT
#include "TfrmAbout.h"

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent)
{
}

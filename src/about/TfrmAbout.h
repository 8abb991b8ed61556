// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

/** The About window: product name, version, copyright and links. Created hidden at start-up; closing hides it. */
class TfrmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr);
};

// Names fixed by the specification; do not rename.
extern TfrmAbout* frmAbout;

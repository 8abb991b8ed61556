// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QLabel;

/**
 * The About window: product name, version, copyright and three links. One instance (`frmAbout`) is created hidden
 * at start-up, owned by the main window; closing it only hides it. The label texts are written on every showing.
 */
class TfrmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;

    // Controls, top to bottom: Image1, lblProductName, lblVersion, lblCopyright, lblAbout, lblSupport, lblEmail.
    QLabel* Image1 = nullptr;
    QLabel* lblProductName = nullptr;
    QLabel* lblEmail = nullptr;
    QLabel* lblAbout = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblSupport = nullptr;
    QLabel* lblVersion = nullptr;

public slots:
    void FormShow();
    void FormClose();
    void lblProductNameClick();
    void lblAboutClick();
    void lblSupportClick();
    void lblEmailClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void centreOnMainWindow();
};

extern TfrmAbout* frmAbout;

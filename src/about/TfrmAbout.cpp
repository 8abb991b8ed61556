// SPDX-License-Identifier: MIT
#include "TfrmAbout.h"

#include "ShellOpen.h"
#include "WebLinks.h"
#include "app/ClickableLabel.h"
#include "app/StyleManager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

TfrmAbout* frmAbout = nullptr;

namespace {

constexpr int clientWidth = 351;
constexpr int clientHeight = 314;

QLabel* makeLabel(QWidget* parent, const char* name, int height, int fontPixels, bool isLink)
{
    // Every caption can take a click; only the four with a handler are connected.
    auto* label = new fc::ClickableLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedHeight(height);
    // Ignored lets a long text be clipped instead of widening the fixed window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    label->setTextFormat(Qt::PlainText);
    label->setCursor(Qt::ArrowCursor);
    QFont font = fc::designFont(fontPixels);
    if (isLink) {
        font.setUnderline(true);
        // The style sheet's text colour would win over a palette; a sheet of the label's own wins over both.
        // Plain blue is unreadable on the slate-grey face, hence the style's light link blue.
        label->setStyleSheet(QStringLiteral("color: %1;").arg(fc::kLinkColor.name()));
    }
    label->setFont(font);
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFont(fc::designFont(11));
    setFixedSize(clientWidth, clientHeight);
    setSizeGripEnabled(false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image1->setPixmap(QPixmap(QStringLiteral(":/icons/framecleave-128.png")));
    Image1->setCursor(Qt::ArrowCursor);

    // The captions stay empty until FormShow writes them.
    lblProductName = makeLabel(this, "lblProductName", 36, 13, false);
    lblEmail = makeLabel(this, "lblEmail", 26, 11, true);
    lblAbout = makeLabel(this, "lblAbout", 24, 11, true);
    lblCopyright = makeLabel(this, "lblCopyright", 27, 11, false);
    lblSupport = makeLabel(this, "lblSupport", 27, 11, true);
    lblVersion = makeLabel(this, "lblVersion", 32, 13, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image1, 1);
    for (QLabel* label : {lblProductName, lblVersion, lblCopyright, lblAbout, lblSupport, lblEmail}) {
        layout->addWidget(label);
    }

    const auto onClick = [this](QLabel* label, void (TfrmAbout::*handler)()) {
        connect(static_cast<fc::ClickableLabel*>(label), &fc::ClickableLabel::clicked, this, handler);
    };
    onClick(lblProductName, &TfrmAbout::lblProductNameClick);
    onClick(lblAbout, &TfrmAbout::lblAboutClick);
    onClick(lblSupport, &TfrmAbout::lblSupportClick);
    onClick(lblEmail, &TfrmAbout::lblEmailClick);
}

TfrmAbout::~TfrmAbout()
{
    if (frmAbout == this) {
        frmAbout = nullptr;
    }
}

void TfrmAbout::FormShow()
{
    lblProductName->setText(fc::productName());
    lblVersion->setText(QStringLiteral("Version: ") + fc::versionText());
    lblCopyright->setText(fc::copyrightLine());
    lblAbout->setText(QStringLiteral("About: ") + SiteUrl());
    lblSupport->setText(QStringLiteral("Support: ") + fc::links::supportPage());
    lblEmail->setText(SupportEmail());
}

void TfrmAbout::FormClose()
{
    // Nothing of its own: the dialog's default close hides the window, and it lives until the program ends.
}

void TfrmAbout::lblProductNameClick()
{
    UnitCommon::ShellOpen(fc::links::productHome());
}

void TfrmAbout::lblAboutClick()
{
    UnitCommon::ShellOpen(fc::links::makerHome());
}

void TfrmAbout::lblSupportClick()
{
    UnitCommon::ShellOpen(fc::links::supportPage());
}

void TfrmAbout::lblEmailClick()
{
    UnitCommon::ShellOpen(fc::links::mailToSupport());
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system (e.g. restoring from a minimised main window); only a
    // show by the program counts as a new showing.
    if (!event->spontaneous()) {
        centreOnMainWindow();
        FormShow();
    }
    QDialog::showEvent(event);
}

void TfrmAbout::closeEvent(QCloseEvent* event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TfrmAbout::centreOnMainWindow()
{
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // The frame is known once the window manager has framed the window; before that the client size stands in.
    const QSize outer = frameGeometry().size().expandedTo(size());

    QRect target(QPoint(0, 0), outer);
    QScreen* screen = nullptr;
    if (owner && owner->isVisible()) {
        target.moveCenter(owner->frameGeometry().center());
        screen = owner->screen();
    } else {
        screen = QGuiApplication::primaryScreen();
        if (screen) {
            target.moveCenter(screen->availableGeometry().center());
        }
    }
    // Keep the title bar reachable when the main window sits near a screen edge.
    if (screen) {
        const QRect available = screen->availableGeometry();
        const int maxLeft = qMax(available.left(), available.right() + 1 - outer.width());
        const int maxTop = qMax(available.top(), available.bottom() + 1 - outer.height());
        target.moveTopLeft(
            QPoint(qBound(available.left(), target.left(), maxLeft), qBound(available.top(), target.top(), maxTop)));
    }
    // For a window, move() places the outer frame.
    move(target.topLeft());
}

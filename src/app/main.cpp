// SPDX-License-Identifier: MIT
#include "about/TfrmAbout.h"
#include "app/QtDialogs.h"
#include "app/Startup.h"
#include "app/StyleManager.h"
#include "app/TForm1.h"
#include "imaging/ImagingService.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The imaging service outlives every image object: it starts first and stops after the window is gone.
    fc::ImagingService imaging;
    QApplication app(argc, argv);

    fc::QtDialogs dialogs;
    fc::StartupOptions options;
    options.styleName = QString::fromLatin1(fc::kDefaultStyleName);
    options.styleErrorBox = [](const QString& text) { fc::QtDialogs::showCloseBox(nullptr, text); };
    TForm1* window = fc::startWindows(dialogs, options);
    window->show();
    const int status = app.exec();

    // Destroying the window frees the current animation (and the About window it owns).
    delete window;
    Form1 = nullptr;
    frmAbout = nullptr;
    return status;
}

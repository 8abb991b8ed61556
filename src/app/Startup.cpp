// SPDX-License-Identifier: MIT
#include "Startup.h"

#include "StyleManager.h"
#include "TForm1.h"
#include "about/TfrmAbout.h"

#include <QApplication>
#include <QIcon>

namespace fc {

TForm1* startWindows(Dialogs& dialogs, const StartupOptions& options)
{
    const auto trace = [&options](const char* step) {
        if (options.trace) {
            options.trace(QString::fromLatin1(step));
        }
    };

    QApplication::setFont(designFont(11));
    trace("font");
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/framecleave-128.png")));

    StyleManager styles(options.styleErrorBox);
    styles.trySetStyle(options.styleName);
    trace("style");

    Form1 = new TForm1(dialogs);
    trace("Form1");
    frmAbout = new TfrmAbout(Form1);
    // An open About window must not keep the program running once the main window closes.
    frmAbout->setAttribute(Qt::WA_QuitOnClose, false);
    frmAbout->hide();
    trace("frmAbout");
    return Form1;
}

} // namespace fc

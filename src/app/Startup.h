// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class TForm1;

namespace fc {

class Dialogs;

/** What start-up needs from outside, so tests can run it without modal boxes. */
struct StartupOptions
{
    /** The style applied before the windows are made. */
    QString styleName;
    /** Shows the box of a style that is not found; production uses a modal box with a Close button. */
    std::function<void(const QString& text)> styleErrorBox;
    /** Told each step as it completes: "font", "style", "Form1", "frmAbout". */
    std::function<void(const QString& step)> trace;
};

/**
 * The start-up sequence after the application object exists: the window font, the visual style (a failure is
 * shown and start-up goes on in the default look), the main window Form1 and then the hidden About window
 * frmAbout, owned by Form1 so that closing the main window ends the program. Returns Form1, not yet shown.
 */
TForm1* startWindows(Dialogs& dialogs, const StartupOptions& options);

} // namespace fc

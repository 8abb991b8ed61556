// SPDX-License-Identifier: MIT
#include "ShellOpen.h"

#include <QProcess>
#include <QStringList>

namespace {

// xdg-open picks the user's browser or mail program. startDetached runs it directly (no shell parses the text)
// and does not wait; a missing opener or a failed start is not reported, as with the desktop shells.
void desktopOpen(const QString& text)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{text});
}

fc::ShellOpener& currentOpener()
{
    static fc::ShellOpener opener = desktopOpen;
    return opener;
}

} // namespace

namespace UnitCommon {

void ShellOpen(const QString& text)
{
    currentOpener()(text);
}

} // namespace UnitCommon

namespace fc {

ShellOpener setShellOpener(ShellOpener opener)
{
    ShellOpener previous = currentOpener();
    currentOpener() = opener ? std::move(opener) : ShellOpener(desktopOpen);
    return previous;
}

} // namespace fc

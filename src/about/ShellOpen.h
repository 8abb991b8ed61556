// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

namespace UnitCommon {

/**
 * Hands `text` (a web address or a mail link) to the desktop's opener, exactly as given and as one argument,
 * with no shell in between. Returns at once; whether anything opened is not reported.
 */
void ShellOpen(const QString& text);

} // namespace UnitCommon

namespace fc {

using ShellOpener = std::function<void(const QString& text)>;

/**
 * Replaces the routine ShellOpen hands its text to, so tests can read the text without starting a browser. An
 * empty function restores the desktop's opener. Returns the routine in place before.
 */
ShellOpener setShellOpener(ShellOpener opener);

} // namespace fc

// SPDX-License-Identifier: MIT
// File names cross from the window to the core here, and the core's texts (which may quote a file name) come back
// here, so that load, split and export name a file with the same bytes.
#pragma once

#include <QString>

#include <string>

namespace fc {

/** The bytes of a file name as the OS takes them (QFile::encodeName), for the core's path parameters. */
std::string pathBytes(const QString& path);

/** A file name or a message from the core, for display. */
QString textFromCore(const std::string& bytes);

} // namespace fc

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fc {

/** The longest name of one file or folder, and the longest path (terminating zero included) the system takes. */
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4096;

/**
 * Plain words for an OS error met on `path`, for a message that already names the path: the system's own words
 * ("Permission denied"), except where they hide what is wrong: "too many levels of symbolic links", "the folder
 * name would be longer than 255 bytes", "an empty file name". `noun` says what the last part of the path is
 * ("file", "folder").
 */
std::string pathErrorText(int error, const std::string& path, const std::string& noun = "file", bool toBeMade = true);

/**
 * Why `path` cannot be made or opened whatever the disk holds: an empty path, a part longer than 255 bytes or a
 * path of 4096 bytes or more. Empty when it may work. `noun` names the last part, as for pathErrorText();
 * `toBeMade` says "would be longer" of a path to write, "is longer" of one to read.
 */
std::string pathLengthProblem(const std::string& path, const std::string& noun = "file", bool toBeMade = true);

/**
 * `text` fit for one line of a terminal, as `ls -b` shows names: control characters, DEL, C1 controls and bytes
 * that are not UTF-8 become C escapes (\n, \t, \033, \302\233), and a backslash becomes "\\".
 */
std::string escapeControls(const std::string& text);

/**
 * The length of the valid UTF-8 sequence of two to four bytes at `text[i]`; 0 for ASCII, and where the bytes there
 * are no such sequence (a stray continuation byte, an overlong form, a UTF-16 surrogate, a code point past U+10FFFF
 * or a sequence cut by the end).
 */
std::size_t utf8Length(std::string_view text, std::size_t i);

} // namespace fc

// SPDX-License-Identifier: MIT
#include "PathText.h"

#include <cerrno>
#include <cstring>

namespace fc {

// Puts path problems and OS errors into words, and makes text printable on one terminal line.
// pathErrorText() passes ENAMETOOLONG on to pathLengthProblem(), which measures the string alone
// and never asks the disk; when that finds nothing, the limit that was hit belongs to the file
// system itself. escapeControls() walks its text from the front and lets utf8Length() decide which
// bytes above ASCII may pass unchanged.
std::string pathLengthProblem(const std::string& path, const std::string& noun, bool toBeMade)
{
    const std::string longer = toBeMade ? " would be longer than " : " is longer than ";
    if (path.empty())
        return "an empty " + noun + " name";
    // The last part first: that is the name the user (or the split) chose; a long folder above it is the rarer case.
    std::size_t end = path.size();
    // Trailing slashes do not count towards the name: "a/bc//" gives end 4 and lastStart 2, so 2
    // bytes are measured. Stopping at 1 keeps `end - 1` valid for "/".
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::size_t slashBefore = path.rfind('/', end - 1);
    const std::size_t lastStart = slashBefore == std::string::npos ? 0 : slashBefore + 1;
    if (end - lastStart > kMaxNameBytes)
        return "the " + noun + " name" + longer + std::to_string(kMaxNameBytes) + " bytes";
    std::size_t start = 0;
    while (start < lastStart) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos || slash > lastStart)
            slash = lastStart;
        if (slash - start > kMaxNameBytes)
            return "a folder name in the path is longer than " + std::to_string(kMaxNameBytes) + " bytes";
        start = slash + 1;
    }
    // The limit includes the terminating zero, so 4095 bytes still pass, and that is the number
    // the message gives.
    if (path.size() >= kMaxPathBytes)
        return "the path" + longer + std::to_string(kMaxPathBytes - 1) + " bytes";
    return {};
}

std::string pathErrorText(int error, const std::string& path, const std::string& noun, bool toBeMade)
{
    switch (error) {
    case ENOENT:
        return path.empty() ? "an empty " + noun + " name" : std::strerror(error);
    case ELOOP:
        return "too many levels of symbolic links";
    case ENAMETOOLONG: {
        std::string problem = pathLengthProblem(path, noun, toBeMade);
        return problem.empty() ? "the name is too long for this file system" : problem;
    }
    default:
        return std::strerror(error);
    }
}

std::size_t utf8Length(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // C0 and C1 could only start overlong forms, and F5 and above only code points past U+10FFFF,
    // so neither is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // Must come before the bytes after the lead are read, as `text[k]` has no bounds check.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char second = byte(i + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
        || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

namespace {

void appendOctal(std::string& out, unsigned char byte)
{
    // Three digits every time, so that a digit following in the text cannot be taken for part of
    // the escape. 0x1B gives 0, 3, 3: "\033".
    out += '\\';
    out += char('0' + (byte >> 6));
    out += char('0' + ((byte >> 3) & 7));
    out += char('0' + (byte & 7));
}

} // namespace

std::string escapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            // Doubled, so that a backslash and an "n" in the text stay distinct from an escaped
            // newline.
            if (c == '\\')
                out += '\\';
            out += char(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            // U+0080 to U+009F are C1 controls: some terminals take U+009B as the start of an escape sequence.
            const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (length > 0 && !c1) {
                out.append(text, i, length);
                i += length;
                continue;
            }
            // A C1 control is escaped as a pair. An invalid sequence gives up just its first byte,
            // and the scan resumes at the next one, which may start a valid character.
            const std::size_t bytes = c1 ? 2 : 1;
            for (std::size_t k = 0; k < bytes; ++k)
                appendOctal(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        switch (c) {
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        // The control characters without a letter of their own, and DEL, which becomes "\177".
        default:
            appendOctal(out, c);
        }
        ++i;
    }
    return out;
}

} // namespace fc

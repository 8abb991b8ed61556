// SPDX-License-Identifier: MIT
#include "SplitOptions.h"

#include <algorithm>
#include <cstdio>

namespace fc {

namespace {

// Turns the texts of split options into checked values: file name templates, frame lists and
// colours. Parsing needs no GIF, so it settles only what the text itself shows; expand() and
// resolve() later apply the parsed parts to a given frame count. A parser that refuses its text
// returns nullopt and puts a message for the user in `error`, which stays untouched on success.
constexpr unsigned kMaxWidth = 16;

unsigned digits(std::uint64_t value)
{
    unsigned count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

std::string padded(std::uint64_t value, unsigned width)
{
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

/** Reads an optionally negative decimal at `pos`; false when there is none or it is out of range. */
bool readNumber(const std::string& text, std::size_t& pos, std::int64_t& value)
{
    // `pos` and `value` are written only on success, so a caller can go on from `pos` to read what
    // follows the number.
    const bool negative = pos < text.size() && text[pos] == '-';
    std::size_t at = pos + (negative ? 1 : 0);
    const std::size_t start = at;
    std::int64_t magnitude = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        magnitude = magnitude * 10 + (text[at] - '0');
        // Checked after each digit, so the magnitude stays below 2^32 before the next
        // multiplication and the 64-bit value cannot overflow, however long the text is.
        if (magnitude > 0xFFFFFFFFll)
            return false;
        ++at;
    }
    // A lone '-' has no digits, and "-0" would name no frame counted from the end, where -1 is the
    // last.
    if (at == start || (negative && magnitude == 0))
        return false;
    value = negative ? -magnitude : magnitude;
    pos = at;
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string trimmedItem(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

NameTemplate::NameTemplate()
{
    m_parts.push_back({Part::Kind::Index, {}, 0});
    m_parts.push_back({Part::Kind::Text, ".png", 0});
}

std::optional<NameTemplate> NameTemplate::parse(const std::string& text, std::string& error)
{
    if (text.empty()) {
        error = "the name is empty";
        return std::nullopt;
    }
    if (text.find('/') != std::string::npos) {
        error = "'" + text + "' holds a '/': frames stay in their folder";
        return std::nullopt;
    }
    NameTemplate result;
    result.m_parts.clear();
    std::string literal;
    auto flush = [&] {
        if (!literal.empty())
            result.m_parts.push_back({Part::Kind::Text, literal, 0});
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Doubled braces are taken first, or the checks below would see a placeholder or a stray
        // '}'. Thus "{{index}}" becomes the plain text {index}.
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}') {
            error = "'" + text + "' has a '}' without its '{' (write '}}' for a brace)";
            return std::nullopt;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        const auto close = text.find('}', i);
        if (close == std::string::npos) {
            error = "'" + text + "' has a '{' without its '}' (write '{{' for a brace)";
            return std::nullopt;
        }
        // "{index:4}" gives the inside "index:4", the name "index" and the width "4". Without a
        // colon, substr() takes the whole inside as the name.
        const std::string inside = text.substr(i + 1, close - i - 1);
        const auto colon = inside.find(':');
        const std::string name = inside.substr(0, colon);
        Part part;
        if (name == "index")
            part.kind = Part::Kind::Index;
        else if (name == "number")
            part.kind = Part::Kind::Number;
        else if (name == "stem")
            part.kind = Part::Kind::Stem;
        else {
            error = "unknown placeholder '{" + inside + "}' (known: {index}, {number}, {stem})";
            return std::nullopt;
        }
        if (colon != std::string::npos) {
            const std::string width = inside.substr(colon + 1);
            if (part.kind == Part::Kind::Stem) {
                error = "{stem} takes no width";
                return std::nullopt;
            }
            // At most two digits reach stoul(), so it cannot throw. Anything else becomes 0, which
            // the range test below refuses together with "0" and "17".
            const bool allDigits = !width.empty() && width.size() <= 2
                && std::all_of(width.begin(), width.end(), [](char d) { return d >= '0' && d <= '9'; });
            part.width = allDigits ? unsigned(std::stoul(width)) : 0;
            if (part.width == 0 || part.width > kMaxWidth) {
                error = "'{" + inside + "}': the width is a number from 1 to " + std::to_string(kMaxWidth);
                return std::nullopt;
            }
        }
        // The text before the placeholder goes in first to keep the parts in reading order.
        flush();
        result.m_parts.push_back(part);
        i = close;
    }
    flush();
    if (std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; })) {
        error = "'" + text + "' names no file in the folder";
        return std::nullopt;
    }
    return result;
}

bool NameTemplate::numbersFrames() const
{
    return std::any_of(m_parts.begin(), m_parts.end(), [](const Part& part) {
        return part.kind == Part::Kind::Index || part.kind == Part::Kind::Number;
    });
}

std::string NameTemplate::expand(std::uint32_t index, std::uint32_t frameCount, const std::string& stem, bool pad) const
{
    std::string name;
    // With 10 frames the largest index is 9 and the largest number 10, so padding gives {index}
    // one digit and {number} two: the first frame is 0 or 01. A count of 0 is treated like 1,
    // which keeps the subtraction from wrapping.
    const std::uint32_t last = frameCount > 0 ? frameCount - 1 : 0;
    for (const Part& part : m_parts) {
        switch (part.kind) {
        case Part::Kind::Text:
            name += part.text;
            break;
        case Part::Kind::Index:
            name += padded(index, std::max(part.width, pad ? digits(last) : 0u));
            break;
        case Part::Kind::Number:
            // Widened to 64 bits before adding 1, so the largest 32-bit index does not wrap to 0.
            name += padded(std::uint64_t(index) + 1, std::max(part.width, pad ? digits(std::uint64_t(last) + 1) : 0u));
            break;
        case Part::Kind::Stem:
            name += stem;
            break;
        }
    }
    return name;
}

std::optional<FrameList> FrameList::parse(const std::string& text, std::string& error)
{
    FrameList list;
    std::size_t start = 0;
    // Runs once per comma and once more for the last item, so an empty text or a trailing comma
    // yields an empty item and is refused.
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string item
            = trimmedItem(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::size_t pos = 0;
        Item parsed;
        parsed.text = item;
        bool ok = readNumber(item, pos, parsed.first);
        parsed.last = parsed.first;
        // The first number takes its own sign, so the next character must be the range's '-':
        // "-3--1" reads as -3, the separator and -1.
        if (ok && pos < item.size()) {
            ++pos;
            ok = item[pos - 1] == '-' && readNumber(item, pos, parsed.last);
        }
        if (!ok || pos != item.size()) {
            error = item.empty() ? "'" + text + "' has an empty item"
                                 : "'" + item + "' is neither a frame (7, -1) nor a range (0-9)";
            return std::nullopt;
        }
        // Only ends of the same sign can be compared without a frame count. "5--1" passes here,
        // and resolve() decides once the length is known.
        if ((parsed.first >= 0) == (parsed.last >= 0) && parsed.first > parsed.last) {
            error = "the range '" + item + "' runs backwards";
            return std::nullopt;
        }
        list.m_items.push_back(parsed);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return list;
}

bool FrameList::resolve(std::uint32_t frameCount, std::vector<std::uint32_t>& indexes, std::string& error) const
{
    indexes.clear();
    const std::string frames = std::to_string(frameCount) + (frameCount == 1 ? " frame" : " frames");
    auto place = [&](std::int64_t value, std::int64_t& index) {
        // In a file of 10 frames -1 becomes 9 and -10 becomes 0, while -11 gives -1 and is
        // refused.
        index = value < 0 ? std::int64_t(frameCount) + value : value;
        if (index < 0) {
            error = "frame " + std::to_string(value) + " is before the first (the file has " + frames + ")";
            return false;
        }
        if (index >= std::int64_t(frameCount)) {
            error = "frame " + std::to_string(value) + " is past the end (the file has " + frames
                + (frameCount ? ", 0-" + std::to_string(frameCount - 1) : std::string()) + ")";
            return false;
        }
        return true;
    };
    // One flag per frame removes duplicates and sorts: "5,0-2,1" comes out as 0, 1, 2, 5.
    std::vector<bool> wanted(frameCount, false);
    for (const Item& item : m_items) {
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (!place(item.first, first) || !place(item.last, last))
            return false;
        // Reached by ends of different sign: "5--8" in a file of 10 frames runs from 5 to 2.
        if (first > last) {
            error = "the range '" + item.text + "' is empty in a file of " + frames;
            return false;
        }
        for (std::int64_t i = first; i <= last; ++i)
            wanted[std::size_t(i)] = true;
    }
    for (std::uint32_t i = 0; i < frameCount; ++i)
        if (wanted[i])
            indexes.push_back(i);
    return true;
}

// Compares the numbers as written: "0,-1" is false even though both are the same frame in a file
// of one.
bool FrameList::namesOneFrame() const
{
    return std::all_of(m_items.begin(), m_items.end(), [&](const Item& item) {
        return item.first == item.last && item.first == m_items.front().first;
    });
}

std::optional<Rgba> parseColour(const std::string& text, std::string& error)
{
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    const bool digitsOnly = std::all_of(hex.begin(), hex.end(), [](char c) { return hexDigit(c) >= 0; });
    // An empty text passes the digit test, as all_of() is true for nothing, and is refused by its
    // length.
    if (!digitsOnly || (hex.size() != 6 && hex.size() != 8)) {
        error = "'" + text + "' is not a colour (#rrggbb or #rrggbbaa)";
        return std::nullopt;
    }
    auto byte = [&](std::size_t at) { return std::uint8_t(hexDigit(hex[at]) * 16 + hexDigit(hex[at + 1])); };
    // "#ff8000" gives 255, 128, 0 and, with no alpha digits, an opaque 255.
    return Rgba{byte(0), byte(2), byte(4), hex.size() == 8 ? byte(6) : std::uint8_t(255)};
}

std::string colourText(const Rgba& colour)
{
    char text[10];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", colour.r, colour.g, colour.b, colour.a);
    return text;
}

std::string imageStem(const std::string& imagePath)
{
    const auto slash = imagePath.rfind('/');
    std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot in first place begins the name itself rather than an extension, so it is kept.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace fc

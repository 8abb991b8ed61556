// SPDX-License-Identifier: MIT
#pragma once

#include "split/FrameTimes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fc {

/**
 * A frame file name with placeholders: {index} (from 0), {number} (from 1), either with a width ({index:4} gives
 * 0007), and {stem} (the GIF's name without its extension); {{ and }} stand for the braces themselves.
 */
class NameTemplate
{
public:
    /** The template of the default names, "{index}.png". */
    NameTemplate();

    /**
     * Parses `text`; nullopt with the reason in `error` for an empty template, an unknown or unclosed placeholder,
     * a width out of 1..16, a "/" or a name of dots only (either would leave the folder).
     */
    static std::optional<NameTemplate> parse(const std::string& text, std::string& error);

    /** True when every frame gets a name of its own ({index} or {number} appears). */
    bool numbersFrames() const;

    /**
     * The name of frame `index` of a file of `frameCount` frames. `pad` widens {index} to the digits of the largest
     * index and {number} to those of the largest number (a width given in the template still applies when larger).
     */
    std::string expand(std::uint32_t index, std::uint32_t frameCount, const std::string& stem, bool pad) const;

private:
    struct Part
    {
        enum class Kind { Text, Index, Number, Stem } kind = Kind::Text;
        std::string text;
        unsigned width = 0;
    };
    std::vector<Part> m_parts;
};

/** A list of frames as "0-9,20,-1": single frames and inclusive ranges, negative counting from the end. */
class FrameList
{
public:
    /** nullopt with the reason in `error` for an empty or malformed list or a range that runs backwards. */
    static std::optional<FrameList> parse(const std::string& text, std::string& error);

    /**
     * The frames the list names in a file of `frameCount` frames, ascending, each once. False with a reason naming
     * the frame for one before the first or past the end, or a range left empty.
     */
    bool resolve(std::uint32_t frameCount, std::vector<std::uint32_t>& indexes, std::string& error) const;

    /** True when the list names one and the same frame in a file of any length ("3", "-1", "2,2", "4-4"). */
    bool namesOneFrame() const;

private:
    struct Item
    {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::string text;
    };
    std::vector<Item> m_items;
};

/** A straight (non-premultiplied) colour. */
struct Rgba
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Rgba&) const = default;
};

/** "#rrggbb" or "#rrggbbaa" (any case; the "#" may be left out); nullopt with the reason in `error`. */
std::optional<Rgba> parseColour(const std::string& text, std::string& error);
/** "#rrggbbaa". */
std::string colourText(const Rgba& colour);

enum class FrameFormat { Png, Webp };

/** What a split writes beyond the defaults; default-constructed it writes `{index}.png` as PNG and nothing else. */
struct SplitOptions
{
    std::optional<NameTemplate> name; ///< unset: "{index}.png", or "{index}.webp" for WebP
    bool pad = false;
    std::optional<FrameList> frames; ///< unset: every frame
    std::optional<TimeList> at; ///< the frames on show at these times
    std::uint32_t every = 0; ///< 0: unset; N: every Nth frame of the file or of `frames`
    std::optional<FrameRate> fps; ///< one file per tick at this rate, numbered by tick
    bool manifest = false; ///< frames.json beside the frames
    bool unique = false; ///< leave out a frame whose pixels equal the previous written frame's
    std::optional<Rgba> background; ///< composite every frame over this colour
    FrameFormat format = FrameFormat::Png;
    /** Files no frame and no frames.json may replace (the run's inputs); the GIF split is always kept. */
    std::vector<std::string> keep;
};

/** Text after the last "/" of `imagePath`, without its extension ("a.b.gif" gives "a.b", ".gif" stays ".gif"). */
std::string imageStem(const std::string& imagePath);

/** An item of a comma-separated option value without the blanks (spaces, tabs) around it. */
std::string trimmedItem(const std::string& text);

} // namespace fc

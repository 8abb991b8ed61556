// SPDX-License-Identifier: MIT
#include "FrameTimes.h"

#include "split/SplitOptions.h"
#include "json/AnimationInfoJson.h"

#include <algorithm>
#include <limits>

namespace fc {

namespace {

// Turns the text of time and rate options into exact integers, then resolves the selection options
// to the source frames of one file. Both parsers share one decimal reader that yields scaled whole
// numbers, so floating point never enters and a comparison cannot drift. The resolver lays the
// played delays end to end on a timeline and looks up times or steps through ticks there. It does
// not check how options combine, so they need to have passed selectionConflict first.
constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::uint64_t kMaxRate = 1000;

/**
 * "12", "12.5", ".5": the value times 10^scale, exact; false for anything else, more than `scale` decimals or a
 * value past 2^53 units (no animation lasts that long).
 */
bool parseDecimal(const std::string& text, unsigned scale, std::uint64_t& value)
{
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
        whole = whole * 10 + std::uint64_t(text[i] - '0');
        // Checked after each digit, so the next multiplication by ten starts from at most 2^40 and
        // cannot wrap, however long the text is.
        if (whole > (std::uint64_t{1} << 40))
            return false;
    }
    std::uint64_t fraction = 0;
    unsigned decimals = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
            // Extra decimals are refused, not rounded, even when they are zeros. With scale 0 this
            // refuses any digit after a point.
            if (++decimals > scale)
                return false;
            fraction = fraction * 10 + std::uint64_t(text[i] - '0');
        }
    }
    // A lone "." has no digits, and a sign, space or second point leaves text unread; both end
    // here.
    if (!digits || i != text.size())
        return false;
    std::uint64_t unit = 1;
    for (unsigned k = 0; k < scale; ++k)
        unit *= 10;
    // Pads the fraction to full scale: "12.5" at scale 6 has fraction 5 with one decimal, becomes
    // 500000, and gives 12500000.
    for (unsigned k = decimals; k < scale; ++k)
        fraction *= 10;
    // Dividing the limit instead of multiplying the value keeps the test itself from overflowing;
    // at scale 9 the whole part may reach 9007199.
    if (whole > (std::uint64_t{1} << 53) / unit)
        return false;
    value = whole * unit + fraction;
    return true;
}

} // namespace

std::optional<TimeList> TimeList::parse(const std::string& text, std::string& error)
{
    TimeList list;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string item
            = trimmedItem(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::string number = item;
        unsigned scale = 9; // seconds in nanoseconds
        // "ms" has to be tested before "s", since it ends in "s" too. Scale 6 turns milliseconds
        // into nanoseconds, so "1500ms" and "1.5s" both give 1500000000.
        if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
            number.resize(number.size() - 2);
            scale = 6;
        } else if (number.size() > 1 && number.back() == 's') {
            number.pop_back();
        }
        Time time;
        time.text = item;
        if (!parseDecimal(number, scale, time.ns)) {
            error = item.empty() ? "'" + text + "' has an empty item"
                                 : "'" + item + "' is not a time (1.5, 1.5s or 1500ms; not negative)";
            return std::nullopt;
        }
        list.m_times.push_back(std::move(time));
        if (comma == std::string::npos)
            break;
        // After a trailing comma this equals the text's length, where substr still returns an
        // empty string; the next round then reports the empty item.
        start = comma + 1;
    }
    return list;
}

std::optional<FrameRate> FrameRate::parse(const std::string& text, std::string& error)
{
    FrameRate rate;
    rate.text = text;
    const auto slash = text.find('/');
    bool ok = false;
    if (slash == std::string::npos) {
        // Up to 6 decimals: 29.97 is 2997/100.
        ok = parseDecimal(text, 6, rate.numerator);
        rate.denominator = 1000000;
    } else {
        // Both sides must be whole numbers, and a second slash fails as part of the denominator.
        // The zero test protects the later division of the tick times.
        ok = parseDecimal(text.substr(0, slash), 0, rate.numerator)
            && parseDecimal(text.substr(slash + 1), 0, rate.denominator) && rate.denominator != 0;
    }
    if (!ok) {
        error = "'" + text + "' is not a rate (25, 12.5 or 30000/1001 frames a second)";
        return std::nullopt;
    }
    // Compared by multiplication so that a rate just over the limit is caught: 1000.000001 is
    // 1000000001 over 1000000, which integer division would cut to 1000. The parser's cap on the
    // denominator keeps the product within 64 bits.
    if (rate.numerator == 0 || rate.numerator > kMaxRate * rate.denominator) {
        error = "the rate '" + text + "' is not above 0 and at most " + std::to_string(kMaxRate) + " a second";
        return std::nullopt;
    }
    return rate;
}

FrameTimeline::FrameTimeline(const AnimationInfo& info, std::uint32_t frameCount)
{
    m_starts.reserve(frameCount);
    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        m_starts.push_back(at);
        at += i < info.frames.size() ? playedDelayMs(info.frames[i]) : 100;
    }
    m_end = at;
}

// Finds the first start after the time and steps back one: with starts 0, 100 and 250, a time of
// 100 ms gives frame 1. Times past the end would give the last frame, so callers check the
// duration first. The lower bound of 0 covers an empty timeline.
std::uint32_t FrameTimeline::frameAtNs(std::uint64_t ns) const
{
    const std::uint64_t ms = ns / kNsPerMs; // frames start on whole milliseconds
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), ms);
    return static_cast<std::uint32_t>(std::max<std::ptrdiff_t>(after - m_starts.begin() - 1, 0));
}

std::string selectionConflict(const SplitOptions& options)
{
    if (options.at && options.frames)
        return "--at and --frames both choose the frames: give one of them";
    if (options.fps && options.frames)
        return "--fps and --frames both choose the frames: give one of them";
    if (options.fps && options.at)
        return "--fps and --at both choose the frames: give one of them";
    if (options.every && options.at)
        return "--every thins the whole file or a --frames list, not the times of --at";
    if (options.every && options.fps)
        return "--every and --fps both set the pace: give one of them";
    if (options.unique && options.fps)
        return "--unique would leave out the frames --fps repeats on purpose: give one of them";
    if (options.name && !options.name->numbersFrames()) {
        // Judged from the options alone, before a file is known: two times count as several frames
        // even if they would hit the same one, and so does any nonzero --every.
        const bool oneFrame = !options.fps && !options.every
            && ((options.frames && options.frames->namesOneFrame()) || (options.at && options.at->times().size() == 1));
        if (!oneFrame)
            return "--name: the name holds neither {index} nor {number}, so every frame would get the same name (that "
                   "is only allowed when --frames or --at names one frame)";
    }
    return {};
}

// Adding half a millisecond before the division rounds halves up: 1500000 ns gives 2, 1499999 ns
// gives 1.
std::uint64_t tickMs(std::uint64_t timeNs)
{
    return (timeNs + kNsPerMs / 2) / kNsPerMs;
}

std::string secondsText(std::uint64_t ms)
{
    std::string text = std::to_string(ms / 1000);
    if (const std::uint64_t rest = ms % 1000; rest != 0) {
        // Adding 1000 and dropping the first digit keeps leading zeros: 3050 ms has rest 50,
        // "1050" becomes "050", then "05", giving "3.05 s". The rest is not zero, so the trimming
        // loop meets another digit before the string runs out.
        std::string decimals = std::to_string(1000 + rest).substr(1);
        while (decimals.back() == '0')
            decimals.pop_back();
        text += "." + decimals;
    }
    return text + " s";
}

bool selectFrames(const SplitOptions& options, const AnimationInfo& info, std::uint32_t frameCount,
                  FrameSelection& selection, std::string& error)
{
    selection.frames.clear();
    selection.ticks.clear();
    if (options.frames) {
        if (!options.frames->resolve(frameCount, selection.frames, error)) {
            error = "--frames: " + error;
            return false;
        }
    } else if (!options.at && !options.fps) {
        selection.frames.resize(frameCount);
        for (std::uint32_t i = 0; i < frameCount; ++i)
            selection.frames[i] = i;
    }
    // Counts positions in the list, not frame numbers: frames 4, 5, 9 thinned by 2 leave 4 and 9.
    if (options.every > 1) {
        std::vector<std::uint32_t> thinned;
        for (std::size_t k = 0; k < selection.frames.size(); k += options.every)
            thinned.push_back(selection.frames[k]);
        selection.frames = std::move(thinned);
    }
    if (!options.at && !options.fps)
        return true;

    const FrameTimeline timeline(info, frameCount);
    const std::uint64_t duration = timeline.durationMs();
    if (options.at) {
        for (const TimeList::Time& time : options.at->times()) {
            if (time.ns >= duration * kNsPerMs) {
                error = "--at: the time " + time.text + " is at or past the end (the animation lasts "
                    + secondsText(duration) + ")";
                selection.frames.clear();
                return false;
            }
            selection.frames.push_back(timeline.frameAtNs(time.ns));
        }
        // Times may come in any order and several may fall on one frame, while the selection has
        // to be ascending without repeats.
        std::sort(selection.frames.begin(), selection.frames.end());
        selection.frames.erase(std::unique(selection.frames.begin(), selection.frames.end()), selection.frames.end());
        return true;
    }

    // Tick k comes at k / rate seconds: k * 1000 * den / num milliseconds, compared exactly against whole
    // milliseconds (k * 1000 * den < duration * num), so no tick is lost or gained to rounding.
    const FrameRate& rate = *options.fps;
    using Wide = unsigned __int128;
    // Kept across ticks: tick times only grow, so the search resumes where the last tick stopped
    // and the timeline is walked once.
    std::uint32_t frame = 0;
    for (std::uint64_t k = 0;; ++k) {
        // 128 bits are needed because a 32-bit tick count times 1000 times a denominator of up to
        // 2^40 can exceed 64 bits.
        const Wide scaled = Wide(k) * 1000 * rate.denominator; // the tick's time times `num`, in ms
        if (scaled >= Wide(duration) * rate.numerator)
            break;
        // Keeps the tick number within 32 bits and bounds the list.
        if (k > std::numeric_limits<std::uint32_t>::max() - 1) {
            error = "--fps: " + rate.text + " a second makes more than 2^32 files of an animation of "
                + secondsText(duration);
            return false;
        }
        // A frame starting exactly on the tick is already shown. At 25 a second, two 100 ms frames
        // get ticks at 0, 40, 80, 120 and 160 ms showing 0, 0, 0, 1, 1; at a slow rate the loop
        // may pass over frames no tick shows.
        while (frame + 1 < frameCount && Wide(timeline.startMs(frame + 1)) * rate.numerator <= scaled)
            ++frame;
        // Cut to whole nanoseconds for the output only; the frame was chosen from the exact value,
        // so the cut cannot shift it.
        const Wide ns = Wide(k) * 1000000000u * rate.denominator / rate.numerator;
        selection.ticks.push_back(Tick{frame, static_cast<std::uint64_t>(ns)});
        // Repeats are adjacent because the frame never goes back, so comparing with the last entry
        // is enough to list each source frame once.
        if (selection.frames.empty() || selection.frames.back() != frame)
            selection.frames.push_back(frame);
    }
    return true;
}

} // namespace fc

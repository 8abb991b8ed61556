// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace fc {

/** A pixel a case must show: frame `frame` (-1: none) at (x, y), as 0xRRGGBBAA. */
struct ChoiceProbe
{
    int frame = -1;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t rgba = 0;
};

/**
 * One deliberate choice the GIF decoder makes where files and decoders disagree, taken from browsers (Chromium,
 * Firefox; wuffs where they agree), and the case that shows it. TestBrowserChoices decodes every row's case and
 * checks what the row says, so a choice changed or a case lost fails a test.
 */
struct BrowserChoice
{
    const char* what;
    /** "shared:" a path under ../shared/testdata, or "data:" a path under tests/data. */
    const char* testCase;
    /** The suite's own expectation for the case holds for us (pygif's frames, wuffs' checksum, peterdn's PNGs). */
    bool suiteAgrees = false;
    int frames = -1; ///< -1: not checked
    std::uint32_t canvasWidth = 0; ///< 0: not checked
    std::uint32_t canvasHeight = 0;
    std::int32_t loopCount = -2; ///< -2: not checked
    const char* damage = nullptr; ///< words the damage text holds; "": sound; nullptr: not checked
    ChoiceProbe probes[3] = {};
};

#define FC_WUFFS "shared:gif-conformance/wuffs/test/data/"
#define FC_PYGIF "shared:gif-conformance/pygif/test-suite/"
#define FC_PETERDN "shared:gif-conformance/peterdn-gif-test-suite/gifs/"

// clang-format off
inline constexpr BrowserChoice gifBrowserChoices[] = {
    {.what = "the canvas grows to hold the first frame; the logical screen may be smaller",
     .testCase = FC_WUFFS "artificial-gif/frame-out-of-bounds.gif", .suiteAgrees = true,
     .canvasWidth = 4, .canvasHeight = 2},
    {.what = "later frames are clipped to the canvas, which never grows for them",
     .testCase = FC_WUFFS "artificial-gif/frame-out-of-bounds.gif", .suiteAgrees = true, .frames = 4,
     .canvasWidth = 4, .canvasHeight = 2},
    {.what = "the canvas starts transparent, whatever the background colour",
     .testCase = FC_WUFFS "artificial-gif/background-color.gif", .suiteAgrees = true,
     .probes = {{0, 3, 0, 0x00000000}}},
    {.what = "disposal 2 clears the frame's area to transparent, not to the background colour",
     .testCase = FC_PYGIF "dispose-restore-background.gif", .suiteAgrees = true},
    {.what = "disposal 3 restores the area as it was before the frame; on the first frame, transparent",
     .testCase = FC_PETERDN "animated_transparent_firstframerestoreprev_loop.gif", .suiteAgrees = true},
    {.what = "disposal 4 acts as 3 (restore)",
     .testCase = "data:browser-choices/disposal-4-to-7.gif", .frames = 6,
     .probes = {{2, 0, 0, 0xFF0000FF}}},
    {.what = "disposals 5 to 7 act as 1 (keep)",
     .testCase = "data:browser-choices/disposal-4-to-7.gif", .frames = 6,
     .probes = {{5, 1, 0, 0x00FF00FF}, {5, 2, 0, 0x0000FFFF}, {5, 3, 0, 0xFFFFFFFF}}},
    {.what = "the control extension nearest before an image applies to it",
     .testCase = FC_WUFFS "artificial-gif/multiple-graphic-controls.gif", .suiteAgrees = true},
    {.what = "palette indexes past the colour table are opaque black",
     .testCase = FC_PYGIF "invalid-colors.gif", .frames = 1, .probes = {{0, 0, 0, 0x000000FF}}},
    {.what = "a frame without any colour table is opaque black",
     .testCase = FC_WUFFS "artificial-gif/empty-palette.gif", .suiteAgrees = true, .frames = 2,
     .probes = {{1, 0, 0, 0x000000FF}}},
    {.what = "an interlaced first frame cut short shows each decoded row over the rows below it",
     .testCase = FC_WUFFS "hippopotamus.interlaced.truncated.gif", .suiteAgrees = true, .frames = 1,
     .damage = "the file ends inside the pixel data of frame 0"},
    {.what = "a frame whose data ends early shows what it holds; the rest of its area keeps what was there",
     .testCase = FC_WUFFS "artificial-gif/pixel-data-not-enough.gif", .suiteAgrees = true, .frames = 1,
     .damage = "is damaged or ends early"},
    {.what = "pixel data past a frame's last pixel is ignored",
     .testCase = FC_WUFFS "artificial-gif/pixel-data-too-much-good-lzw.gif", .suiteAgrees = true, .frames = 1},
    {.what = "a frame exists once its image descriptor is complete, even if nothing of it follows",
     .testCase = "data:browser-choices/cut-after-descriptor.gif", .frames = 1,
     .damage = "the file ends before the pixel data of frame 0", .probes = {{0, 0, 0, 0x00000000}}},
    {.what = "an image of zero width is a frame that draws nothing",
     .testCase = FC_WUFFS "artificial-gif/zero-width-frame.gif", .suiteAgrees = true, .frames = 1},
    {.what = "an LZW code size above 8 is refused: the frame draws nothing and the file is reported damaged",
     .testCase = FC_PYGIF "max-codes.gif", .frames = 1, .damage = "which this decoder does not support (at most 8)",
     .probes = {{0, 0, 0, 0x00000000}}},
    {.what = "an LZW code size of 12 is not valid",
     .testCase = "data:browser-choices/code-size-12.gif", .frames = 1, .damage = "code size of 12, which is not valid"},
    {.what = "a full code table is not reset until a clear code comes; codes stay at 12 bits",
     .testCase = FC_PYGIF "4095-codes.gif", .suiteAgrees = true, .damage = ""},
    {.what = "the loop count is the NETSCAPE2.0 extension's last before the last frame",
     .testCase = FC_WUFFS "artificial-gif/multiple-loop-counts.gif", .suiteAgrees = true, .loopCount = 30},
    {.what = "ANIMEXTS1.0 gives the loop count as NETSCAPE2.0 does",
     .testCase = FC_PYGIF "loop-animexts.gif", .suiteAgrees = true, .loopCount = 0},
    {.what = "a file without images has no frames (not one transparent frame)",
     .testCase = FC_WUFFS "artificial-gif/no-frames.gif", .suiteAgrees = true, .frames = 0},
    {.what = "a missing trailer is noted, not an error: every frame is kept",
     .testCase = "data:browser-choices/no-trailer.gif", .frames = 1,
     .damage = "the file ends without the GIF trailer", .probes = {{0, 0, 0, 0xFFFFFFFF}}},
    {.what = "a byte that begins no block ends the file there; the frames before it are kept",
     .testCase = "data:browser-choices/stray-byte.gif", .frames = 1, .damage = "unexpected byte 0x00",
     .probes = {{0, 0, 0, 0xFFFFFFFF}}},
};
// clang-format on

#undef FC_WUFFS
#undef FC_PYGIF
#undef FC_PETERDN

} // namespace fc

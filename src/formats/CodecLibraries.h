// SPDX-License-Identifier: MIT
#pragma once

// libavif and libjxl, loaded the first time a file needs them: linked, they and the codecs they bring (some
// twenty libraries) cost every run of the program about 7 ms at its start, most splits being of GIF.

#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <string>

namespace fc {

// Each library's functions used here, listed once: the tables below and the lookups that fill them both come from
// these lists, so that a function cannot be declared and left unfilled.
#define FC_AVIF_FUNCTIONS(X)                                                                                           \
    X(avifDecoderCreate)                                                                                               \
    X(avifDecoderDestroy)                                                                                              \
    X(avifDecoderSetIO)                                                                                                \
    X(avifDecoderParse)                                                                                                \
    X(avifDecoderNthImage)                                                                                             \
    X(avifDecoderNthImageTiming)                                                                                       \
    X(avifResultToString)                                                                                              \
    X(avifRGBImageSetDefaults)                                                                                         \
    X(avifImageYUVToRGB)                                                                                               \
    X(avifLimitedToFullY)
#define FC_JXL_FUNCTIONS(X)                                                                                            \
    X(JxlDecoderCreate)                                                                                                \
    X(JxlDecoderDestroy)                                                                                               \
    X(JxlDecoderSubscribeEvents)                                                                                       \
    X(JxlDecoderSetCoalescing)                                                                                         \
    X(JxlDecoderSetUnpremultiplyAlpha)                                                                                 \
    X(JxlDecoderSetInput)                                                                                              \
    X(JxlDecoderCloseInput)                                                                                            \
    X(JxlDecoderProcessInput)                                                                                          \
    X(JxlDecoderGetBasicInfo)                                                                                          \
    X(JxlDecoderGetFrameHeader)                                                                                        \
    X(JxlDecoderSetParallelRunner)                                                                                     \
    X(JxlDecoderRewind)                                                                                                \
    X(JxlDecoderSkipFrames)                                                                                            \
    X(JxlDecoderImageOutBufferSize)                                                                                    \
    X(JxlDecoderSetImageOutBuffer)
#define FC_JXL_THREADS_FUNCTIONS(X)                                                                                    \
    X(JxlThreadParallelRunner)                                                                                         \
    X(JxlThreadParallelRunnerCreate)                                                                                   \
    X(JxlThreadParallelRunnerDestroy)

#define FC_FUNCTION(name) decltype(&::name) name = nullptr;

/** The libavif functions used here, under their own names. */
struct AvifLibrary
{
    FC_AVIF_FUNCTIONS(FC_FUNCTION)
};

/** The libjxl and libjxl_threads functions used here, under their own names. */
struct JxlLibrary
{
    FC_JXL_FUNCTIONS(FC_FUNCTION)
    FC_JXL_THREADS_FUNCTIONS(FC_FUNCTION)
};

#undef FC_FUNCTION

/**
 * The library, loaded on the first call (thread-safe); null, with why in `error` ("AVIF files cannot be read here:
 * ..."), where it or one of its functions is missing. Once it has loaded, avif() and jxl() give it.
 */
const AvifLibrary* loadAvif(std::string& error);
const JxlLibrary* loadJxl(std::string& error);

/** The library a successful loadAvif() / loadJxl() loaded. */
const AvifLibrary& avif();
const JxlLibrary& jxl();

} // namespace fc

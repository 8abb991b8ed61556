// SPDX-License-Identifier: MIT
#pragma once

// libavif and libjxl, loaded the first time a file needs them: linked, they and the codecs they bring (some
// twenty libraries) cost every run of the program about 7 ms at its start, most splits being of GIF.

#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <string>

namespace fc {

#define FC_FUNCTION(name) decltype(&::name) name = nullptr

/** The libavif functions used here, under their own names. */
struct AvifLibrary
{
    FC_FUNCTION(avifDecoderCreate);
    FC_FUNCTION(avifDecoderDestroy);
    FC_FUNCTION(avifDecoderSetIO);
    FC_FUNCTION(avifDecoderParse);
    FC_FUNCTION(avifDecoderNthImage);
    FC_FUNCTION(avifDecoderNthImageTiming);
    FC_FUNCTION(avifResultToString);
    FC_FUNCTION(avifRGBImageSetDefaults);
    FC_FUNCTION(avifImageYUVToRGB);
    FC_FUNCTION(avifLimitedToFullY);
};

/** The libjxl and libjxl_threads functions used here, under their own names. */
struct JxlLibrary
{
    FC_FUNCTION(JxlDecoderCreate);
    FC_FUNCTION(JxlDecoderDestroy);
    FC_FUNCTION(JxlDecoderSubscribeEvents);
    FC_FUNCTION(JxlDecoderSetCoalescing);
    FC_FUNCTION(JxlDecoderSetUnpremultiplyAlpha);
    FC_FUNCTION(JxlDecoderSetInput);
    FC_FUNCTION(JxlDecoderCloseInput);
    FC_FUNCTION(JxlDecoderProcessInput);
    FC_FUNCTION(JxlDecoderGetBasicInfo);
    FC_FUNCTION(JxlDecoderGetFrameHeader);
    FC_FUNCTION(JxlDecoderSetParallelRunner);
    FC_FUNCTION(JxlDecoderRewind);
    FC_FUNCTION(JxlDecoderSkipFrames);
    FC_FUNCTION(JxlDecoderImageOutBufferSize);
    FC_FUNCTION(JxlDecoderSetImageOutBuffer);
    FC_FUNCTION(JxlThreadParallelRunner);
    FC_FUNCTION(JxlThreadParallelRunnerCreate);
    FC_FUNCTION(JxlThreadParallelRunnerDestroy);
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

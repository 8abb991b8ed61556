// SPDX-License-Identifier: MIT
#include "CodecLibraries.h"

#include <dlfcn.h>

namespace fc {

namespace {

/** Opens `soname` and fills each function by its name; false, with dlerror()'s words in `error`, if any is missing. */
template <typename Fill> bool openLibrary(const char* soname, std::string& error, Fill fill)
{
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : soname;
        return false;
    }
    bool complete = true;
    const auto find = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (!function && complete) {
            complete = false;
            error = std::string(soname) + " has no " + name;
        }
    };
    fill(find);
    // Kept loaded for the process's life: its decoders may be used until the end.
    return complete;
}

#define FC_FIND(library, name) find(library.name, #name)

struct Loaded
{
    bool ok = false;
    std::string error;
};

} // namespace

const AvifLibrary* loadAvif(std::string& error)
{
    static AvifLibrary library;
    static const Loaded loaded = [] {
        Loaded result;
        result.ok = openLibrary(FRAMECLEAVE_AVIF_SONAME, result.error, [](auto find) {
            FC_FIND(library, avifDecoderCreate);
            FC_FIND(library, avifDecoderDestroy);
            FC_FIND(library, avifDecoderSetIO);
            FC_FIND(library, avifDecoderParse);
            FC_FIND(library, avifDecoderNthImage);
            FC_FIND(library, avifDecoderNthImageTiming);
            FC_FIND(library, avifResultToString);
            FC_FIND(library, avifRGBImageSetDefaults);
            FC_FIND(library, avifImageYUVToRGB);
            FC_FIND(library, avifLimitedToFullY);
        });
        return result;
    }();
    if (!loaded.ok) {
        error = "AVIF files cannot be read here: " + loaded.error;
        return nullptr;
    }
    return &library;
}

const JxlLibrary* loadJxl(std::string& error)
{
    static JxlLibrary library;
    static const Loaded loaded = [] {
        Loaded result;
        result.ok = openLibrary(FRAMECLEAVE_JXL_SONAME, result.error, [](auto find) {
            FC_FIND(library, JxlDecoderCreate);
            FC_FIND(library, JxlDecoderDestroy);
            FC_FIND(library, JxlDecoderSubscribeEvents);
            FC_FIND(library, JxlDecoderSetCoalescing);
            FC_FIND(library, JxlDecoderSetUnpremultiplyAlpha);
            FC_FIND(library, JxlDecoderSetInput);
            FC_FIND(library, JxlDecoderCloseInput);
            FC_FIND(library, JxlDecoderProcessInput);
            FC_FIND(library, JxlDecoderGetBasicInfo);
            FC_FIND(library, JxlDecoderGetFrameHeader);
            FC_FIND(library, JxlDecoderSetParallelRunner);
            FC_FIND(library, JxlDecoderRewind);
            FC_FIND(library, JxlDecoderSkipFrames);
            FC_FIND(library, JxlDecoderImageOutBufferSize);
            FC_FIND(library, JxlDecoderSetImageOutBuffer);
        });
        if (result.ok)
            result.ok = openLibrary(FRAMECLEAVE_JXL_THREADS_SONAME, result.error, [](auto find) {
                FC_FIND(library, JxlThreadParallelRunner);
                FC_FIND(library, JxlThreadParallelRunnerCreate);
                FC_FIND(library, JxlThreadParallelRunnerDestroy);
            });
        return result;
    }();
    if (!loaded.ok) {
        error = "JPEG XL files cannot be read here: " + loaded.error;
        return nullptr;
    }
    return &library;
}

const AvifLibrary& avif()
{
    std::string unused;
    return *loadAvif(unused);
}

const JxlLibrary& jxl()
{
    std::string unused;
    return *loadJxl(unused);
}

} // namespace fc

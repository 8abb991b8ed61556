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

#define FC_FIND(name) find(library.name, #name);

struct Loaded
{
    bool ok = false;
    std::string error;
};

/** `library` once `loaded` came out well; else null, with `format`'s words and the reason in `error`. */
template <typename Library>
const Library* ready(const Library& library, const Loaded& loaded, const char* format, std::string& error)
{
    if (loaded.ok)
        return &library;
    error = std::string(format) + " files cannot be read here: " + loaded.error;
    return nullptr;
}

AvifLibrary g_avif;
JxlLibrary g_jxl;

} // namespace

const AvifLibrary* loadAvif(std::string& error)
{
    static const Loaded loaded = [] {
        Loaded result;
        AvifLibrary& library = g_avif;
        result.ok = openLibrary(FRAMECLEAVE_AVIF_SONAME, result.error, [&](auto find) { FC_AVIF_FUNCTIONS(FC_FIND) });
        return result;
    }();
    return ready(g_avif, loaded, "AVIF", error);
}

const JxlLibrary* loadJxl(std::string& error)
{
    static const Loaded loaded = [] {
        Loaded result;
        JxlLibrary& library = g_jxl;
        result.ok = openLibrary(FRAMECLEAVE_JXL_SONAME, result.error, [&](auto find) { FC_JXL_FUNCTIONS(FC_FIND) })
            && openLibrary(FRAMECLEAVE_JXL_THREADS_SONAME, result.error,
                           [&](auto find) { FC_JXL_THREADS_FUNCTIONS(FC_FIND) });
        return result;
    }();
    return ready(g_jxl, loaded, "JPEG XL", error);
}

// Only called once a load succeeded, on the hot path of decoding: no check, no load.
const AvifLibrary& avif()
{
    return g_avif;
}

const JxlLibrary& jxl()
{
    return g_jxl;
}

} // namespace fc

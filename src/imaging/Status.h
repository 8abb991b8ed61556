// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace fc {

/** Result of every imaging operation. Tests compare codes; statusText() is for people. */
enum class Status {
    Ok = 0,
    InvalidParameter, ///< e.g. a frame index that names no frame, an unknown dimension
    OutOfMemory,
    WrongState, ///< the image holds no decoded picture (empty, or its load failed)
    FileNotFound,
    AccessDenied,
    ReadError, ///< the file could not be read (I/O error, a directory, ...)
    UnknownFormat, ///< the data is not an image of a format read here (GIF, WebP, PNG, AVIF, JPEG XL), or not a valid
                   ///< one
    TooLarge, ///< a size exceeds the decoder's limits (see imaging/Limits.h)
    UnknownEncoder, ///< no encoder with the given CLSID
    WriteFailed, ///< the output could not be written; errorText() has the reason
};

/** Plain words for a status, e.g. "not a GIF, WebP, PNG, AVIF or JPEG XL image". */
const char* statusText(Status status);

/** statusText(Status::OutOfMemory) and the step it happened in: "out of memory while saving". */
std::string outOfMemoryWhile(const char* step);

} // namespace fc

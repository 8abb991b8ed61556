// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>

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
    BadPath, ///< a file or folder name that cannot be used (too long, a file where a folder should be, ...)
    NothingDecodes, ///< a damaged file none of whose frames decodes any of its data
    Unexpected, ///< a failure of no known kind (an exception's words)
};

/** Plain words for a status, e.g. "not a GIF, WebP, PNG, AVIF or JPEG XL image". */
const char* statusText(Status status);

/**
 * A failure as a value: its kind and the detail its words are made from, once, where it is shown. Callers decide by
 * `status`, never by the words.
 */
struct Failure
{
    Failure() = default;
    explicit Failure(Status kind, std::string words = {})
        : status(kind)
        , detail(std::move(words))
    { }

    Status status = Status::Ok;
    /**
     * OutOfMemory: the step it happened in ("saving"), or empty; NothingDecodes: the file's damage, or empty; any
     * other kind: the whole reason in plain words, or empty for the kind's own words.
     */
    std::string detail;

    /** "out of memory while saving", "no frame of the file decodes: ...", or the detail; empty for no failure. */
    std::string text() const;
    bool failed() const
    {
        return status != Status::Ok;
    }
    bool operator==(const Failure&) const = default;
};

} // namespace fc

// SPDX-License-Identifier: MIT
#include "Status.h"

namespace fc {

const char* statusText(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::InvalidParameter:
        return "invalid parameter";
    case Status::OutOfMemory:
        return "out of memory";
    case Status::WrongState:
        return "no picture loaded";
    case Status::FileNotFound:
        return "file not found";
    case Status::AccessDenied:
        return "permission denied";
    case Status::ReadError:
        return "could not be read";
    case Status::UnknownFormat:
        return "not a GIF, WebP, PNG, AVIF or JPEG XL image";
    case Status::TooLarge:
        return "image too large";
    case Status::UnknownEncoder:
        return "no such encoder";
    case Status::WriteFailed:
        return "could not be written";
    }
    return "unknown error";
}

std::string outOfMemoryWhile(const char* step)
{
    return std::string(statusText(Status::OutOfMemory)) + " while " + step;
}

} // namespace fc

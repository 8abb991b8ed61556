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
    case Status::BadPath:
        return "the path cannot be used";
    case Status::NothingDecodes:
        return "no frame of the file decodes";
    case Status::Unexpected:
        return "unexpected failure";
    }
    return "unknown error";
}

std::string Failure::text() const
{
    if (status == Status::Ok && detail.empty())
        return {};
    if (detail.empty())
        return statusText(status);
    switch (status) {
    case Status::OutOfMemory:
        return std::string(statusText(status)) + " while " + detail;
    case Status::NothingDecodes:
        return std::string(statusText(status)) + ": " + detail;
    default:
        return detail;
    }
}

} // namespace fc

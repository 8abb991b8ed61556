// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fc {

/**
 * A parsed JSON value, for reading back what JsonValue wrote (frames.json). Integers are kept exactly; other
 * numbers as doubles. A string's escape \udcXX of a lone low surrogate gives back the byte XX, as JsonValue writes
 * a byte of a name that is not UTF-8.
 */
struct JsonNode
{
    enum class Kind { Null, Bool, Integer, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    double number = 0;
    std::string text;
    std::vector<JsonNode> items;
    std::map<std::string, JsonNode> members;

    /** The member `key` of an object, or null when this is no object or has no such member. */
    const JsonNode* member(const std::string& key) const;
    /** The integer value, when this is an integer. */
    std::optional<std::int64_t> asInteger() const;

    /**
     * Parses `text` whole; nullopt with the reason (and the byte offset) in `error` for anything that is not one
     * JSON value, or nests deeper than 256 levels.
     */
    static std::optional<JsonNode> parse(const std::string& text, std::string& error);
};

} // namespace fc

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace fc {

/** How JsonValue::toJson() lays a value out: the two layouts of Qt's QJsonDocument, byte for byte. */
enum class JsonLayout {
    Indented, ///< four spaces per level, "key": value, a newline after the last line
    Compact, ///< no white space at all
};

/**
 * A JSON value to write (there is no reader): null, a boolean, an integer, a string, an array or an object.
 * Object members come out sorted by the bytes of their keys, whatever order they were set in, so a record reads
 * the same however it was built; setting a key again replaces its value.
 *
 * Strings are UTF-8. Quotes, backslashes and control characters are escaped; valid UTF-8 passes through as it is;
 * each byte that does not start a valid sequence (a file name in another encoding) becomes U+FFFD, because JSON
 * text must be UTF-8.
 */
class JsonValue
{
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;

    /** null */
    JsonValue() = default;
    JsonValue(std::nullptr_t);
    JsonValue(bool value);
    /** Any integer type, signed or not, written exactly (no trip through a double). */
    // Type traits rather than concepts: Qt 6.4's moc cannot parse <concepts> in a header a test includes.
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
    JsonValue(T value)
    {
        if constexpr (std::is_signed_v<T>)
            m_value = static_cast<std::int64_t>(value);
        else
            m_value = static_cast<std::uint64_t>(value);
    }
    JsonValue(const char* text);
    JsonValue(std::string text);
    JsonValue(Array array);
    JsonValue(Object object);

    bool isNull() const;

    /**
     * The member `key` of this object, added as null when missing. A null value becomes an empty object first;
     * throws std::logic_error on any other kind of value.
     */
    JsonValue& operator[](const std::string& key);

    /** Appends `value` to this array. A null value becomes an empty array first; throws on any other kind. */
    void append(JsonValue value);

    /** The JSON text of this value in `layout`. */
    std::string toJson(JsonLayout layout = JsonLayout::Indented) const;

private:
    void write(std::string& out, int indent, bool compact) const;

    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string, Array, Object> m_value = nullptr;
};

} // namespace fc

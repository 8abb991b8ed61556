// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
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
 * Strings are UTF-8. Quotes, backslashes and control characters are escaped; valid UTF-8 passes through as it is.
 * A byte that does not start a valid sequence (a file name in another encoding) is written as the escape \udcXX of
 * its value XX, a lone low surrogate, as Python's "surrogateescape" reads such names: the exact bytes can be had
 * back (os.fsencode), two names never come out alike, and no valid text is written that way (UTF-8 holds no
 * surrogates).
 *
 * A long array can be made one element at a time while the text is written (streamed()), so that a document of a
 * million frames is never held whole.
 */
class JsonValue
{
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    /** Makes the next element of a streamed array into `next`; false when there are no more. */
    using Elements = std::function<bool(JsonValue& next)>;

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

    /**
     * An array whose elements `elements` makes as the text is written, each written and let go before the next is
     * made. It is made once: written a second time it is empty.
     */
    static JsonValue streamed(Elements elements);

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

    /**
     * Writes the same text as toJson() to `out` a piece at a time, as the elements of streamed arrays are made.
     * Stops writing once `out` fails; false then.
     */
    bool writeTo(std::ostream& out, JsonLayout layout = JsonLayout::Indented) const;

private:
    class Writer;
    void write(Writer& out, int indent, bool compact) const;

    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string, Array, Object,
                 std::shared_ptr<Elements>>
        m_value = nullptr;
};

} // namespace fc

// SPDX-License-Identifier: MIT
#include "JsonValue.h"

#include "fileio/PathText.h"

#include <stdexcept>
#include <string_view>

namespace fc {

/** The text being written: all of it for toJson(), or a piece at a time handed on to a stream. */
class JsonValue::Writer
{
public:
    // Without a sink the text just grows until toJson() takes it.
    explicit Writer(std::ostream* sink = nullptr)
        : m_sink(sink)
    { }

    // write() keeps this reference at every level of its recursion; that works because flush()
    // empties the same string rather than replacing it.
    std::string& text()
    {
        return m_text;
    }

    /** Hands what is written so far on to the stream once there is enough of it. */
    void piece()
    {
        if (m_sink && m_text.size() >= kPieceBytes)
            flush();
    }

    void flush()
    {
        if (!m_sink)
            return;
        // A failed stream gets nothing more, yet the text is cleared all the same, so it does not
        // pile up in memory.
        if (*m_sink)
            m_sink->write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
        m_text.clear();
    }

    /** False once the stream failed: nothing more is worth making. */
    bool good() const
    {
        return !m_sink || bool(*m_sink);
    }

private:
    // A threshold, not a limit: piece() is called only between the elements of a streamed array,
    // so one large element, or a document without such arrays, can grow well past it.
    static constexpr std::size_t kPieceBytes = 64 * 1024;
    std::ostream* m_sink;
    std::string m_text;
};

namespace {

// Writes `text` quoted and escaped, copying whole UTF-8 sequences at once and handling other bytes
// singly. Member names go through here as well as string values.
void writeString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, because a negative char would fail the test for 0x80 and give wrong indexes
        // into kHex.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                out += "\\udc";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace

JsonValue::JsonValue(std::nullptr_t)
{ }

JsonValue::JsonValue(bool value)
    : m_value(value)
{ }

// Made a string explicitly, since a bare pointer also converts to the variant's bool. `text` must
// not be null.
JsonValue::JsonValue(const char* text)
    : m_value(std::string(text))
{ }

JsonValue::JsonValue(std::string text)
    : m_value(std::move(text))
{ }

JsonValue::JsonValue(Array array)
    : m_value(std::move(array))
{ }

JsonValue::JsonValue(Object object)
    : m_value(std::move(object))
{ }

// The maker sits behind a shared pointer, so copies of the value share it: once one copy has been
// written, the others are empty too. It also lets the const write() replace the spent maker.
JsonValue JsonValue::streamed(Elements elements)
{
    JsonValue value;
    value.m_value = std::make_shared<Elements>(std::move(elements));
    return value;
}

bool JsonValue::isNull() const
{
    return std::holds_alternative<std::nullptr_t>(m_value);
}

// As a missing member is added as null and null turns into an object, value["a"]["b"] = 1 builds
// both levels. The reference stays good while other members are added, as std::map does not move
// its nodes.
JsonValue& JsonValue::operator[](const std::string& key)
{
    if (isNull())
        m_value = Object();
    auto* object = std::get_if<Object>(&m_value);
    if (!object)
        throw std::logic_error("JsonValue: a member of a value that is not an object");
    return (*object)[key];
}

void JsonValue::append(JsonValue value)
{
    if (isNull())
        m_value = Array();
    auto* array = std::get_if<Array>(&m_value);
    if (!array)
        throw std::logic_error("JsonValue: appending to a value that is not an array");
    array->push_back(std::move(value));
}

std::string JsonValue::toJson(JsonLayout layout) const
{
    Writer out;
    const bool compact = layout == JsonLayout::Compact;
    write(out, 0, compact);
    if (!compact)
        out.text() += '\n';
    // text() returns a reference, which would be copied on return without the move.
    return std::move(out.text());
}

bool JsonValue::writeTo(std::ostream& stream, JsonLayout layout) const
{
    Writer out(&stream);
    const bool compact = layout == JsonLayout::Compact;
    write(out, 0, compact);
    if (!compact)
        out.text() += '\n';
    // Sends what is left below the threshold; a short document reaches the stream only here. The
    // stream's own buffer is not flushed.
    out.flush();
    return out.good();
}

// The layout follows QJsonDocument's writer, so text written before by Qt stays byte for byte the same: an
// empty container still breaks its line ("[\n    ]").
void JsonValue::write(Writer& writer, int indent, bool compact) const
{
    std::string& out = writer.text();
    const auto open = [&](char bracket) {
        out += bracket;
        if (!compact)
            out += '\n';
    };
    // The bracket goes back to the indent of the line that opened the container. In compact layout
    // `indent` is 0 at every level, so no spaces are added.
    const auto close = [&](char bracket) {
        out.append(std::size_t(4) * indent, ' ');
        out += bracket;
    };
    // A container at indent 1 puts its elements at indent 2, after eight spaces, and its closing
    // bracket after four.
    const int inner = compact ? 0 : indent + 1;
    const std::string innerIndent(std::size_t(4) * inner, ' ');
    const char* const separator = compact ? "," : ",\n";

    if (std::holds_alternative<std::nullptr_t>(m_value)) {
        out += "null";
    } else if (const bool* value = std::get_if<bool>(&m_value)) {
        out += *value ? "true" : "false";
    } else if (const std::int64_t* number = std::get_if<std::int64_t>(&m_value)) {
        out += std::to_string(*number);
    } else if (const std::uint64_t* unsignedNumber = std::get_if<std::uint64_t>(&m_value)) {
        out += std::to_string(*unsignedNumber);
    } else if (const std::string* text = std::get_if<std::string>(&m_value)) {
        writeString(out, *text);
    } else if (const Array* array = std::get_if<Array>(&m_value)) {
        open('[');
        for (std::size_t i = 0; i < array->size(); ++i) {
            // The separator goes before each element but the first, so none trails. Indented,
            // [1,2] comes out as "[\n", "    1", ",\n", "    2", "\n", "]".
            out += i == 0 ? "" : separator;
            out += innerIndent;
            (*array)[i].write(writer, inner, compact);
        }
        if (!compact && !array->empty())
            out += '\n';
        close(']');
    } else if (const auto* elements = std::get_if<std::shared_ptr<Elements>>(&m_value)) {
        open('[');
        std::size_t count = 0;
        JsonValue element;
        // The stream is tested first, so once it has failed no further element is made.
        while (writer.good() && (**elements)(element)) {
            out += count++ == 0 ? "" : separator;
            out += innerIndent;
            element.write(writer, inner, compact);
            // Frees the element before the next is made and hands the maker a null value, which it
            // can fill with operator[] or append() without meeting old members.
            element = JsonValue();
            writer.piece();
        }
        // Made once: a second writing finds it empty rather than calling a spent maker.
        **elements = [](JsonValue&) { return false; };
        // The number of elements is known only now. An empty array skips this newline, as open()
        // has already broken the line.
        if (!compact && count > 0)
            out += '\n';
        close(']');
    } else if (const Object* object = std::get_if<Object>(&m_value)) {
        open('{');
        bool first = true;
        // The map's order gives the sorted keys; nothing is sorted here.
        for (const auto& [key, member] : *object) {
            out += first ? "" : separator;
            first = false;
            out += innerIndent;
            writeString(out, key);
            out += compact ? ":" : ": ";
            member.write(writer, inner, compact);
        }
        if (!compact && !object->empty())
            out += '\n';
        close('}');
    }
}

} // namespace fc

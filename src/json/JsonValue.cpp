// SPDX-License-Identifier: MIT
#include "JsonValue.h"

#include "imaging/PathText.h"

#include <stdexcept>
#include <string_view>

namespace fc {

namespace {

void writeString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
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

bool JsonValue::isNull() const
{
    return std::holds_alternative<std::nullptr_t>(m_value);
}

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
    std::string out;
    const bool compact = layout == JsonLayout::Compact;
    write(out, 0, compact);
    if (!compact)
        out += '\n';
    return out;
}

// The layout follows QJsonDocument's writer, so text written before by Qt stays byte for byte the same: an
// empty container still breaks its line ("[\n    ]").
void JsonValue::write(std::string& out, int indent, bool compact) const
{
    const auto open = [&](char bracket) {
        out += bracket;
        if (!compact)
            out += '\n';
    };
    const auto close = [&](char bracket) {
        out.append(std::size_t(4) * indent, ' ');
        out += bracket;
    };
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
            out += i == 0 ? "" : separator;
            out += innerIndent;
            (*array)[i].write(out, inner, compact);
        }
        if (!compact && !array->empty())
            out += '\n';
        close(']');
    } else if (const Object* object = std::get_if<Object>(&m_value)) {
        open('{');
        bool first = true;
        for (const auto& [key, member] : *object) {
            out += first ? "" : separator;
            first = false;
            out += innerIndent;
            writeString(out, key);
            out += compact ? ":" : ": ";
            member.write(out, inner, compact);
        }
        if (!compact && !object->empty())
            out += '\n';
        close('}');
    }
}

} // namespace fc

// SPDX-License-Identifier: MIT
#include "JsonReader.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace fc {

namespace {

// Turns JSON text into a tree of JsonNode by recursive descent over one string and one shared
// position, m_pos. value() looks at the first character and hands on to the reader for that kind;
// object() and array() call value() again one level deeper, filling a fresh node that is then
// moved into its parent. Each reader starts on its own first character and, when it succeeds,
// leaves m_pos just past its last. A failure returns false up through the callers, and
// JsonNode::parse() reports its reason and position.
constexpr int kMaxDepth = 256;

// Serves one parse: neither the position nor the error is ever reset, so another text needs
// another Parser.
class Parser
{
public:
    explicit Parser(const std::string& text)
        : m_text(text)
    { }

    // White space before the value is skipped by value(), that after it here: "1 \n" passes, while
    // "1 2" fails at byte 2.
    bool parseDocument(JsonNode& node)
    {
        if (!value(node, 0))
            return false;
        space();
        if (m_pos != m_text.size())
            return fail("text after the value");
        return true;
    }

    // The offset is where the failing step stopped, which may be just past the offending byte: a
    // control character or a bad hex digit has already been consumed when it is refused.
    std::string error() const
    {
        return m_error + " at byte " + std::to_string(m_pos);
    }

private:
    bool fail(const std::string& why)
    {
        if (m_error.empty())
            m_error = why;
        return false;
    }

    void space()
    {
        while (m_pos < m_text.size()
               && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // compare() takes no more than what is left of the text, so a word cut short by its end is
    // simply unequal. What follows the word is not looked at: "nullx" passes here and is refused
    // by the caller, which finds an 'x' where it wants a separator or the end.
    bool literal(const char* word)
    {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0)
            return fail("an unknown word");
        m_pos += w.size();
        return true;
    }

    bool value(JsonNode& node, int depth)
    {
        // The document's own value has depth 0 and each container adds one, so depth 256 is still
        // read and 257 refused. Without a limit a long run of '[' would recurse until the stack
        // ran out.
        if (depth > kMaxDepth)
            return fail("nested too deep");
        space();
        if (m_pos >= m_text.size())
            return fail("the text ends before a value");
        const char c = m_text[m_pos];
        switch (c) {
        case '{':
            return object(node, depth);
        case '[':
            return array(node, depth);
        case '"':
            node.kind = JsonNode::Kind::String;
            return string(node.text);
        case 't':
            node.kind = JsonNode::Kind::Bool;
            node.boolean = true;
            return literal("true");
        case 'f':
            // `boolean` keeps its default of false, which relies on the callers passing a freshly
            // made node.
            node.kind = JsonNode::Kind::Bool;
            return literal("false");
        case 'n':
            node.kind = JsonNode::Kind::Null;
            return literal("null");
        default:
            return numberValue(node);
        }
    }

    bool object(JsonNode& node, int depth)
    {
        node.kind = JsonNode::Kind::Object;
        ++m_pos;
        space();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        // The empty object is dealt with above, so a member must follow here, and again after each
        // comma: {"a":1,} fails for want of a quoted name.
        for (;;) {
            space();
            std::string key;
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("a member without a quoted name");
            if (!string(key))
                return false;
            space();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("a member without ':'");
            ++m_pos;
            JsonNode member;
            if (!value(member, depth + 1))
                return false;
            // A repeated key replaces the earlier member: {"a":1,"a":2} keeps 2.
            node.members[key] = std::move(member);
            space();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return fail("an object not closed by '}'");
        }
    }

    bool array(JsonNode& node, int depth)
    {
        node.kind = JsonNode::Kind::Array;
        ++m_pos;
        space();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        // As in object(), a comma must be followed by another element: in [1,] value() meets the
        // ']' and numberValue() refuses it.
        for (;;) {
            JsonNode item;
            if (!value(item, depth + 1))
                return false;
            node.items.push_back(std::move(item));
            space();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return fail("an array not closed by ']'");
        }
    }

    // Builds the code from the most significant digit down, four bits each: "00e9" goes through 0,
    // 0, 0xE to 0xE9. The length check up front covers all four reads.
    bool hex4(unsigned& code)
    {
        if (m_pos + 4 > m_text.size())
            return fail("a cut \\u escape");
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_text[m_pos++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= unsigned(h - 'A' + 10);
            else
                return fail("a bad \\u escape");
        }
        return true;
    }

    // The lead byte tells the length and each later byte carries six bits: 0xE9 becomes C3 A9, and
    // 0x20AC becomes E2 82 AC.
    static void putUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool string(std::string& out)
    {
        ++m_pos; // the opening quote
        for (;;) {
            if (m_pos >= m_text.size())
                return fail("a string not closed by '\"'");
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            // Where char is signed, bytes from 0x80 up are negative; without the cast every
            // non-ASCII character would count as a control character.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return fail("a cut escape");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code))
                    return false;
                // Characters above 0xFFFF are escaped as a pair, a high surrogate and then a low
                // one, so a second escape is looked for before this one is written.
                if (code >= 0xD800 && code < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
                    const std::size_t back = m_pos;
                    m_pos += 2;
                    unsigned low = 0;
                    if (!hex4(low))
                        return false;
                    if (low >= 0xDC00 && low < 0xE000) {
                        putUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                        break;
                    }
                    // The second escape was no low surrogate, so it is left for the loop to read
                    // again as a character of its own.
                    m_pos = back;
                }
                if (code >= 0xDC80 && code <= 0xDCFF)
                    out += char(code & 0xFF); // a byte that was no UTF-8, as written
                else
                    putUtf8(out, code);
                break;
            }
            default:
                return fail("an unknown escape");
            }
        }
    }

    bool numberValue(JsonNode& node)
    {
        const std::size_t start = m_pos;
        bool integer = true;
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        // Marks the place after an optional minus. A sign is taken only beyond it, as in 1e+5, so
        // "+5" is no number and a lone "-" ends as "no value".
        const std::size_t digits = m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c >= '0' && c <= '9') {
                ++m_pos;
            } else if (c == '.' || c == 'e' || c == 'E' || ((c == '+' || c == '-') && m_pos > digits)) {
                // The scan only gathers characters that can occur in a number; whether they form
                // one is left to strtod() below, which stops early on "1.2.3".
                integer = false;
                ++m_pos;
            } else {
                break;
            }
        }
        if (m_pos == digits)
            return fail("no value");
        const std::string number = m_text.substr(start, m_pos - start);
        // strtoll() sets errno on overflow but does not clear it, so an old error would make a
        // good integer look out of range.
        errno = 0;
        char* end = nullptr;
        if (integer) {
            const long long value = std::strtoll(number.c_str(), &end, 10);
            // An integer beyond 64 bits falls through to strtod(): 9223372036854775808 becomes a
            // Number, held as a double.
            if (errno == 0 && end == number.c_str() + number.size()) {
                node.kind = JsonNode::Kind::Integer;
                node.integer = value;
                node.number = double(value);
                return true;
            }
        }
        errno = 0;
        node.number = std::strtod(number.c_str(), &end);
        if (end != number.c_str() + number.size())
            return fail("a malformed number");
        node.kind = JsonNode::Kind::Number;
        return true;
    }

    // A reference, so the text must outlive the parser.
    const std::string& m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

} // namespace

// The pointer leads into this node's own map and is good only while the node and that member
// exist. A member whose value is null gives a node of Kind::Null, not a null pointer.
const JsonNode* JsonNode::member(const std::string& key) const
{
    if (kind != Kind::Object)
        return nullptr;
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

// The kind follows the spelling, not the value: 3.0 and 1e3 were read as Number and give nullopt.
std::optional<std::int64_t> JsonNode::asInteger() const
{
    if (kind == Kind::Integer)
        return integer;
    return std::nullopt;
}

// `error` is written only on failure; after a success it still holds whatever the caller had in
// it.
std::optional<JsonNode> JsonNode::parse(const std::string& text, std::string& error)
{
    Parser parser(text);
    JsonNode node;
    if (!parser.parseDocument(node)) {
        error = parser.error();
        return std::nullopt;
    }
    return node;
}

} // namespace fc

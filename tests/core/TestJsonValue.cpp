// SPDX-License-Identifier: MIT
// The core's JSON writer against Qt's QJsonDocument, which wrote frames.json and `info --json` before it: the same
// values must give the same bytes in both layouts.
#include "json/JsonValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

Q_DECLARE_METATYPE(fc::JsonValue)
Q_DECLARE_METATYPE(std::string)

namespace {

/** One value built twice: ours, and Qt's from the same inputs (a string as QString::fromStdString reads it). */
struct Both
{
    fc::JsonValue ours;
    QJsonValue theirs;
};

Both text(const std::string& value)
{
    return {value, QString::fromStdString(value)};
}

Both integer(qint64 value)
{
    return {value, QJsonValue(value)};
}

Both boolean(bool value)
{
    return {value, value};
}

Both null()
{
    return {fc::JsonValue(), QJsonValue(QJsonValue::Null)};
}

Both array(std::initializer_list<Both> items)
{
    fc::JsonValue::Array ours;
    QJsonArray theirs;
    for (const Both& item : items) {
        ours.push_back(item.ours);
        theirs.append(item.theirs);
    }
    return {std::move(ours), theirs};
}

Both object(std::initializer_list<std::pair<std::string, Both>> members)
{
    fc::JsonValue ours;
    QJsonObject theirs;
    // An empty list must still give an object, not null.
    ours = fc::JsonValue::Object();
    for (const auto& [key, member] : members) {
        ours[key] = member.ours;
        theirs[QString::fromStdString(key)] = member.theirs;
    }
    return {std::move(ours), theirs};
}

/** Every ASCII byte, controls, quote, backslash and DEL among them. */
std::string allAscii()
{
    std::string bytes;
    for (int c = 0; c < 0x80; ++c)
        bytes += char(c);
    return bytes;
}

} // namespace

class TestJsonValue : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsQt_data()
    {
        QTest::addColumn<fc::JsonValue>("ours");
        QTest::addColumn<QJsonValue>("theirs");
        const auto row = [](const char* name, const Both& value) { QTest::newRow(name) << value.ours << value.theirs; };
        // QJsonDocument takes only an array or an object at the top, so scalars come inside one.
        row("every ASCII byte", array({text(allAscii())}));
        row("escapes in a key", object({{"a\"b\\c\n\t\x01", integer(1)}, {"plain", integer(2)}}));
        row("empty string", array({text("")}));
        row("two, three and four byte UTF-8", array({text("\xC3\xBCn\xC3\xAF \xE2\x82\xAC \xF0\x9F\x98\x80")}));
        row("U+2028, U+FEFF inside, noncharacters",
            array({text("a\xEF\xBB\xBF"
                        "a\xE2\x80\xA8"
                        "b\xEF\xBF\xBE\xEF\xBF\xBF\xF4\x8F\xBF\xBF")}));
        row("integers",
            array({integer(0), integer(-1), integer(255), integer(65536), integer(9007199254740993LL),
                   integer(std::numeric_limits<qint64>::max()), integer(std::numeric_limits<qint64>::min())}));
        row("booleans and null", object({{"yes", boolean(true)}, {"no", boolean(false)}, {"none", null()}}));
        row("empty object", object({}));
        row("empty array", array({}));
        row("empty containers nested",
            object({{"a", array({})}, {"o", object({})}, {"aa", array({array({}), object({})})}}));
        row("deep nesting",
            array({object({{"frames", array({object({{"index", integer(0)}, {"indexes", array({integer(0)})}})})},
                           {"canvas", object({{"width", integer(3)}, {"height", integer(2)}})}}),
                   array({array({array({text("x")})})})}));
        row("members set out of order",
            object({{"zeta", integer(1)},
                    {"Alpha", integer(2)},
                    {"alpha", integer(3)},
                    {"_", integer(4)},
                    {"a", integer(5)},
                    {"\xC3\xBC", integer(6)}}));
        row("a key set twice keeps its last value", object({{"k", integer(1)}, {"k", text("last")}}));
    }

    void sameBytesAsQt()
    {
        QFETCH(fc::JsonValue, ours);
        QFETCH(QJsonValue, theirs);
        const QJsonDocument document
            = theirs.isArray() ? QJsonDocument(theirs.toArray()) : QJsonDocument(theirs.toObject());
        QCOMPARE(QByteArray::fromStdString(ours.toJson(fc::JsonLayout::Indented)),
                 document.toJson(QJsonDocument::Indented));
        QCOMPARE(QByteArray::fromStdString(ours.toJson(fc::JsonLayout::Compact)),
                 document.toJson(QJsonDocument::Compact));
        // Whatever went in, what comes out parses.
        QJsonParseError error;
        QJsonDocument::fromJson(QByteArray::fromStdString(ours.toJson()), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }

    // Bytes that are not UTF-8 (a file name in another encoding) are kept exactly, one \udcXX escape each, where Qt
    // wrote U+FFFD: names that differ stay different, and Python's surrogateescape gives the bytes back.
    void invalidBytesEscapedExactly_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<std::string>("written");
        QTest::newRow("stray continuation and bytes never in UTF-8")
            << std::string("a\x80"
                           "b\xFF\xFE\xC0\xC1\xF5\xF8")
            << std::string(R"(a\udc80b\udcff\udcfe\udcc0\udcc1\udcf5\udcf8)");
        QTest::newRow("overlong forms") << std::string("\xC0\xAF\xE0\x80\xAF")
                                        << std::string(R"(\udcc0\udcaf\udce0\udc80\udcaf)");
        QTest::newRow("UTF-16 surrogates and past U+10FFFF")
            << std::string("\xED\xA0\x80\xF4\x90\x80\x80")
            << std::string(R"(\udced\udca0\udc80\udcf4\udc90\udc80\udc80)");
        QTest::newRow("cut sequences, in the middle and at the end")
            << std::string("\xE2\x82"
                           "A\xF0\x9F\x98")
            << std::string(R"(\udce2\udc82A\udcf0\udc9f\udc98)");
        QTest::newRow("Latin-1 beside its UTF-8 twin")
            << std::string("caf\xE9 caf\xC3\xA9") << std::string("caf\\udce9 caf\xC3\xA9");
    }

    void invalidBytesEscapedExactly()
    {
        QFETCH(std::string, bytes);
        QFETCH(std::string, written);
        const fc::JsonValue value = fc::JsonValue::Object{{bytes, bytes}};
        QCOMPARE(value.toJson(fc::JsonLayout::Compact), "{\"" + written + "\":\"" + written + "\"}");
        QJsonParseError error;
        QJsonDocument::fromJson(QByteArray::fromStdString(value.toJson()), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }

    // A streamed array gives the bytes of the same array held whole, in both layouts, at any depth; each element is
    // made only once the one before is written, and a failing stream ends the making.
    void streamedAsHeld()
    {
        const auto frames = [](int count) {
            fc::JsonValue::Array held;
            for (int i = 0; i < count; ++i)
                held.push_back(fc::JsonValue::Object{{"index", i}, {"name", std::to_string(i) + ".png"}});
            return held;
        };
        for (const int count : {0, 1, 5000}) {
            const fc::JsonValue::Array elements = frames(count);
            for (const auto layout : {fc::JsonLayout::Indented, fc::JsonLayout::Compact}) {
                const fc::JsonValue held
                    = fc::JsonValue::Object{{"a", 1}, {"frames", elements}, {"z", fc::JsonValue::Array{}}};
                std::ostringstream out;
                std::vector<std::size_t> writtenBefore; // bytes out when each element was asked for
                const fc::JsonValue streamed
                    = fc::JsonValue::Object{{"a", 1},
                                            {"frames", fc::JsonValue::streamed([&, i = 0](fc::JsonValue& next) mutable {
                                                 writtenBefore.push_back(std::size_t(out.tellp()));
                                                 if (i == count)
                                                     return false;
                                                 next = elements[std::size_t(i++)];
                                                 return true;
                                             })},
                                            {"z", fc::JsonValue::streamed([](fc::JsonValue&) { return false; })}};
                QVERIFY(streamed.writeTo(out, layout));
                QCOMPARE(out.str(), held.toJson(layout));
                if (count == 5000)
                    QVERIFY(writtenBefore.back() > writtenBefore.front()); // handed on in pieces, not at the end
            }
        }
        std::ostringstream failing;
        failing.setstate(std::ios::badbit);
        int made = 0;
        const fc::JsonValue endless = fc::JsonValue::streamed([&](fc::JsonValue& next) {
            next = std::string(1000, 'x');
            return ++made < 1000000;
        });
        QVERIFY(!endless.writeTo(failing));
        QVERIFY(made < 1000);
    }

    // QString::fromStdString drops a U+FEFF that starts the text, so a file whose name began with one was named
    // wrongly; the writer keeps every valid character.
    void leadingByteOrderMarkKept()
    {
        const std::string name = "\xEF\xBB\xBFname.gif";
        const fc::JsonValue value = fc::JsonValue::Object{{"file", name}};
        QCOMPARE(value.toJson(fc::JsonLayout::Compact), "{\"file\":\"" + name + "\"}");
    }

    // Beyond what Qt can hold: unsigned integers above the signed range stay exact.
    void unsignedIntegersExact()
    {
        const fc::JsonValue value = fc::JsonValue::Array{std::numeric_limits<std::uint64_t>::max(), std::uint8_t(7)};
        QCOMPARE(value.toJson(fc::JsonLayout::Compact), std::string("[18446744073709551615,7]"));
    }

    void wrongKindRefused()
    {
        fc::JsonValue number = 3;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, number["key"]);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, number.append(1));
        fc::JsonValue array;
        array.append("x");
        QVERIFY_THROWS_EXCEPTION(std::logic_error, array["key"]);
        QCOMPARE(array.toJson(fc::JsonLayout::Compact), std::string("[\"x\"]"));
    }
};

QTEST_GUILESS_MAIN(TestJsonValue)
#include "TestJsonValue.moc"

/*
 * Pins the exact bytes of the JSON writers and of the float text they share. shortest_float is
 * checked against a table and then against plain_shortest, a second and simpler layout, over
 * several hundred thousand values. canonical_json is fed values, tuples and records, where Pair
 * has a fixed type and Named carries its own, so that key order, escaping and refusals can be
 * tried with changing field names. spaced_json is checked for its key order and for each way of
 * writing floats.
 */
#include "app/leafmill/canonical_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "app/leafmill/text.h"

namespace leafmill {
namespace {

TEST(ShortestFloat, PositionalAndExponentForms) {
    // Values from 1e-4 up to but not including 1e16 are written out in positions, with ".0" added
    // to whole numbers; outside that range an exponent of at least two digits is used. The last
    // case is a float widened to double: it carries the rounding error of the float, so 0.1 is not
    // enough to read it back.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e-4, "0.0001"},
        {1.2345e-4, "0.00012345"},
        {1e-5, "1e-05"},
        {2.5e-7, "2.5e-07"},
        {1e15, "1000000000000000.0"},
        {123456789.125, "123456789.125"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-3.25, "-3.25"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {100.00003, "100.00003"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortest_float(c.value), c.text);
        // The text must read back as the same double. For -0.0 this comparison cannot see the
        // sign, which is checked by the text above.
        EXPECT_EQ(std::strtod(shortest_float(c.value).c_str(), nullptr), c.value);
    }
}

struct Pair final : Record {
    GraphValue zeta, alpha;
    Pair(GraphValue z, GraphValue a) : zeta(std::move(z)), alpha(std::move(a)) {}
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    // The values must come in the order of the names in TYPE, since the two lists are matched by
    // position.
    std::vector<GraphValue> fields() const override { return {zeta, alpha}; }
};
// zeta stands before alpha on purpose of the check below: the written object has alpha first, so
// its keys are sorted and not taken in declared order.
const RecordType Pair::TYPE{"Pair", true, {"zeta", "alpha"}};

TEST(CanonicalJson, RecordsAsSortedCompactMappings) {
    auto inner = std::make_shared<const Pair>(GraphValue(true), GraphValue(nullptr));
    auto record = std::make_shared<const Pair>(
        GraphValue(make_tuple({GraphValue(std::int64_t{-3}), GraphValue(0.5), GraphValue("é\"\\\n\x01")})),
        GraphValue(inner));
    EXPECT_EQ(canonical_json(GraphValue(record)),
              "{\"alpha\":{\"alpha\":null,\"zeta\":true},\"zeta\":[-3,0.5,\"é\\\"\\\\\\n\\u0001\"]}");
}

TEST(CanonicalJson, RefusesNonFiniteNumbers) {
    // The bad number sits behind a good one inside a tuple, so one such value anywhere in it
    // refuses the whole text.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(canonical_json(GraphValue(make_tuple({GraphValue(1.0), GraphValue(bad)}))),
                     std::invalid_argument);
    }
}

// The reports, downloads and identities hash or compare these bytes: pinned
// for each float form and key order.
TEST(SpacedJson, BytesOfEachForm) {
    // In a raw literal the backslashes reach the JSON parser untouched, so the escapes are decoded
    // there and written anew by spaced_json.
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(
        R"({"z": {"b": [1, -2, [], {}], "a": null}, "é": "ü\"\\\n\t\u0001/", "f": [0.1, 1e-05, 1e15, 2.0], "T": true})");
    using Floats = SpacedJsonForm::Floats;
    // The first member of the form asks for sorted keys, at each depth: T, f, z, then é, which is
    // the order of their bytes. The second picks the float style, and 1e15 tells the two apart:
    // 1e+15 from the library, 1000000000000000.0 from the shortest form.
    const struct {
        SpacedJsonForm form;
        const char* text;
    } cases[] = {
        {{false, Floats::library},
         R"({"z": {"b": [1, -2, [], {}], "a": null}, "é": "ü\"\\\n\t\u0001/", "f": [0.1, 1e-05, 1e+15, 2.0], "T": true})"},
        {{true, Floats::library},
         R"({"T": true, "f": [0.1, 1e-05, 1e+15, 2.0], "z": {"a": null, "b": [1, -2, [], {}]}, "é": "ü\"\\\n\t\u0001/"})"},
        {{false, Floats::shortest},
         R"({"z": {"b": [1, -2, [], {}], "a": null}, "é": "ü\"\\\n\t\u0001/", "f": [0.1, 1e-05, 1000000000000000.0, 2.0], "T": true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(spaced_json(value, c.form), c.text) << c.text;
    // An unordered value writes its keys as it holds them: sorted.
    EXPECT_EQ(spaced_json(nlohmann::json::parse(R"({"b": 1.5, "a": [0.25]})")), R"({"a": [0.25], "b": 1.5})");
}

TEST(SpacedJson, NonFiniteFloatsByForm) {
    nlohmann::ordered_json value = nlohmann::ordered_json::array();
    value.push_back(std::numeric_limits<double>::quiet_NaN());
    value.push_back(std::numeric_limits<double>::infinity());
    value.push_back(-std::numeric_limits<double>::infinity());
    using Floats = SpacedJsonForm::Floats;
    // The three styles part ways on the same values: the library style writes null, the named one
    // writes the words, which standard JSON has no place for, and the plain shortest one throws.
    EXPECT_EQ(spaced_json(value, {false, Floats::library}), "[null, null, null]");
    EXPECT_EQ(spaced_json(value, {false, Floats::shortest_named}), "[NaN, Infinity, -Infinity]");
    EXPECT_THROW(spaced_json(value, {false, Floats::shortest}), std::invalid_argument);
}

// The plain layout of the shortest form, written piece by piece from the
// scientific digits: the writer must give exactly this text.
std::string plain_shortest(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double. At
    // most 17 digits plus sign, point and exponent are needed, so 64 bytes always suffice.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const bool negative = sci.front() == '-';
    const std::size_t e_at = sci.find('e');
    // Only the digits are kept, without sign or point: 1.2345e-04 leaves "12345" and an exponent
    // of -4.
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e_at; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = std::stoi(sci.substr(e_at + 1));
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        // The zeros fill the gap after the point: with exponent -4 there are three, so "12345"
        // becomes 0.00012345.
        if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        // An exponent of 8 means nine digits before the point, so 123456789125 is split into
        // 123456789.125. With too few digits zeros fill up the rest: 1e15 is "1", fifteen zeros
        // and ".0".
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
        return out + digits.substr(0, whole) + "." + digits.substr(whole);
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "e-" : "e+";
    // One leading zero brings a single-digit exponent to two digits, as in 1e-05; longer ones such
    // as 1e+100 stay as they are.
    if (magnitude < 10) out += "0";
    return out + std::to_string(magnitude);
}

TEST(ShortestFloat, MatchesThePlainLayoutOnManyValues) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20261228);
    std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                                  9999999999999998.0, 1e16 - 2, 0.00009999999999999999, 0.0001, 123.0, 1234567890123456.7};
    // The ends of this range lie outside what a double can hold: 1e-330 becomes 0 and 1e310
    // infinity.
    for (int e = -330; e <= 310; ++e) values.push_back(std::pow(10.0, e));
    for (int i = 0; i < 200000; ++i) {
        // Random bits read as a double reach the whole range of exponents, including subnormals
        // and NaN. memcpy is used because reading the integer through a double pointer would be
        // undefined behaviour.
        const std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        // Page coordinates: a few digits before and after the point.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 2000000) - 1000000) / 1000.0);
    }
    for (double d : values) {
        const std::string expected = plain_shortest(d);
        // ASSERT stops at the first mismatch; EXPECT could print a message for each of some
        // 400,000 values.
        ASSERT_EQ(shortest_float(d), expected) << expected;
        // The appending form must leave the text already in the string alone, here the x.
        std::string appended = "x";
        append_shortest_float(d, appended);
        ASSERT_EQ(appended, "x" + expected);
    }
}

TEST(CanonicalJson, ExactTextOfScalarsAndEscapes) {
    // The string with a zero byte is given its length, because a plain literal would end at that
    // byte. Control characters below 0x20 are escaped, in the short form where JSON has one, while
    // 0x7f, the slash and non-ASCII text are written as they are. An empty record pointer gives
    // null, but an empty list gives [].
    const struct {
        GraphValue value;
        const char* text;
    } cases[] = {
        {GraphValue(), "null"},
        {GraphValue(false), "false"},
        {GraphValue(std::int64_t{0}), "0"},
        {GraphValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {GraphValue(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {GraphValue(-0.0), "-0.0"},
        {GraphValue(612.0), "612.0"},
        {GraphValue(72.02400207519531), "72.02400207519531"},
        {GraphValue(1e-7), "1e-07"},
        {GraphValue(""), "\"\""},
        {GraphValue("plain text"), "\"plain text\""},
        {GraphValue(std::string("a\0b", 3)), "\"a\\u0000b\""},
        {GraphValue("\x1f\x7f\b\f\r\t\n"), "\"\\u001f\x7f\\b\\f\\r\\t\\n\""},
        {GraphValue("\"quoted\" \\ slash /"), "\"\\\"quoted\\\" \\\\ slash /\""},
        {GraphValue("Łódź — 台词 🎭"), "\"Łódź — 台词 🎭\""},
        {GraphValue(CodeValue{"CODE\t1"}), "\"CODE\\t1\""},
        {GraphValue(make_tuple({})), "[]"},
        {GraphValue(std::make_shared<std::vector<GraphValue>>(std::vector<GraphValue>{GraphValue(1), GraphValue()})),
         "[1,null]"},
        {GraphValue(GraphList{}), "[]"},
        {GraphValue(std::shared_ptr<const Record>{}), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canonical_json(c.value), c.text);
        // The lone bracket stands for output already written, which must stay in front of the new
        // text.
        std::string appended = "[";
        append_canonical_json(c.value, appended);
        EXPECT_EQ(appended, std::string("[") + c.text);
    }
    EXPECT_EQ(json_string("tab\there \x01 é"), "\"tab\\there \\u0001 é\"");
}

TEST(CanonicalJson, RefusesTextsWithoutUtf8Form) {
    // Each text breaks UTF-8 in its own way: a byte that never occurs, a sequence cut short, the
    // surrogate U+D800, an overlong form of the slash, and U+110000, one past the last code point.
    for (const std::string& bad : {std::string("\xff"), std::string("ab\xc3"), std::string("\xed\xa0\x80"),
                                  std::string("\xc0\xaf"), std::string("\xf4\x90\x80\x80")}) {
        EXPECT_THROW(canonical_json(GraphValue(bad)), text::EncodingError);
        EXPECT_THROW(canonical_json(GraphValue(make_tuple({GraphValue(1), GraphValue(bad)}))), text::EncodingError);
    }
}

// A record whose type is its own, with names chosen at run time.
struct Named final : Record {
    RecordType type;
    std::vector<GraphValue> values;
    bool stored;
    Named(std::vector<std::string> names, std::vector<GraphValue> v, bool stored = false)
        : type{"Named", true, std::move(names)}, values(std::move(v)), stored(stored) {}
    const RecordType& record_type() const override { return type; }
    std::vector<GraphValue> fields() const override { return values; }
    // With stored set, the writer can read the values in place; the pointer stays good only as
    // long as the record lives. Otherwise it gets null and has to take the copy from fields().
    // Both ways must give the same text.
    const std::vector<GraphValue>* stored_fields() const override { return stored ? &values : nullptr; }
};

TEST(CanonicalJson, NestedRecordsOfManyTypes) {
    // Nested records of different types, many alive at once, each written
    // with its own key order however the writer remembers orders.
    std::vector<std::shared_ptr<const Named>> records;
    std::string expected_all = "[";
    // The names starting with k repeat every seven rounds while those starting with j are new each
    // time, so types with partly equal names exist side by side. Testing i by 2 and by 3 brings up
    // all four pairings of stored and copied fields for inner and outer records.
    for (int i = 0; i < 300; ++i) {
        const std::string a = "k" + std::to_string(i % 7), b = "j" + std::to_string(i);
        auto inner = std::make_shared<const Named>(std::vector<std::string>{b, "\"q\"", a},
                                                   std::vector<GraphValue>{GraphValue(i), GraphValue(0.25), GraphValue("v")},
                                                   i % 2 == 0);
        // The inner record is used twice, directly and inside a tuple, and is written out in full
        // both times: shared values are not shortened to a reference.
        auto outer = std::make_shared<const Named>(std::vector<std::string>{"z", "a\x01", "m"},
                                                   std::vector<GraphValue>{GraphValue(inner), GraphValue(true),
                                                                           GraphValue(make_tuple({GraphValue(inner)}))},
                                                   i % 3 == 0);
        // b ("j...") sorts before a ("k..."), both after the quoted key.
        const std::string inner_text =
            "{\"\\\"q\\\"\":0.25,\"" + b + "\":" + std::to_string(i) + ",\"" + a + "\":\"v\"}";
        const std::string outer_text = "{\"a\\u0001\":true,\"m\":[" + inner_text + "],\"z\":" + inner_text + "}";
        EXPECT_EQ(canonical_json(GraphValue(outer)), outer_text);
        if (i) expected_all += ',';
        expected_all += outer_text;
        // Holding on to each record keeps its type object alive, so no two of the 300 outer types
        // share an address.
        records.push_back(outer);
    }
    // Writing them all in one call makes the writer switch between types within a single text,
    // which must equal the separate texts joined by commas.
    std::vector<GraphValue> all(records.begin(), records.end());
    EXPECT_EQ(canonical_json(GraphValue(make_tuple(std::move(all)))), expected_all + "]");
}

TEST(CanonicalJson, RecordTypesThatChangeOrComeAndGo) {
    // One type object whose names change between writes, and types made and
    // freed in turn (a new one may take a freed one's address).
    auto record = std::make_shared<Named>(std::vector<std::string>{"b", "a"},
                                          std::vector<GraphValue>{GraphValue(1), GraphValue(2)});
    EXPECT_EQ(canonical_json(GraphValue(std::shared_ptr<const Record>(record))), "{\"a\":2,\"b\":1}");
    // The values stay 1 and 2 and are matched to the new names by position, so a is now 1 where it
    // was 2. An order remembered for this type object from the first write would give the wrong
    // keys.
    record->type.fields = {"a", "c"};
    EXPECT_EQ(canonical_json(GraphValue(std::shared_ptr<const Record>(record))), "{\"a\":1,\"c\":2}");
    // Each record is freed at the end of its round, and the first name alternates between x and y.
    // An order remembered by address alone could then be applied to the wrong names.
    for (int i = 0; i < 50; ++i) {
        const std::string first = i % 2 ? "y" : "x";
        auto brief = std::make_shared<const Named>(std::vector<std::string>{first, "w"},
                                                   std::vector<GraphValue>{GraphValue(i), GraphValue()});
        EXPECT_EQ(canonical_json(GraphValue(brief)), "{\"w\":null,\"" + first + "\":" + std::to_string(i) + "}");
    }
    // Fewer values than names: the first names' members only; more values
    // than names: the named ones only.
    auto fewer = std::make_shared<const Named>(std::vector<std::string>{"z", "y", "x"},
                                               std::vector<GraphValue>{GraphValue(1), GraphValue(2)});
    // Matching by position comes before sorting: z gets 1, y gets 2, and x, without a value, is
    // left out instead of being written as null.
    EXPECT_EQ(canonical_json(GraphValue(fewer)), "{\"y\":2,\"z\":1}");
    auto more = std::make_shared<const Named>(std::vector<std::string>{"z"},
                                              std::vector<GraphValue>{GraphValue(1), GraphValue(2)}, true);
    EXPECT_EQ(canonical_json(GraphValue(more)), "{\"z\":1}");
    // Names are held to the same rule as texts: a key without a UTF-8 form refuses the record even
    // though both values are fine.
    auto bad_name = std::make_shared<const Named>(std::vector<std::string>{"ok", "\xff"},
                                                  std::vector<GraphValue>{GraphValue(1), GraphValue(2)});
    EXPECT_THROW(canonical_json(GraphValue(bad_name)), text::EncodingError);
}

}  // namespace
}  // namespace leafmill

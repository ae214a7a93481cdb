#include "app/leafmill/canonical_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace leafmill {
namespace {

TEST(ShortestFloat, PositionalAndExponentForms) {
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
        EXPECT_EQ(std::strtod(shortest_float(c.value).c_str(), nullptr), c.value);
    }
}

struct Pair final : Record {
    GraphValue zeta, alpha;
    Pair(GraphValue z, GraphValue a) : zeta(std::move(z)), alpha(std::move(a)) {}
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override { return {zeta, alpha}; }
};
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
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(canonical_json(GraphValue(make_tuple({GraphValue(1.0), GraphValue(bad)}))),
                     std::invalid_argument);
    }
}

// The reports, downloads and identities hash or compare these bytes: pinned
// for each float form and key order.
TEST(SpacedJson, BytesOfEachForm) {
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(
        R"({"z": {"b": [1, -2, [], {}], "a": null}, "é": "ü\"\\\n\t\u0001/", "f": [0.1, 1e-05, 1e15, 2.0], "T": true})");
    using Floats = SpacedJsonForm::Floats;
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
    EXPECT_EQ(spaced_json(value, {false, Floats::library}), "[null, null, null]");
    EXPECT_EQ(spaced_json(value, {false, Floats::shortest_named}), "[NaN, Infinity, -Infinity]");
    EXPECT_THROW(spaced_json(value, {false, Floats::shortest}), std::invalid_argument);
}

}  // namespace
}  // namespace leafmill

/*
 * Checks a fast encoder for position records against the general canonical JSON encoder, which it
 * must match byte for byte. Event plays the record type the fast path is built for, while Sorted
 * and DerivedEvent vary its field order and its C++ type. Counting wraps the general encoder, so a
 * test can tell from the number of calls which parts of a record were written afresh and which
 * came from the encoder's memory. The tests change an Event's values in place and encode it again,
 * so the order of the calls within a test matters.
 */
#include "app/glyphyard/position_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "app/leafmill/canonical_json.h"

namespace glyphyard::position_json {
namespace {

using leafmill::GraphValue;
using leafmill::make_tuple;
using leafmill::RecordType;

// Each call builds a new tuple, so two calls with the same argument give equal values in different
// objects. The cache tests depend on that difference.
GraphValue matrix(double e = 0.0) {
    return make_tuple({GraphValue(1.0), GraphValue(0.0), GraphValue(0.0), GraphValue(1.0), GraphValue(e),
                       GraphValue(700.25)});
}

// A position record as the evidence digest sees one: 22 values, declared in
// the trace's own field order.
struct Event : leafmill::Record {
    // Positions follow the name order in TYPE below, so values[9] is "params" and values[21] is
    // "resource". Tests write to this vector directly, and fields() hands out a copy of its
    // current state.
    std::vector<GraphValue> values;
    Event() {
        values.assign(22, GraphValue(std::int64_t{0}));
        // Six separate calls give six distinct tuples, for "params" through "ctm". A test that
        // needs them shared must overwrite all six slots.
        for (int v : {9, 10, 11, 12, 13, 14}) values[static_cast<std::size_t>(v)] = matrix();
        for (int s : {15, 16, 17, 18, 19, 20}) values[static_cast<std::size_t>(s)] = GraphValue(1e-5 * s);
        values[21] = GraphValue(std::int64_t{3});
    }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override { return values; }
};
const RecordType Event::TYPE{"Position", true,
                             {"id", "op", "scope", "object", "active", "binding", "render", "first_glyph",
                              "glyph_count", "params", "before", "after", "line_before", "line_after", "ctm", "size",
                              "scale", "char_gap", "word_gap", "leading", "rise", "resource"}};

// Inherits TYPE and record_type(), so the field names are the same and only the dynamic C++ type
// tells it from Event.
struct DerivedEvent final : Event {};

// The same 22 names in another declaration order.
struct Sorted final : leafmill::Record {
    std::vector<GraphValue> values = std::vector<GraphValue>(22, GraphValue(std::int64_t{1}));
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override { return values; }
};
const RecordType Sorted::TYPE{"Sorted", true, {POSITION_KEYS.begin(), POSITION_KEYS.end()}};

// The counter lives behind a shared pointer that the lambda copies, so calls made through any copy
// of the encoder still reach the count the test reads.
struct Counting {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    Encoder encoder() const {
        return [calls = calls](const GraphValue& v) {
            ++*calls;
            return leafmill::canonical_json(v);
        };
    }
};

GraphValue of(std::shared_ptr<const leafmill::Record> r) { return GraphValue(std::move(r)); }

TEST(PositionJson, SameTextAsTheGeneralEncoder) {
    auto encode = make_encoder<Event>(leafmill::canonical_json);
    auto e = std::make_shared<Event>();
    e->values[0] = GraphValue(std::int64_t{-42});
    e->values[4] = GraphValue(true);  // a boolean stays a boolean
    e->values[15] = GraphValue(-0.0);
    e->values[16] = GraphValue(1.5e16);
    e->values[9] = make_tuple({});  // an empty params is written, never cached
    e->values[21] = GraphValue(std::int64_t{7});
    const std::string text = encode(of(e));
    EXPECT_EQ(text, leafmill::canonical_json(of(e)));
    // rfind with position 0 can match only at the start, so this is a prefix test. It also shows
    // keys written in sorted order, "active" first, although Event declares "id" first.
    EXPECT_EQ(text.rfind("{\"active\":true,\"after\":[1.0,0.0,0.0,1.0,0.0,700.25],", 0), 0u) << text;
    EXPECT_NE(text.find("\"id\":-42,"), std::string::npos);
    EXPECT_NE(text.find("\"params\":[],"), std::string::npos);
    EXPECT_NE(text.find("\"resource\":7,"), std::string::npos);
    EXPECT_NE(text.find("\"scale\":1.5e+16,"), std::string::npos);
    EXPECT_NE(text.find("\"size\":-0.0,"), std::string::npos);
    e->values[21] = GraphValue(nullptr);
    EXPECT_NE(encode(of(e)).find("\"resource\":null,"), std::string::npos);
    // Anything that is not exactly the position type goes to the general encoder.
    EXPECT_EQ(encode(GraphValue(2.5)), "2.5");
    const auto sorted = make_encoder<Sorted>(leafmill::canonical_json);
    EXPECT_EQ(sorted(of(std::make_shared<Sorted>())), leafmill::canonical_json(of(std::make_shared<Sorted>())));
}

struct Renamed final : leafmill::Record {
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override { return {}; }
};
const RecordType Renamed::TYPE{"Renamed", true, {}};

TEST(PositionJson, OtherFieldSetsAndDerivedTypesUseTheGeneralEncoder) {
    Counting general;
    std::vector<std::string> names(POSITION_KEYS.begin(), POSITION_KEYS.end());
    auto added = names, removed = names, renamed = names;
    added.push_back("extra");
    removed.pop_back();
    renamed[3] = "bindings";
    for (const auto& fields : {added, removed, renamed}) {
        // One name too many, one too few, and the right number with one name changed: the last
        // shows that comparing the count alone would not be enough.
        const RecordType type{"Other", true, fields};
        // The C++ type given here does match the record encoded below, so the field names are the
        // sole reason to fall back.
        auto encode = make_encoder(general.encoder(), typeid(Event), type);
        *general.calls = 0;
        encode(of(std::make_shared<Event>()));
        EXPECT_EQ(*general.calls, 1) << "the general encoder itself is returned";
    }
    auto encode = make_encoder<Event>(general.encoder());
    *general.calls = 0;
    // Its record type matches, so the fallback has to come from the C++ type. The direct
    // canonical_json call in the comparison bypasses the counter, which leaves one counted call
    // for the whole record.
    const auto derived = std::make_shared<DerivedEvent>();
    EXPECT_EQ(encode(of(derived)), leafmill::canonical_json(of(derived)));
    EXPECT_EQ(*general.calls, 1);
}

TEST(PositionJson, SharedMatricesAreWrittenOnce) {
    Counting general;
    auto encode = make_encoder<Event>(general.encoder());
    const GraphValue shared = matrix(5);
    auto a = std::make_shared<Event>(), b = std::make_shared<Event>();
    for (auto* e : {a.get(), b.get()})
        for (int v : {9, 10, 11, 12, 13, 14}) e->values[static_cast<std::size_t>(v)] = shared;
    encode(of(a));
    // Six slots hold the same tuple, yet the general encoder runs once. The second record adds no
    // call, so the memory lasts from one encode to the next.
    EXPECT_EQ(*general.calls, 1);
    encode(of(b));
    EXPECT_EQ(*general.calls, 1);
    // An equal matrix in another object is written again, then remembered.
    a->values[14] = matrix(5);
    encode(of(a));
    encode(of(a));
    EXPECT_EQ(*general.calls, 2);

    // Not cached: a mutable list, a tuple holding an integer, another length.
    const std::vector<GraphValue> never = {
        GraphValue(std::make_shared<std::vector<GraphValue>>(*matrix().items())),
        make_tuple({GraphValue(1.0), GraphValue(0.0), GraphValue(0.0), GraphValue(1.0), GraphValue(std::int64_t{3}),
                    GraphValue(1.0)}),
        make_tuple({GraphValue(1.0)}),
    };
    // The other five slots hold the matrix already remembered above, so a call counted here can
    // come only from slot 9.
    for (const auto& v : never) {
        auto e = std::make_shared<Event>();
        for (int k : {9, 10, 11, 12, 13, 14}) e->values[static_cast<std::size_t>(k)] = shared;
        e->values[9] = v;
        const std::string first = encode(of(e));
        *general.calls = 0;
        // The first encoding had its chance to remember the value, and the count was cleared after
        // it. One more call now means the value was written again.
        EXPECT_EQ(encode(of(e)), first);
        EXPECT_EQ(*general.calls, 1);
        EXPECT_EQ(first, leafmill::canonical_json(of(e)));
    }
}

TEST(PositionJson, CacheBoundAndRefusedNumbers) {
    Counting general;
    auto encode = make_encoder<Event>(general.encoder());
    std::vector<GraphValue> kept;
    auto e = std::make_shared<Event>();
    // Each round adds one new matrix, which fills the cache exactly to its limit. Holding them in
    // kept also preserves the first one for the hit tested at the end.
    for (std::size_t i = 0; i < VECTOR_CACHE_LIMIT; ++i) {
        kept.push_back(matrix(static_cast<double>(i)));
        for (int k : {9, 10, 11, 12, 13, 14}) e->values[static_cast<std::size_t>(k)] = kept.back();
        encode(of(e));
    }
    *general.calls = 0;
    const GraphValue late = matrix(-1);
    for (int k : {9, 10, 11, 12, 13, 14}) e->values[static_cast<std::size_t>(k)] = late;
    // Six slots in each of two encodings make 12 calls: with no room left, even the repeats inside
    // one record are written anew.
    encode(of(e));
    encode(of(e));
    EXPECT_EQ(*general.calls, 12) << "a full cache writes new matrices every time";
    for (int k : {9, 10, 11, 12, 13, 14}) e->values[static_cast<std::size_t>(k)] = kept.front();
    encode(of(e));
    EXPECT_EQ(*general.calls, 12) << "old entries still hit";

    // JSON has no form for infinity, so the encoder must throw instead of writing a text.
    e->values[19] = GraphValue(std::numeric_limits<double>::infinity());
    EXPECT_THROW(encode(of(e)), std::invalid_argument);
}

}  // namespace
}  // namespace glyphyard::position_json

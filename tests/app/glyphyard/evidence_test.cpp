/*
 * Canonical JSON text and its SHA-256 are what tie these tests together: the same value must
 * always give the same digest, whether it is hashed in pieces or as one text. The first group
 * compares digests with fixed results and with a hash of the whole text. The second applies single
 * changes to a sample page and records which of the current and older digest forms notice them.
 * The last group maps the lines of a text block back to page glyphs, where the check of text and
 * coverage depends on glyph order.
 */
#include "app/glyphyard/evidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/leafmill/canonical_json.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "tests/app/glyphyard/glyph_fixtures.h"
#include "tests/app/leafmill/pdf/worker_fixture.h"

namespace glyphyard::evidence {
namespace {

using leafmill::GraphValue;
using leafmill::make_tuple;
using leafmill::pdf::PdfLine;
using leafmill::pdf::PdfSourceLocator;
using leafmill::pdf::PdfSpan;
using leafmill::pdf::PdfTextBlock;
using testing::glyph;
using testing::page_of;
using testing::show;

// Entries keep the order they are given in, so sorting the keys is left to the canonical writer,
// which is what the tests want to see.
GraphValue map(std::vector<std::pair<std::string, GraphValue>> entries) {
    return GraphValue(std::make_shared<const Mapping>(std::move(entries)));
}

GraphValue int_list(std::int64_t n) {
    std::vector<GraphValue> items;
    for (std::int64_t i = 0; i < n; ++i) items.emplace_back(i);
    return make_tuple(std::move(items));
}

// The expected digests were computed independently, with a standard JSON
// library (keys sorted, compact separators, non-ASCII kept) and SHA-256.
TEST(CanonicalDigest, MatchesIndependentGoldens) {
    // The list mixes whole and real numbers because they are written differently: 3 stays 3 while
    // 3.0 keeps its fraction. It also straddles the switch to exponents, with 0.0001 written out
    // but 1e-05 not, and includes negative zero and the smallest positive double.
    const GraphValue numbers = make_tuple({std::int64_t{1}, 3.0, std::int64_t{3}, 1e16, 1e-05, 0.0001, -0.0, true,
                                           nullptr, 0.30000000000000004, 5e-324, 1.2345678901234568e+16});
    // Declared z, y, a, e, m: written a, e, m, y, z.
    const GraphValue value = map({{"z", numbers},
                                  {"y", "\u00e9\u2028\x01/\x7f\"\\\t"},
                                  {"a", map({{"\U0001F600", std::int64_t{1}}, {"\uFF5E", std::int64_t{2}}})},
                                  {"e", make_tuple({})},
                                  {"m", map({})}});
    // Keys sort by code point, so U+FF5E comes before U+1F600; comparing UTF-16 units would
    // reverse them, as the second starts with the surrogate D83D. In strings the control character
    // 1 is escaped, while the slash, U+007F and U+2028 are written as they are.
    EXPECT_EQ(leafmill::canonical_json(value),
              "{\"a\":{\"\uFF5E\":2,\"\U0001F600\":1},\"e\":[],\"m\":{},\"y\":\"\u00e9\u2028\\u0001/\x7f\\\"\\\\\\t\","
              "\"z\":[1,3.0,3,1e+16,1e-05,0.0001,-0.0,true,null,0.30000000000000004,5e-324,1.2345678901234568e+16]}");
    EXPECT_EQ(canonical_digest(value), "b1c64a3ebd61f5f6184389721f181eb1ad77c0d5260f28a9986a71d016452f93");
    EXPECT_EQ(canonical_digest(int_list(129)), "5f729b9d6fcf7a4e876ae9cff3ae10fa66ee4a0e291ffb684bcd1a1919c2848d");
    EXPECT_EQ(canonical_digest(int_list(128)), "4497d32c822ad4ae57132a3462f6a0630d5d4a7863915c4ee08634841c4fee9f");
    // An empty tuple is written as [], so this is the digest of those two characters.
    EXPECT_EQ(canonical_digest(make_tuple({})), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    // All 129 entries share one mapping whose keys are declared b before a, so sorting has to
    // happen inside each repeated record too.
    std::vector<GraphValue> records(129, map({{"b", 1.5}, {"a", "x"}}));
    EXPECT_EQ(canonical_digest(make_tuple(records)),
              "cf884a636a4679c85b74c6bc10256a77b11aa952f96ecb6568925dff48ebd575");
}

TEST(CanonicalDigest, StreamedEqualsWholeText) {
    // A page with batches of positions (the position writer), of glyphs and a
    // batch that starts with a position but holds other values too.
    std::vector<Glyph> glyphs;
    std::vector<Position> events;
    for (int i = 0; i < 300; ++i) {
        glyphs.push_back(glyph(i, 100 + 6 * i));
        events.push_back(show(7, i, 1, 100 + 6 * i, 106 + 6 * i));
    }
    auto page = std::make_shared<const Page>(page_of(glyphs, events));
    const GraphValue whole(std::make_shared<const PageRecord>(page));
    // The right-hand side builds the full text in memory and hashes it once, which makes it the
    // reference for the streamed digest.
    EXPECT_EQ(digest(*page), leafmill::sha256_hex(leafmill::canonical_json(whole)));
    EXPECT_EQ(canonical_digest(whole), digest(*page));

    // Since the first item is a position but an integer, a string and a glyph follow, the kind of
    // a batch cannot be judged from its first item.
    std::vector<GraphValue> mixed{value_of(page->positioning[0]), std::int64_t{5}, "text",
                                  value_of(page->positioning[1]), value_of(page->glyphs[0])};
    for (int i = 0; i < 200; ++i) mixed.push_back(value_of(page->positioning[static_cast<std::size_t>(i)]));
    const auto seq = make_tuple(mixed);
    EXPECT_EQ(canonical_digest(seq), leafmill::sha256_hex(leafmill::canonical_json(seq)));
    // A record and the mapping of its fields digest alike.
    EXPECT_EQ(canonical_digest(value_of(page->glyphs[3])), canonical_digest(GraphValue(shallow(*value_of(page->glyphs[3]).record()))));
}

TEST(CanonicalDigest, SourcePageDigestSurvivesTheResultStream) {
    using namespace leafmill::pdf;
    const auto page = leafmill::pdf::testing::worker_page(1, true);
    MuPdfBudget budget(MuPdfOptions{});
    const auto rebuilt = decode_page(encode_page(page), budget);
    // The rebuilt page must be a different object, otherwise equal digests would say nothing about
    // encoding and decoding.
    ASSERT_NE(rebuilt.get(), page.get());
    const std::string source = canonical_digest(GraphValue(page));
    EXPECT_EQ(source.size(), 64u);
    EXPECT_EQ(canonical_digest(GraphValue(rebuilt)), source);
    EXPECT_EQ(source, leafmill::sha256_hex(leafmill::canonical_json(GraphValue(page))));
    // A page built with the other flag has to differ, which shows that the digest reacts to the
    // content.
    EXPECT_NE(canonical_digest(GraphValue(leafmill::pdf::testing::worker_page(1, false))), source);
}

TEST(CanonicalDigest, RefusesWhatHasNoCanonicalText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no form for NaN or infinity, so they are refused instead of being replaced, both in
    // lists and as mapping values.
    EXPECT_THROW(canonical_digest(make_tuple({1.0, nan})), std::invalid_argument);
    EXPECT_THROW(canonical_digest(map({{"a", -inf}})), std::invalid_argument);
    EXPECT_THROW(canonical_digest(GraphValue(leafmill::BytesValue{"x"})), std::invalid_argument);
    // A lone surrogate in its three-byte form.
    EXPECT_THROW(canonical_digest(GraphValue(std::string("a\xed\xa0\x80"))), leafmill::text::EncodingError);
    // Keys are checked like values; this one is the low surrogate U+DC00, where the string above
    // held the high surrogate U+D800.
    EXPECT_THROW(canonical_digest(map({{std::string("\xed\xb0\x80"), 1}})), leafmill::text::EncodingError);
    // The fault deep inside a streamed batch is still found.
    std::vector<GraphValue> many(300, GraphValue(1.0));
    // Item 250 of 300 comes after many good values, so the fault shows up only when part of the
    // sequence has been handled.
    many[250] = GraphValue(nan);
    EXPECT_THROW(canonical_digest(map({{"k", make_tuple(many)}})), std::invalid_argument);
}

// ---- Digests by version ----------------------------------------------------

Page sample_page() {
    // One show event covers both glyphs, and both are linked to it as event 0. Event 1 belongs to
    // no glyph, so its fields can be changed without disturbing any link.
    Page page = page_of({glyph(0, 100), glyph(1, 106)}, {show(7, 0, 2, 100, 112), testing::event(29)});
    page.glyphs[0].position_event = 0;
    page.glyphs[1].position_event = 0;
    page.images.push_back(Image{{1, 2, 3, 4}, {10, 20}, 9});
    // An operator above 22 is chosen because the older forms write such numbers as 0.
    page.positioning[1].op = 30;
    return page;
}

struct Digests {
    std::string current, v4, v3, legacy;
    // All four digests are taken from the same page, so comparing two of these objects shows which
    // forms a change reaches.
    explicit Digests(const Page& p) : current(digest(p)), v4(v4_digest(p)), v3(v3_digest(p)), legacy(legacy_digest(p)) {}
};

// Which of (digest, v4, v3, legacy) a change moves.
std::string moved(const std::function<void(Page&)>& change) {
    // Only `changed` is edited, so a letter appears just where that one edit moves the digest. A
    // result of C43- means that every form but the legacy one noticed it.
    const Page base = sample_page();
    Page changed = base;
    change(changed);
    const Digests a(base), b(changed);
    std::string out;
    out += a.current != b.current ? 'C' : '-';
    out += a.v4 != b.v4 ? '4' : '-';
    out += a.v3 != b.v3 ? '3' : '-';
    out += a.legacy != b.legacy ? 'L' : '-';
    return out;
}

// Fields that older forms leave out, such as graphics, resources and blockers, move only the
// current digest. The outline is seen from the v4 form on, position events and links from v3 on,
// while glyph text and images reach all four. Replacing the integer 0 in the box by 0.0 also moves
// all four, because the two are written differently.
TEST(EvidenceDigests, EachVersionSeesItsOwnFields) {
    graphics_state::Graphics g;
    g.known = true;
    const struct {
        const char* name;
        std::function<void(Page&)> change;
        // The four places stand for current, v4, v3 and legacy, in that order, with a dash where
        // the digest stays the same.
        const char* expected;
    } cases[] = {
        {"version", [](Page& p) { p.version = "other"; }, "C---"},
        {"graphics", [&](Page& p) { p.glyphs[0].graphics = g; }, "C---"},
        {"resources", [](Page& p) { p.graphics_resources.push_back(graphics_state::Resource{}); }, "C---"},
        {"blockers", [](Page& p) { p.graphics_blockers = {"x"}; }, "C---"},
        {"outline", [](Page& p) { p.glyphs[0].outline->status = "empty_outline"; }, "C4--"},
        {"position link", [](Page& p) { p.glyphs[1].position_event = 1; }, "C43-"},
        {"event field", [](Page& p) { p.positioning[0].size = 13; }, "C43-"},
        {"op at most 22", [](Page& p) { p.positioning[1].op = 22; }, "C43-"},
        {"op above 22", [](Page& p) { p.positioning[1].op = 41; }, "C---"},
        {"op 0 to above 22", [](Page& p) { p.positioning[0].op = 0; p.positioning[1].op = 0; }, "C43-"},
        {"event resource", [](Page& p) { p.positioning[1].resource = 0; }, "C---"},
        {"glyph text", [](Page& p) { p.glyphs[1].text = "b"; }, "C43L"},
        {"image", [](Page& p) { p.images[0].pixels.first = 11; }, "C43L"},
        {"swap glyphs", [](Page& p) { std::swap(p.glyphs[0], p.glyphs[1]); }, "C43L"},
        {"integer box zero", [](Page& p) { p.bbox[0] = 0.0; }, "C43L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moved(c.change), c.expected);
    }
    // From 0 to above 22 moves only the current digest.
    Page zero = sample_page();
    // The table row that sets both operators to 0 also rewrites the show at event 0, which older
    // digests do see. Here only event 1 differs, 0 against 40, and the older forms write both as
    // 0.
    zero.positioning[1].op = 0;
    Page high = zero;
    high.positioning[1].op = 40;
    EXPECT_NE(digest(zero), digest(high));
    EXPECT_EQ(v4_digest(zero), v4_digest(high));
    EXPECT_EQ(legacy_digest(zero), legacy_digest(high));
}

TEST(EvidenceDigests, ProjectionShapes) {
    Page empty;
    const auto text = [](const GraphValue& v) { return leafmill::canonical_json(v); };
    for (auto version : {VERSION_2, VERSION_3}) {
        auto projection = old_projection(empty, version);
        // An empty page still writes the positioning key with an empty list; the graphics keys, by
        // contrast, are missing altogether.
        EXPECT_EQ(text(*projection->find("positioning")), "[]");
        EXPECT_EQ(text(*projection->find("version")), "\"" + std::string(version) + "\"");
        EXPECT_FALSE(projection->find("graphics_resources"));
        EXPECT_FALSE(projection->find("graphics_blockers"));
    }
    const Page page = sample_page();
    auto glyph_keys = [&](std::string_view version) {
        auto projection = old_projection(page, version);
        const auto& glyphs = *projection->find("glyphs")->items();
        // The cast is unchecked and relies on projected glyphs being plain mappings, not glyph
        // records. The keys are returned by value, since the projection is gone when the lambda
        // ends.
        return static_cast<const Mapping*>(glyphs.at(0).record())->keys();
    };
    auto has = [](const std::vector<std::string>& keys, const char* k) {
        return std::find(keys.begin(), keys.end(), k) != keys.end();
    };
    // The version string passed in decides the glyph fields: this one gives no outline, while
    // VERSION gives the outline but still no graphics.
    EXPECT_FALSE(has(glyph_keys("anything-2"), "outline"));
    EXPECT_TRUE(has(glyph_keys(VERSION), "outline"));
    EXPECT_FALSE(has(glyph_keys(VERSION), "graphics"));
    EXPECT_TRUE(has(glyph_keys(VERSION_2), "position_event"));
    auto projection = old_projection(page, VERSION);
    const auto* event = static_cast<const Mapping*>(projection->find("positioning")->items()->at(1).record());
    // Event 1 carries operator 30 in the sample page, and the projection writes it as 0.
    EXPECT_EQ(text(*event->find("op")), "0");
    EXPECT_FALSE(event->find("resource"));
    // The current digest writes every field of the page as it stands.
    const std::string whole = text(GraphValue(std::make_shared<const PageRecord>(std::make_shared<const Page>(page))));
    EXPECT_NE(whole.find("\"graphics_blockers\":[]"), std::string::npos);
    // The box shows both number kinds side by side: its first two values stay integers and the
    // other two stay real.
    EXPECT_NE(whole.find("\"bbox\":[0,0,612.0,792.0]"), std::string::npos);
    EXPECT_NE(whole.find("\"style\":[null,null,\"\"]"), std::string::npos);
    EXPECT_NE(whole.find("\"pixels\":[10,20]"), std::string::npos);
}

// ---- Legacy line mapping ----------------------------------------------------

std::shared_ptr<const PdfTextBlock> block(std::vector<std::pair<std::u32string, std::vector<std::vector<std::int64_t>>>> lines) {
    // Each entry is a line's text with its spans, and each span is a list of glyph ordinals. Line
    // ids count from l0 and start again in every block, so they are not unique across blocks.
    PdfSourceLocator at(0, 3);
    std::vector<std::shared_ptr<const PdfLine>> out;
    int n = 0;
    for (auto& [text, spans] : lines) {
        std::vector<std::shared_ptr<const PdfSpan>> list;
        for (auto& ordinals : spans)
            list.push_back(std::make_shared<const PdfSpan>("s", at, U"", 0, 0, std::nullopt, std::nullopt,
                                                           std::nullopt, std::nullopt, std::nullopt, ordinals,
                                                           "native_text"));
        out.push_back(std::make_shared<const PdfLine>("l" + std::to_string(n++), at, 0, leafmill::pdf::BBox(0, 0, 1, 1),
                                                      "horizontal", text, std::move(list)));
    }
    return std::make_shared<const PdfTextBlock>("b", at, 0, leafmill::pdf::BBox(0, 0, 1, 1), std::move(out));
}

// Each string becomes one glyph, whatever its length, so ordinals in the tests are indices into
// this list.
Page texts_page(std::vector<std::string> texts) {
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < texts.size(); ++i) glyphs.push_back(glyph(static_cast<std::int64_t>(i), 10.0 * i, 6, texts[i]));
    return page_of(glyphs, {});
}

// An index error is reduced to the word index, so the tests do not depend on its message; an
// invalid argument gives its own message, and success gives an empty string. Other exceptions pass
// through and fail the test.
std::string mapping_error(const Page& page, const std::vector<std::shared_ptr<const PdfTextBlock>>& blocks) {
    try {
        legacy_mapping(page, blocks);
    } catch (const std::out_of_range&) {
        return "index";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(LegacyMapping, SlicesCountCodePoints) {
    // The texts total five code points: nothing for the empty one, two for bc, and one each for
    // the rest. U+FB01 takes three bytes in UTF-8 and U+1F600 four, yet each advances the offset
    // by 1.
    const Page page = texts_page({"a", "", "bc", "\uFB01", "\U0001F600"});
    auto s = slices(page.glyphs);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], (Slice{"g0", 0, 1}));
    EXPECT_EQ(s[1], (Slice{"g1", 1, 1}));
    EXPECT_EQ(s[2], (Slice{"g2", 1, 3}));
    EXPECT_EQ(s[3], (Slice{"g3", 3, 4}));
    EXPECT_EQ(s[4], (Slice{"g4", 4, 5}));
    EXPECT_TRUE(slices(std::vector<Glyph>{}).empty());
}

TEST(LegacyMapping, LinesTakeEveryGlyphOnceInOrder) {
    const Page page = texts_page({"f", "i", "", "x", "y"});
    // Spans are joined within a line, so {0} and {1, 2} yield g0, g1, g2. The empty line uses no
    // glyphs and still produces an entry, and the second block carries on from ordinal 3.
    auto lines = legacy_mapping(page, {block({{U"fi", {{0}, {1, 2}}}, {U"", {}}}), block({{U"xy", {{3, 4}}}})});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id, "l0");
    EXPECT_EQ(lines[0].glyph_ids, (std::vector<std::string>{"g0", "g1", "g2"}));
    EXPECT_EQ(lines[0].text, "fi");
    // A glyph without text still belongs to its line and gets the zero-length slice 2 to 2 at the
    // end.
    EXPECT_EQ(lines[0].slices.back(), (Slice{"g2", 2, 2}));
    EXPECT_TRUE(lines[1].glyph_ids.empty());
    EXPECT_TRUE(lines[1].slices.empty());
    // Offsets start at 0 again on each line, although the glyphs here are the fourth and fifth of
    // the page.
    EXPECT_EQ(lines[2].slices, (std::vector<Slice>{{"g3", 0, 1}, {"g4", 1, 2}}));
    // No lines are needed when the page has no glyphs; the first failing case below shows the same
    // absence refused once glyphs exist.
    EXPECT_TRUE(legacy_mapping(Page{}, {}).empty());
    EXPECT_TRUE(legacy_mapping(Page{}, {block({})}).empty());
}

TEST(LegacyMapping, Failures) {
    // Four one-letter glyphs make the full coverage 0, 1, 2, 3 in that order across all blocks;
    // leaving one out, repeating one or swapping two breaks it even when each line's text fits.
    const Page page = texts_page({"a", "b", "c", "d"});
    const struct {
        const char* name;
        std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
        const char* error;
    } cases[] = {
        {"glyphs but no lines", {}, "legacy coverage"},
        {"a glyph left out", {block({{U"abc", {{0, 1, 2}}}})}, "legacy coverage"},
        {"a glyph twice", {block({{U"abcd", {{0, 1, 2, 3}}}, {U"d", {{3}}}})}, "legacy coverage"},
        {"out of order", {block({{U"ba", {{1, 0}}}, {U"cd", {{2, 3}}}})}, "legacy coverage"},
        {"blocks reversed", {block({{U"cd", {{2, 3}}}}), block({{U"ab", {{0, 1}}}})}, "legacy coverage"},
        {"text differs", {block({{U"abcD", {{0, 1, 2, 3}}}})}, "legacy text mismatch"},
        {"text before coverage", {block({{U"x", {{0}}}, {U"a", {{0}}}})}, "legacy text mismatch"},
        {"empty line with text", {block({{U"z", {}}, {U"abcd", {{0, 1, 2, 3}}}})}, "legacy text mismatch"},
        {"lone surrogate", {block({{std::u32string(U"abc") + char32_t(0xD800), {{0, 1, 2, 3}}}})}, "legacy text mismatch"},
        {"ordinal past the glyphs", {block({{U"abcd", {{0, 1, 2, 4}}}})}, "index"},
        {"negative ordinal", {block({{U"a", {{-1}}}})}, "index"},
    };
    // The text of a line is checked before overall coverage, so the case with x on glyph 0 reports
    // the text although glyph 0 is also used twice. A lone surrogate counts as a text mismatch,
    // not an encoding error, and ordinals 4 and -1 are refused as out of range, with no counting
    // from the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapping_error(page, c.blocks), c.error);
    }
}

TEST(EvidenceRecords, GlyphIdsAndDefaults) {
    const std::string d(64, 'd');
    EXPECT_EQ(glyph_id(d, 3, 5), d + ":p3:g5");
    EXPECT_EQ(glyph_id(d, 10, 0), d + ":p10:g0");
    Page page;
    EXPECT_TRUE(page.positioning.empty() && page.graphics_resources.empty() && page.graphics_blockers.empty());
    EXPECT_EQ(page.version, VERSION);
    Glyph a = glyph(0, 1), b = a;
    // Even a default graphics value makes the glyphs unequal, because having one is different from
    // having none.
    b.graphics = graphics_state::Graphics{};
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace glyphyard::evidence

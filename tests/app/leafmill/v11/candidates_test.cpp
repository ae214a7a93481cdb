/*
 * Checks how speaker labels in a play script are found, turned into occurrences with stable ids,
 * grouped into candidates and validated against their source. Control follows the data: a prepared
 * source and a unit give headers, a header with its unit gives an occurrence carrying Word or PDF
 * provenance, and extraction groups occurrences by label key. Ids are digests over framed token
 * lists, so the token orders pinned by the early tests carry through to the extraction tests.
 * Helpers build units and sources by hand, or whole Word scripts through prepare_source, and the
 * tests share no mutable state.
 */
#include "app/leafmill/v11/candidates.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/mixed_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

using Tokens = std::vector<std::string>;

// A stream starts with the token count and then holds the tokens, each framed as byte length,
// colon, bytes. For {"abc", "de"} the count 2 becomes "1:2", then "3:abc" and "2:de" follow, which
// joins to "1:23:abc2:de". An empty list still yields "1:0", and an empty token yields "0:" after
// its count.
TEST(IdentityTest, FramedTokensHashToKnownDigests) {
    struct Case {
        const char* name;
        Tokens tokens;
        std::string stream;
        const char* digits;
    };
    const Case cases[] = {
        {"no tokens", {}, "1:0", "a6685f3b62d57bfc4935263140bae87fcd48088975c238c1c8455fa2c716659d"},
        {"two tokens", {"abc", "de"}, "1:23:abc2:de", "3d46fa26332bd6c6b8df61a30b3cc9c9541b9d549462ce2c27066157b8ff47bd"},
        {"bytes, not characters", {"\xC3\xA9"}, "1:12:\xC3\xA9",
         "dcd7b6d3ed32fbabd158d7b3c73c33f43fcab412c8f30e4544d0eb50d2248944"},
        {"ab c", {"ab", "c"}, "1:22:ab1:c", "7b2c0d01dd95d1288aa00be0ebcae7ffb71364b6eaf112f16fc06edc4e5c7a63"},
        {"a bc", {"a", "bc"}, "1:21:a2:bc", "c0c234e428d5fe5d91ffb41dec0e82e23ef712fa039ee83435e4553e54c0f876"},
        {"empty token", {""}, "1:10:", "47cc81d6bd24748fff239ac2170b681534de5aa7478765c34276268e510c6bb0"},
    };
    // The "ab c" and "a bc" rows hold the same letters split at different places. Their lengths
    // keep the streams apart, "2:ab1:c" against "1:a2:bc"; plain joining would give both lists one
    // id.
    for (const auto& c : cases) {
        EXPECT_EQ(identity_stream(c.tokens), c.stream) << c.name;
        EXPECT_EQ(identity("occl3:", c.tokens), std::string("occl3:") + c.digits) << c.name;
        EXPECT_EQ(identity("cand3:", c.tokens).substr(6), c.digits) << c.name;  // the prefix is not hashed
    }
    EXPECT_EQ(identity_stream({"\xE4\xB8\xAD"}), "1:13:\xE4\xB8\xAD");  // a three-byte character
    // Six characters of prefix plus 64 digits make 70.
    EXPECT_EQ(identity("occl3:", {"abc", "de"}).size(), 70u);
    // An unpaired surrogate has no UTF-8 form.
    EXPECT_THROW(identity("occl3:", {"\xED\xA0\x80"}), text::EncodingError);
}

// Fixes block, ordinal, locator and header range 0 to 7, so that a test varies just the native
// paragraph id and the base label segments.
DocxProvenance word(std::optional<std::string> para_id, std::vector<std::pair<std::int64_t, std::int64_t>> base) {
    return DocxProvenance{"irb:1", 4, docx::SourceLocator{"word/document.xml", "/w:body/w:p[5]", para_id}, 0, 7,
                          std::move(base)};
}

// The optional paragraph id takes a marker token: "none" alone, or "some" followed by the value. A
// missing id therefore can't produce the same tokens as a paragraph whose id is the text "none".
// Base segments come last, behind their count, as start and end pairs. These tokens feed the
// occurrence id, so a change in their order or number changes the ids.
TEST(ProvenanceTest, WordTokensAndJson) {
    EXPECT_EQ(word(std::nullopt, {}).tokens(),
              (Tokens{"docx", "irb:1", "4", "word/document.xml", "/w:body/w:p[5]", "none", "0", "7", "0"}));
    auto with = word("1A2B", {{0, 3}, {4, 7}});
    EXPECT_EQ(with.tokens(), (Tokens{"docx", "irb:1", "4", "word/document.xml", "/w:body/w:p[5]", "some", "1A2B", "0",
                                     "7", "2", "0", "3", "4", "7"}));
    EXPECT_EQ(with.to_dict().dump(),
              R"({"sourceFormat":"docx","blockId":"irb:1","ordinal":4,"sourceLocator":{"part":"word/document.xml",)"
              R"("path":"/w:body/w:p[5]","nativeParaId":"1A2B"},"rawHeaderStart":0,"rawHeaderEnd":7,)"
              R"("baseLabelSegments":[{"textStart":0,"textEnd":3},{"textStart":4,"textEnd":7}]})");
    // In the JSON form an absent paragraph id stays as a null and an empty segment list as [], so
    // readers find the same keys in both cases.
    auto bare = word(std::nullopt, {}).to_dict();
    EXPECT_TRUE(bare["sourceLocator"]["nativeParaId"].is_null());
    EXPECT_EQ(bare["baseLabelSegments"], Json::array());
}

// PDF tokens are the visual order pair, then the header segments and the base segments, each list
// behind its own count. The counts mark where one list ends and the next begins; without them a
// segment could move from one list to the other and leave the tokens unchanged.
TEST(ProvenanceTest, PdfTokensSpliceSegmentTokens) {
    auto document = testing::sample_document();
    auto segment = pdf_segment(*document, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.1", 6, 9);
    PdfProvenance none{{2, 5}, {}, {}};
    EXPECT_EQ(none.tokens(), (Tokens{"pdf", "2", "5", "0", "0"}));
    PdfProvenance one{{2, 5}, {segment}, {segment, segment}};
    Tokens expected{"pdf", "2", "5", "1"};
    for (const auto& t : segment.tokens()) expected.push_back(t);
    expected.push_back("2");
    for (int i = 0; i < 2; ++i)
        for (const auto& t : segment.tokens()) expected.push_back(t);
    EXPECT_EQ(one.tokens(), expected);
    Json form = one.to_dict();
    EXPECT_EQ(form["sourceFormat"], "pdf");
    EXPECT_EQ(form["visualOrder"], Json::array({2, 5}));
    EXPECT_EQ(form["rawHeaderSegments"], Json::array({segment.to_dict()}));
    EXPECT_EQ(form["baseLabelSegments"].size(), 2u);
    // Key order is part of the expected form, so it is read back by iterating instead of looking
    // up names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : form.items()) keys.push_back(k);
    EXPECT_EQ(keys, (Tokens{"sourceFormat", "visualOrder", "rawHeaderSegments", "baseLabelSegments"}));
}

// The base label is given one segment that covers the same range as the whole header, as for a
// label with nothing after it.
Header header(std::int64_t start, std::int64_t end) {
    return Header{U"HAMLET", U"HAMLET", start, end, std::nullopt, {TextSpan{start, end}}};
}

// Starts from the fixed provenance of word() and overwrites the three fields that order Word
// occurrences. The header repeats the start and end, so both descriptions of the range agree.
Occurrence word_occurrence(std::string id, std::int64_t ordinal, std::int64_t start, std::int64_t end) {
    DocxProvenance p = word(std::nullopt, {{start, end}});
    p.ordinal = ordinal;
    p.start = start;
    p.end = end;
    return Occurrence{std::move(id), U"HAMLET", U"HAMLET", false, p, "u", header(start, end)};
}

// The ids run backwards from "z" to "a" until the last pair. An order key that looked at the id
// too early would fail on the earlier pairs, while "a" and "b" have equal positions and can be
// told apart by id alone.
TEST(OccurrenceTest, WordOrderKeys) {
    // In sorted order: lower ordinal first whatever the offsets, then start, end, id.
    const Occurrence sorted[] = {word_occurrence("z", 1, 9, 12), word_occurrence("y", 2, 0, 5),
                                 word_occurrence("x", 2, 1, 3), word_occurrence("w", 2, 1, 4),
                                 word_occurrence("a", 2, 1, 5), word_occurrence("b", 2, 1, 5)};
    for (std::size_t i = 1; i < std::size(sorted); ++i)
        EXPECT_LT(sorted[i - 1].order_key(), sorted[i].order_key()) << i;
}

// PDF occurrences sort by page, visual order, header segment addresses and then id. As in the Word
// test the ids mostly run backwards, so a pass can't come from the id being compared first.
TEST(OccurrenceTest, PdfOrderKeys) {
    auto document = testing::make_document({testing::make_page(0, {{{"ab", "cd"}}}), testing::make_page(1, {{{"ef"}}})});
    // Offsets passed to pdf_segment count from the start of the line, not of the span. The page's
    // first line is "ab" then "cd", so the second span starts at 2 and b0 below covers 2 to 3.
    auto seg = [&](int page, const char* span, std::int64_t s, std::int64_t e) {
        std::string p = std::to_string(page);
        return pdf_segment(*document, page, "pdf:block:" + p + ":0", "pdf:line:" + p + ":0.0", span, s, e);
    };
    auto a0 = seg(0, "pdf:span:0:0.0.0", 0, 1), a1 = seg(0, "pdf:span:0:0.0.0", 1, 2);
    auto b0 = seg(0, "pdf:span:0:0.0.1", 2, 3), c0 = seg(1, "pdf:span:1:0.0.0", 0, 1);
    auto occ = [](std::string id, std::pair<std::int64_t, std::int64_t> visual, std::vector<PdfSourceSegment> h) {
        return Occurrence{std::move(id), U"A", U"A", false, PdfProvenance{visual, std::move(h), {}}, "u", header(0, 1)};
    };
    const Occurrence sorted[] = {
        occ("z", {0, 9}, {a1}),        // page 0 first, whatever the visual order
        occ("y", {1, 0}, {a0}),        // then the visual order's first integer
        occ("x", {1, 1}, {a0}),        // then its second
        occ("w", {1, 1}, {a0, a1}),    // a prefix sorts before the longer address list ...
        occ("v", {1, 1}, {a1}),        // ... and the addresses decide
        occ("u", {1, 1}, {b0}),        // span ids compare as text
        occ("a", {0, 0}, {c0}),        // the next page
    };
    for (std::size_t i = 1; i < std::size(sorted); ++i)
        EXPECT_LT(sorted[i - 1].order_key(), sorted[i].order_key()) << i;
    // The key needs a header segment to know the page, so an occurrence without one throws instead
    // of getting a default place in the order.
    EXPECT_THROW(occ("e", {0, 0}, {}).order_key(), std::out_of_range);
}

// Covers the serialised shape of a set, an occurrence and a candidate, then equality, hashing and
// lifetime of sets.
TEST(CandidateSetTest, JsonFormsAndValueSemantics) {
    SourceContext context{leafmill::SourceFormat::docx, "tok", "reader", "1", "full", "docx-recognition-v11", std::nullopt};
    CandidateSet empty{context, {}};
    EXPECT_EQ(empty.to_dict().dump(), R"({"version":"3","context":)" + context.to_dict().dump() + R"(,"candidates":[]})");

    Occurrence o = word_occurrence("occl3:x", 2, 0, 6);
    Json occurrence = o.to_dict();
    std::vector<std::string> keys;
    for (const auto& [k, v] : occurrence.items()) keys.push_back(k);
    EXPECT_EQ(keys, (Tokens{"occurrenceId", "observedLabel", "baseLabel", "trailing", "provenance"}));
    EXPECT_EQ(occurrence["trailing"], false);
    Candidate candidate{"cand3:y", U"HAMLET", U"HAMLET", {o}};
    Json form = candidate.to_dict();
    EXPECT_EQ(form["occurrenceCount"], 1);
    EXPECT_EQ(form["occurrences"].size(), 1u);
    // The id field is written under candidateId, and the count is written beside the list it is
    // derived from.
    EXPECT_FALSE(form.contains("id"));
    EXPECT_EQ(form["candidateId"], "cand3:y");

    CandidateSet set{context, {candidate}};
    CandidateSet twin{context, {candidate}};
    EXPECT_EQ(set, twin);
    EXPECT_EQ(hash_value(set), hash_value(twin));
    CandidateSet other = set;
    // A difference in the context alone is enough to make two sets unequal, even when their
    // candidates are the same.
    other.context.parser_version = "2";
    EXPECT_NE(set, other);
    // Set and twin are equal and hash alike, so they collapse into one entry and three inserts
    // leave two elements. Equality and hash must stay in step for this to hold.
    std::unordered_set<CandidateSet> sets{set, twin, other};
    EXPECT_EQ(sets.size(), 2u);

    // The weak pointer expires as soon as the single shared owner leaves its scope, which shows
    // that nothing else keeps the set alive, such as a cache or a cycle.
    std::weak_ptr<const CandidateSet> weak;
    {
        auto held = std::make_shared<const CandidateSet>(set);
        weak = held;
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

// ---- header matching ------------------------------------------------------------------------

TEST(SeparatorEndTest, FirstColonAtOrAfterTheHeaderEnd) {
    // The result is the offset just past the colon, counted in code points. In "A :b" the search
    // starts at 1, skips the space, finds the colon at 2 and returns 3. The full-width colon
    // counts as well.
    struct Case {
        std::u32string text;
        std::int64_t end;
        std::int64_t expected;
    };
    const Case cases[] = {{U"A: b", 1, 2}, {U"A :b", 1, 3}, {U"\u7532\uff1a\u4e59", 1, 2}, {U"A:", 1, 2}, {U"A (x): b", 5, 6}};
    for (const auto& c : cases) {
        Header h{U"A", U"A", 0, c.end, std::nullopt, {}};
        EXPECT_EQ(_separator_end(c.text, h), c.expected) << text::to_utf8(c.text);
    }
    // The function is meant for headers already known to have a colon. A text without one breaks
    // that precondition and throws, so no caller has to test for a special value.
    EXPECT_THROW(_separator_end(U"A b", Header{U"A", U"A", 0, 1, std::nullopt, {}}), InvariantError);
}

// A unit with neither paragraph nor PDF line behind it. That is enough for header matching, but
// occurrence() rejects such a unit because it can't be traced to a source.
Unit text_unit(std::string id, std::u32string text, std::optional<std::string> style = std::nullopt) {
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{std::move(style)});
}

// Adds row structure to a text unit. The starts are the text offsets where its rows begin, with
// one empty box for each, and separate has three states: unset, false and true.
Unit mapped_unit(std::string id, std::u32string text, std::optional<bool> separate, std::vector<std::int64_t> starts) {
    Unit u = text_unit(std::move(id), std::move(text));
    u.structure = std::make_shared<const StructureUnit>(1, 0, std::vector<pdf::BBox>(starts.size()), starts,
                                                        std::vector<std::int64_t>{}, std::vector<std::pair<std::string, std::string>>{},
                                                        std::nullopt, std::vector<std::int64_t>{}, std::vector<std::int64_t>{},
                                                        std::vector<WholeLine>{}, separate);
    return u;
}

// The document and context pointers are empty. Matching in the tests below gets by with the
// profile and the unit; a test that issues plans has to set a context first.
PreparedSource source_for(Speaker speaker, std::vector<Unit> units = {}) {
    return PreparedSource(DocxDocumentPtr(), nullptr, nullptr, std::move(units), ImportProfile{"docx", speaker});
}

std::size_t count(const PreparedSource& source, const Unit& unit) { return _header_matches(source, unit).size(); }

// With the Separate layout, a mapped unit is refused just when its flag is an explicit false. An
// unset flag passes like true, so treating unset as false would lose labels.
TEST(HeaderMatchesTest, GatesOfTheSeparateLayouts) {
    auto separate = source_for(Separate{});
    EXPECT_EQ(count(separate, text_unit("w", U"HAMLET")), 1u);
    EXPECT_EQ(count(separate, mapped_unit("s", U"HAMLET", std::nullopt, {0})), 1u);
    EXPECT_EQ(count(separate, mapped_unit("s", U"HAMLET", false, {0})), 0u);
    EXPECT_EQ(count(separate, mapped_unit("s", U"HAMLET", true, {0})), 1u);

    // The styled layout needs a matching speaker style on the unit. The right text with the speech
    // style, or with no style, gives no header.
    auto styled = source_for(SpeakerStyle{{"Speaker"}, {"Speech"}});
    EXPECT_EQ(count(styled, text_unit("w", U"HAMLET", "Speaker")), 1u);
    EXPECT_EQ(count(styled, text_unit("w", U"HAMLET", "Speech")), 0u);
    EXPECT_EQ(count(styled, text_unit("w", U"HAMLET")), 0u);
    EXPECT_EQ(count(styled, mapped_unit("s", U"HAMLET", false, {0})), 0u);
}

// On a unit with several rows the label and its separator have to end by the start of the second
// row. The colon of "HAMLET: hi" is at 6, so its separator end is 7: a second row at 7 is accepted
// and one at 6 is not.
TEST(HeaderMatchesTest, InlineHeadersOfMappedUnitsStayOnTheFirstRow) {
    auto inline_none = source_for(Inline{"none"});
    EXPECT_EQ(count(inline_none, text_unit("w", U"HAMLET: hi")), 1u);
    // One row: the limit is the text length.
    EXPECT_EQ(count(inline_none, mapped_unit("s", U"HAMLET: hi", std::nullopt, {0})), 1u);
    // A line feed between the label and its colon drops the header.
    EXPECT_EQ(count(source_for(Inline{"none"}), mapped_unit("s", U"HAMLET: hi", std::nullopt, {0, 2})), 0u);
    // Two rows: a separator end equal to the second row's start passes, beyond it not.
    EXPECT_EQ(count(inline_none, mapped_unit("s", U"HAMLET: hi", std::nullopt, {0, 7})), 1u);
    EXPECT_EQ(count(inline_none, mapped_unit("s", U"HAMLET: hi", std::nullopt, {0, 6})), 0u);
    auto next = source_for(Inline{"next_marker"});
    std::u32string two = U"HAMLET: hi\nOPHELIA: ho";
    EXPECT_EQ(count(next, text_unit("w", two)), 2u);
    // The first line with its line feed fills offsets 0 to 10, so the second row starts at 11.
    // HAMLET ends its separator at 7 and stays, while OPHELIA ends at 19 and is dropped. The
    // unmapped unit above has no such limit and keeps both.
    EXPECT_EQ(count(next, mapped_unit("s", two, std::nullopt, {0, 11})), 1u);
}

// First the cases where numbering or a list of role names decides, then the plans, which take
// precedence over the layout for the units they name.
TEST(HeaderMatchesTest, NumberedUnitsAndPlans) {
    docx::IRParagraph numbered{};
    // The presence of a numbering reference is what counts, so a default one is enough to keep
    // LineHead from matching the same text that it accepts without numbering.
    numbered.numbering = docx::IRNumberingRef{};
    Unit list = text_unit("n", U"HAMLET");
    list.paragraph = std::make_shared<const docx::IRParagraph>(numbered);
    EXPECT_EQ(count(source_for(LineHead{}), text_unit("w", U"HAMLET")), 1u);
    EXPECT_EQ(count(source_for(LineHead{}), list), 0u);
    EXPECT_EQ(count(source_for(RoleNames{{RoleName{"HAMLET", {"colon"}}}}), text_unit("w", U"HAMLET: hi")), 1u);

    // These labels don't occur in the units' text. Getting them back later proves that the headers
    // come from the plan and weren't found by matching.
    Header one{U"X", U"X", 0, 1, std::nullopt, {TextSpan{0, 1}}};
    Header two{U"Y", U"Y", 2, 3, std::nullopt, {TextSpan{2, 3}}};
    auto source = std::make_shared<PreparedSource>(source_for(Separate{}, {text_unit("a", U"HAMLET"),
                                                                          text_unit("b", U"HAMLET"),
                                                                          text_unit("c", U"HAMLET")}));
    Plan none{"a", "test", std::vector<Header>{}};
    Plan both{"b", "test", std::vector<Header>{one, two}};
    source->mixed = std::make_shared<const MixedEvidence>(
        MixedEvidence{"rev", {none, both}, {"a", "b"}, mixed_scan::default_limits()});
    // Evidence assigned by hand is refused even though its plans name existing units. Plans have
    // to come from _issue_selected, which ties them to the source it returns.
    EXPECT_THROW(_header_matches(*source, source->units[0]), std::invalid_argument);  // not issued for it
    source->mixed = nullptr;
    source->context = std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::docx, "tok", "p", "1", "f", "s", "g"});
    // Unit "a" has a plan with no headers, and that means none: the layout, which would match
    // HAMLET, isn't used as a fallback. Unit "b" gets its two planned headers in order, and "c",
    // having no plan, is still matched by the layout.
    const auto issued = _issue_selected(source, {none, both}, mixed_scan::default_limits(), "rev");
    EXPECT_TRUE(_header_matches(*issued, issued->units[0]).empty());
    EXPECT_EQ(_header_matches(*issued, issued->units[1]), (std::vector<Header>{one, two}));
    EXPECT_EQ(count(*issued, issued->units[2]), 1u);  // no plan: the layout decides
}

// ---- occurrences ------------------------------------------------------------------------

TEST(MapRangeTest, NarrowsEachOverlappedSegment) {
    // The line "Hello world" is split into two spans, "Hello " at 0 to 6 and "world" at 6 to 11.
    // The mapping slices use the same offsets here because the unit's text is exactly that line.
    auto document = testing::sample_document();
    auto hello = pdf_segment(*document, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.0", 0, 6);
    auto world = pdf_segment(*document, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.1", 6, 11);
    pdf::PdfRecognitionUnit unit{0};
    unit.matching_text = U"Hello world";
    unit.mapping = {pdf::ViewSlice{0, 6, hello}, pdf::ViewSlice{6, 11, world}};
    // The range 4 to 8 crosses the span border at 6, so it is cut into 4 to 6, "o ", and 6 to 8,
    // "wo". Text and offsets are narrowed, but the glyph ordinals stay those of the full span.
    auto pieces = unit.map_range(4, 8);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "o ");
    EXPECT_EQ(pieces[0].text_start, 4);
    EXPECT_EQ(pieces[1].text, "wo");
    EXPECT_EQ(pieces[1].text_end, 8);
    EXPECT_EQ(pieces[1].glyph_ordinals, world.glyph_ordinals);  // the whole span's geometry stays
    EXPECT_EQ(unit.map_range(0, 11), (std::vector<PdfSourceSegment>{hello, world}));
    // An empty range is valid and maps to nothing, even on a border between two slices. A
    // negative, reversed or overlong range is an error instead.
    EXPECT_TRUE(unit.map_range(6, 6).empty());
    for (auto [s, e] : std::vector<std::pair<int, int>>{{-1, 0}, {2, 1}, {0, 12}})
        EXPECT_THROW(unit.map_range(s, e), std::invalid_argument);
    // A location index overrides the plain index, and it does so even when it is 0. The choice
    // must rest on whether the value is set, not on whether it is non-zero.
    EXPECT_EQ(unit.location(), 0);
    unit.index = 5;
    EXPECT_EQ(unit.location(), 5);
    unit.location_index = 0;
    EXPECT_EQ(unit.location(), 0);
}

// Builds one occurrence repeatedly and then recomputes its id by hand, to pin which facts the id
// depends on.
TEST(OccurrenceConstructionTest, WordOccurrencesAreDeterministic) {
    docx::IRParagraph p{};
    p.id = "irb:7";
    p.ordinal = 3;
    p.source_locator = docx::SourceLocator{"word/document.xml", "/w:body/w:p[4]"};
    Unit unit = text_unit("irb:7", U"HAMLET: hi");
    unit.paragraph = std::make_shared<const docx::IRParagraph>(p);
    auto context = std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::docx, "tok", "reader", "1", "full", "docx-recognition-v11", std::nullopt});
    PreparedSource source(DocxDocumentPtr(), context, nullptr, {unit}, ImportProfile{"docx", Inline{"none"}});
    Header header = _header_matches(source, unit).at(0);

    Occurrence a = occurrence(source, unit, header);
    Occurrence b = occurrence(source, unit, header, true);
    EXPECT_EQ(a, occurrence(source, unit, header));
    EXPECT_TRUE(b.trailing);
    // The trailing flag is left out of the id, so the same header keeps its id whichever way it is
    // classed. The occurrences still differ in the flag itself.
    EXPECT_EQ(a.id, b.id);
    const auto& where = std::get<DocxProvenance>(a.provenance);
    EXPECT_EQ(where.block_id, "irb:7");
    EXPECT_EQ(where.ordinal, 3);
    EXPECT_EQ(where.start, header.start);
    EXPECT_EQ(where.base_segments.size(), header.base_segments.size());

    // The hashed list is a fixed tag, the context tokens, observed and base label, and the
    // provenance tokens. Tag, seven context tokens and two labels make 10; Word provenance without
    // a native id adds 9, plus two for each base segment.
    Tokens tokens{"character-label-occurrence-v3"};
    for (const auto& t : context->tokens()) tokens.push_back(t);
    tokens.push_back("HAMLET");
    tokens.push_back("HAMLET");
    for (const auto& t : where.tokens()) tokens.push_back(t);
    EXPECT_EQ(tokens.size(), 10u + 9u + 2u * where.base_segments.size());
    EXPECT_EQ(a.id, identity("occl3:", tokens));

    // Moving the header by one character, or changing just the source token of the context, has to
    // give another id. Equal labels at different places or in different sources then never share
    // one here.
    Header moved = header;
    moved.start += 1;
    EXPECT_NE(occurrence(source, unit, moved).id, a.id);
    auto other_context = std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::docx, "tok2", "reader", "1", "full", "docx-recognition-v11", std::nullopt});
    PreparedSource other(DocxDocumentPtr(), other_context, nullptr, {unit}, ImportProfile{"docx", Inline{"none"}});
    EXPECT_NE(occurrence(other, unit, header).id, a.id);
}

// For a PDF unit the header and base ranges are mapped back to segments of the page, and the
// visual order is taken from the region and line index, here 2 and 4.
TEST(OccurrenceConstructionTest, PdfOccurrencesCarrySegments) {
    auto document = testing::sample_document();
    auto hello = pdf_segment(*document, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.0", 0, 6);
    auto world = pdf_segment(*document, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.1", 6, 11);
    pdf::PdfRecognitionUnit line{0};
    line.region_index = 2;
    line.line_index = 4;
    line.matching_text = U"Hello world";
    line.mapping = {pdf::ViewSlice{0, 6, hello}, pdf::ViewSlice{6, 11, world}};
    Unit unit("0", line.matching_text, 0, 0, UnitView("0", {}), RuleFacts{}, nullptr, line);
    PreparedSource source(PdfDocumentPtr(document), nullptr, nullptr, {unit}, ImportProfile{"pdf", Separate{}});
    // One base segment across both mapping entries, two inside one entry.
    Header header{U"Hello world", U"Hello world", 0, 11, std::nullopt, {TextSpan{4, 8}, TextSpan{0, 1}, TextSpan{2, 3}}};
    // Header range 0 to 11 touches both slices and gives two segments. Base span 4 to 8 also gives
    // two, the other two give one each, so there are four. They follow the order of the header's
    // spans, not the text, which puts the "l" from 2 to 3 last.
    Occurrence o = occurrence(source, unit, header);
    const auto& where = std::get<PdfProvenance>(o.provenance);
    EXPECT_EQ(where.visual_order, (std::pair<std::int64_t, std::int64_t>{2, 4}));
    EXPECT_EQ(where.header_segments.size(), 2u);
    ASSERT_EQ(where.base_segments.size(), 4u);
    EXPECT_EQ(where.base_segments[0].text, "o ");
    EXPECT_EQ(where.base_segments[1].text, "wo");
    EXPECT_EQ(where.base_segments[3].text, "l");
    Header outside = header;
    // The text has 11 characters, so an end of 12 is one too far. The message is compared because
    // it tells this range error from other invalid arguments.
    outside.end = 12;
    try {
        occurrence(source, unit, outside);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unit view range is out of bounds");
    }
    Unit layout = mapped_unit("w0", U" ", std::nullopt, {0});
    layout.structure = std::make_shared<const StructureUnit>(std::nullopt, 0, std::vector<pdf::BBox>{},
                                                             std::vector<std::int64_t>{0}, std::vector<std::int64_t>{});
    // Neither unit has a paragraph or a PDF line to trace the header to. That is a broken
    // invariant, not a bad range, and so it throws the other exception type.
    EXPECT_THROW(occurrence(source, layout, header), InvariantError);
    EXPECT_THROW(occurrence(source, text_unit("bare", U"x"), header), InvariantError);
}

// ---- extraction and validation --------------------------------------------------------

std::shared_ptr<const PreparedSource> word_script(const std::vector<std::string>& texts, Speaker speaker) {
    std::vector<docx::IRParagraph> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        docx::IRParagraph p{};
        p.id = "irb:" + std::to_string(i);
        p.ordinal = static_cast<std::int64_t>(i);
        p.text = texts[i];
        p.source_locator = docx::SourceLocator{"word/document.xml", "/w:body/w:p[" + std::to_string(i + 1) + "]"};
        blocks.push_back(std::move(p));
    }
    auto document = std::make_shared<const docx::DocumentIR>(docx::DocumentIR{docx::IRSource{"play.docx", 10}, blocks, {}});
    return prepare_source(document, ImportProfile{"docx", std::move(speaker)}, PrepareOptions{"tok"});
}

// The parts of a candidate worth comparing in extraction tests. The two vectors run in parallel,
// one entry for each occurrence.
struct Summary {
    std::string key;
    std::vector<std::int64_t> ordinals;
    std::vector<bool> trailing;
    bool operator==(const Summary&) const = default;
};

// Works on Word sets only, since std::get throws for an occurrence that holds PDF provenance.
std::vector<Summary> summary(const CandidateSet& set) {
    std::vector<Summary> out;
    for (const auto& c : set.candidates) {
        Summary s{text::to_utf8(c.label_key), {}, {}};
        for (const auto& o : c.occurrences) {
            s.ordinals.push_back(std::get<DocxProvenance>(o.provenance).ordinal);
            s.trailing.push_back(o.trailing);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// A label with a speech after it is positional. The last OPHELIA, paragraph 8, is followed by
// nothing but blanks, so it is trailing, and it is kept because OPHELIA already has positional
// occurrences at 2 and 6.
TEST(ExtractionTest, SeparateLayoutCountsPositionalLabelsAndKeepsMatchingTrailingOnes) {
    auto source = word_script({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay.",
                               "OPHELIA", "  "},
                              Separate{});
    auto set = extract_candidates(source);
    EXPECT_EQ(summary(*set), (std::vector<Summary>{{"HAMLET", {0, 4}, {false, false}},
                                                   {"OPHELIA", {2, 6, 8}, {false, false, true}}}));
    EXPECT_EQ(set->context, *source->context);
    // Deterministic: a second extraction gives an equal set with equal identifiers.
    EXPECT_EQ(*extract_candidates(source), *set);
    std::vector<std::string> ids;
    for (const auto& c : set->candidates) {
        EXPECT_EQ(c.id.rfind("cand3:", 0), 0u);
        // A candidate id covers its label key and the ids of its occurrences in order. Adding,
        // dropping or reordering an occurrence therefore changes it.
        std::vector<std::string> tokens{"character-candidate-v3", text::to_utf8(c.label_key)};
        for (const auto& o : c.occurrences) tokens.push_back(o.id);
        EXPECT_EQ(c.id, identity("cand3:", tokens));
    }
}

// The same extraction entry point takes a different selection rule from the profile's speaker
// layout, so each block here changes the layout along with the text.
TEST(ExtractionTest, OtherLayoutsSelectTheirOwnWay) {
    // Separate-colon (a PDF layout, put on a Word source here): a label seen
    // once is enough, and headers of units without a following line are trailing.
    PreparedSource relaid = *word_script({"HORATIO:", "Hail."}, Separate{});
    relaid.profile.speaker = SeparateColon{};
    auto colon = extract_candidates(std::make_shared<const PreparedSource>(relaid));
    EXPECT_EQ(summary(*colon), (std::vector<Summary>{{"HORATIO", {0}, {true}}}));
    // Inline, blank-separated: a second header unit without a blank between is dropped.
    auto scoped = extract_candidates(word_script({"A: one", "B: two", " ", "C: three"}, Inline{"blank_separated"}));
    EXPECT_EQ(summary(*scoped), (std::vector<Summary>{{"A", {0}, {false}}, {"C", {3}, {false}}}));
    auto plain = extract_candidates(word_script({"b: x", "B: y", "\xC3\x89: z"}, Inline{"none"}));
    std::vector<std::string> keys;
    for (const auto& c : plain->candidates) keys.push_back(text::to_utf8(c.label_key));
    // Keys aren't folded, so "b" and "B" are two candidates. Upper case sorts first because the
    // order is by code point, not by language or by first appearance.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "b", "\xC3\x89"}));  // code-point order
    EXPECT_TRUE(extract_candidates(word_script({"no speakers here"}, Inline{"none"}))->candidates.empty());
}

// Each case alters a copy of a valid set and names the first complaint expected. Removing
// candidates stays valid: validation checks what the set states, not whether it is complete.
TEST(CandidateValidationTest, EveryStatedFactIsCheckedInOrder) {
    auto source = word_script({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay."},
                              Separate{});
    auto set = extract_candidates(source);
    ASSERT_EQ(set->candidates.size(), 2u);
    // Turns the outcome into text so that valid and failing cases share one table. Another
    // exception type isn't caught and would fail the test.
    auto check = [&](CandidateSet changed) {
        try {
            validate_candidates(std::make_shared<const CandidateSet>(std::move(changed)), source, source->context);
            return std::string("(valid)");
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
    };
    struct Case {
        const char* name;
        std::function<void(CandidateSet&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"untouched", [](CandidateSet&) {}, "(valid)"},
        {"a candidate removed", [](CandidateSet& s) { s.candidates.pop_back(); }, "(valid)"},
        {"no candidates", [](CandidateSet& s) { s.candidates.clear(); }, "(valid)"},
        {"context", [](CandidateSet& s) {
             // Two faults at once, to show that the context is compared before the candidate
             // order.
             s.context.source_token = "other";
             std::swap(s.candidates[0], s.candidates[1]);
         }, "candidate source context mismatch"},
        {"order", [](CandidateSet& s) { std::swap(s.candidates[0], s.candidates[1]); }, "candidate ordering mismatch"},
        {"repeated key", [](CandidateSet& s) { s.candidates[1] = s.candidates[0]; },
         "candidate key is duplicate or outside the roster domain"},
        {"key outside the roster domain", [](CandidateSet& s) { s.candidates[0].label_key = U" HAMLET"; },
         "candidate key is duplicate or outside the roster domain"},
        {"base key", [](CandidateSet& s) { s.candidates[0].base_key = U"X"; }, "candidate base/count mismatch"},
        {"no occurrences", [](CandidateSet& s) { s.candidates[0].occurrences.clear(); }, "candidate base/count mismatch"},
        {"occurrence order", [](CandidateSet& s) {
             auto& o = s.candidates[1].occurrences;
             std::swap(o[0], o[1]);
         }, "occurrence ordering mismatch"},
        {"unknown unit", [](CandidateSet& s) { s.candidates[0].occurrences[0].unit_id = "nowhere"; },
         "duplicate or unknown occurrence"},
        {"header not found", [](CandidateSet& s) { s.candidates[0].occurrences[0].header.end -= 1; },
         "occurrence grammar/source mapping mismatch"},
        {"provenance altered", [](CandidateSet& s) {
             std::get<DocxProvenance>(s.candidates[0].occurrences[0].provenance).locator.path = "/elsewhere";
         }, "occurrence provenance mismatch"},
        {"identity", [](CandidateSet& s) { s.candidates[0].id = "cand3:0"; }, "candidate identity mismatch"},
        {"identity before a later duplicate", [](CandidateSet& s) {
             // The first candidate has a wrong id and the second repeats its key. The id is
             // reported, so one candidate is checked to its end before the next one's key is
             // tested for duplicates.
             s.candidates[0].id = "cand3:0";
             s.candidates[1].label_key = s.candidates[0].label_key;
         }, "candidate identity mismatch"},
    };
    for (const auto& c : cases) {
        CandidateSet changed = *set;
        c.change(changed);
        EXPECT_EQ(check(changed), c.message) << c.name;
    }

    // The same set again, and with an equal context that is another object.
    EXPECT_NO_THROW(validate_candidates(set, source, source->context));
    EXPECT_NO_THROW(validate_candidates(set, source, std::make_shared<const SourceContext>(*source->context)));
}

// Takes the PDF path from a hand-built geometric view through extraction to validation, with each
// text as its own line and span.
TEST(ExtractionTest, PdfMappedUnitsCarryAddressedSegments) {
    std::vector<std::string> texts{"HAMLET", "To be.", "HAMLET", "Go.", "OPHELIA"};
    std::vector<std::vector<std::string>> lines;
    for (const auto& t : texts) lines.push_back({t});
    PdfDocumentPtr document = testing::make_document({testing::make_page(0, {lines})});
    pdf::GeometricView view{{}, {}, {}, static_cast<std::int64_t>(texts.size())};
    for (std::size_t k = 0; k < texts.size(); ++k) {
        auto n = static_cast<std::int64_t>(k);
        std::string line = "pdf:line:0:0." + std::to_string(k);
        // The slice end is a byte count, which equals the character count only because these texts
        // are ASCII.
        pdf::Slice slice{line, 0, static_cast<std::int64_t>(texts[k].size()), "pdf:block:0:0",
                         "pdf:span:0:0." + std::to_string(k) + ".0"};
        view.units.push_back(pdf::GeometricViewUnit{n, n, 0, {0}, text::to_u32(texts[k]), {slice}, {0}, {}, {0},
                                                    {pdf::BBox()}});
    }
    GeometricOptions options;
    // One entry for each view unit, all with the same value.
    options.sequences = std::vector<std::int64_t>(texts.size(), 0);
    auto source = prepare_geometric_source(document, ImportProfile{"pdf", Separate{}}, view, 0, "in-page", options);
    auto set = extract_candidates(source);
    ASSERT_EQ(set->candidates.size(), 1u);  // OPHELIA only trails, under no positional key
    const Candidate& hamlet = set->candidates[0];
    ASSERT_EQ(hamlet.occurrences.size(), 2u);
    // The second HAMLET is the third line, index 2, so both its visual order and its line id have
    // to point there and not at the first, identical label.
    const auto& where = std::get<PdfProvenance>(hamlet.occurrences[1].provenance);
    EXPECT_EQ(where.visual_order, (std::pair<std::int64_t, std::int64_t>{0, 2}));
    ASSERT_EQ(where.header_segments.size(), 1u);
    EXPECT_EQ(where.header_segments[0].line_id, "pdf:line:0:0.2");
    EXPECT_EQ(where.header_segments[0].text, "HAMLET");
    EXPECT_NO_THROW(validate_candidates(set, source, source->context));
    CandidateSet moved = *set;
    // The label has six letters, so an end of 5 no longer agrees with the source. Validation has
    // to notice this although label, unit and header are unchanged.
    std::get<PdfProvenance>(moved.candidates[0].occurrences[0].provenance).header_segments[0].text_end = 5;
    EXPECT_THROW(validate_candidates(std::make_shared<const CandidateSet>(moved), source, source->context),
                 std::invalid_argument);
}

}  // namespace
}  // namespace leafmill::v11

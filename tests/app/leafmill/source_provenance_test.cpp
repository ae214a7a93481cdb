/*
 * Covers the chain from a source document to provenance that can be trusted again later. Source
 * contexts and PDF segments are turned into JSON and flat token lists, and segments are rebuilt
 * from the document to detect changes. The graph walk then decides whether a value is deeply
 * immutable, which is what allows a validation verdict to be remembered. The last tests join
 * these: a document skips repeated validation only while its marker is alive and its whole graph
 * passed the walk.
 */
#include "app/leafmill/source_provenance.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill {
namespace {

using namespace leafmill::pdf;
using leafmill::testing::make_document;
using leafmill::testing::make_page;
using leafmill::testing::sample_document;

// Has no geometry policy, so tests that need one copy this value and set it.
SourceContext word_context() {
    return SourceContext{SourceFormat::docx, "tok-1", "docx-reader", "2.1", "docx-full", "rules-7", std::nullopt};
}

TEST(SourceContextTest, WordContextSerialisesNullPolicyAndSevenTokens) {
    auto c = word_context();
    Json d = c.to_dict();
    // The absent policy is written as null and not left out, so the key set stays the same. Key
    // order is part of the check, since the dumped text is compared.
    EXPECT_EQ(d.dump(),
              R"({"sourceFormat":"docx","sourceToken":"tok-1","parserName":"docx-reader","parserVersion":"2.1",)"
              R"("fidelityProfile":"docx-full","recognitionSemantics":"rules-7","geometryPolicy":null})");
    auto t = c.tokens();
    // Six text fields give one token apiece and the absent policy gives the single token none,
    // seven in total.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t.front(), "docx");
    EXPECT_EQ(t.back(), "none");
}

TEST(SourceContextTest, PolicyTokensKeepAbsentApartFromTextNone) {
    auto pdf = word_context();
    pdf.source_format = SourceFormat::pdf;
    pdf.geometry_policy = "geo-3";
    auto t = pdf.tokens();
    // A present policy takes two tokens, the marker some and its value, so the count rises from
    // seven to eight.
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[6], "some");
    EXPECT_EQ(t[7], "geo-3");
    // A policy whose text is none gives some, none, while an absent one gives just none. Without
    // the marker the two would share a token list.
    pdf.geometry_policy = "none";
    auto named_none = pdf.tokens();
    EXPECT_EQ(std::vector<std::string>(named_none.end() - 2, named_none.end()),
              (std::vector<std::string>{"some", "none"}));
    pdf.geometry_policy.reset();
    EXPECT_NE(pdf.tokens(), named_none);
}

TEST(SourceContextTest, OptionTokens) {
    EXPECT_EQ(option_tokens(std::optional<std::int64_t>(0)), (std::vector<std::string>{"some", "0"}));
    EXPECT_EQ(option_tokens(std::optional<std::int64_t>(-12)), (std::vector<std::string>{"some", "-12"}));
    // An empty string still counts as present and keeps its own empty token.
    EXPECT_EQ(option_tokens(std::optional<std::string>("")), (std::vector<std::string>{"some", ""}));
    EXPECT_EQ(option_tokens(std::optional<std::string>()), (std::vector<std::string>{"none"}));
}

TEST(SourceContextTest, ContextsDifferingInTokenAreDistinctKeys) {
    auto a = word_context();
    auto b = word_context();
    b.source_token = "tok-2";
    EXPECT_NE(a, b);
    // The third element equals the first, so the set keeps two. This needs the hash to agree with
    // equality.
    std::unordered_set<SourceContext, SourceContextHash> set{a, b, word_context()};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(a.tokens()[1], b.tokens()[1]);
}

// ---- segments ------------------------------------------------------------

TEST(PdfSegmentTest, BuildsFromSpanWithWholeSpanGeometry) {
    // The range 7 to 9 picks two characters, but the glyph ordinals and the box are those of the
    // whole span. That is what the precision span means: the geometry is no finer than the span
    // holding the text.
    auto doc = sample_document();
    auto seg = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.1", 7, 9);
    EXPECT_EQ(seg.text, "or");
    EXPECT_EQ(seg.page_object_id, 10);
    EXPECT_EQ(seg.mapping_precision, "span");
    EXPECT_EQ(seg.glyph_ordinals, (std::vector<std::int64_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(seg.bbox, (std::array<double, 4>{10, 0, 19, 10}));
    EXPECT_NO_THROW(validate_pdf_segment(seg, *doc));
}

TEST(PdfSegmentTest, RefusesBadPagesReferencesAndRanges) {
    auto doc = sample_document();
    // Returns the error text, or ok on success, so one line per case shows which check refused the
    // input.
    auto err = [&](std::int64_t page, std::string b, std::string l, std::string s, std::int64_t st, std::int64_t en) {
        try {
            pdf_segment(*doc, page, b, l, s, st, en);
        } catch (const ProvenanceError& e) {
            return std::string(e.what());
        }
        return std::string("ok");
    };
    const std::string b0 = "pdf:block:0:0", l0 = "pdf:line:0:0.0", s0 = "pdf:span:0:0.0.0";
    // The sample has one page, so -1 and 1 lie just outside the accepted indexes on either side.
    EXPECT_EQ(err(-1, b0, l0, s0, 0, 1), "unknown PDF page");
    EXPECT_EQ(err(1, b0, l0, s0, 0, 1), "unknown PDF page");
    EXPECT_EQ(err(0, b0, l0, s0, 0, 1), "ok");
    // The line of block 1 is not found in block 0; span of another line neither.
    EXPECT_EQ(err(0, b0, "pdf:line:0:1.0", s0, 0, 1), "unknown PDF source reference");
    // Block and line match here, but the span belongs to another line. The ids must nest, not
    // merely exist somewhere on the page.
    EXPECT_EQ(err(0, "pdf:block:0:1", "pdf:line:0:1.0", s0, 0, 1), "unknown PDF source reference");
    EXPECT_EQ(err(0, "nope", l0, s0, 0, 1), "unknown PDF source reference");
    // An empty range is refused even though it lies inside the span.
    EXPECT_EQ(err(0, b0, l0, s0, 2, 2), "invalid PDF source range");
    // The end is exclusive and may equal the span's own end, 6; the 7 in the next case runs past
    // it.
    EXPECT_EQ(err(0, b0, l0, s0, 0, 6), "ok");
    EXPECT_EQ(err(0, b0, l0, s0, 0, 7), "invalid PDF source range");
    // Offsets count from the start of the line, not of the span. The second span starts at 6, so a
    // range from 5 reaches back into the first.
    EXPECT_EQ(err(0, b0, l0, "pdf:span:0:0.0.1", 5, 8), "invalid PDF source range");
}

TEST(PdfSegmentTest, FirstOfTwoBlocksWithSameIdIsUsed) {
    auto page = make_page(0, {{{"Hello"}}, {{"Other"}}});
    // Give the second block the first one's id, with a line and span id that
    // also match the first block's.
    auto second = page->blocks[1];
    // The copy carries ordinal 7 and shares the first block's line object, so the two blocks
    // differ in ordinal while the requested ids match both.
    auto clone = std::make_shared<const PdfTextBlock>(page->blocks[0]->id, second->source_locator, 7, second->bbox,
                                                      std::vector<std::shared_ptr<const PdfLine>>{
                                                          page->blocks[0]->lines[0]});
    auto p = std::make_shared<const PdfPageV4>(page->id, page->source_locator, 0, page->media_box, page->crop_box,
                                               page->bbox, 0,
                                               std::vector<std::shared_ptr<const PdfTextBlock>>{page->blocks[0], clone},
                                               page->images, page->provenance, page->diagnostics);
    auto doc = make_document({p});
    auto seg = pdf_segment(*doc, 0, page->blocks[0]->id, "pdf:line:0:0.0", "pdf:span:0:0.0.0", 0, 2);
    // Ordinal 0 shows that the search stopped at the first match; 7 would mean the later block had
    // won.
    EXPECT_EQ(seg.block_ordinal, 0);
}

TEST(PdfSegmentTest, SpanWithoutBoxHasNoPrecisionButSameTokenShape) {
    // Passing false gives spans without boxes.
    auto doc = sample_document(false);
    auto seg = pdf_segment(*doc, 0, "pdf:block:0:1", "pdf:line:0:1.0", "pdf:span:0:1.0.0", 0, 6);
    EXPECT_EQ(seg.mapping_precision, "none");
    EXPECT_TRUE(seg.to_dict()["bbox"].is_null());
    auto t = seg.tokens();
    // Optional values start with some or none and lists with their length, so the flat list can be
    // read only one way. The path 1, 0, 0 follows its count 3, then come the text range 0 to 6 and
    // the text; near the end, 6 counts the glyph ordinals 11 to 16. The box, origin and matrix add
    // no tokens, so a missing box does not shift the layout.
    std::vector<std::string> expected{"0",    "pdf:page:0:root", "some", "10",     "pdf:block:0:1",
                                      "1",    "pdf:line:0:1.0",  "0",    "pdf:span:0:1.0.0", "0",
                                      "some", "10",              "3",    "1",      "0",
                                      "0",    "0",               "6",    "Second", "native_text",
                                      "none", "6",               "11",   "12",     "13",
                                      "14",   "15",              "16"};
    EXPECT_EQ(t, expected);
}

TEST(PdfSegmentTest, AbsentPageObjectIdAndEmptyPathTokens) {
    // Built directly and not through pdf_segment, so combinations that the sample document does
    // not offer can be tested.
    PdfSourceSegment seg(0, "p", std::nullopt, "b", 0, "l", 0, "s", PdfSourceLocator(0, std::nullopt), 0, 1, "x",
                         std::nullopt, std::nullopt, std::nullopt, {}, "native_text", "none");
    auto t = seg.tokens();
    // The absent id takes one token instead of two, so the locator starts at index 8 here and not
    // at 9.
    EXPECT_EQ(t[2], "none");
    // locator: page index, "none", path count 0, then offsets
    EXPECT_EQ(std::vector<std::string>(t.begin() + 8, t.begin() + 12), (std::vector<std::string>{"0", "none", "0", "0"}));
}

TEST(PdfSegmentTest, DictAndDetailKeysInOrder) {
    auto doc = sample_document();
    auto seg = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.0", 0, 5);
    std::vector<std::string> keys;
    // The JSON needs a named variable: items() keeps a reference to it, and a temporary would be
    // gone before the loop body ran.
    const Json dict = seg.to_dict();
    for (auto& [k, v] : dict.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"pageIndex", "pageId", "pageObjectId", "blockId", "blockOrdinal",
                                              "lineId", "lineOrdinal", "spanId", "sourceLocator", "textStart",
                                              "textEnd", "text", "bbox", "origin", "matrix", "glyphOrdinals",
                                              "provenance", "mappingPrecision"}));
    EXPECT_EQ(seg.to_dict()["sourceLocator"].dump(), R"({"pageIndex":0,"pageObjectId":10,"layoutPath":[0,0,0]})");
    keys.clear();
    const Json detail = seg.detail();
    for (auto& [k, v] : detail.items()) keys.push_back(k);
    // The detail form keeps 10 of the 18 keys, in the same relative order. It drops the ordinals,
    // the locator, the origin and matrix, the glyphs, the provenance and the page object id.
    EXPECT_EQ(keys, (std::vector<std::string>{"pageIndex", "pageId", "blockId", "lineId", "spanId", "textStart",
                                              "textEnd", "text", "bbox", "mappingPrecision"}));
}

TEST(PdfSegmentTest, RevalidationCatchesMutations) {
    auto doc = sample_document();
    const auto good = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.0", 0, 5);
    // Works on a copy, so one change cannot leak into the next case. The unchanged case comes
    // first to show that a refusal is due to the change and not to the starting segment.
    auto mutated = [&](auto change) {
        PdfSourceSegment s = good;
        change(s);
        try {
            validate_pdf_segment(s, *doc);
        } catch (const ProvenanceError& e) {
            return std::string(e.what());
        }
        return std::string("ok");
    };
    EXPECT_EQ(mutated([](PdfSourceSegment&) {}), "ok");
    // Revalidation builds the segment again from the ids and range it carries and compares the
    // two, so a changed text, glyph list or provenance shows up as a difference.
    EXPECT_EQ(mutated([](PdfSourceSegment& s) { s.text = "Hellx"; }), "mutated PDF source provenance");
    EXPECT_EQ(mutated([](PdfSourceSegment& s) { s.glyph_ordinals.pop_back(); }), "mutated PDF source provenance");
    EXPECT_EQ(mutated([](PdfSourceSegment& s) { s.provenance = "layout_separator"; }),
              "mutated PDF source provenance");
    // Equal by value, different in representation.
    EXPECT_EQ(mutated([](PdfSourceSegment& s) { (*s.bbox)[0] = -0.0; }), "mutated PDF source provenance");
    // Builder errors pass through unchanged.
    EXPECT_EQ(mutated([](PdfSourceSegment& s) { s.text_end = 99; }), "invalid PDF source range");
    // The altered id fails while the segment is being rebuilt, before there is anything to
    // compare.
    EXPECT_EQ(mutated([](PdfSourceSegment& s) { s.span_id = "x"; }), "unknown PDF source reference");
}

TEST(PdfSegmentTest, AddressesOrderOccurrences) {
    auto doc = sample_document();
    auto a = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.1", 6, 8);
    auto b = pdf_segment(*doc, 0, "pdf:block:0:1", "pdf:line:0:1.0", "pdf:span:0:1.0.0", 0, 2);
    auto c = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.0", 0, 2);
    // Within one block the address follows the position in the text: 0 comes before 6.
    EXPECT_LT(c.address(), a.address());
    // The block outranks the offset: b starts at 0 but lies in the second block, so it sorts after
    // a, which starts at 6.
    EXPECT_LT(a.address(), b.address());
}

TEST(PdfSegmentTest, SourceSpansWalkInDocumentOrder) {
    auto spans = pdf_source_spans(*sample_document());
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1].span->id, "pdf:span:0:0.0.1");
    EXPECT_EQ(spans[2].block_id, "pdf:block:0:1");
    // A page without blocks contributes no spans and is not an error.
    EXPECT_TRUE(pdf_source_spans(*make_document({make_page(0, {})})).empty());
}

// ---- immutability walk -----------------------------------------------------

struct Pair final : Record {
    Pair(GraphValue a, GraphValue b) : a(std::move(a)), b(std::move(b)) {}
    GraphValue a, b;
    mutable GraphValue cycle;  // lets a test close a cycle after building
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override {
        // Counts the calls so that a test can prove a shared node was read once; it is mutable
        // because fields() is const.
        reads++;
        // Once set, cycle takes the place of b, so the record still returns two fields, matching
        // its type.
        return {a, cycle.kind() == ValueKind::null ? b : cycle};
    }
    mutable int reads = 0;
};
const RecordType Pair::TYPE{"Pair", true, {"a", "b"}};

struct DerivedPair final : Record {
    static const RecordType TYPE;
    // Reports Pair's type while being another class, to show that the walk goes by the real class
    // of the object and not by what it claims.
    const RecordType& record_type() const override { return Pair::TYPE; }
    std::vector<GraphValue> fields() const override { return {1, 2}; }
};
const RecordType DerivedPair::TYPE{"DerivedPair", true, {"a", "b"}};

struct Mutable final : Record {
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override { return {1, 2}; }
};
// The false flag is what marks the type as not frozen; the fields themselves are harmless leaves.
const RecordType Mutable::TYPE{"Mutable", false, {"a", "b"}};

struct Single final : Record {
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override { return {1}; }
};
// Frozen like Pair but with a single field, which is enough for frozen_shapes to refuse it.
const RecordType Single::TYPE{"Single", true, {"a"}};

TEST(DeeplyFrozenTest, LeavesSequencesAndRecords) {
    Shapes shapes = frozen_shapes({shape_of<Pair>()});
    EXPECT_TRUE(deeply_frozen(GraphValue("text"), shapes));
    EXPECT_TRUE(deeply_frozen(GraphValue(), shapes));
    EXPECT_TRUE(deeply_frozen(make_tuple({}), shapes));
    // An empty mutable vector fails where the empty tuple above passes: what counts is that it
    // could change, not what it holds now.
    EXPECT_FALSE(deeply_frozen(std::make_shared<std::vector<GraphValue>>(), shapes));
    EXPECT_FALSE(deeply_frozen(std::make_shared<const DerivedPair>(), shapes));
    EXPECT_FALSE(deeply_frozen(std::make_shared<const Mutable>(), shapes));
    // The record around these values is registered and frozen, so a false result must come from
    // the child: a mutable vector, a set or bytes.
    for (GraphValue bad : {GraphValue(std::make_shared<std::vector<GraphValue>>()),
                           GraphValue(SetValue{std::make_shared<const std::vector<GraphValue>>()}),
                           GraphValue(BytesValue{"x"})})
        EXPECT_FALSE(deeply_frozen(std::make_shared<const Pair>(1, bad), shapes));
    auto leaf_pair = std::make_shared<const Pair>(1, 2.5);
    // The same record sits in several places, and meeting it again must not turn the verdict to
    // false.
    EXPECT_TRUE(deeply_frozen(make_tuple({make_tuple({leaf_pair, leaf_pair}), make_tuple({leaf_pair})}), shapes));
}

TEST(DeeplyFrozenTest, CodeIsLeafOnlyWhereListed) {
    Shapes shapes = frozen_shapes({shape_of<Pair>()});
    auto p = std::make_shared<const Pair>(CodeValue{"INVALID_INPUT"}, GraphValue());
    // One graph gets two verdicts because the caller chooses the leaf set: a code value is
    // accepted with the PDF leaves and refused with the general ones.
    EXPECT_TRUE(deeply_frozen(p, shapes, PDF_IR_LEAVES));
    EXPECT_FALSE(deeply_frozen(p, shapes, LEAVES));
}

TEST(DeeplyFrozenTest, SharedChildReadOnceAndCyclesEnd) {
    Shapes shapes = frozen_shapes({shape_of<Pair>()});
    auto inner = std::make_shared<const Pair>(std::make_shared<const Pair>(1, 2), 3);
    // Both fields hold the same record, so a walk without memory would read it twice; the count of
    // 1 below rules that out.
    auto outer = std::make_shared<const Pair>(inner, inner);
    EXPECT_TRUE(deeply_frozen(outer, shapes));
    EXPECT_EQ(inner->reads, 1);
    auto a = std::make_shared<Pair>(1, 2);
    auto b = std::make_shared<const Pair>(a, 3);
    // The loop can be closed only now, since b had to be built from a first. The walk must end on
    // reaching a again and treat that as no objection.
    a->cycle = b;
    EXPECT_TRUE(deeply_frozen(std::shared_ptr<const Pair>(a), shapes));
    a->cycle = GraphValue();  // break the cycle so both are freed
}

// Readers that build their nodes afresh: an address freed during the walk
// and reused by a later node must not pass that node as already seen.
struct Fresh final : Record {
    Fresh(int depth, GraphValue bottom) : depth(depth), bottom(std::move(bottom)) {}
    int depth;
    GraphValue bottom;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override {
        // The nodes are made anew by this call and nothing here keeps them, so the walk must hold
        // on to what it has visited. The value under test sits at the deepest level.
        if (depth == 0) return {make_tuple({1}), bottom};
        return {make_tuple({make_tuple({1})}), std::make_shared<const Fresh>(depth - 1, bottom)};
    }
};
const RecordType Fresh::TYPE{"Fresh", true, {"a", "b"}};

TEST(DeeplyFrozenTest, FreshNodesAreNeverTakenForSeenOnes) {
    Shapes shapes = frozen_shapes({shape_of<Fresh>()});
    EXPECT_TRUE(deeply_frozen(std::make_shared<const Fresh>(50, GraphValue(2)), shapes));
    // The mutable vector lies 50 levels down. If a reused address were taken for a node already
    // seen, the walk would skip part of the chain and could wrongly return true.
    EXPECT_FALSE(deeply_frozen(std::make_shared<const Fresh>(50, std::make_shared<std::vector<GraphValue>>()), shapes));
}

TEST(DeeplyFrozenTest, ShapesRefuseUnfitTypes) {
    try {
        // Unfit types are refused when the shapes are built, before a walk can rely on them.
        frozen_shapes({shape_of<Mutable>()});
        FAIL();
    } catch (const ShapeTypeError& e) {
        EXPECT_STREQ(e.what(), "Mutable cannot hold a remembered verdict");
    }
    EXPECT_THROW(frozen_shapes({shape_of<Single>()}), ShapeTypeError);
    EXPECT_NO_THROW(frozen_shapes({shape_of<Pair>()}));
}

TEST(DeeplyFrozenTest, Plain) {
    EXPECT_TRUE(plain(GraphValue(3)));
    EXPECT_TRUE(plain(make_tuple({1, "a", 2.0, nullptr, true})));
    // Plain means a leaf or a flat tuple of leaves, so a nested tuple fails even when it is empty.
    EXPECT_FALSE(plain(make_tuple({make_tuple({})})));
    EXPECT_FALSE(plain(std::make_shared<std::vector<GraphValue>>()));
}

TEST(DeeplyFrozenTest, RevisionFourDocumentIsFrozenButPlainSpanIsNot) {
    auto doc = sample_document();
    EXPECT_TRUE(deeply_frozen(GraphValue(std::shared_ptr<const Record>(doc)), pdf_ir_shapes(), PDF_IR_LEAVES));
    // Copying through the base type drops the derived part, leaving an object whose real class is
    // exactly PdfSpan. One such span below a line is enough to refuse it.
    auto plain_span = std::make_shared<const PdfSpan>(*doc->pages[0]->blocks[0]->lines[0]->spans[0]);
    auto line = doc->pages[0]->blocks[0]->lines[0];
    auto l2 = std::make_shared<const PdfLine>(line->id, line->source_locator, 0, line->bbox, line->writing_mode,
                                              line->text, std::vector<std::shared_ptr<const PdfSpan>>{plain_span});
    EXPECT_FALSE(deeply_frozen(GraphValue(std::shared_ptr<const Record>(l2)), pdf_ir_shapes(), PDF_IR_LEAVES));
}

// ---- verdict registry --------------------------------------------------------

TEST(ValidatedObjectsTest, VerdictIsComputedOnceAndBoundToPartners) {
    ValidatedObjects reg;
    auto value = std::make_shared<int>(1);
    auto a = std::make_shared<int>(2), b = std::make_shared<int>(3), a2 = std::make_shared<int>(2);
    int calls = 0;
    auto frozen = [&] {
        ++calls;
        return true;
    };
    // Nothing has been recorded yet, so the answer is false and the check is not even called.
    EXPECT_FALSE(reg.holds(value, frozen));
    EXPECT_EQ(calls, 0);
    // Recording stores no verdict; the first matching holds() computes it and later ones reuse it,
    // hence one call for two lookups.
    reg.record(value, {a, b});
    EXPECT_TRUE(reg.holds(value, frozen, {a, b}));
    EXPECT_TRUE(reg.holds(value, frozen, {a, b}));
    EXPECT_EQ(calls, 1);
    // Partners must match in number, order and identity. a2 holds the same number as a but is
    // another object, so it does not match. None of these misses runs the check.
    EXPECT_FALSE(reg.holds(value, frozen, {b, a}));
    EXPECT_FALSE(reg.holds(value, frozen, {a}));
    EXPECT_FALSE(reg.holds(value, frozen, {a2, b}));
    reg.record(value, {a, b});  // same partners keep the verdict
    EXPECT_TRUE(reg.holds(value, frozen, {a, b}));
    EXPECT_EQ(calls, 1);
    reg.record(value, {a2});  // other partners reset it
    EXPECT_TRUE(reg.holds(value, frozen, {a2}));
    // The second call shows that the verdict reached with the old partners was not carried over to
    // the new ones.
    EXPECT_EQ(calls, 2);
}

TEST(ValidatedObjectsTest, FailingVerdictStaysAbsentAndEntryGoesWithObject) {
    ValidatedObjects reg;
    auto value = std::make_shared<int>(1);
    reg.record(value);
    // An exception must not be stored as a verdict. The next lookup runs its own check and returns
    // false, while the entry itself stays.
    EXPECT_THROW(reg.holds(value, [] () -> bool { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_FALSE(reg.holds(value, [] { return false; }));
    EXPECT_EQ(reg.size(), 1u);
    const void* address = value.get();
    // Drops the last owner. The size of 0 shows that the registry does not keep the object alive
    // and forgets it together with its entry.
    value.reset();
    EXPECT_EQ(reg.size(), 0u);
    // A new object, even at the same address, is not matched.
    auto again = std::make_shared<int>(1);
    (void)address;
    EXPECT_FALSE(reg.holds(again, [] { return true; }));
}

// ---- validated documents -------------------------------------------------------

TEST(PdfSourceRegistryTest, MarkerLifecycle) {
    auto doc = sample_document();
    int validations = 0;
    auto counting = [&](const PdfDocumentIRV4& d) {
        ++validations;
        validate_document(d);
    };
    // No marker exists yet, so there is nowhere to keep a verdict and both calls validate in full.
    validate_pdf_document(doc, counting);
    validate_pdf_document(doc, counting);
    EXPECT_EQ(validations, 2);
    EXPECT_FALSE(pdf_source_validated(doc));
    {
        // The inner block sets the marker's lifetime. Asking again while it lives returns the same
        // marker, and its state stays empty until a validation has succeeded.
        auto marker = retain_pdf_source(doc);
        EXPECT_EQ(retain_pdf_source(doc), marker);
        EXPECT_FALSE(marker->state().has_value());
        validate_pdf_document(doc, counting);
        EXPECT_EQ(marker->state(), true);
        validate_pdf_document(doc, counting);
        // Two validations came before the marker and one after it; the last call found the stored
        // verdict and added none.
        EXPECT_EQ(validations, 3);
        EXPECT_TRUE(pdf_source_validated(doc));
    }
    // Leaving the block destroyed the marker and the verdict with it, so the new marker below
    // starts empty although the document is the same.
    EXPECT_FALSE(pdf_source_validated(doc));
    auto fresh = retain_pdf_source(doc);
    EXPECT_FALSE(fresh->state().has_value());
}

// Adds nothing to PdfImage but is a different class, so it is not among the registered shapes.
struct MarkedImage final : PdfImage {
    using PdfImage::PdfImage;
};

TEST(PdfSourceRegistryTest, DocumentWithUnregisteredPartIsValidatedEveryTime) {
    auto img = std::make_shared<const MarkedImage>("pdf:image:0:1", PdfSourceLocator(0, 10, {1}), BBox(0, 0, 1, 1),
                                                   4, 4, std::nullopt);
    auto doc = make_document({make_page(0, {{{"Hi"}}}, true, {img})});
    auto marker = retain_pdf_source(doc);
    int validations = 0;
    auto counting = [&](const PdfDocumentIRV4& d) {
        ++validations;
        validate_document(d);
    };
    validate_pdf_document(doc, counting);
    // The document is valid, since validation did not throw, but its graph failed the walk. False
    // therefore means that the verdict may not be reused, and the next call validates again.
    EXPECT_EQ(marker->state(), false);
    validate_pdf_document(doc, counting);
    EXPECT_EQ(validations, 2);
    EXPECT_FALSE(pdf_source_validated(doc));
}

TEST(PdfSourceRegistryTest, ValidationErrorLeavesStateAbsent) {
    auto doc = make_document({});
    auto marker = retain_pdf_source(doc);
    try {
        validate_pdf_document(doc);
        FAIL();
    } catch (const PdfValidationError& e) {
        EXPECT_STREQ(e.what(), "empty PDF document");
    }
    // A failed validation leaves the state empty and not false, and the call below throws again
    // instead of passing on a remembered result.
    EXPECT_FALSE(marker->state().has_value());
    EXPECT_THROW(validate_pdf_document(doc), PdfValidationError);
}

}  // namespace
}  // namespace leafmill

/*
 * Checks the rules of validate_records and the exact text each broken rule gives. A Case describes
 * one page as plain data that starts out valid; each table row alters it, and failure turns it
 * into the real page, structure and record objects, calls the validator and returns the exception
 * text, or an empty string on success. Since the validator reports one text only, rows that break
 * several rules also pin which is tested first. A last test fixes the ranks that order the
 * reasons.
 */
#include "app/glyphyard/structure_acceptance.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"

namespace glyphyard::structure_acceptance {
namespace {

using namespace leafmill::pdf;

struct SpanShape {
    std::string text;
    // Indices of the page's glyphs that the span shows. A layout separator has none, because no
    // glyph was painted for it.
    std::vector<std::int64_t> ordinals;
    std::string provenance = "native_text";
};
using LineShape = std::vector<SpanShape>;
struct RunShape {
    // Half-open, like the ranges in the record: {0, 3} covers glyphs 0, 1 and 2.
    std::int64_t start, end;
    std::optional<std::int64_t> paragraph;
    Strings issues;
};


// One page of `n` glyphs, its lines (one block), structure runs and record.
struct Case {
    std::int64_t n = 6;
    // The lines, runs and ranges describe the same six glyphs three times, as "Abc", a space and
    // "de". A row that changes one of them must change the others too, or it trips an earlier rule
    // than the one it aims at.
    std::vector<LineShape> lines = {{{"Abc", {0, 1, 2}}, {" ", {3}}, {"de", {4, 5}}}};
    std::vector<RunShape> runs = {{0, 3, 10, {}},
                                 {3, 4, std::nullopt, {"missing_structure_owner", "untagged"}},
                                 {4, 6, 10, {}}};
    StructureAcceptancePage record;
    AcceptanceCounts counts;
    // How many times the same record and digest are passed in, so that a row can make the input
    // lengths disagree.
    std::size_t records = 1, evidence_digests = 1;
    Case() {
        record.page = 0;
        record.source_digest = "s0";
        record.evidence_digest = "e0";
        record.verdict = "accepted";
        record.p_owned_ranges = {{0, 3}, {4, 6}};
        record.unowned_whitespace_ranges = {{3, 4}};
        // The class counts follow from the ranges: 3 + 2 owned glyphs and 1 of white space. For
        // body_glyphs only bounds can be checked: on this page 2 passes and 1 fails, while 5, the
        // owned count, passes and 6 fails.
        counts.p_owned_glyphs = 5;
        counts.body_glyphs = 2;
        counts.unowned_whitespace_glyphs = 1;
        counts.paint_events = 3;
    }
    // Rejected with these reasons, ranges and counts left.
    Case& rejected(Strings reasons) {
        // Checks and partition stay as they are, so a row about a stopped evaluation has to set
        // them itself.
        record.verdict = "rejected";
        record.reasons = std::move(reasons);
        return *this;
    }
    std::string failure() const {
        PdfSourceLocator root(0, 3);
        std::vector<std::shared_ptr<const PdfLine>> built;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::vector<std::shared_ptr<const PdfSpan>> spans;
            for (const auto& s : lines[l])
                spans.push_back(std::make_shared<const PdfSpanV4>(
                    PdfSpan("s", root, leafmill::text::to_u32(s.text), 0, 0, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, s.ordinals, s.provenance),
                    nullptr, 0));
            built.push_back(std::make_shared<const PdfLine>("l", root, static_cast<std::int64_t>(l), BBox(0, 0, 1, 1),
                                                            "horizontal", U"", std::move(spans)));
        }
        // The block is built even when there are no lines, so the page without glyphs still has
        // one empty block.
        auto block = std::make_shared<const PdfTextBlock>("b", root, 0, BBox(0, 0, 1, 1), built);
        // The glyph total n reaches the validator only through the page provenance.
        auto page = std::make_shared<const PdfPageV4>(
            "p", root, 0, BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), 0,
            std::vector<std::shared_ptr<const PdfTextBlock>>{block}, std::vector<std::shared_ptr<const PdfImage>>{},
            PageProvenanceV4("text", n, 0, "text_layer_only"), std::vector<std::shared_ptr<const PdfDiagnostic>>{});
        std::vector<std::shared_ptr<const StructureRun>> structure_runs;
        for (const auto& r : runs)
            structure_runs.push_back(std::make_shared<const StructureRun>(0, std::vector<std::int64_t>{20}, 0, 0,
                                                                          r.start, r.end, r.paragraph, r.paragraph,
                                                                          r.issues));
        // Page, object and source digest are fixed here, so the rows about identity get their
        // mismatch by changing the record alone.
        auto structure = std::make_shared<const StructurePage>(0, 3, "s0", Strings{}, structure_runs);
        auto copy = std::make_shared<StructureAcceptancePage>(record);
        // Counts are kept by value in Case so that rows can edit them, and are attached to a copy
        // because the record holds them as a shared constant.
        copy->counts = std::make_shared<const AcceptanceCounts>(counts);
        const std::vector<std::shared_ptr<const StructureAcceptancePage>> all(records, copy);
        try {
            validate_records({page}, {structure}, all, {"s0"}, std::vector<std::string>(evidence_digests, "e0"));
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    }
};

TEST(AcceptanceRecords, RulesAndTheirTexts) {
    struct Row {
        const char* name;
        std::function<void(Case&)> change;
        const char* text;
    };
    // Reasons must be known, unique and in rank order, which is part of the record's shape. The
    // pair form_scope and ownership_incomplete fails there; swapped, it gets through and falls at
    // a later rule, because ownership_incomplete is claimed while no glyph is unclassified.
    const std::vector<Row> rows = {
        {"sound accepted record", [](Case&) {}, ""},
        {"one record more", [](Case& c) { c.records = 2; }, "acceptance record count"},
        {"no record", [](Case& c) { c.records = 0; }, "acceptance record count"},
        {"evidence digest missing", [](Case& c) { c.evidence_digests = 0; }, "acceptance inputs of different lengths"},
        {"another page", [](Case& c) { c.record.page = 1; }, "acceptance record shape"},
        {"another source digest", [](Case& c) { c.record.source_digest = "x"; }, "acceptance record shape"},
        {"another evidence digest", [](Case& c) { c.record.evidence_digest = "x"; }, "acceptance record shape"},
        {"another policy", [](Case& c) { c.record.policy = "v2"; }, "acceptance record shape"},
        {"stroke facts", [](Case& c) { c.record.stroke_facts = 2; }, "acceptance record shape"},
        {"checks unknown", [](Case& c) { c.record.checks = "done"; }, "acceptance record shape"},
        {"reasons out of order", [](Case& c) { c.rejected({"form_scope", "ownership_incomplete"}); },
         "acceptance record shape"},
        {"reasons in order", [](Case& c) { c.rejected({"ownership_incomplete", "form_scope"}); },
         "acceptance unclassified codes"},
        {"unknown reason", [](Case& c) { c.rejected({"too_pretty"}); }, "acceptance record shape"},
        {"reason twice", [](Case& c) { c.rejected({"form_scope", "form_scope"}); }, "acceptance record shape"},
        {"negative count", [](Case& c) { c.counts.annotations = -1; }, "acceptance counts"},
        {"accepted with a reason", [](Case& c) { c.record.reasons = {"form_scope"}; }, "acceptance verdict"},
        {"accepted but stopped", [](Case& c) { c.record.checks = "stopped"; }, "acceptance verdict"},
        {"rejected without reasons", [](Case& c) { c.rejected({}); }, "acceptance verdict"},
        {"rejected, stopped, complete partition", [](Case& c) {
             // A stopped evaluation may still have a complete partition. The ranges and counts
             // then stay in the record and have to hold as usual.
             c.rejected({"paint_not_separated", "budget_exhausted"});
             c.record.checks = "stopped";
         }, ""},
        {"incomplete partition", [](Case& c) {
             c.rejected({"budget_exhausted"});
             c.record.partition = "incomplete";
             c.record.checks = "stopped";
             c.record.p_owned_ranges = c.record.unowned_whitespace_ranges = {};
             // Class counts go back to zero together with the ranges. Paint events and annotations
             // do not depend on the partition, so they may be set although it is incomplete.
             c.counts = AcceptanceCounts();
             c.counts.paint_events = 5;
             c.counts.annotations = 2;
             c.runs.clear();  // runs and spans are not looked at
         }, ""},
        {"incomplete partition with ranges", [](Case& c) {
             // Same record as in the row above, but the default ranges and class counts are left
             // in, which an incomplete partition must not have.
             c.rejected({"budget_exhausted"});
             c.record.partition = "incomplete";
             c.record.checks = "stopped";
         }, "acceptance incomplete partition"},
        {"touching ranges", [](Case& c) { c.record.p_owned_ranges = {{0, 3}, {3, 6}}; }, "acceptance ranges"},
        {"empty range", [](Case& c) { c.record.p_owned_ranges = {{0, 3}, {4, 4}, {4, 6}}; }, "acceptance ranges"},
        {"range past n", [](Case& c) { c.record.p_owned_ranges = {{0, 3}, {4, 7}}; }, "acceptance ranges"},
        {"ranges descending", [](Case& c) { c.record.p_owned_ranges = {{4, 6}, {0, 3}}; }, "acceptance ranges"},
        {"glyph in no class", [](Case& c) { c.record.unowned_whitespace_ranges = {}; },
         "acceptance partition coverage"},
        {"glyph in two classes", [](Case& c) { c.record.artifact_ranges = {{0, 1}}; },
         "acceptance partition coverage"},
        {"partition against the runs", [](Case& c) {
             // {0, 6} covers each glyph once, so coverage holds, but the run of glyph 3 has no
             // owner. The counts still say 5 and 1 and are wrong as well; the text shows that the
             // runs are compared first.
             c.record.p_owned_ranges = {{0, 6}};
             c.record.unowned_whitespace_ranges = {};
         }, "acceptance partition"},
        {"white span with an unclassified glyph", [](Case& c) {
             // The run of glyph 3 fits both white space and unclassified; the text of its span
             // decides. A blank span must be counted as white space, and in the next row the span
             // "x" must not be.
             c.rejected({"ownership_incomplete"});
             c.record.unowned_whitespace_ranges = {};
             c.record.unclassified_ranges = {{3, 4}};
             c.counts.unowned_whitespace_glyphs = 0;
             c.counts.unclassified_glyphs = 1;
         }, "acceptance whitespace split"},
        {"text span of unowned glyphs", [](Case& c) { c.lines[0][1].text = "x"; }, "acceptance whitespace split"},
        {"paragraph back after another", [](Case& c) {
             // Each glyph is owned and the counts agree, so only the order within the line is
             // wrong: paragraph 10, then 11, then 10 again. Unowned white space between two parts
             // of one paragraph, as in the default page, is no such return.
             c.runs = {{0, 3, 10, {}}, {3, 4, 11, {}}, {4, 6, 10, {}}};
             c.lines = {{{"Abc", {0, 1, 2}}, {"x", {3}}, {"de", {4, 5}}}};
             c.record.p_owned_ranges = {{0, 6}};
             c.record.unowned_whitespace_ranges = {};
             c.counts.p_owned_glyphs = 6;
             c.counts.unowned_whitespace_glyphs = 0;
             c.counts.body_glyphs = 3;
         }, "acceptance span or line rule"},
        {"unowned white space between one paragraph", [](Case&) {}, ""},
        {"layout separator inside a paragraph", [](Case& c) {
             // The separator stands between two spans of paragraph 10. The real space, glyph 3,
             // moves to the end of the line so that each glyph is still shown once.
             c.lines = {{{"Abc", {0, 1, 2}}, {" ", {}, "layout_separator"}, {"de", {4, 5}}, {" ", {3}}}};
         }, "acceptance span or line rule"},
        {"layout separator, rejected", [](Case& c) {
             // The same line is valid once the record is rejected and names the separator as a
             // reason.
             c.lines = {{{"Abc", {0, 1, 2}}, {" ", {}, "layout_separator"}, {"de", {4, 5}}, {" ", {3}}}};
             c.rejected({"layout_separator_in_paragraph"});
         }, ""},
        {"owned and artifact glyphs in one line", [](Case& c) {
             // Run, range and counts all agree that glyph 3 is an artifact, which leaves the
             // mixture with owned glyphs in one line as the fault.
             c.runs[1] = {3, 4, std::nullopt, {"artifact", "untagged"}};
             c.lines[0][1].text = "*";
             c.record.unowned_whitespace_ranges = {};
             c.record.artifact_ranges = {{3, 4}};
             c.counts.unowned_whitespace_glyphs = 0;
             c.counts.artifact_glyphs = 1;
         }, "acceptance span or line rule"},
        {"body count below", [](Case& c) { c.counts.body_glyphs = 1; }, "acceptance body count"},
        {"body count above", [](Case& c) { c.counts.body_glyphs = 6; }, "acceptance body count"},
        {"body count at the upper bound", [](Case& c) { c.counts.body_glyphs = 5; }, ""},
        {"class count off", [](Case& c) { c.counts.p_owned_glyphs = 4; }, "acceptance counts"},
        {"unclassified in an artifact run", [](Case& c) {
             // An artifact run with an issue such as invalid_mcid_property leaves its glyph
             // unclassified, and the record must say so with artifact_not_neutral;
             // ownership_incomplete does not stand in for it. The span is "*" so that the
             // white-space rule stays out of it.
             c.runs[1] = {3, 4, std::nullopt, {"artifact", "invalid_mcid_property"}};
             c.lines[0][1].text = "*";
             c.rejected({"ownership_incomplete"});
             c.record.unowned_whitespace_ranges = {};
             c.record.unclassified_ranges = {{3, 4}};
             c.counts.unowned_whitespace_glyphs = 0;
             c.counts.unclassified_glyphs = 1;
         }, "acceptance unclassified codes"},
        {"unclassified in an artifact run, named", [](Case& c) {
             c.runs[1] = {3, 4, std::nullopt, {"artifact", "invalid_mcid_property"}};
             c.lines[0][1].text = "*";
             // The only difference from the row above is the reason, and it makes the record
             // valid.
             c.rejected({"artifact_not_neutral"});
             c.record.unowned_whitespace_ranges = {};
             c.record.unclassified_ranges = {{3, 4}};
             c.counts.unowned_whitespace_glyphs = 0;
             c.counts.unclassified_glyphs = 1;
         }, ""},
        {"artifact_not_neutral without such glyphs", [](Case& c) { c.rejected({"artifact_not_neutral"}); },
         "acceptance unclassified codes"},
        {"no glyphs", [](Case& c) {
             c.n = 0;
             c.lines.clear();
             c.runs.clear();
             c.record.p_owned_ranges = c.record.unowned_whitespace_ranges = {};
             // This clears paint_events too, so a page without glyphs is accepted with every count
             // at its default.
             c.counts = AcceptanceCounts();
         }, ""},
        {"no glyphs but an owned run", [](Case& c) {
             c.n = 0;
             c.lines.clear();
             // The empty ranges fit a page of zero glyphs, but the owned run {0, 1} lies outside
             // it. Runs are therefore compared even when there is nothing to cover.
             c.runs = {{0, 1, 10, {}}};
             c.record.p_owned_ranges = c.record.unowned_whitespace_ranges = {};
             c.counts = AcceptanceCounts();
         }, "acceptance partition"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Case c;
        row.change(c);
        EXPECT_EQ(c.failure(), row.text);
    }
}

TEST(AcceptanceRecords, ReasonRanks) {
    // Ranks are looked up by reason, so equal sizes show that no two entries of REASONS fell on
    // the same key.
    EXPECT_EQ(RANK().size(), REASONS.size());
    // A fixed number on purpose: adding or removing a reason ahead of this one shifts its rank and
    // fails here.
    EXPECT_EQ(RANK().at("budget_exhausted"), 31u);
    EXPECT_LT(RANK().at("render_mode"), RANK().at("annotation_unknown"));
}

}  // namespace
}  // namespace glyphyard::structure_acceptance

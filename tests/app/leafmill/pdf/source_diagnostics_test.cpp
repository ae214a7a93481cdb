// The diagnostic guard, the shared counting and the font evidence summary.
#include "app/leafmill/pdf/diagnostic_capture.h"
#include "app/leafmill/pdf/source_diagnostics.h"

#include "app/leafmill/cancellation.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/log.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace leafmill::pdf::source_diagnostics {
namespace {

using diagnostic_capture::capture_diagnostic;
using testing::doc_page;
using testing::make_doc;
using testing::make_line;

// Collects warnings of the capture logger while alive.
class Warnings {
public:
    // The sink captures this, so the object must stay where it is for as long as the sink is
    // installed.
    Warnings() {
        log::set_sink([this](log::Level level, std::string_view name, std::string_view message) {
            // Other levels and other loggers are dropped, so unrelated log output cannot upset the
            // line counts. The message is copied into a string because a string_view does not own
            // its text.
            if (level == log::Level::Warning && name == diagnostic_capture::logger) lines.emplace_back(message);
        });
    }
    // Clears the sink before the lines member is destroyed, so no later message can write into a
    // dead vector. It installs an empty sink and does not bring back an earlier one.
    ~Warnings() { log::set_sink({}); }
    std::vector<std::string> lines;
};

TEST(SourceDiagnostics, Counts) {
    EXPECT_EQ(_counts({}).dump(), "{}");
    // Duplicates add up, so the three "b" give 3, and the keys come out sorted whatever the input
    // order.
    EXPECT_EQ(_counts({"b", "ab", "b", "a", "b"}).dump(), R"({"a":1,"ab":1,"b":3})");
    // Code-point order, not a locale's: "Z" before "a" before "é".
    EXPECT_EQ(_counts({"\xc3\xa9", "a", "Z"}).dump(), "{\"Z\":1,\"a\":1,\"\xc3\xa9\":1}");
}

TEST(DiagnosticCapture, RecordsTheReport) {
    Warnings warnings;
    // An empty report still counts as recorded. Comparing the dumped text also fixes the order of
    // the keys, status before report.
    EXPECT_EQ(capture_diagnostic([] { return Json::object(); }).dump(), R"({"status":"recorded","report":{}})");
    EXPECT_EQ(capture_diagnostic([] { return Json{{"x", 1}}; }).dump(), R"({"status":"recorded","report":{"x":1}})");
    EXPECT_TRUE(warnings.lines.empty());
}

TEST(DiagnosticCapture, FailuresBecomeTypedRecords) {
    struct Case {
        std::function<Json()> build;
        std::string type;
    };
    // The planted message text must show up neither in the record nor in the log; only the type
    // name may. std::out_of_range derives from std::logic_error, so the narrower type has to be
    // recognised first to be reported as OutOfRange.
    const std::vector<Case> cases = {
        {[]() -> Json { fail(Code::MALFORMED_PDF); }, "PdfIngestionError"},
        {[]() -> Json { throw ImportError("code", "secret text"); }, "ImportError"},
        {[]() -> Json { throw KeyError("k"); }, "KeyError"},
        {[]() -> Json { return Json::object().at("missing"); }, "JsonOutOfRange"},
        {[]() -> Json { return Json("s").get<int>(); }, "JsonTypeError"},
        {[]() -> Json { throw std::out_of_range("secret text"); }, "OutOfRange"},
        {[]() -> Json { throw std::logic_error("secret text"); }, "LogicError"},
        {[]() -> Json { throw std::runtime_error("secret text"); }, "RuntimeError"},
    };
    for (const auto& c : cases) {
        // A new collector for each case keeps the expected count at one warning per failure.
        Warnings warnings;
        const Json record = capture_diagnostic(c.build);
        EXPECT_EQ(record.dump(), (Json{{"status", "diagnostic_error"}, {"error_type", c.type}}).dump()) << c.type;
        ASSERT_EQ(warnings.lines.size(), 1u) << c.type;
        EXPECT_EQ(warnings.lines[0], "PDF diagnostic capture failed: " + c.type);
    }
}

TEST(DiagnosticCapture, CancellationPassesThrough) {
    Warnings warnings;
    // Cancellation must reach the caller: it is neither turned into a diagnostic_error record nor
    // logged as a warning.
    EXPECT_THROW(capture_diagnostic([]() -> Json { throw Cancelled(); }), Cancelled);
    EXPECT_TRUE(warnings.lines.empty());
}

// Builds a font resource from its object number, with the generation fixed at 0. Without a style
// it gets the unknown evidence, so a test names only the parts that matter to it.
std::shared_ptr<const FontResource> font(std::int64_t object, std::vector<std::int64_t> scope = {1},
                                         std::string name = "F1", std::string display = "Serif", double size = 12.0,
                                         std::shared_ptr<const FontStyleEvidence> style = nullptr) {
    return std::make_shared<const FontResource>(std::move(scope), std::move(name), object, 0, std::move(display),
                                                size, style ? style : unknown_font_style());
}

// Builds a span with a fixed locator and a text range starting at 1. The end is counted in code
// points, since the text is UTF-32: U"ab" covers 1 to 3.
std::shared_ptr<const PdfSpan> styled(const std::string& id, std::u32string text,
                                      std::shared_ptr<const FontResource> source, bool bold_usable = false,
                                      bool italic_usable = false, std::string provenance = "native_text") {
    PdfSpan base(id, PdfSourceLocator(2, 40, {0, 3}), text, 1, 1 + static_cast<std::int64_t>(text.size()), BBox(0, 0, 1, 1),
                 Point(0, 0), std::nullopt, "Serif", 10.0, {}, std::move(provenance));
    return std::make_shared<const PdfSpanV4>(std::move(base), std::move(source), 0,
                                             font_style_usability(bold_usable, italic_usable));
}

TEST(FontReport, EmptyDocument) {
    // Both properties are present even without spans, each with a zero count and an empty coverage
    // object.
    EXPECT_EQ(_font_report(*make_doc({doc_page(0, {})})).dump(),
              R"({"bold":{"used_resources":0,"coverage":{}},"italic":{"used_resources":0,"coverage":{}}})");
}

TEST(FontReport, BucketsExamplesAndResources) {
    // Bold is known to be true and italic is unknown, so the same spans fall under
    // "standard14/true/..." for bold and "standard14/unknown/..." for italic.
    const auto std14 = std::make_shared<const FontStyleEvidence>(true, std::nullopt, "standard14");
    const auto f1 = font(5, {1}, "F1", "Serif", 12.0, std14);
    // Display name and size do not tell resources apart, but scope and resource name do. The fonts
    // f1 and f1_look therefore count once, and with f1_scope and f1_name the total is 3.
    const auto f1_look = font(5, {1}, "F1", "Other", 9.0, std14);  // same resource
    const auto f1_scope = font(5, {2}, "F1", "Serif", 12.0, std14);
    const auto f1_name = font(5, {1}, "F2", "Serif", 12.0, std14);
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    for (int i = 0; i < 3; ++i) spans.push_back(styled("s" + std::to_string(i), U"ab", f1, true, true));
    spans.push_back(styled("s3", U"\U0001F600", f1_look, true, true));
    spans.push_back(styled("s4", U"c", f1, true, true));
    // Layout separators are left out of the report. If this one counted, font 99 would make a
    // fourth resource and add a bucket for unknown evidence.
    spans.push_back(styled("sep", U" ", font(99), false, false, "layout_separator"));
    // Usable for italic but not for bold, so this span lands in different buckets for the two
    // properties.
    spans.push_back(styled("u", U"xy", f1_scope, false, true));
    spans.push_back(styled("v", U"z", f1_name));
    const auto report = _font_report(*make_doc({doc_page(0, {{make_line("L", spans)}})}));

    const auto& bold = report["bold"];
    EXPECT_EQ(bold["used_resources"], 3);
    EXPECT_EQ(report["italic"]["used_resources"], 3);
    const auto& usable = bold["coverage"]["standard14/true/usable"];
    EXPECT_EQ(usable["spans"], 5);
    // Three spans of two code points, the emoji and "c" make 6 + 1 + 1 = 8.
    EXPECT_EQ(usable["codepoints"], 8);  // the emoji counts once
    // Examples stop at four per bucket: s4 is counted among the five spans but not listed.
    ASSERT_EQ(usable["examples"].size(), 4u);
    EXPECT_EQ(usable["examples"][3]["span_id"], "s3");
    EXPECT_EQ(usable["examples"][0].dump(),
              R"({"locator":{"page_index":2,"page_object_id":40,"layout_path":[0,3]},"span_id":"s0","text_start":1,)"
              R"("text_end":3,"font_object":5,"font_generation":0,"font_scope":[1]})");
    // Sorted keys; italic usable but bold not gives different usability per property.
    std::vector<std::string> keys;
    for (const auto& [key, value] : bold["coverage"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"standard14/true/unusable", "standard14/true/usable"}));
    EXPECT_EQ(bold["coverage"]["standard14/true/unusable"]["spans"], 2);
    // The five spans usable for both properties plus "u" make 6, which leaves only "v" as
    // unusable.
    EXPECT_EQ(report["italic"]["coverage"]["standard14/unknown/usable"]["spans"], 6);
    EXPECT_EQ(report["italic"]["coverage"]["standard14/unknown/unusable"]["spans"], 1);
}

TEST(FontReport, UnknownEvidence) {
    const auto report = _font_report(*make_doc({doc_page(0, {{make_line("L", {styled("a", U"q", font(1, {}))})}})}));
    EXPECT_EQ(report["bold"]["coverage"]["unknown/unknown/unusable"]["spans"], 1);
    // An empty scope must still be written as a JSON array, not as null.
    EXPECT_TRUE(report["bold"]["coverage"]["unknown/unknown/unusable"]["examples"][0]["font_scope"].is_array());
}

// Builds a segment whose range ends at the byte length of its UTF-8 text, which equals the code
// point count only for ASCII.
PdfSourceSegment segment(std::string text, std::optional<std::array<double, 4>> bbox = std::nullopt) {
    return PdfSourceSegment(0, "p0", 12, "b0", 0, "L0", 0, "s0", PdfSourceLocator(0, 12, {1}), 0,
                            static_cast<std::int64_t>(text.size()), text, bbox, std::nullopt, std::nullopt, {},
                            "native_text", "span");
}

TEST(GeometryReport, Distribution) {
    // Without values there is nothing to measure, so the statistics are null and not zero.
    EXPECT_EQ(_distribution({}).dump(), R"({"count":0,"median":null,"mad":null,"min":null,"max":null})");
    // The middle values 2 and 3 average to 2.5. The distances from it are 0.5, 0.5, 1.5 and 7.5,
    // whose median is (0.5 + 1.5) / 2 = 1.0.
    EXPECT_EQ(_distribution({1.0, 3.0, 2.0, 10.0}).dump(), R"({"count":4,"median":2.5,"mad":1.0,"min":1.0,"max":10.0})");
    EXPECT_EQ(_distribution({4.0}).dump(), R"({"count":1,"median":4.0,"mad":0.0,"min":4.0,"max":4.0})");
}

TEST(GeometryReport, EmptyAssessment) {
    GeometryAssessment geometry{"geo-1", {}};
    geometry.source_line_count = 7;
    const Json empty = _distribution({});
    // An empty assessment still writes every key, so a reader of the report need not test for
    // missing ones. Only the source line count is carried over here.
    const Json expected = {{"source_lines", 7},
                           {"certified_units", 0},
                           {"isolated_margin_regions", 0},
                           {"transferred_layout_regions", 0},
                           {"transfer_examples", Json::array()},
                           {"margin_examples", Json::array()},
                           {"ledger_codepoints", Json::object()},
                           {"issues", Json::object()},
                           {"issue_examples", Json::object()},
                           {"unavailable_pages", 0},
                           {"unavailable_page_examples", Json::array()},
                           {"unavailable_images", 0},
                           {"unavailable_image_examples", Json::array()},
                           {"units_without_following", 0},
                           {"join_proofs", Json::object()},
                           {"certified_height_pt", empty},
                           {"certified_following_pitch_in_heights", empty},
                           {"observed_spacing_gap_in_heights", empty}};
    EXPECT_EQ(_geometry_report(geometry).dump(), expected.dump());
}

TEST(GeometryReport, IssuesLedgerUnitsAndExamples) {
    GeometryAssessment geometry{"geo-1", {}};
    for (int i = 0; i < 6; ++i) {
        std::vector<std::string> lines;
        // The first issue gets 11 line ids and the others 5, so only the first goes over the cap
        // of 8 listed ids and reports 3 omitted.
        for (int k = 0; k < (i == 0 ? 11 : 5); ++k) lines.push_back("l" + std::to_string(i) + "." + std::to_string(k));
        geometry.issues.push_back(GeometryIssue{i, "ambiguous_row", lines, BBox(0, 0, 1, 1)});
        // An issue of another kind in the middle of the run shows that grouping does not depend on
        // equal kinds being neighbours.
        if (i == 2) geometry.issues.push_back(GeometryIssue{9, "page_mark", {"m"}, BBox(1, 2, 3, 4)});
    }
    // Ledger totals count code points of the text: "éa" and "bc" give 2 + 2 = 4, where bytes would
    // give 5. The empty join slice still gets its key, with 0.
    geometry.ledger = {SourceSlice{segment(""), {}, "layout_join_lf", std::nullopt},
                       SourceSlice{segment("\xc3\xa9" "a"), {}, "matching", 0},
                       SourceSlice{segment("bc"), {}, "matching", 0}};
    PdfRecognitionUnit a{0};
    a.bbox = BBox(10, 690, 100, 702);
    a.baseline = 700;
    // This is an index into geometry.units, so it points at b. Unit b has no follower and is the
    // one counted in units_without_following.
    a.following = 1;
    a.gap_evidence = {GapEvidence{"numeric_touch", "x", "y", 0, 0}, GapEvidence{"affine_row", "y", "z", 0, 0}};
    PdfRecognitionUnit b{1};
    b.bbox = BBox(10, 672, 100, 684);
    // The baselines are 700 - 682 = 18 apart and both boxes are 12 high, so the pitch is 18 / 12 =
    // 1.5 heights.
    b.baseline = 682;
    geometry.units = {a, b};
    geometry.unavailable_pages = {1, 2, 3, 4, 5};
    geometry.unavailable_images = {{1, "i0"}};
    // Five transfers against a cap of four examples: the total must still say 5.
    for (int i = 0; i < 5; ++i) geometry.transfer_evidence.push_back(TransferredFlow{i, "t", {}, {}, {{2, {"w"}}}, {1, 2}, 3});

    const Json report = _geometry_report(geometry);
    EXPECT_EQ(report["issues"].dump(), R"({"ambiguous_row":6,"page_mark":1})");
    const auto& rows = report["issue_examples"]["ambiguous_row"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["line_ids"].size(), 8u);
    EXPECT_EQ(rows[0]["omitted_line_ids"], 3);
    EXPECT_EQ(rows[1]["omitted_line_ids"], 0);
    // Examples keep the order of the issues, so the four kept ones are from pages 0 to 3.
    EXPECT_EQ(rows[3]["page_index"], 3);
    EXPECT_EQ(report["issue_examples"]["page_mark"][0]["bbox"].dump(), R"({"x0":1.0,"y0":2.0,"x1":3.0,"y1":4.0})");
    EXPECT_EQ(report["ledger_codepoints"].dump(), R"({"layout_join_lf":0,"matching":4})");
    EXPECT_EQ(report["units_without_following"], 1);
    // The proofs were added with numeric_touch first; the report sorts them by name.
    EXPECT_EQ(report["join_proofs"].dump(), R"({"affine_row":1,"numeric_touch":1})");
    EXPECT_EQ(report["certified_height_pt"]["count"], 2);
    EXPECT_EQ(report["certified_height_pt"]["median"], 12.0);
    EXPECT_EQ(report["certified_following_pitch_in_heights"]["median"], 1.5);
    EXPECT_EQ(report["transferred_layout_regions"], 5);
    ASSERT_EQ(report["transfer_examples"].size(), 4u);
    EXPECT_EQ(report["transfer_examples"][0].dump(),
              R"({"page_index":0,"policy_revision":"t","row_indices":[],"line_ids":[],"witness_flows":[[2,["w"]]],)"
              R"("anchors":[1.0,2.0],"height":3.0})");
    EXPECT_EQ(report["unavailable_page_examples"].dump(), "[1,2,3,4]");
    EXPECT_EQ(report["unavailable_image_examples"].dump(), R"([[1,"i0"]])");

    // A following unit of zero height is a fault, never an infinite pitch.
    geometry.units[0].bbox = BBox(0, 5, 1, 5);
    EXPECT_THROW(_geometry_report(geometry), std::domain_error);
    // Gives the box a height again, so that the bad index below is what fails and not the height.
    geometry.units[0].bbox = BBox(0, 0, 1, 5);
    // Only units 0 and 1 exist. An index past the end must raise an error, not read outside the
    // vector.
    geometry.units[0].following = 7;
    EXPECT_THROW(_geometry_report(geometry), std::out_of_range);
}

TEST(GeometryReport, Addresses) {
    EXPECT_EQ(_address(segment("ab")).dump(),
              R"({"locator":{"page_index":0,"page_object_id":12,"layout_path":[1]},"block_id":"b0","line_id":"L0",)"
              R"("span_id":"s0","text_start":0,"text_end":2,"bbox":null,"mapping_precision":"span"})");
    // An address writes its box as a plain array, or null if there is none, unlike the issue
    // examples, which use an object with named edges.
    EXPECT_EQ(_address(segment("ab", std::array<double, 4>{1, 2, 3, 4}))["bbox"].dump(), "[1.0,2.0,3.0,4.0]");
    PdfRecognitionUnit unit{3, 1, 2};
    // Eleven slices exceed the cap of eight, so the address lists 8 and reports the other 3 as
    // omitted.
    for (int i = 0; i < 11; ++i) unit.source_slices.push_back(segment("x"));
    const Json address = _unit_address(unit);
    EXPECT_EQ(address["slices"].size(), 8u);
    EXPECT_EQ(address["omitted_slices"], 3);
    EXPECT_EQ(address["region_index"], 2);
    // Cuts the list to exactly eight to check the edge: nothing is omitted, and the key is still
    // there with 0.
    unit.source_slices.erase(unit.source_slices.begin() + 8, unit.source_slices.end());
    EXPECT_EQ(_unit_address(unit)["omitted_slices"], 0);
}

TEST(SourceReport, KeysAndDetector) {
    // The test keeps its own non-const pointer to the assessment that the audit also holds, so the
    // change made further down is seen through the audit.
    auto geometry = std::make_shared<GeometryAssessment>(GeometryAssessment{"geo-7", {}});
    geometry->source_diagnostics = {PdfDiagnostic(Code::MALFORMED_PDF), PdfDiagnostic(Code::CANCELLED),
                                    PdfDiagnostic(Code::MALFORMED_PDF)};
    PdfDetectionAudit audit{"det-2", geometry, {CoreEvidence{"separate", true, {"r"}, {}, {}, 0, 0, 0}}, {"why"},
                            NoSupportedMatch{}, SourceAccounting{10, 8, 2, {4}, 1}};
    const auto doc = make_doc({doc_page(0, {}), doc_page(1, {})});
    const Json report = _source_report(*doc, audit);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    // The order of the keys is part of what is checked, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"policy", "ir_version", "parser", "geometry_policy", "detector_policy",
                                              "human_acceptance", "pages", "source_diagnostics", "font_evidence",
                                              "geometry", "detector"}));
    EXPECT_EQ(report["policy"], "pdf-import-diagnostics-1");
    EXPECT_EQ(report["ir_version"], "4");
    EXPECT_EQ(report["geometry_policy"], "geo-7");
    EXPECT_EQ(report["detector_policy"], "det-2");
    EXPECT_EQ(report["human_acceptance"], false);
    EXPECT_EQ(report["pages"], 2);
    // Diagnostics are reduced to counts per code, sorted by name, so the two equal codes become
    // one entry.
    EXPECT_EQ(report["source_diagnostics"].dump(), R"({"CANCELLED":1,"MALFORMED_PDF":2})");
    EXPECT_EQ(report["parser"].size(), 4u);
    // The detector part is a selection: a core shows only its kind, support flag and reasons, and
    // the accounting leaves out the list holding 4.
    EXPECT_EQ(report["detector"].dump(),
              R"({"status":"no_supported_match","reasons":["why"],"cores":[{"kind":"separate","supported":true,)"
              R"("reasons":["r"]}],"accounting":{"source_codepoints":10,"eligible_codepoints":8,)"
              R"("blocked_codepoints":2,"unavailable_image_count":1}})");

    // Under the guard a failing summary becomes the error record.
    geometry->units = {PdfRecognitionUnit{0}};
    // The unit names itself as its follower and its box was never set, which makes the geometry
    // summary throw. The guard then returns the error record in place of the whole report, not a
    // partial one.
    geometry->units[0].following = 0;
    Warnings warnings;
    EXPECT_EQ(capture_diagnostic([&] { return _source_report(*doc, audit); }).dump(),
              R"({"status":"diagnostic_error","error_type":"DomainError"})");
}

}  // namespace
}  // namespace leafmill::pdf::source_diagnostics

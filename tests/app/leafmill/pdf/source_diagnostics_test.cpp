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
    Warnings() {
        log::set_sink([this](log::Level level, std::string_view name, std::string_view message) {
            if (level == log::Level::Warning && name == diagnostic_capture::logger) lines.emplace_back(message);
        });
    }
    ~Warnings() { log::set_sink({}); }
    std::vector<std::string> lines;
};

TEST(SourceDiagnostics, Counts) {
    EXPECT_EQ(_counts({}).dump(), "{}");
    EXPECT_EQ(_counts({"b", "ab", "b", "a", "b"}).dump(), R"({"a":1,"ab":1,"b":3})");
    // Code-point order, not a locale's: "Z" before "a" before "é".
    EXPECT_EQ(_counts({"\xc3\xa9", "a", "Z"}).dump(), "{\"Z\":1,\"a\":1,\"\xc3\xa9\":1}");
}

TEST(DiagnosticCapture, RecordsTheReport) {
    Warnings warnings;
    EXPECT_EQ(capture_diagnostic([] { return Json::object(); }).dump(), R"({"status":"recorded","report":{}})");
    EXPECT_EQ(capture_diagnostic([] { return Json{{"x", 1}}; }).dump(), R"({"status":"recorded","report":{"x":1}})");
    EXPECT_TRUE(warnings.lines.empty());
}

TEST(DiagnosticCapture, FailuresBecomeTypedRecords) {
    struct Case {
        std::function<Json()> build;
        std::string type;
    };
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
        Warnings warnings;
        const Json record = capture_diagnostic(c.build);
        EXPECT_EQ(record.dump(), (Json{{"status", "diagnostic_error"}, {"error_type", c.type}}).dump()) << c.type;
        ASSERT_EQ(warnings.lines.size(), 1u) << c.type;
        EXPECT_EQ(warnings.lines[0], "PDF diagnostic capture failed: " + c.type);
    }
}

TEST(DiagnosticCapture, CancellationPassesThrough) {
    Warnings warnings;
    EXPECT_THROW(capture_diagnostic([]() -> Json { throw Cancelled(); }), Cancelled);
    EXPECT_TRUE(warnings.lines.empty());
}

std::shared_ptr<const FontResource> font(std::int64_t object, std::vector<std::int64_t> scope = {1},
                                         std::string name = "F1", std::string display = "Serif", double size = 12.0,
                                         std::shared_ptr<const FontStyleEvidence> style = nullptr) {
    return std::make_shared<const FontResource>(std::move(scope), std::move(name), object, 0, std::move(display),
                                                size, style ? style : unknown_font_style());
}

std::shared_ptr<const PdfSpan> styled(const std::string& id, std::u32string text,
                                      std::shared_ptr<const FontResource> source, bool bold_usable = false,
                                      bool italic_usable = false, std::string provenance = "native_text") {
    PdfSpan base(id, PdfSourceLocator(2, 40, {0, 3}), text, 1, 1 + static_cast<std::int64_t>(text.size()), BBox(0, 0, 1, 1),
                 Point(0, 0), std::nullopt, "Serif", 10.0, {}, std::move(provenance));
    return std::make_shared<const PdfSpanV4>(std::move(base), std::move(source), 0,
                                             font_style_usability(bold_usable, italic_usable));
}

TEST(FontReport, EmptyDocument) {
    EXPECT_EQ(_font_report(*make_doc({doc_page(0, {})})).dump(),
              R"({"bold":{"used_resources":0,"coverage":{}},"italic":{"used_resources":0,"coverage":{}}})");
}

TEST(FontReport, BucketsExamplesAndResources) {
    const auto std14 = std::make_shared<const FontStyleEvidence>(true, std::nullopt, "standard14");
    const auto f1 = font(5, {1}, "F1", "Serif", 12.0, std14);
    const auto f1_look = font(5, {1}, "F1", "Other", 9.0, std14);  // same resource
    const auto f1_scope = font(5, {2}, "F1", "Serif", 12.0, std14);
    const auto f1_name = font(5, {1}, "F2", "Serif", 12.0, std14);
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    for (int i = 0; i < 3; ++i) spans.push_back(styled("s" + std::to_string(i), U"ab", f1, true, true));
    spans.push_back(styled("s3", U"\U0001F600", f1_look, true, true));
    spans.push_back(styled("s4", U"c", f1, true, true));
    spans.push_back(styled("sep", U" ", font(99), false, false, "layout_separator"));
    spans.push_back(styled("u", U"xy", f1_scope, false, true));
    spans.push_back(styled("v", U"z", f1_name));
    const auto report = _font_report(*make_doc({doc_page(0, {{make_line("L", spans)}})}));

    const auto& bold = report["bold"];
    EXPECT_EQ(bold["used_resources"], 3);
    EXPECT_EQ(report["italic"]["used_resources"], 3);
    const auto& usable = bold["coverage"]["standard14/true/usable"];
    EXPECT_EQ(usable["spans"], 5);
    EXPECT_EQ(usable["codepoints"], 8);  // the emoji counts once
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
    EXPECT_EQ(report["italic"]["coverage"]["standard14/unknown/usable"]["spans"], 6);
    EXPECT_EQ(report["italic"]["coverage"]["standard14/unknown/unusable"]["spans"], 1);
}

TEST(FontReport, UnknownEvidence) {
    const auto report = _font_report(*make_doc({doc_page(0, {{make_line("L", {styled("a", U"q", font(1, {}))})}})}));
    EXPECT_EQ(report["bold"]["coverage"]["unknown/unknown/unusable"]["spans"], 1);
    EXPECT_TRUE(report["bold"]["coverage"]["unknown/unknown/unusable"]["examples"][0]["font_scope"].is_array());
}

}  // namespace
}  // namespace leafmill::pdf::source_diagnostics

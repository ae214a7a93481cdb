#include "app/leafmill/pdf/structure_route.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace route = leafmill::pdf::structure_route;
namespace v11 = leafmill::v11;
using leafmill::testing::tagged_document;
using leafmill::testing::TaggedPage;

namespace {

// Sets the variable for one scope and puts back what was there.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* old = std::getenv(name.c_str())) saved = old;
        value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
    }
    ~ScopedEnv() { saved ? setenv(name.c_str(), saved->c_str(), 1) : unsetenv(name.c_str()); }
};

TEST(StructureRoute, SwitchIsExactlyOne) {
    EXPECT_EQ(route::SWITCH, "ZYL_PDF_STRUCTURE_UNITS");
    EXPECT_EQ(route::REPORT, "ZYL_PDF_STRUCTURE_UNITS_REPORT");
    for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"1 ", false}, {"", false}, {"0", false},
             {nullptr, false}}) {
        ScopedEnv env(std::string(route::SWITCH), value);
        EXPECT_EQ(route::switch_on(), on) << (value ? value : "unset");
    }
}

const v11::ImportProfile INLINE{"pdf", v11::Inline{"none"}};

TEST(StructureRoute, ProfileSubset) {
    using namespace v11;
    auto with = [](auto change) {
        ImportProfile p = INLINE;
        change(p);
        return p;
    };
    struct Case {
        const char* name;
        ImportProfile profile;
        bool in;
    };
    const std::vector<Case> cases = {
        {"plain inline", INLINE, true},
        {"delimiter and prefix directions, prefix cue", with([](ImportProfile& p) {
             p.stage_direction = {Delimiter{{"PAREN"}, {}}, Prefix{{"SD"}, "COLON"}};
             p.cue = {Prefix{{"CUE"}, "COLON"}};
         }),
         true},
        {"blank separated", with([](ImportProfile& p) { p.speaker = Inline{"blank_separated"}; }), false},
        {"next marker", with([](ImportProfile& p) { p.speaker = Inline{"next_marker"}; }), false},
        {"style direction", with([](ImportProfile& p) { p.stage_direction = {StyleRule{"italic"}}; }), false},
        {"word-style direction", with([](ImportProfile& p) { p.stage_direction = {WordStyle{{"s"}}}; }), false},
        {"delimiter cue", with([](ImportProfile& p) { p.cue = {Delimiter{{"PAREN"}, {}}}; }), false},
        {"scene heading", with([](ImportProfile& p) { p.scene_heading = {Prefix{{"ACT"}, "WHITESPACE"}}; }), false},
        {"separate speakers", with([](ImportProfile& p) { p.speaker = Separate{}; }), false},
        {"line heads", with([](ImportProfile& p) { p.speaker = LineHead{}; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(route::in_subset(c.profile), c.in) << c.name;
}

// Counts the line-route preparations; no unit certifies any line.
struct CountingServices {
    int calls = 0;
    bool fail_second = false;
    v11::PdfLineServices saved;
    CountingServices() {
        saved = v11::register_pdf_line_services(v11::PdfLineServices{[this](const auto&) {
            if (++calls == 2 && fail_second) throw std::out_of_range("assessment");
            return GeometryAssessment{"pdf-geometry-9", {}};
        }});
    }
    ~CountingServices() { v11::register_pdf_line_services(saved); }
};

std::shared_ptr<const StructureCertificates> bundle(std::optional<structure_view::AuditedStructure> structure,
                                                    std::optional<std::vector<structure_view::PageVerdict>> records) {
    return std::make_shared<const StructureCertificates>(StructureCertificates{std::move(structure), std::move(records)});
}

structure_view::AuditedStructure of_pages(std::string status, std::size_t pages) {
    return {std::move(status), {}, {}, std::vector<structure_view::AuditedPage>(pages)};
}

route::RouteDecision line(std::string reason) { return route::RouteDecision{"line", std::move(reason)}; }

TEST(StructureRoute, LineDecisionsBeforeTheView) {
    const auto document = tagged_document({TaggedPage{{{"Hi", 0, 10, 1}}}}).document;
    const v11::ImportProfile outside{"pdf", v11::Separate{}};
    auto decide = [&](bool on, std::shared_ptr<const StructureCertificates> certificates,
                      const v11::ImportProfile& profile = INLINE) {
        PdfSourceAnalysis analysis(document, on, std::move(certificates));
        auto [decision, source] = route::resolve(analysis, profile);
        EXPECT_FALSE(source);
        return decision;
    };
    EXPECT_EQ(decide(false, nullptr, outside), line("switch_off"));
    EXPECT_EQ(decide(true, nullptr, outside), line("profile_outside_subset"));
    EXPECT_EQ(decide(true, nullptr), line("structure_absent"));
    EXPECT_EQ(decide(true, bundle(std::nullopt, std::nullopt)), line("structure_absent"));
    EXPECT_EQ(decide(true, bundle(of_pages("absent", 0), std::nullopt)), line("structure_absent"));
    EXPECT_EQ(decide(true, bundle(of_pages("invalid", 1), std::nullopt)), line("structure_invalid"));

    auto acceptance = line("acceptance");
    acceptance.acceptance = {"a", "b"};
    EXPECT_EQ(decide(true, bundle(of_pages("available", 3),
                                  std::vector<structure_view::PageVerdict>{
                                      {"rejected", {"b", "a"}}, {"accepted", {"a"}}, {"accepted", {}}})),
              acceptance);
    EXPECT_EQ(decide(true, bundle(of_pages("available", 3),
                                  std::vector<structure_view::PageVerdict>(2, {"accepted", {}}))),
              line("acceptance"));
    PdfSourceAnalysis without_records(document, true, bundle(of_pages("available", 1), std::nullopt));
    EXPECT_THROW(route::resolve(without_records, INLINE), std::logic_error);
}

TEST(StructureRoute, RefusedViewRunsNoLineRoute) {
    CountingServices services;
    auto built = tagged_document({TaggedPage{{{"ab", 0, 10, 1}}, {{"cd", 0, 10, 1}}}});
    PdfSourceAnalysis analysis(built.document, true,
                               bundle(built.structure, std::vector<structure_view::PageVerdict>{{"accepted", {}}}));
    auto [decision, source] = route::resolve(analysis, INLINE);
    auto expected = line("view");
    expected.view = "unsupported_seam";
    EXPECT_EQ(decision, expected);
    EXPECT_FALSE(source);
    EXPECT_EQ(services.calls, 0);
}

v11::ImportProfile canonical(const v11::ImportProfile& profile) {
    auto result = v11::validate_profile(v11::to_dict(profile), v11::ValidationContext{"pdf"});
    EXPECT_TRUE(result.profile.has_value());
    return result.profile.value_or(profile);
}

// Page 0: "MARIA: Hello " / "world." (soft), a white line, "JOHN:" " " "Hi"
// " "; page 1: "Short line " / "Next" (hard); page 2: a unit of spaces.
leafmill::testing::TaggedDocument scene() {
    return tagged_document({TaggedPage{{{"MARIA: Hello ", 72, 410, 1}},
                                       {{"world.", 72, 200, 1}},
                                       {{" ", 72, 80, 0}},
                                       {{"JOHN:", 72, 130, 2}, {" ", 130, 135, 0}, {"Hi", 135, 160, 2}, {" ", 160, 165, 0}}},
                            TaggedPage{{{"Short line ", 72, 150, 3}}, {{"Next", 72, 120, 3}}},
                            TaggedPage{{{"  ", 72, 80, 4}}}});
}

TEST(StructureRoute, StructureDecisionWithItsSource) {
    CountingServices services;
    const auto built = scene();
    const std::vector<structure_view::PageVerdict> accepted(3, {"accepted", {}});
    PdfSourceAnalysis analysis(built.document, true, bundle(built.structure, accepted));
    const auto profile = canonical(INLINE);
    auto [decision, source] = route::resolve(analysis, profile);
    // Every line is uncertified, so the unanchored header of page 0's first unit is unresolved.
    route::RouteDecision expected{"structure"};
    expected.units = 3;
    expected.blank_units = 1;
    expected.rows = 5;
    expected.soft = 1;
    expected.hard = 1;
    expected.unresolved = {0};
    EXPECT_EQ(decision, expected);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->unit_route, "structure");
    ASSERT_GE(source->units.size(), 4u);
    EXPECT_TRUE(source->units[0].unresolved);
    EXPECT_EQ(source->units[0].id, "0");
    // Asking again reuses the view and the line route.
    const int calls = services.calls;
    EXPECT_EQ(route::resolve(analysis, profile).first, expected);
    EXPECT_EQ(services.calls, calls);
    EXPECT_EQ(&analysis.structure_view(), &analysis.structure_view());
}

TEST(StructureRoute, PreparationFailuresSurfaceAsTheInvariant) {
    const std::vector<structure_view::PageVerdict> accepted(3, {"accepted", {}});
    {
        CountingServices services;
        // Visible text beside a unit that no unit takes: the view leaves it uncovered.
        const auto loose = tagged_document({TaggedPage{{{"Hi ", 0, 10, 1}, {"extra", 10, 20, 0}}}});
        PdfSourceAnalysis analysis(loose.document, true,
                                   bundle(loose.structure, std::vector<structure_view::PageVerdict>{{"accepted", {}}}));
        try {
            route::resolve(analysis, canonical(INLINE));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "structure view coverage invariant violated");
            try {
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "no cause";
            } catch (const std::invalid_argument& cause) {
                EXPECT_EQ(std::string(cause.what()), "structure view does not cover its lines");
            }
        }
    }
    {
        const auto built = scene();
        CountingServices services;
        services.fail_second = true;  // the base index's assessment
        PdfSourceAnalysis analysis(built.document, true, bundle(built.structure, accepted));
        EXPECT_THROW(route::resolve(analysis, canonical(INLINE)), std::out_of_range);
    }
}

}  // namespace

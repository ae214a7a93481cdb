/*
 * Checks how the choice between the line route and the structure route is made. resolve tests its
 * conditions in a fixed order: the switch, the profile, the structure, the page verdicts and then
 * the view. The first that fails gives a line decision with a reason and no source, and when all
 * hold, the decision comes with a structure source. HandOver ties certificates to a document so
 * that the analysis under test finds them, and the analysis keeps its view and line facts between
 * calls.
 */
#include "app/leafmill/pdf/structure_route.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace route = leafmill::pdf::structure_route;
namespace v11 = leafmill::v11;
using leafmill::testing::tagged_document;
using leafmill::testing::TaggedPage;
using leafmill::testing::HandOver;

namespace {

// Sets the variable for one scope and puts back what was there.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        // The old value is copied into a string before the change, because setenv or unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name.c_str())) saved = old;
        // A null value removes the variable, which is a different case from setting it to an empty
        // string. The final 1 lets setenv replace an existing value.
        value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
    }
    // A variable that was unset before is removed again, not left behind as empty.
    ~ScopedEnv() { saved ? setenv(name.c_str(), saved->c_str(), 1) : unsetenv(name.c_str()); }
};

TEST(StructureRoute, SwitchIsExactlyOne) {
    EXPECT_EQ(route::SWITCH, "ZYL_PDF_STRUCTURE_UNITS");
    EXPECT_EQ(route::REPORT, "ZYL_PDF_STRUCTURE_UNITS_REPORT");
    for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"1 ", false}, {"", false}, {"0", false},
             {nullptr, false}}) {
        // The guard lives for one pass of the loop, so each case starts from the environment the
        // test was run in.
        ScopedEnv env(std::string(route::SWITCH), value);
        EXPECT_EQ(route::switch_on(), on) << (value ? value : "unset");
    }
}

const v11::ImportProfile INLINE{"pdf", v11::Inline{"none"}};

TEST(StructureRoute, ProfileSubset) {
    using namespace v11;
    // Each case changes its own copy of INLINE, so no change carries over into the next case.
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
    // A form can be allowed for one role and refused for another: a delimiter suits a stage
    // direction but not a cue, and a prefix suits directions and cues but not a scene heading. One
    // feature outside the subset is enough to rule out the profile.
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

// Structure and page verdicts can be missing independently. A bundle with neither is also distinct
// from a null bundle, and the tests below use both.
std::shared_ptr<const StructureCertificates> bundle(std::optional<structure_view::AuditedStructure> structure,
                                                    std::optional<std::vector<structure_view::PageVerdict>> records) {
    return std::make_shared<const StructureCertificates>(StructureCertificates{std::move(structure), std::move(records)});
}

// The pages are default-built because the decisions tested with them need their number and not
// their content.
structure_view::AuditedStructure of_pages(std::string status, std::size_t pages) {
    return {std::move(status), {}, {}, std::vector<structure_view::AuditedPage>(pages)};
}

route::RouteDecision line(std::string reason) { return route::RouteDecision{"line", std::move(reason)}; }

TEST(StructureRoute, LineDecisionsBeforeTheView) {
    HandOver hand_over;
    const auto document = tagged_document({TaggedPage{{{"Hi", 0, 10, 1}}}}).document;
    const v11::ImportProfile outside{"pdf", v11::Separate{}};
    // Asserts on every call that no source is returned, so each comparison below covers both
    // halves of the result.
    auto decide = [&](bool on, std::shared_ptr<const StructureCertificates> certificates,
                      const v11::ImportProfile& profile = INLINE) {
        auto analysis = hand_over.analysis(document, on, std::move(certificates));
        auto [decision, source] = route::resolve(*analysis, profile);
        EXPECT_FALSE(source);
        return decision;
    };
    // These calls fix the order of the checks. The outside profile gives "switch_off" while the
    // switch is off, and "profile_outside_subset" once it is on, although the certificates are
    // missing in both calls.
    EXPECT_EQ(decide(false, nullptr, outside), line("switch_off"));
    EXPECT_EQ(decide(true, nullptr, outside), line("profile_outside_subset"));
    // A null bundle, a bundle without a structure and a structure marked "absent" all give the
    // same reason, while "invalid" has its own.
    EXPECT_EQ(decide(true, nullptr), line("structure_absent"));
    EXPECT_EQ(decide(true, bundle(std::nullopt, std::nullopt)), line("structure_absent"));
    EXPECT_EQ(decide(true, bundle(of_pages("absent", 0), std::nullopt)), line("structure_absent"));
    EXPECT_EQ(decide(true, bundle(of_pages("invalid", 1), std::nullopt)), line("structure_invalid"));

    auto acceptance = line("acceptance");
    // The reasons come out sorted and without repeats: "b", "a" on the first page and "a" again on
    // the second give "a", "b".
    acceptance.acceptance = {"a", "b"};
    EXPECT_EQ(decide(true, bundle(of_pages("available", 3),
                                  std::vector<structure_view::PageVerdict>{
                                      {"rejected", {"b", "a"}}, {"accepted", {"a"}}, {"accepted", {}}})),
              acceptance);
    // Two verdicts for three pages refuse acceptance although both are "accepted". No page gave a
    // reason, so the list stays empty.
    EXPECT_EQ(decide(true, bundle(of_pages("available", 3),
                                  std::vector<structure_view::PageVerdict>(2, {"accepted", {}}))),
              line("acceptance"));
    auto without_records = hand_over.analysis(document, true, bundle(of_pages("available", 1), std::nullopt));
    // An available structure with no verdict list at all breaks a precondition, so it throws
    // instead of falling back to the line route.
    EXPECT_THROW(route::resolve(*without_records, INLINE), std::logic_error);
}

TEST(StructureRoute, RefusedViewRunsNoLineRoute) {
    HandOver hand_over;
    // Both rows carry unit number 1, but "ab" ends in a letter, not in a space as the first rows
    // in scene() do, so the view cannot join them.
    auto built = tagged_document({TaggedPage{{{"ab", 0, 10, 1}}, {{"cd", 0, 10, 1}}}});
    auto analysis = hand_over.analysis(built.document, true,
                               bundle(built.structure, std::vector<structure_view::PageVerdict>{{"accepted", {}}}));
    auto [decision, source] = route::resolve(*analysis, INLINE);
    auto expected = line("view");
    expected.view = "unsupported_seam";
    EXPECT_EQ(decision, expected);
    EXPECT_FALSE(source);
    // Zero for both kinds of line facts shows that resolve stopped at the view and did not start
    // the line certification.
    EXPECT_EQ(analysis->line_facts_count(false), 0u);
    EXPECT_EQ(analysis->line_facts_count(true), 0u);
}

// Takes the profile through its dictionary form and validation. If validation fails, the
// expectation records it and value_or hands back the input, so the test continues without an
// exception from an empty optional.
v11::ImportProfile canonical(const v11::ImportProfile& profile) {
    auto result = v11::validate_profile(v11::to_dict(profile), v11::ValidationContext{"pdf"});
    EXPECT_TRUE(result.profile.has_value());
    return result.profile.value_or(profile);
}

// Page 0: "MARIA: Hello " / "world." (soft), a white line, "JOHN:" " " "Hi"
// " "; page 1: "Short line " / "Next" (hard); page 2: a unit of spaces.
leafmill::testing::TaggedDocument scene() {
    // The last number of each piece is its unit, and 0 means it belongs to none. Untagged pieces
    // here are spaces only, because untagged visible text would make the view fail its coverage
    // check.
    return tagged_document({TaggedPage{{{"MARIA: Hello ", 72, 410, 1}},
                                       {{"world.", 72, 200, 1}},
                                       {{" ", 72, 80, 0}},
                                       {{"JOHN:", 72, 130, 2}, {" ", 130, 135, 0}, {"Hi", 135, 160, 2}, {" ", 160, 165, 0}}},
                            TaggedPage{{{"Short line ", 72, 150, 3}}, {{"Next", 72, 120, 3}}},
                            TaggedPage{{{"  ", 72, 80, 4}}}});
}

TEST(StructureRoute, StructureDecisionWithItsSource) {
    HandOver hand_over;
    const auto built = scene();
    // One verdict for each of the three pages, since a shorter list would end in the "acceptance"
    // decision.
    const std::vector<structure_view::PageVerdict> accepted(3, {"accepted", {}});
    auto analysis = hand_over.analysis(built.document, true, bundle(built.structure, accepted));
    const auto profile = canonical(INLINE);
    auto [decision, source] = route::resolve(*analysis, profile);
    // The line route certifies every line of the assessed geometry, so no header is unresolved.
    route::RouteDecision expected{"structure"};
    // Units 1 and 3 have two rows each and unit 2 has one, which makes five. Unit 4 holds only
    // spaces, so it is counted as blank and adds neither to the units nor to the rows.
    expected.units = 3;
    expected.blank_units = 1;
    expected.rows = 5;
    expected.soft = 1;
    expected.hard = 1;
    EXPECT_EQ(decision, expected);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->unit_route, "structure");
    // A fatal assertion, because the lines below index into the list.
    ASSERT_GE(source->units.size(), 4u);
    EXPECT_FALSE(source->units[0].unresolved);
    // The view's units are numbered past every line-geometry unit.
    EXPECT_GT(analysis->structure_base_index(), 0);
    // A unit's id is the base index plus its position, written in decimal, so position 0 has the
    // base index itself.
    EXPECT_EQ(source->units[0].id, std::to_string(analysis->structure_base_index()));
    // Asking again reuses the view and the unmerged line facts.
    EXPECT_EQ(route::resolve(*analysis, profile).first, expected);
    EXPECT_EQ(analysis->line_facts_count(false), 1u);
    EXPECT_EQ(analysis->line_facts_count(true), 0u);
    // Equal addresses show that the second call returned the stored view and did not build
    // another.
    EXPECT_EQ(&analysis->structure_view(), &analysis->structure_view());
}

TEST(StructureRoute, PreparationFailuresSurfaceAsTheInvariant) {
    HandOver hand_over;
    const std::vector<structure_view::PageVerdict> accepted(3, {"accepted", {}});
    {
            // Visible text beside a unit that no unit takes: the view leaves it uncovered.
        const auto loose = tagged_document({TaggedPage{{{"Hi ", 0, 10, 1}, {"extra", 10, 20, 0}}}});
        // "extra" is tagged 0 but is visible. The single page is accepted, so the decision gets
        // past the verdicts and the failure arises in the view.
        auto analysis = hand_over.analysis(loose.document, true,
                                   bundle(loose.structure, std::vector<structure_view::PageVerdict>{{"accepted", {}}}));
        try {
            route::resolve(*analysis, canonical(INLINE));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The outer error is a runtime_error, while its cause is an invalid_argument, which is
            // a logic_error. The two handlers therefore cannot catch each other's exception.
            EXPECT_EQ(std::string(e.what()), "structure view coverage invariant violated");
            try {
                // This throws the cause if one is attached and otherwise simply returns, so the
                // failure on the next line is reached when the nesting is missing.
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "no cause";
            } catch (const std::invalid_argument& cause) {
                EXPECT_EQ(std::string(cause.what()), "structure view does not cover its lines");
            }
        }
    }
    {
        const auto built = scene();
        // Certificates that do not bind: the line route's failure passes out as it is.
        auto failing = std::make_shared<leafmill::testing::FakeCertificates>(*bundle(built.structure, accepted));
        failing->fail = true;
        // The failing certificates are retained for the document before the analysis is built, and
        // the analysis finds them through the document.
        hand_over.retain(built.document, failing);
        PdfSourceAnalysis analysis(built.document, true);
        try {
            route::resolve(analysis, canonical(INLINE));
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            // The error arrives as a plain invalid_argument with its own message. Only the
            // coverage failure above is wrapped as an invariant violation.
            EXPECT_EQ(std::string(e.what()), "source geometry/font/locator mismatch");
        }
        // One assessment means the failure was passed on at once, without a second attempt.
        EXPECT_EQ(failing->assessments, 1);
    }
}

}  // namespace

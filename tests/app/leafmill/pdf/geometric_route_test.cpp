// The geometric route decision and the forced re-segmentation.
#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/v11/source.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"
#include "tests/app/leafmill/pdf_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace leafmill::pdf::geometric_route {
namespace {

using geometric_rows::G;
using geometric_rows::RowPtr;
using testing::make_page;
using testing::make_row;

// Saves an environment variable and puts it back at the end of the scope, also when a test leaves
// early, so a changed switch does not leak into later tests of the same process.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : _name(name) {
        // Copies the value, because the pointer from getenv may no longer be valid after setenv or
        // unsetenv.
        if (const char* v = std::getenv(name)) _old = v;
    }
    ~EnvGuard() {
        // A variable that was unset is removed again and not set to an empty string; one that was
        // set but empty comes back empty.
        if (_old)
            setenv(_name, _old->c_str(), 1);
        else
            unsetenv(_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the guard. A string literal does.
    const char* _name;
    std::optional<std::string> _old;
};

// The switch is compared exactly: other case, a leading space, "1" or an empty value leave it off,
// the same as an unset variable.
TEST(GeometricRoute, SwitchValue) {
    EnvGuard guard("ZYL_PDF_GEOMETRIC_UNITS");
    unsetenv("ZYL_PDF_GEOMETRIC_UNITS");
    EXPECT_EQ(switch_value(), std::nullopt);
    for (const char* off : {"", "1", "IN-PAGE", " in-page"}) {
        setenv("ZYL_PDF_GEOMETRIC_UNITS", off, 1);
        // The value is streamed into the message, since the line number alone would not tell which
        // turn of the loop failed.
        EXPECT_EQ(switch_value(), std::nullopt) << off;
    }
    for (const char* on : {"in-page", "cross-page"}) {
        setenv("ZYL_PDF_GEOMETRIC_UNITS", on, 1);
        EXPECT_EQ(switch_value(), std::optional<Condition>(on));
    }
}

// Decides from the profile alone whether the geometric route may be tried. Each refusal differs
// from an accepted profile in one respect, so a failure points at a single rule.
TEST(GeometricRoute, Subset) {
    using v11::ImportProfile;
    EXPECT_TRUE(geometric_subset(ImportProfile{"pdf", v11::Inline{"none"}}));
    EXPECT_FALSE(geometric_subset(ImportProfile{"pdf", v11::Inline{"blank_separated"}}));
    EXPECT_FALSE(geometric_subset(ImportProfile{"pdf", v11::SeparateColon{}}));
    // Style, delimiter and prefix rules are all accepted in this list; the WordStyle rule on the
    // next line is not.
    EXPECT_TRUE(geometric_subset(ImportProfile{"pdf", v11::Separate{}, {v11::StyleRule{"italic"}, v11::Delimiter{{"PAREN"}, {}}, v11::Prefix{{"X"}, "COLON"}}}));
    EXPECT_FALSE(geometric_subset(ImportProfile{"pdf", v11::Separate{}, {v11::WordStyle{{"s"}}}}));
    EXPECT_TRUE(geometric_subset(ImportProfile{"pdf", v11::Separate{}, {}, {}, {v11::Prefix{{"SFX"}, "COLON"}}}));
    // The last list is stricter than the first one: a prefix passes there, a delimiter does not.
    EXPECT_FALSE(geometric_subset(ImportProfile{"pdf", v11::Separate{}, {}, {}, {v11::Delimiter{{"PAREN"}, {}}}}));
    // A rule in the middle list refuses the profile, even a prefix, which the other two lists
    // accept.
    EXPECT_FALSE(geometric_subset(ImportProfile{"pdf", v11::Separate{}, {}, {v11::Prefix{{"ACT"}, "NONE"}}}));
}

// Stands for the structure route's decision: the fields the state reads.
struct StructureDecision {
    std::string route;
    std::optional<std::string> reason = std::nullopt;
    std::vector<std::string> acceptance = {};
    std::optional<std::string> view = std::nullopt;
};

// Maps the structure route's outcome to a state and a list of reasons. No decision and a
// switched-off route both read as not evaluated, and only a refusal after evaluation counts as
// rejected.
TEST(GeometricRoute, StructureState) {
    using State = std::pair<StructureState, std::vector<std::string>>;
    // The template argument is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(structure_state<StructureDecision>(nullptr), (State{"not_evaluated", {}}));
    const StructureDecision off{"line", "switch_off"};
    EXPECT_EQ(structure_state(&off), (State{"not_evaluated", {}}));
    const StructureDecision taken{"structure"};
    EXPECT_EQ(structure_state(&taken), (State{"structure", {}}));
    const StructureDecision absent{"line", "structure_absent"};
    EXPECT_EQ(structure_state(&absent), (State{"unavailable", {"structure_absent"}}));
    // The codes follow the reason in the order given and are not sorted, so b_code stays ahead of
    // a_code.
    const StructureDecision accept{"line", "acceptance", {"b_code", "a_code"}};
    EXPECT_EQ(structure_state(&accept), (State{"rejected", {"acceptance", "b_code", "a_code"}}));
    const StructureDecision view{"line", "view", {}, "native_lf_in_layout"};
    EXPECT_EQ(structure_state(&view), (State{"rejected", {"view", "native_lf_in_layout"}}));
    // An empty view detail adds no entry; only the reason itself is listed.
    const StructureDecision bare{"line", "view", {}, ""};
    EXPECT_EQ(structure_state(&bare), (State{"rejected", {"view"}}));
    // A line route without a reason cannot be classified, so it throws and does not pass for a
    // refusal.
    const StructureDecision broken{"line"};
    EXPECT_THROW(structure_state(&broken), std::logic_error);
}

// Runs the same template with the real decision type, so a renamed or retyped field there shows up
// here. It also covers "structure_invalid", which counts as unavailable just like an absent
// structure.
TEST(GeometricRoute, StructureStateOfTheStructureRoute) {
    structure_route::RouteDecision refused{"line", "acceptance", {"a", "b"}};
    EXPECT_EQ(structure_state(&refused),
              (std::pair<StructureState, std::vector<std::string>>{"rejected", {"acceptance", "a", "b"}}));
    structure_route::RouteDecision invalid{"line", "structure_invalid"};
    EXPECT_EQ(structure_state(&invalid).first, "unavailable");
}

// Answers from its public fields, so a test steers the route by setting the segmentation, the
// rejection or the condition. FlipScript below builds on it with real rows.
class FakeAnalysis : public GeometricAnalysis {
public:
    std::optional<Condition> condition = "in-page";
    std::shared_ptr<const PdfDocumentIRV4> doc = testing::make_doc({testing::doc_page(0, {})});
    GeometricRows rows{{}, 0, {0, 0, 0}, {}, {}};
    std::pair<GeometricUnits, GeometricView> segmentation{GeometricUnits{}, GeometricView{{}, {}, {}, 0}};
    std::set<std::string> uncertified;
    std::optional<std::string> rejected;
    // Counts the requests for a segmentation, which shows whether a refusal came before that work
    // or after it.
    int segmentations = 0;

    std::optional<Condition> geometric_units() const override { return condition; }
    std::shared_ptr<const PdfDocumentIRV4> document() const override { return doc; }
    const GeometricRows& geometric_rows() override { return rows; }
    std::int64_t geometric_base_index() override { return 0; }
    const std::pair<GeometricUnits, GeometricView>& geometric_segmentation(const v11::ImportProfile&) override {
        ++segmentations;
        return segmentation;
    }
    const std::set<std::string>& line_uncertified(const v11::ImportProfile&, bool) override { return uncertified; }
    std::optional<LineStyles> line_styles(const v11::ImportProfile&, bool) override { return std::nullopt; }
    // Ignores the rows and units passed in, so a test must keep both halves of segmentation
    // consistent itself.
    GeometricView build_view(const GeometricRows&, const GeometricUnits&) override { return segmentation.second; }
    std::optional<std::string> rejection(const GeometricView&) override { return rejected; }
};

// Wraps rows into units under the in-page condition and leaves the other fields at their defaults,
// among them a step count of zero.
GeometricUnits units_of(std::vector<std::vector<RowPtr>> units) {
    GeometricUnits u{};
    u.condition = "in-page";
    u.units = std::move(units);
    return u;
}

// Walks through the refusals in the order resolve checks them: profile, units, view, name track.
// Each block clears the obstacle of the one before. A refusal comes back as a line decision with a
// reason and a null source, not as an exception.
TEST(GeometricRoute, RefusalsAreDecisions) {
    const StructureDecision absent{"line", "structure_absent"};
    FakeAnalysis analysis;
    {
        const auto [decision, source] =
            resolve(analysis, v11::ImportProfile{"pdf", v11::Inline{"next_marker"}}, &absent);
        EXPECT_EQ(decision.route, "line");
        EXPECT_EQ(decision.reason, "profile_outside_subset");
        EXPECT_EQ(decision.structure, "unavailable");
        EXPECT_EQ(decision.structure_reasons, std::vector<std::string>{"structure_absent"});
        EXPECT_FALSE(decision.units.has_value());
        EXPECT_EQ(source, nullptr);
        // The profile is checked first, so a profile outside the subset costs no segmentation.
        EXPECT_EQ(analysis.segmentations, 0);
    }
    const v11::ImportProfile inline_profile{"pdf", v11::Inline{"none"}};
    {
        const auto [decision, source] = resolve<StructureDecision>(analysis, inline_profile, nullptr);
        EXPECT_EQ(decision.reason, "no_units");
        EXPECT_EQ(decision.structure, "not_evaluated");
        // Once the segmentation has been made it travels with the decision, even when it holds no
        // units.
        ASSERT_TRUE(decision.units.has_value());
        EXPECT_TRUE(decision.units->units.empty());
        EXPECT_TRUE(decision.view.has_value());
        EXPECT_EQ(source, nullptr);
    }
    auto row = make_row(0, 0, BBox(72, 700, 300, 710), U"ROMEO: hi");
    analysis.segmentation.first = units_of({{row}});
    analysis.rejected = "native_lf_in_layout";
    {
        const auto [decision, source] = resolve<StructureDecision>(analysis, inline_profile, nullptr);
        EXPECT_EQ(decision.reason, "view");
        EXPECT_EQ(source, nullptr);
    }
    // The view check comes before the name track, so the rejection has to be cleared for the next
    // refusal to be reached.
    analysis.rejected.reset();
    {  // a separate census whose track fails: the failed facts travel with the decision
        const v11::ImportProfile separate{"pdf", v11::Separate{}};
        auto rules = std::make_shared<const geometric_units::Rules>(separate);
        // The header list is empty, so the census offers no names and the track fails with "keys".
        analysis.segmentation.first.separate = geometric_units::SeparateHeaders{rules, {}};
        const auto [decision, source] = resolve<StructureDecision>(analysis, separate, nullptr);
        EXPECT_EQ(decision.reason, "no_name_track");
        ASSERT_TRUE(decision.separate.has_value());
        EXPECT_EQ(decision.separate->failed, "keys");
        EXPECT_EQ(source, nullptr);
    }
    // Resolving needs a condition. Calling it with none is a mistake of the caller and throws,
    // unlike the refusals above.
    analysis.condition.reset();
    EXPECT_THROW(resolve<StructureDecision>(analysis, inline_profile, nullptr), std::logic_error);
}

// An error while preparing the source means the view does not fit the document. resolve reports
// that as a runtime_error with a fixed text and nests the original cause inside it.
TEST(GeometricRoute, PreparationFaultsBecomeInvariantErrors) {
    FakeAnalysis analysis;
    auto row = make_row(0, 0, BBox(72, 700, 300, 710), U"ROMEO: hi");
    analysis.segmentation.first = units_of({{row}});
    // A view unit whose slice names a line the document does not have.
    GeometricViewUnit unit{0, 0, 0, {0}, U"ROMEO: hi", {Slice{"nowhere", 0, 9, "b0", "s0"}}, {0}, {}, {0}, {BBox(72, 700, 300, 710)}};
    analysis.segmentation.second.units = {unit};
    analysis.segmentation.second.body_rows = 1;
    try {
        resolve<StructureDecision>(analysis, v11::ImportProfile{"pdf", v11::Inline{"none"}}, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "geometric view coverage invariant violated");
        try {
            // Rethrows the nested cause if there is one and otherwise simply returns, in which
            // case the failure on the next line is reached.
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no nested cause";
        } catch (const std::invalid_argument&) {
        } catch (...) {
            ADD_FAILURE() << "the nested cause is not the preparation's value error";
        }
    } catch (const std::exception& e) {
        // std::invalid_argument is no runtime_error, so a preparation error that was not wrapped
        // ends up here and is reported with its type.
        ADD_FAILURE() << typeid(e).name() << " " << e.what();
    }
}

// The one case where the route is taken: the units pass, the view is not rejected, and the slices
// match the document, so a source is prepared.
TEST(GeometricRoute, GeometryRoutePreparesTheSource) {
    FakeAnalysis analysis;
    analysis.doc = leafmill::testing::make_document({leafmill::testing::make_page(0, {{{"ROMEO: hi"}}})});
    // Has to equal the id the document gives its first line, since the preparation looks the slice
    // up by it.
    const std::string line = "pdf:line:0:0.0";
    const BBox box(72, 700, 300, 710);
    auto row = make_row(0, 0, box, U"ROMEO: hi", {}, {});
    analysis.segmentation.first = units_of({{row}});
    // Marks unit 0 as ambiguous in style. The mark arrives as unresolved index 0 in the decision
    // and as the unresolved flag on the prepared unit.
    analysis.segmentation.first.style_ambiguous = {0};
    // The slice 0 to 9 covers the nine code points of "ROMEO: hi", space included, so text and
    // slice agree in length.
    GeometricViewUnit unit{0, 0, 0, {0}, U"ROMEO: hi", {Slice{line, 0, 9, "pdf:block:0:0", "pdf:span:0:0.0.0"}},
                           {0}, {}, {0}, {box}};
    analysis.segmentation.second.units = {unit};
    analysis.segmentation.second.body_rows = 1;
    const StructureDecision accept{"line", "acceptance", {"code"}};
    const auto [decision, source] = resolve(analysis, v11::ImportProfile{"pdf", v11::Inline{"none"}}, &accept);
    EXPECT_EQ(decision.route, "geometry");
    EXPECT_EQ(decision.reason, std::nullopt);
    // The structure route's refusal is recorded beside the geometry route and does not block it.
    EXPECT_EQ(decision.structure, "rejected");
    EXPECT_EQ(decision.unresolved, (std::set<std::int64_t>{0}));
    EXPECT_FALSE(decision.separate.has_value());
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->units.size(), 1u);
    EXPECT_EQ(source->units[0].text, U"ROMEO: hi");
    EXPECT_TRUE(source->units[0].unresolved);
}

TEST(GeometricRoute, TrackGetsWhatTheSegmentationLeft) {
    FakeAnalysis analysis;
    const v11::ImportProfile separate{"pdf", v11::Separate{}};
    auto rules = std::make_shared<const geometric_units::Rules>(separate);
    auto a = make_row(0, 0, BBox(72, 700, 300, 710), U"x");
    auto units = units_of({{a}, {a}, {a}});
    units.separate = geometric_units::SeparateHeaders{rules, {}};
    // Three steps are left for three units at one step each. The budget holds, and the track fails
    // for its own reason, "keys".
    units.steps = G.units_budget - 3;  // exactly what three evidence units cost
    EXPECT_EQ(_track(analysis, separate, units).failed, "keys");
    // One step fewer leaves two for three units, so the budget error comes before any result.
    units.steps = G.units_budget - 2;
    EXPECT_THROW(_track(analysis, separate, units), geometric_rows::GeometryBudgetExceeded);
}

// A flip reads the segmentation again with one pair of rows forced together or apart. When no
// units come out, it returns a reason instead of throwing.
TEST(GeometricRoute, FlipWithoutUnits) {
    FakeAnalysis analysis;
    const v11::ImportProfile separate{"pdf", v11::Separate{}};
    // The two rows are on pages 3 and 4, so the forced pair crosses a page boundary.
    auto a = make_row(3, 0, BBox(72, 700, 300, 710), U"ROMEO");
    auto b = make_row(4, 0, BBox(72, 700, 300, 710), U"JULIET");
    const Flip force{a.get(), b.get(), true};
    // Counts the calls of the in_page callback, which supplies an in-page segmentation only when
    // the flip needs one.
    int asked = 0;
    auto in_page = [&] {
        ++asked;
        return GeometricUnits{};
    };
    GeometryBudget budget{G.review_budget};
    EXPECT_EQ(flip(analysis, separate, "in-page", force, budget, in_page).first, "no_units");
    // Within in-page the flip finishes without the callback; only the cross-page reading of this
    // pair asks for it, once.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(flip(analysis, separate, "cross-page", force, budget, in_page).first, "no_units");
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_route

// --- forced readings over real segmentations ---------------------------------

namespace leafmill::pdf::geometric_route {
namespace {

// Names at 72 and speech at 108 on each page, every speech text different.
struct FlipScript : FakeAnalysis {
    v11::ImportProfile profile{"pdf", v11::Separate{}};
    // The rows of all pages in one list. A Flip holds raw pointers to rows, and this list keeps
    // them alive as long as the script.
    std::vector<RowPtr> all;

    explicit FlipScript(std::size_t pages = 2) {
        // Runs on across pages, so no speech text repeats from one page to the next.
        int speech = 0;
        for (std::size_t p = 0; p < pages; ++p) {
            std::vector<RowPtr> page;
            const std::vector<std::pair<double, std::u32string>> lines = {
                {72, U"ROMEO"}, {108, U"Speech"}, {72, U"JULIET"}, {108, U"Speech"}};
            for (const auto& [x, text] : lines) {
                std::u32string t = text;
                // The counter is raised before use, so the letters start at 'b'; two pages give b,
                // c, d and e. They stay within the alphabet up to 12 pages.
                if (t == U"Speech") t += U" number " + std::u32string(1, U'a' + static_cast<char32_t>(++speech));
                // Lines go down the page in steps of 14 and are 10 high: tops at 700, 686, 672 and
                // 658, with a gap of 4 between them.
                const double top = 700 - 14.0 * static_cast<double>(page.size());
                // The index of the row is the page size before the push, so it matches the row's
                // place on the page.
                auto row = make_row(static_cast<std::int64_t>(p), static_cast<std::int64_t>(page.size()),
                                    BBox(x, top - 10, x + 150, top), t);
                page.push_back(row);
                all.push_back(row);
            }
            rows.pages.push_back(make_page(static_cast<std::int64_t>(p), page));
        }
    }
};

// Measures what one flip costs and then uses that figure as a limit, so the test does not depend
// on the actual number of steps.
TEST(GeometricRouteFlip, RefusalsAndBudgets) {
    FlipScript script;
    // Forces ROMEO apart from the speech below it. Both rows are on page 0, so neither condition
    // has to look beyond a page.
    const Flip apart{script.all[0].get(), script.all[1].get(), false};
    // Takes the place of the in-page callback where it must not be used, and fails the test if it
    // is called.
    auto never = [&]() -> GeometricUnits {
        ADD_FAILURE() << "in_page asked";
        return GeometricUnits{};
    };

    // Lets the flip stop at the view check, after the segmentation has been charged to the budget.
    script.rejected = "native_lf_in_layout";
    GeometryBudget budget{G.review_budget};
    EXPECT_EQ(flip(script, script.profile, "in-page", apart, budget, never).first, "view");
    const auto one = budget.steps;
    EXPECT_GT(one, 0);

    // Under cross-page with both rows on one page the forced pair is read
    // twice, and both readings are charged.
    GeometryBudget twice{G.review_budget};
    EXPECT_EQ(flip(script, script.profile, "cross-page", apart, twice, never).first, "view");
    EXPECT_GT(twice.steps, one);

    // One step below the measured cost, so the same flip now has to run out and throws instead of
    // returning "view".
    GeometryBudget tight{one - 1};
    EXPECT_THROW(flip(script, script.profile, "in-page", apart, tight, never), geometric_rows::GeometryBudgetExceeded);

    // One page of names is no name track.
    FlipScript single(1);
    const Flip single_apart{single.all[0].get(), single.all[1].get(), false};
    GeometryBudget fresh{G.review_budget};
    EXPECT_EQ(flip(single, single.profile, "in-page", single_apart, fresh, never).first, "no_name_track");
}

}  // namespace
}  // namespace leafmill::pdf::geometric_route

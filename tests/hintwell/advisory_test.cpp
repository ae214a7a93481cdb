#include "hintwell/advisory.h"

#include "../app/leafmill/pdf/font_fixture.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/candidates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace leafmill::v11;

namespace hintwell {
namespace {

using Spans = std::vector<Span>;

Unit line(std::string id, std::u32string text, std::int64_t page = 0) {
    leafmill::pdf::PdfRecognitionUnit pdf{0};
    pdf.page_index = page;
    pdf.matching_text = text;
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{}, nullptr, std::move(pdf));
}

const Rule NARR = Prefix{{"NARR"}, "COLON"};

ImportProfile profile(std::vector<Rule> stages = {NARR}, Speaker speaker = Inline{"none"},
                      std::string format = "pdf") {
    return ImportProfile{std::move(format), std::move(speaker), std::move(stages)};
}

SourcePtr source_of(std::vector<Unit> units, ImportProfile p = profile()) {
    return std::make_shared<const PreparedSource>(DocxDocumentPtr(), nullptr, nullptr, std::move(units),
                                                  std::move(p));
}

std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

const Limits LIMITS{};

// ---- catalogue ---------------------------------------------------------------------------------

TEST(HintwellCatalog, FamiliesOptionsAndConstants) {
    std::vector<std::string> keys;
    for (const auto& entry : CATALOG()) {
        keys.push_back(entry.key);
        ASSERT_GE(entry.options.size(), 2u) << entry.key;
        EXPECT_EQ(entry.options.front(), KEEP);
        EXPECT_EQ(entry.options.size(), entry.key == "explicit_recorded_speaker" ? 3u : 2u) << entry.key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"styled_stage_segments", "closed_stage_segments",
                                              "explicit_written_media", "explicit_recorded_speaker",
                                              "audio_without_speaker", "whole_quotation", "stage_quotation"}));
    const auto& recorded = catalog_entry("explicit_recorded_speaker")->options;
    EXPECT_EQ(recorded[1].id, "recorded_speech");
    EXPECT_EQ(recorded[2].id, "reference_text");
    const auto& audio = catalog_entry("audio_without_speaker")->options[1];
    EXPECT_EQ(audio.id, "reference_text");
    EXPECT_NE(audio.title, recorded[2].title);
    EXPECT_NE(audio.explanation, recorded[2].explanation);
    EXPECT_EQ(catalog_entry("blocked"), nullptr);
    EXPECT_EQ(KEEP.title, "保持当前规则");
    EXPECT_EQ(REVISION, "hintwell-review-experiment-v14");
    EXPECT_EQ(std::size(PUBLIC_KEYS), 10u);
    EXPECT_EQ(default_limits(), LIMITS);
    EXPECT_EQ(&default_limits(), &default_limits());
}

TEST(HintwellCatalog, ItemIdIsTheDigestOfUnitAndFamily) {
    EXPECT_EQ(item_id("u7", "whole_quotation"), "item:" + leafmill::sha256_hex("u7|whole_quotation"));
    EXPECT_NE(item_id("u7", "whole_quotation"), item_id("u7", "stage_quotation"));
}

// ---- quoted-stage planning ------------------------------------------------------------------

using Outcome = std::pair<std::optional<Plan>, std::optional<std::string>>;

Outcome quoted(const std::u32string& text, const ImportProfile& p = profile(), std::string_view role = "stage") {
    const auto source = source_of({line("u", text)}, p);
    return quoted_stage(source->units[0], *source, role, LIMITS, {});
}

std::string verdict(const Outcome& out) {
    if (out.first) return "plan";
    return out.second ? *out.second : "(none)";
}

TEST(HintwellQuotedStage, ScopeBarrierAndReasons) {
    struct Case {
        std::u32string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {U"NARR: He says “hi” and leaves.", "plan"},
        {U"NARR: He leaves.", "no_closed_quote_boundary"},        // the label's colon is a top-level colon
        {U"NARR He leaves: now.", "(none)"},                      // the prefix needs its colon
        {U"NARR: He says “hi”\nand leaves.", "native_line_break"},
        {U"NARR: He says “hi”\u2029", "native_line_break"},
        {U"NARR: He says “hi", "unbalanced_quote"},
        {U"NARR: He (says “hi”) and leaves.", "no_closed_quote_boundary"},  // quote inside brackets only
        {U"NARR: “a” “b” “c” “d”", "plan"},
        {U"NARR: “a” “b” “c” “d” “e”", "too_many_quote_parts"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(verdict(quoted(text)), expected) << leafmill::text::to_utf8(text);
    }
    // Out of scope: the role, the layout, the continuation.
    EXPECT_EQ(verdict(quoted(U"NARR: He says “hi”.", profile(), "ordinary")), "(none)");
    EXPECT_EQ(verdict(quoted(U"NARR: He says “hi”.", profile({NARR}, Inline{"blank_separated"}))), "(none)");
    EXPECT_EQ(verdict(quoted(U"NARR: He says “hi”.", profile({NARR}, Inline{"next_marker"}))), "(none)");
    EXPECT_EQ(verdict(quoted(U"NARR: He says “hi”.", profile({NARR}, Separate{}))), "(none)");
    // A text-style rule blocks every in-scope stage unit, matched by a prefix or not.
    EXPECT_EQ(verdict(quoted(U"NARR: He says “hi”.", profile({NARR, StyleRule{"italic"}}))), "font_rule_barrier");
    EXPECT_EQ(verdict(quoted(U"(exits)", profile({StyleRule{"bold"}}))), "font_rule_barrier");
    // Without any top-level colon, no quotation is no business of this planner.
    const ImportProfile spaced = profile({Prefix{{"NARR"}, "WHITESPACE"}});
    EXPECT_EQ(verdict(quoted(U"NARR He leaves.", spaced)), "(none)");
    EXPECT_EQ(verdict(quoted(U"NARR He leaves: now.", spaced)), "no_closed_quote_boundary");
    EXPECT_EQ(verdict(quoted(U"NARR He (leaves: now).", spaced)), "(none)");
    // A stage unit no prefix rule matches is no business of this planner.
    EXPECT_EQ(verdict(quoted(U"(He says “hi”.)", profile({Delimiter{{"PAREN"}, {}}}))), "(none)");
}

TEST(HintwellQuotedStage, PlanSegmentsCoverTheTextWithoutEmptyPieces) {
    struct Case {
        std::u32string text;
        Spans stages;
        Spans texts;
    };
    const std::vector<Case> cases{
        {U"NARR: He says “hi” and leaves.", {{0, 14}, {18, 30}}, {{14, 18}}},
        {U"NARR:“hi”", {{0, 5}}, {{5, 9}}},                          // quotation at the end
        {U"NARR: “a”“b” x", {{0, 6}, {12, 14}}, {{6, 9}, {9, 12}}},  // touching quotations
        {U"NARR: “out «in» out” x", {{0, 6}, {20, 22}}, {{6, 20}}},  // nested counts once
        {U"NARR: “a” “b” “c” “d”", {{0, 6}, {9, 10}, {13, 14}, {17, 18}}, {{6, 9}, {10, 13}, {14, 17}, {18, 21}}},
    };
    for (const auto& c : cases) {
        const auto [plan, reason] = quoted(c.text);
        ASSERT_TRUE(plan) << leafmill::text::to_utf8(c.text) << " " << reason.value_or("");
        EXPECT_EQ(plan->stages, c.stages) << leafmill::text::to_utf8(c.text);
        EXPECT_EQ(plan->texts, c.texts) << leafmill::text::to_utf8(c.text);
        EXPECT_EQ(plan->unit_id, "u");
        EXPECT_EQ(plan->reason, "stage_quotation");
        ASSERT_TRUE(plan->heads);
        EXPECT_TRUE(plan->heads->empty());
        EXPECT_TRUE(plan->force_ordinary);
        EXPECT_FALSE(plan->force_text);
    }
}

TEST(HintwellQuotedStage, ScannerBudgetsAndCheckPassThrough) {
    Limits tight{};
    tight.unit_codepoints = 10;
    const auto source = source_of({line("u", U"NARR: He says “hi” and leaves.")});
    EXPECT_EQ(verdict(quoted_stage(source->units[0], *source, "stage", tight, {})), "unit_budget");
    const auto long_source = source_of({line("u", U"NARR: " + std::u32string(600, U'a') + U" “q”")});
    EXPECT_EQ(message([&] {
                  quoted_stage(long_source->units[0], *long_source, "stage", LIMITS,
                               [] { throw std::runtime_error("stop"); });
              }),
              "stop");
}

// ---- discovery ------------------------------------------------------------------------------

TEST(HintwellDiscover, GroupsItemsExamplesPagesAndBlocked) {
    std::vector<Unit> units{
        line("q1", U"“Hello.”", 0),
        line("plain", U"JOHN: Hello.", 0),
        line("a1", U"[RECORDING] Meet me at noon.", 1),
        line("q2", U"“Again.”", 3),
        line("r1", U"[RECORDING] JOHN: Meet me at noon.", 2),
        line("s1", U"NARR: He says “hi” and leaves.", 2),
        line("b1", U"NARR: He leaves: now", 4),  // blocked: colon and no quotation
        line("q3", U"“Third.”", 7),
        line("q4", U"“Fourth.”", 0),
    };
    const auto source = source_of(std::move(units));
    const auto review = discover(source);
    validate(*review, *source);

    EXPECT_EQ(review->id.size(), 39u);
    EXPECT_EQ(review->id.rfind("review:", 0), 0u);
    EXPECT_EQ(review->source, source);
    EXPECT_EQ(review->blocked, (std::vector<std::pair<std::string, std::string>>{{"b1", "no_closed_quote_boundary"}}));

    std::vector<std::string> order;
    for (const auto& g : review->groups) order.push_back(g.id);
    // Four quotations first, then the singletons by key.
    EXPECT_EQ(order, (std::vector<std::string>{"whole_quotation", "audio_without_speaker", "explicit_recorded_speaker",
                                               "stage_quotation"}));

    const auto& quotes = review->groups[0];
    EXPECT_EQ(quotes.title, "完整引述");
    EXPECT_EQ(quotes.options, catalog_entry("whole_quotation")->options);
    ASSERT_EQ(quotes.items.size(), 4u);
    EXPECT_EQ(quotes.items[0].unit, &source->units[0]);  // the very unit, in source order
    EXPECT_EQ(quotes.items[3].unit, &source->units[8]);
    EXPECT_EQ(quotes.examples, (std::vector<std::string>{quotes.items[0].id, quotes.items[2].id, quotes.items[3].id}));
    EXPECT_EQ(quotes.pages, 3);  // pages 0, 3, 7, 0
    for (const auto& group : review->groups) {
        for (const auto& item : group.items) {
            EXPECT_EQ(item.family, group.id);
            EXPECT_EQ(item.id, item_id(item.unit->id, group.id));
            EXPECT_EQ(item.evidence, (std::vector<std::string>{"certified_source_unit", "balanced_explicit_boundary",
                                                               "speaker_identity_unconfirmed"}));
            ASSERT_EQ(item.alternatives.size() + 1, group.options.size());
            for (std::size_t i = 0; i < item.alternatives.size(); ++i)
                EXPECT_EQ(item.alternatives[i].first, group.options[i + 1].id);
        }
    }

    const auto& recorded = review->groups[2].items.at(0);
    EXPECT_EQ(recorded.alternatives[0].second.reason, "explicit_recorded_speaker");
    EXPECT_TRUE(recorded.alternatives[0].second.heads);
    Plan whole{"r1", "recording_reference_text"};
    whole.force_text = true;
    EXPECT_EQ(recorded.alternatives[1].second, whole);
    const auto& audio = review->groups[1].items.at(0);
    ASSERT_EQ(audio.alternatives.size(), 1u);
    EXPECT_EQ(audio.alternatives[0].first, "reference_text");
    EXPECT_EQ(audio.alternatives[0].second.reason, "audio_without_speaker");
    const auto& stage = review->groups[3].items.at(0);
    EXPECT_EQ(stage.alternatives[0].second.texts, (Spans{{14, 18}}));

    // A second review of the same source: a new id, the same item ids.
    const auto again = discover(source);
    EXPECT_NE(again->id, review->id);
    EXPECT_EQ(again->groups[0].items[2].id, quotes.items[2].id);
}

TEST(HintwellDiscover, ExamplesByGroupSizeAndTieOrder) {
    const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> sizes{
        {1, {0}}, {2, {0, 1}}, {3, {0, 1, 2}}, {4, {0, 2, 3}}, {5, {0, 2, 4}}};
    for (const auto& [n, positions] : sizes) {
        std::vector<Unit> units;
        for (std::size_t i = 0; i < n; ++i) units.push_back(line("u" + std::to_string(i), U"“x”"));
        const auto review = discover(source_of(std::move(units)));
        ASSERT_EQ(review->groups.size(), 1u);
        std::vector<std::string> expected;
        for (const auto at : positions) expected.push_back(review->groups[0].items[at].id);
        EXPECT_EQ(review->groups[0].examples, expected) << n;
    }
    // Equal sizes by key: "audio_without_speaker" before "whole_quotation", the larger group first.
    std::vector<Unit> units;
    for (int i = 0; i < 2; ++i) units.push_back(line("c" + std::to_string(i), U"JOHN: Hello [laughs]"));
    for (int i = 0; i < 5; ++i) {
        units.push_back(line("q" + std::to_string(i), U"“x”"));
        units.push_back(line("a" + std::to_string(i), U"[RECORDING] Meet me."));
    }
    const auto review = discover(source_of(std::move(units), profile({NARR, Delimiter{{"BRACKET"}, {}}})));
    std::vector<std::string> order;
    for (const auto& g : review->groups) order.push_back(g.id);
    EXPECT_EQ(order, (std::vector<std::string>{"audio_without_speaker", "whole_quotation", "closed_stage_segments"}));
}

TEST(HintwellDiscover, RefusalsInTheirOrder) {
    std::atomic<int> calls{0};
    const Check count = [&] { ++calls; };
    Limits small{};
    small.units = 2;
    small.codepoints = 10;

    // Not fresh wins over both budgets; so does a Word profile.
    const auto fresh = source_of({line("a", U"0123456789X"), line("b", U""), line("c", U"")});
    const auto issued = _issue_selected(
        std::make_shared<const PreparedSource>(
            DocxDocumentPtr(),
            std::make_shared<const leafmill::SourceContext>(
                leafmill::SourceContext{leafmill::SourceFormat::pdf, "t", "p", "1", "f", "s", std::string("g")}),
            nullptr, fresh->units, profile()),
        {}, LIMITS, "r");
    EXPECT_EQ(message([&] { discover(issued, small); }), "fresh PDF source required");
    EXPECT_EQ(message([&] { discover(source_of(fresh->units, profile({NARR}, Inline{"none"}, "docx")), small); }),
              "fresh PDF source required");

    // Unit budget: more than, not equal; checked once before it.
    calls = 0;
    EXPECT_EQ(message([&] { discover(fresh, small, count); }), "review unit budget");
    EXPECT_EQ(calls, 1);
    small.units = 3;
    EXPECT_EQ(message([&] { discover(fresh, small, count); }), "review text budget");
    // Code points: ten Chinese characters count ten, a character beyond the BMP one.
    small.codepoints = 11;
    const auto cjk = source_of({line("a", U"一二三四五六七八九十"), line("b", U"\U0001F600")});
    EXPECT_NO_THROW(discover(cjk, small));
    small.codepoints = 10;
    EXPECT_EQ(message([&] { discover(cjk, small); }), "review text budget");
    EXPECT_EQ(_issued_count(), 0u);
}

TEST(HintwellDiscover, StyledPlansComeFirstAndErrorsPassThrough) {
    const auto source = source_of({line("a", U"“x”"), line("b", U"NARR: He leaves: now")});
    std::map<std::string, std::string> seen_roles;
    const StyledPlanner styled = [&](const PreparedSource&, const std::map<std::string, std::string>& roles,
                                     const Limits&, const Check&) {
        seen_roles = roles;
        return std::map<std::string, Plan>{{"a", Plan{"a", "styled_stage_segments", std::nullopt, {{0, 1}}}},
                                           {"b", Plan{"b", "styled_stage_segments", std::nullopt, {{0, 4}}}}};
    };
    const auto review = discover(source, LIMITS, {}, styled);
    EXPECT_EQ(seen_roles, (std::map<std::string, std::string>{{"a", "ordinary"}, {"b", "stage"}}));
    ASSERT_EQ(review->groups.size(), 1u);
    EXPECT_EQ(review->groups[0].id, "styled_stage_segments");
    EXPECT_EQ(review->groups[0].items.size(), 2u);
    EXPECT_TRUE(review->blocked.empty());  // b never reached quoted-stage planning

    // A unit without its PDF line cannot be counted on a page: a broken invariant.
    const auto bare = source_of({Unit("w", U"“x”", 0, 0, UnitView("w", {}), RuleFacts{})});
    const std::size_t live = _issued_count();
    EXPECT_THROW(discover(bare), InvariantError);
    EXPECT_EQ(_issued_count(), live);
}

TEST(HintwellDiscover, StyledStagePlansOfTheMixedStylePlanner) {
    using namespace leafmill::pdf::font_fixture;
    const leafmill::pdf::Matrix upright{10, 0, 0, 10, 0, 0};
    const auto roman = font(false, false);
    const auto italic = font(false, true);
    auto doc = build_valid({{SpanSpec{"HAMLET: ", upright, 10, roman}, SpanSpec{"(aside)", upright, 10, italic},
                             SpanSpec{" hello there", upright, 10, roman}},
                            {SpanSpec{"OPHELIA: (no aside) good day", upright, 10, roman}}});
    PrepareOptions options{"tok"};
    options.geometry = leafmill::pdf::GeometryAssessment{"pdf-geometry-9", doc.units};
    const auto source = prepare_source(doc.document, profile({StyleRule{"italic"}}), options);

    const auto review = discover(source);
    ASSERT_EQ(review->groups.size(), 1u);
    const auto& group = review->groups[0];
    EXPECT_EQ(group.id, "styled_stage_segments");
    ASSERT_EQ(group.items.size(), 1u);  // the plain bracket of the second line is no stage direction
    EXPECT_EQ(group.items[0].unit, &source->units[0]);
    Plan plan{"0", "styled_stage_segments"};
    plan.stages = {{8, 15}};
    ASSERT_EQ(group.items[0].alternatives.size(), 1u);
    EXPECT_EQ(group.items[0].alternatives[0], (std::pair<std::string, Plan>{"split_styled_stage", plan}));
    EXPECT_TRUE(review->blocked.empty());

    // The planner's stop passes out of discovery; nothing is registered.
    const std::size_t live = _issued_count();
    int calls = 0;
    int last = 0;
    discover(source, LIMITS, [&] { ++last; });
    for (const int at : {3, last - 1}) {
        calls = 0;
        EXPECT_EQ(message([&] {
                      discover(source, LIMITS, [&] {
                          if (++calls == at) throw std::runtime_error("stop");
                      });
                  }),
                  "stop")
            << at;
    }
    EXPECT_EQ(_issued_count(), live);
}

// ---- registry and validation ----------------------------------------------------------------

TEST(HintwellRegistry, OnlyLiveIssuedReviewsOfTheVerySourcePass) {
    EXPECT_EQ(_issued_count(), 0u);
    const auto source = source_of({line("a", U"“x”")});
    auto review = discover(source);
    EXPECT_EQ(_issued_count(), 1u);
    EXPECT_NO_THROW(validate(*review, *source));

    const auto equal_source = std::make_shared<const PreparedSource>(*source);
    EXPECT_EQ(message([&] { validate(*review, *equal_source); }), "foreign or expired review");
    {
        const Review copy = *review;  // equal in every field, never issued
        EXPECT_EQ(copy, *review);
        EXPECT_EQ(message([&] { validate(copy, *source); }), "foreign or expired review");
    }
    EXPECT_EQ(_issued_count(), 1u);  // the copy's end removes nothing of the original
    EXPECT_NO_THROW(validate(*review, *source));
    const Review built{review->id, source, review->groups, review->blocked, review->limits};
    EXPECT_EQ(message([&] { validate(built, *source); }), "foreign or expired review");

    // Its holder lets go: the entry goes with it.
    review.reset();
    EXPECT_EQ(_issued_count(), 0u);
}

TEST(HintwellRegistry, EmptySourceAndLateCheckFailure) {
    const auto empty = source_of({});
    const auto review = discover(empty);
    EXPECT_TRUE(review->groups.empty());
    EXPECT_TRUE(review->blocked.empty());
    EXPECT_NO_THROW(validate(*review, *empty));

    // The check's last call comes after the review is built: nothing is registered.
    const auto source = source_of({line("a", U"“x”"), line("b", U"plain")});
    int calls = 0;
    int last = 0;
    discover(source, LIMITS, [&] { ++last; });
    const std::size_t before = _issued_count();
    EXPECT_EQ(message([&] {
                  discover(source, LIMITS, [&] {
                      if (++calls == last) throw std::runtime_error("late");
                  });
              }),
              "late");
    EXPECT_EQ(_issued_count(), before);
}

TEST(HintwellRegistry, ReviewsOfManyThreads) {
    const auto source = source_of({line("a", U"“x”"), line("b", U"[SMS] hi there")});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto review = discover(source);
                try {
                    validate(*review, *source);
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(_issued_count(), 0u);
}

}  // namespace
}  // namespace hintwell

/*
 * Checks how plans are attached to a prepared source and how the planner picks them.
 * _issue_selected takes a fresh source and returns a new one holding sorted plans, and a registry
 * entry ties that very object to that very evidence. Both validate_mixed and plan_for refuse a
 * pairing that doesn't fit, and the entry goes when the issued source does. The planner tests need
 * no registry: they pass one unit's text, a profile and a role to plan_unit, then check the
 * reason, heads and stage spans, or that no plan comes back.
 */
#include "app/leafmill/v11/mixed_policy.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/nomination_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace leafmill::v11 {
namespace {

// The id goes to both the unit and its view, so it is copied twice and can't be moved like the
// text.
Unit unit(std::string id, std::u32string text = U"x") {
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{});
}

// The policy string is what issuing extends with the revision. Passing nullopt gives a source that
// can't be issued.
std::shared_ptr<const SourceContext> context(std::optional<std::string> policy = "geo-v1") {
    return std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::pdf, "tok", "p", "1", "f", "s", std::move(policy)});
}

// The units are in code point order of their ids, with u10 before u2. Tests index into this list,
// so units[1] is u10 and units[2] is u2.
std::shared_ptr<PreparedSource> fresh(std::optional<std::string> policy = "geo-v1") {
    return std::make_shared<PreparedSource>(DocxDocumentPtr(), context(std::move(policy)), nullptr,
                                            std::vector<Unit>{unit("u1"), unit("u10"), unit("u2"), unit("u3")},
                                            ImportProfile{"pdf", Inline{"none"}});
}

Plan plan(std::string id, std::string reason = "whole_quotation") { return Plan{std::move(id), std::move(reason)}; }

// Returns the exception's text, or "(none)" when nothing was thrown, so a refusal that fails to
// happen shows up as a plain mismatch.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

const mixed_scan::Limits LIMITS{};

TEST(MixedPolicy, FreshSourceHasNoPlans) {
    const auto source = fresh();
    EXPECT_NO_THROW(validate_mixed(*source));
    for (const auto& u : source->units) EXPECT_EQ(plan_for(*source, u), std::nullopt);
}

// Plans are sorted by unit id as text, not as numbers, and keys run parallel to plans. A lookup
// returns the first plan for its id.
TEST(MixedPolicy, IssuedSourceServesItsPlansInCodePointOrder) {
    const auto source = fresh();
    // A second plan for u2 with another reason makes the order among equal keys visible.
    Plan second = plan("u2", "closed_stage_segments");
    // The id "nowhere" belongs to no unit. Issuing keeps that plan all the same, and it sorts
    // first because n comes before u.
    const auto issued = _issue_selected(source, {plan("u10"), plan("u2"), plan("u1"), second, plan("nowhere")},
                                        LIMITS, "rev-1");
    ASSERT_TRUE(issued->mixed);
    EXPECT_EQ(issued->mixed->keys, (std::vector<std::string>{"nowhere", "u1", "u10", "u2", "u2"}));
    EXPECT_EQ(issued->mixed->plans[3].reason, "whole_quotation");  // stable: the first given stays first
    EXPECT_EQ(issued->mixed->plans[4], second);
    EXPECT_EQ(issued->mixed->revision, "rev-1");
    EXPECT_EQ(issued->mixed->limits, LIMITS);
    EXPECT_EQ(plan_for(*issued, issued->units[1])->unit_id, "u10");
    EXPECT_EQ(plan_for(*issued, issued->units[2])->reason, "whole_quotation");
    // No plan was given for u3, so the lookup is empty and not an error.
    EXPECT_EQ(plan_for(*issued, issued->units[3]), std::nullopt);
    EXPECT_EQ(issued->context->geometry_policy, "geo-v1+rev-1");
    // The source it came from stays fresh and untouched.
    EXPECT_EQ(source->mixed, nullptr);
    EXPECT_EQ(source->context->geometry_policy, "geo-v1");
    // Every other member is carried over.
    EXPECT_EQ(issued->units, source->units);
}

// An empty selection differs from a fresh source: evidence is present with no plans in it, and the
// policy still gains the revision.
TEST(MixedPolicy, EmptySelectionStillIssues) {
    const auto issued = _issue_selected(fresh(), {}, LIMITS, "r");
    ASSERT_TRUE(issued->mixed);
    EXPECT_TRUE(issued->mixed->plans.empty());
    EXPECT_EQ(issued->context->geometry_policy, "geo-v1+r");
    for (const auto& u : issued->units) EXPECT_EQ(plan_for(*issued, u), std::nullopt);
}

TEST(MixedPolicy, EvidenceCountsOnlyForTheObjectItWasIssuedFor) {
    const auto source = fresh();
    const auto issued = _issue_selected(source, {plan("u1")}, LIMITS, "r");
    EXPECT_NO_THROW(validate_mixed(*issued));

    // The copy holds the same evidence pointer but lives at another address, so it has no binding
    // of its own. Looking up a plan runs into the same refusal as validating.
    PreparedSource copy = *issued;
    copy.structure = false;
    EXPECT_EQ(message([&] { validate_mixed(copy); }), "mixed source binding mismatch");
    EXPECT_EQ(message([&] { plan_for(copy, copy.units[0]); }), "mixed source binding mismatch");

    // Another issued source's evidence, or an equal copy of one's own, is refused.
    const auto other = _issue_selected(source, {plan("u1")}, LIMITS, "r");
    EXPECT_NE(other.get(), issued.get());
    // Starting from a copy and swapping in evidence that was validly issued elsewhere doesn't
    // help, since that evidence belongs to the other object.
    auto swapped = std::make_shared<PreparedSource>(*issued);
    swapped->mixed = other->mixed;
    EXPECT_EQ(message([&] { validate_mixed(*swapped); }), "mixed source binding mismatch");
    auto equal = std::make_shared<PreparedSource>(*issued);
    equal->mixed = std::make_shared<const MixedEvidence>(*issued->mixed);
    EXPECT_EQ(message([&] { validate_mixed(*equal); }), "mixed source binding mismatch");

    // The very object with an equal copy of its evidence put in: refused too.
    auto tampered = _issue_selected(source, {plan("u1")}, LIMITS, "r");
    // The earlier cases change the object; this one keeps the object and changes just the evidence
    // pointer. Equal contents aren't enough, as the binding goes by identity on both sides.
    auto& held = const_cast<PreparedSource&>(*tampered);
    held.mixed = std::make_shared<const MixedEvidence>(*tampered->mixed);
    EXPECT_EQ(message([&] { validate_mixed(*tampered); }), "mixed source binding mismatch");

    // An issued source can't be issued again, even with an empty selection. Plans have to be
    // chosen from the fresh source.
    EXPECT_EQ(message([&] { _issue_selected(issued, {}, LIMITS, "r"); }), "fresh source required");
    // Calling bind_mixed with a source and no selection is refused for fresh and issued sources
    // alike.
    EXPECT_EQ(message([&] { bind_mixed(*source); }), "explicit mixed review selection required");
    EXPECT_EQ(message([&] { bind_mixed(*issued); }), "explicit mixed review selection required");
}

TEST(MixedPolicy, BindingLivesExactlyAsLongAsTheIssuedSource) {
    // Counts are compared with this starting value because the registry outlives a single test and
    // may already hold entries.
    const std::size_t before = _binding_count();
    auto issued = _issue_selected(fresh(), {plan("u1")}, LIMITS, "r");
    EXPECT_EQ(_binding_count(), before + 1);
    const PreparedSource* address = issued.get();
    // This second owner keeps the evidence alive after the source is gone. The count still drops
    // back, so the entry follows the source's lifetime and not the evidence's.
    const auto evidence = issued->mixed;
    issued.reset();
    EXPECT_EQ(_binding_count(), before);
    // A newcomer holding the old evidence gets no credit from the gone entry,
    // even should it land at the old address.
    auto newcomer = std::make_shared<PreparedSource>(*fresh());
    newcomer->mixed = evidence;
    (void)address;
    EXPECT_EQ(message([&] { validate_mixed(*newcomer); }), "mixed source binding mismatch");
}

TEST(MixedPolicy, SessionsOnSeveralThreadsShareTheRegistry) {
    const std::size_t before = _binding_count();
    const auto source = fresh();
    // Threads add to one atomic counter, and the main thread checks it once they have finished.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto issued = _issue_selected(source, {plan("u1")}, LIMITS, "r");
                // An exception that leaves a thread's function ends the whole program, so a
                // refusal is caught here and counted. A lookup that finds no plan counts as a
                // refusal too.
                try {
                    validate_mixed(*issued);
                    if (!plan_for(*issued, issued->units[0])) ++refused;
                } catch (const std::invalid_argument&) {
                    ++refused;
                }
            }
        });
    // Joining comes first, so that the counter is final and the 4 x 200 issued sources have been
    // released before the registry is counted again.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(_binding_count(), before);
}

TEST(MixedPolicy, FailuresLeaveNoEntry) {
    const std::size_t before = _binding_count();
    // A context without a geometry policy has nothing to extend with the revision, so issuing
    // throws.
    EXPECT_THROW(_issue_selected(fresh(std::nullopt), {plan("u1")}, LIMITS, "r"), InvariantError);
    int calls = 0;
    // The callback lets the first call pass and throws on the second, which stops the work partway
    // through. Its own exception reaches the caller, and no registry entry is left behind.
    const auto second_fails = [&] {
        if (++calls == 2) throw std::runtime_error("cancelled");
    };
    EXPECT_EQ(message([&] { _issue_selected(fresh(), {plan("u1")}, LIMITS, "r", second_fails); }), "cancelled");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(_binding_count(), before);
}

TEST(MixedPolicy, NominationEvidenceFollowsTheIssuedContext) {
    // The evidence points into this source's own units and profile, so the source has to exist
    // before the evidence is filled in.
    auto source = fresh();
    NominationEvidence evidence;
    evidence.document = nullptr;
    evidence.units = &source->units;
    evidence.profile = &source->profile;
    evidence.context = source->context;
    source->nomination = evidence;
    ASSERT_NO_THROW(validate_nomination(*source));
    const auto issued = _issue_selected(source, {}, LIMITS, "r");
    ASSERT_TRUE(issued->nomination);
    // The pointers themselves are compared: issuing creates a new context, and the nomination has
    // to refer to that one for the issued source to validate.
    EXPECT_EQ(issued->nomination->context, issued->context);
    EXPECT_NO_THROW(validate_nomination(*issued));
    // A source without nomination evidence doesn't gain any by being issued.
    EXPECT_FALSE(_issue_selected(fresh(), {}, LIMITS, "r")->nomination);
}

// ---- planner ----------------------------------------------------------------------------------

ImportProfile profile(std::vector<Rule> stages = {Delimiter{{"BRACKET"}, {}}}, Speaker speaker = Inline{"none"}) {
    return ImportProfile{"pdf", std::move(speaker), std::move(stages)};
}

std::optional<Plan> planned(const std::u32string& text, const ImportProfile& p = profile(),
                            std::string_view role = "ordinary") {
    return plan_unit(unit("u", text), p, role);
}

// A refusal becomes "(none)", which lets one table hold planned and refused texts.
std::string reason_of(const std::u32string& text, const ImportProfile& p = profile()) {
    const auto plan = planned(text, p);
    return plan ? plan->reason : "(none)";
}

TEST(MixedPlanner, ShapesAndRefusals) {
    // A quotation has to be one pair around the whole text. Written and recording tags need their
    // capitals spelling, a space and some text after them. A recording gets a named speaker only
    // with one plain head; a second colon or a quoted name falls back to audio_without_speaker.
    // Stage segments must be closed square brackets set off by a space, in one line with one head.
    // A full stop after the last bracket, a second leading segment or a dangling apostrophe
    // refuses the plan.
    const std::vector<std::pair<std::u32string, std::string>> cases{
        {U"“Hello: there.”", "whole_quotation"},
        {U"  «Bonjour»  ", "whole_quotation"},
        {U"“Hi,” he said, “bye.”", "(none)"},
        {U"“Hi” then", "(none)"},
        {U"[SMS] Meet me at noon.", "explicit_written_media"},
        {U"[短信] 中午见。", "explicit_written_media"},
        {U"[SMS]Meet me at noon.", "(none)"},
        {U"[SMS]   ", "(none)"},
        {U"[sms] Meet me.", "(none)"},
        {U"[RECORDING] Meet me at noon.", "audio_without_speaker"},
        {U"[RECORDING] JOHN: Meet me: at noon.", "audio_without_speaker"},
        {U"[RECORDING] JOHN: Meet me at noon.", "explicit_recorded_speaker"},
        {U"[RECORDING] “JOHN”: Meet me.", "audio_without_speaker"},
        {U"JOHN: Hello [laughs]", "closed_stage_segments"},
        {U"JOHN: Hello[laughs]", "(none)"},
        {U"JOHN: Hello [laughs].", "(none)"},
        {U"JOHN: Hello (laughs)", "(none)"},
        {U"[Enters] [Sits] JOHN: Hi.", "(none)"},
        {U"JOHN: Hi: there [laughs]", "(none)"},
        {U"JOHN: Hello\n[laughs]", "(none)"},
        {U"JOHN: Hello\u2028[laughs]", "(none)"},
        {U"JOHN: Hello [laughs", "(none)"},
        {U"JOHN: don' [laughs]", "(none)"},
    };
    // The loop variable and a namespace are both called text. Before the double colon the compiler
    // looks past variables, so to_utf8 is still found.
    for (const auto& [text, expected] : cases) EXPECT_EQ(reason_of(text), expected) << text::to_utf8(text);
    EXPECT_EQ(reason_of(U"JOHN: " + std::u32string(8187, U'a') + U" [x]"), "(none)");  // 8193 code points
}

TEST(MixedPlanner, RecordingTagWithOneSpeakerHeadIsThatHead) {
    // The inline finder reads the label in the bracket-aware view, so the
    // head of the whole text is the label after the tag.
    const std::u32string text = U"[RECORDING] JOHN: Meet me at noon.";
    const auto heads = inline_headers(text, "none");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].base, U"JOHN");
    const auto plan = planned(text);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->reason, "explicit_recorded_speaker");
    // The plan carries the very heads that the inline finder returns for the whole text, so its
    // offsets count from the start of the tag and not from the label.
    EXPECT_EQ(plan->heads, heads);
    EXPECT_TRUE(plan->stages.empty());
    EXPECT_FALSE(plan->force_text);
}

TEST(MixedPlanner, ClosedStageSegmentsCarryTheHeadAndTheSpans) {
    struct Case {
        std::u32string text;
        std::int64_t start, end, body;
        std::vector<Span> stages;
    };
    // In the first row JOHN is 0..4, the body starts at 6, and the stage segment with its brackets
    // is 12..20. A segment straight after the colon starts where the body does. One before the
    // name moves the head: "[Enters] " takes 9 places, so the label is 9..13 and the body starts
    // at 15.
    const std::vector<Case> cases{
        {U"JOHN: Hello [laughs]", 0, 4, 6, {{12, 20}}},
        {U"JOHN: [sighs] Fine. [leaves]", 0, 4, 6, {{6, 13}, {20, 28}}},
        {U"JOHN: [exits]", 0, 4, 6, {{6, 13}}},
        {U"[Enters] JOHN: Hello.", 9, 13, 15, {{0, 8}}},
    };
    for (const auto& c : cases) {
        const auto plan = planned(c.text);
        ASSERT_TRUE(plan) << text::to_utf8(c.text);
        EXPECT_EQ(plan->reason, "closed_stage_segments");
        // Heads is optional, so its presence is tested before its size, and the assertion stops
        // before front() could run on an empty list.
        ASSERT_TRUE(plan->heads && plan->heads->size() == 1) << text::to_utf8(c.text);
        const Header& head = plan->heads->front();
        EXPECT_EQ(head.base, U"JOHN");
        EXPECT_EQ(head.start, c.start) << text::to_utf8(c.text);
        EXPECT_EQ(head.end, c.end) << text::to_utf8(c.text);
        EXPECT_EQ(head.body_start, c.body) << text::to_utf8(c.text);
        ASSERT_FALSE(head.base_segments.empty());
        // Segments use whole-text positions as well, so a leading stage segment has to move them
        // along with the head.
        EXPECT_EQ(head.base_segments.front().start, c.start);
        EXPECT_EQ(plan->stages, c.stages) << text::to_utf8(c.text);
        EXPECT_FALSE(plan->force_text);
        EXPECT_TRUE(plan->texts.empty());
        EXPECT_FALSE(plan->force_ordinary);
    }
}

TEST(MixedPlanner, SettingGates) {
    const std::u32string stage = U"JOHN: Hello [laughs]";
    // Each of these changes one setting for a text that is planned by default: the role, the
    // continuation, an added style rule, the bracket class and the speaker kind.
    EXPECT_FALSE(planned(stage, profile(), "stage"));
    EXPECT_FALSE(planned(stage, profile({Delimiter{{"BRACKET"}, {}}}, Inline{"next_marker"})));
    EXPECT_FALSE(planned(stage, profile({Delimiter{{"BRACKET"}, {}}, StyleRule{"italic"}})));
    EXPECT_FALSE(planned(stage, profile({Delimiter{{"PAREN"}, {}}})));
    EXPECT_FALSE(planned(stage, profile({Delimiter{{"BRACKET"}, {}}}, Separate{})));
    // The missing bracket rule stops only the stage shape.
    EXPECT_EQ(reason_of(U"[SMS] Meet me at noon.", profile({})), "explicit_written_media");
    EXPECT_EQ(reason_of(U"“Hello.”", profile({})), "whole_quotation");
    EXPECT_FALSE(planned(U"[SMS] Meet me at noon.", profile(), "stage"));
    // A style rule closes the gate for a quotation too, unlike an empty rule list.
    EXPECT_FALSE(planned(U"“Hello.”", profile({StyleRule{"bold"}})));
}

TEST(MixedPlanner, CheckErrorsPassThrough) {
    int calls = 0;
    const auto check = [&] {
        if (++calls == 2) throw std::runtime_error("expired");
    };
    // The 300 letters give the planner enough work to call the check at least twice, and the
    // second call's exception has to come out unchanged.
    EXPECT_EQ(message([&] { plan_unit(unit("u", std::u32string(300, U'a')), profile(), "ordinary", LIMITS, check); }),
              "expired");
}

TEST(MixedPlanner, HelpersShiftAndReadStageOnlyHeads) {
    // The base is split into two segments so that the test shows each one moving. Adding 10 turns
    // 1..3 into 11..13 and the body start 5 into 15, while the label text stays as it was.
    Header head{U"JO", U"JO", 1, 3, 5, {TextSpan{1, 2}, TextSpan{2, 3}}};
    const Header moved = shifted(head, 10);
    EXPECT_EQ(moved.start, 11);
    EXPECT_EQ(moved.end, 13);
    EXPECT_EQ(moved.body_start, 15);
    EXPECT_EQ(moved.base_segments, (std::vector<TextSpan>{{11, 12}, {12, 13}}));
    EXPECT_EQ(moved.observed_label, U"JO");
    // A missing body start has to stay missing and not turn into the offset itself.
    head.body_start.reset();
    EXPECT_EQ(shifted(head, 2).body_start, std::nullopt);

    // Accepts a head whose body is nothing but a bracketed segment, with the body starting at the
    // bracket, 6. Plain words after the colon, a label without letters or a second colon outside
    // the brackets give an empty list.
    const auto only = stage_only_header(U"JOHN: [exits]");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].body_start, 6);
    EXPECT_TRUE(stage_only_header(U"JOHN: exits").empty());
    EXPECT_TRUE(stage_only_header(U"123: [exits]").empty());
    EXPECT_TRUE(stage_only_header(U"JOHN: [a]: [b]").empty());
}

}  // namespace
}  // namespace leafmill::v11

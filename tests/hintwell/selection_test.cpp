/*
 * Exercises the path from a prepared PDF source to a confirmed selection. discover groups the
 * proposals it finds, selected_plans turns one answer for each group plus optional overrides for
 * single items into plans, and confirm issues those plans on a new source under a revision hashed
 * from the selection. A review is tied to the source object it was made from and to its own id, so
 * both have to match on every later call. The first fixture builds its units by hand; the second
 * prepares a scripted PDF and runs apply and preview on it.
 */
#include "hintwell/advisory.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/v11/candidates.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/app/leafmill/pdf/continuation_fixture.h"

using namespace leafmill::v11;

namespace hintwell {
namespace {

// The text goes into the unit twice, as its own text and as the PDF matching text. The copy into
// pdf has to come first, because the return statement moves text away.
Unit line(std::string id, std::u32string text, std::int64_t page = 0) {
    leafmill::pdf::PdfRecognitionUnit pdf{0};
    pdf.page_index = page;
    pdf.matching_text = text;
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{}, nullptr, std::move(pdf));
}

SourcePtr source_of(std::vector<Unit> units) {
    // The last field, "geo-v1", is the geometry policy. The confirmation test expects to find it
    // again as the prefix of the issued source's policy.
    auto context = std::make_shared<const leafmill::SourceContext>(
        leafmill::SourceContext{leafmill::SourceFormat::pdf, "tok", "p", "1", "f", "s", std::string("geo-v1")});
    return std::make_shared<const PreparedSource>(DocxDocumentPtr(), std::move(context), nullptr, std::move(units),
                                                  ImportProfile{"pdf", Inline{"none"}, {Delimiter{{"BRACKET"}, {}}}});
}

// Returns the exception text, or "(none)" when nothing is thrown, so a call that wrongly succeeds
// shows up as a mismatch. Anything not derived from std::exception passes through and fails the
// test.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Flattens each plan to "unit:reason" and keeps the order, so one comparison covers which units
// were chosen, why, and in what sequence.
std::vector<std::string> units_of(const std::vector<Plan>& plans) {
    std::vector<std::string> out;
    for (const auto& p : plans) out.push_back(p.unit_id + ":" + p.reason);
    return out;
}

// Three quotations, two recorded speakers, one bracketed stage segment.
class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        source = source_of({line("q1", U"“One.”"), line("r1", U"[RECORDING] JOHN: Meet me at noon."),
                            line("q2", U"“Two.”"), line("c1", U"JOHN: Hello [laughs]"),
                            line("r2", U"[RECORDING] MARY: Not today."), line("q3", U"“Three.”")});
        // The six units yield six items: three quotations, two recordings and one stage segment.
        // The group order fixed by the assertions below is the order in which plans are expected
        // later.
        review = discover(source);
        // Has to be an ASSERT, since the next lines index into groups and would read past the end
        // if discovery found fewer.
        ASSERT_EQ(review->groups.size(), 3u);
        quotes = &review->groups[0];
        recorded = &review->groups[1];
        ASSERT_EQ(quotes->id, "whole_quotation");
        ASSERT_EQ(recorded->id, "explicit_recorded_speaker");
        ASSERT_EQ(review->groups[2].id, "closed_stage_segments");
    }

    // One row for each group, in the review's own order. Only the quotation answer has to be
    // given; the other two default to "keep", which selects nothing.
    Choices all(const std::string& q, const std::string& r = "keep", const std::string& c = "keep") const {
        return {{"whole_quotation", q}, {"explicit_recorded_speaker", r}, {"closed_stage_segments", c}};
    }
    // Fills in the matching source and the current review id, so that a test using this helper
    // varies the answers and overrides alone.
    std::vector<Plan> select(const Choices& choices, const Choices& overrides = {}) const {
        return selected_plans(*review, source, choices, review->id, overrides);
    }

    SourcePtr source;
    ReviewPtr review;
    // Points into review->groups, so it is valid only while review holds the same object. The same
    // goes for recorded.
    const Group* quotes = nullptr;
    const Group* recorded = nullptr;
};

TEST_F(Selection, ChoicesAndOverridesSelectPlansInReviewOrder) {
    EXPECT_TRUE(select(all("keep")).empty());
    // Plans come out group by group and not in source order: r1 stands between q1 and q2 in the
    // source but follows q3 here.
    EXPECT_EQ(units_of(select(all("quoted_text", "recorded_speech", "split_stage"))),
              (std::vector<std::string>{"q1:whole_quotation", "q2:whole_quotation", "q3:whole_quotation",
                                        "r1:explicit_recorded_speaker", "r2:explicit_recorded_speaker",
                                        "c1:closed_stage_segments"}));
    // The three-option family: each answer picks its own alternative.
    EXPECT_EQ(units_of(select(all("keep", "reference_text"))),
              (std::vector<std::string>{"r1:recording_reference_text", "r2:recording_reference_text"}));
    // A group's answer with one item kept, and a kept group with one item chosen.
    EXPECT_EQ(units_of(select(all("quoted_text"), {{quotes->items[1].id, "keep"}})),
              (std::vector<std::string>{"q1:whole_quotation", "q3:whole_quotation"}));
    // An override beats the group's answer in both directions. Here the group says "keep", yet the
    // third quotation is still selected.
    EXPECT_EQ(units_of(select(all("keep"), {{quotes->items[2].id, "quoted_text"}})),
              (std::vector<std::string>{"q3:whole_quotation"}));
    // The plan selected is the very alternative discovery proposed.
    EXPECT_EQ(select(all("quoted_text")).front(), quotes->items[0].alternatives[0].second);
}

TEST_F(Selection, RefusalsInTheirOrder) {
    // A copy with equal contents but its own address. It shows that a review accepts the very
    // source object it was made from, not one that merely looks the same.
    const auto other_source = std::make_shared<const PreparedSource>(*source);
    // Supplies an item id that is well formed but belongs to another review.
    const auto other = discover(source_of({line("z", U"“Z.”")}));
    // Each row holds choices, overrides, review id and expected message. An empty review id stands
    // for the real one, which the loop fills in. Several rows break more than one rule, so the
    // message also shows which check runs first.
    const std::vector<std::tuple<Choices, Choices, std::string, std::string>> cases{
        {all("keep"), {}, "review:stale", "stale review selection"},
        {{{"whole_quotation", "keep"}, {"whole_quotation", "keep"}}, {}, "", "duplicate or malformed choice"},
        {all("keep"), {{quotes->items[0].id, "keep"}, {quotes->items[0].id, "keep"}}, "",
         "duplicate or malformed choice"},
        {{{"whole_quotation", "keep"}, {"explicit_recorded_speaker", "keep"}}, {}, "",
         "every group requires an explicit choice"},
        {[&] {
             // All three groups are answered and a fourth row names a group this review does not
             // have. The message is the same as for a missing row, so the rows must match the
             // groups exactly.
             auto c = all("keep");
             c.emplace_back("stage_quotation", "keep");
             return c;
         }(),
         {}, "", "every group requires an explicit choice"},
        {all("keep"), {{other->groups[0].items[0].id, "keep"}}, "", "foreign instance override"},
        {all("split_stage"), {}, "", "unknown group option"},
        {all("keep"), {{quotes->items[0].id, "split_stage"}}, "", "unknown instance option"},
        // "reference_text" is offered by the recording families only.
        {all("keep"), {{quotes->items[0].id, "reference_text"}}, "", "unknown instance option"},
        // The group's answer is refused before any override is looked at.
        {all("bogus"), {{quotes->items[0].id, "bogus"}}, "", "unknown group option"},
    };
    for (const auto& [choices, overrides, id, expected] : cases)
        EXPECT_EQ(message([&] { selected_plans(*review, source, choices, id.empty() ? review->id : id, overrides); }),
                  expected)
            << expected;
    // Another source object wins over a stale id.
    EXPECT_EQ(message([&] { selected_plans(*review, other_source, all("keep"), "review:stale"); }),
              "foreign or expired review");
    // Confirmation checks first of all, so a cancellation wins over a refusal.
    EXPECT_EQ(message([&] {
                  // The choices are empty and the id is stale, so either would be refused. The
                  // throwing check still comes first.
                  confirm(*review, source, {}, "review:stale", {}, [] { throw std::runtime_error("cancelled"); });
              }),
              "cancelled");
}

TEST_F(Selection, CheckRunsBeforeEveryRowAndItem) {
    int calls = 0;
    const Check count = [&] { ++calls; };
    // Every answer is "keep", so no plan results, yet the six items are still visited and each
    // costs one call.
    selected_plans(*review, source, all("keep"), review->id, {{quotes->items[0].id, "keep"}}, count);
    EXPECT_EQ(calls, 3 + 1 + 6);  // three answers, one override, six items
    calls = 0;
    // Twelve calls in all. With no overrides, the selection itself accounts for nine of them, and
    // the other three belong to confirm.
    confirm(*review, source, all("keep"), review->id, {}, count);
    EXPECT_EQ(calls, 1 + 3 + 6 + 2);  // first of all, the rows and items, twice while issuing
    // A cancellation between items ends the selection.
    calls = 0;
    EXPECT_EQ(message([&] {
                  selected_plans(*review, source, all("quoted_text"), review->id, {}, [&] {
                      // Calls one to three go to the answers and call four to the first item, so
                      // the fifth stops the walk at the second quotation. The exception leaves the
                      // function, and no partial list of plans is returned.
                      if (++calls == 5) throw std::runtime_error("cancelled");
                  });
              }),
              "cancelled");
}

TEST_F(Selection, EmptyReviewTakesOnlyEmptyChoices) {
    // A plain speech has no quotation, recording label or bracket, so discovery returns a review
    // without groups.
    const auto empty = source_of({line("p", U"JOHN: plain")});
    const auto none = discover(empty);
    ASSERT_TRUE(none->groups.empty());
    EXPECT_TRUE(selected_plans(*none, empty, {}, none->id).empty());
    // With no groups, even a "keep" row is one too many.
    EXPECT_EQ(message([&] { selected_plans(*none, empty, {{"whole_quotation", "keep"}}, none->id); }),
              "every group requires an explicit choice");
    // The override borrows an item id from the fixture's review, which this empty review cannot
    // know.
    EXPECT_EQ(message([&] { selected_plans(*none, empty, {}, none->id, {{quotes->items[0].id, "keep"}}); }),
              "foreign instance override");
}

TEST_F(Selection, ConfirmIssuesOnAFreshCopyUnderTheSelectionRevision) {
    // Quotations and recordings are chosen and the stage segment is left at its default, "keep",
    // so c1 must be absent from the issued keys.
    const auto choices = all("quoted_text", "reference_text");
    const auto issued = confirm(*review, source, choices, review->id);
    ASSERT_TRUE(issued->mixed);
    EXPECT_EQ(source->mixed, nullptr);  // the reviewed source stays fresh
    // Spells out the exact text that is hashed: the review id, the answer rows in the order given,
    // then the overrides, here an empty tuple. A change in quoting, spacing or order gives another
    // revision.
    const std::string text = "('" + review->id +
                             "', (('whole_quotation', 'quoted_text'), ('explicit_recorded_speaker', "
                             "'reference_text'), ('closed_stage_segments', 'keep')), ())";
    const std::string revision = "hintwell-review-experiment-v14-" + leafmill::sha256_hex(text);
    EXPECT_EQ(issued->mixed->revision, revision);
    // The revision is appended to the source's geometry policy, so an issued source differs from
    // the reviewed one in its context too.
    EXPECT_EQ(issued->context->geometry_policy, "geo-v1+" + revision);
    EXPECT_EQ(issued->mixed->keys, (std::vector<std::string>{"q1", "q2", "q3", "r1", "r2"}));  // by unit id
    EXPECT_EQ(issued->mixed->limits, review->limits);

    // One row: the tuple's trailing comma.
    const std::string one = "('review:7', (('whole_quotation', 'keep'),), ())";
    // The review id is made up. selection_revision works from its three arguments alone and needs
    // no open review.
    EXPECT_EQ(selection_revision("review:7", {{"whole_quotation", "keep"}}, {}),
              "hintwell-review-experiment-v14-" + leafmill::sha256_hex(one));

    // The same selection again: a new source, the same revision; no review of the issued source.
    const auto again = confirm(*review, source, choices, review->id);
    // Compares the pointers, so this asks for two separate source objects although their revisions
    // agree.
    EXPECT_NE(again, issued);
    EXPECT_EQ(again->mixed->revision, revision);
    EXPECT_EQ(message([&] { discover(issued); }), "fresh PDF source required");
    // The issued source is not the object the review was made from, so a second selection cannot
    // be stacked on the first.
    EXPECT_EQ(message([&] { confirm(*review, issued, choices, review->id); }), "foreign or expired review");

    // Row order and a redundant override change the revision, not the plans.
    Choices reordered(choices.rbegin(), choices.rend());
    // The hash takes rows as they come and does not sort them, so the same answers in reverse give
    // a different revision.
    EXPECT_NE(selection_revision(review->id, reordered, {}), revision);
    // Repeats for the first quotation what its group already says. The plans stay equal, but the
    // override still enters the hashed text.
    const Choices redundant{{quotes->items[0].id, "quoted_text"}};
    EXPECT_EQ(select(choices, redundant), select(choices));
    EXPECT_NE(selection_revision(review->id, choices, redundant), revision);
    // Every answer "keep": still a new source, issued with no plans.
    EXPECT_TRUE(confirm(*review, source, all("keep"), review->id)->mixed->plans.empty());
}

// ---- trial recognition on a prepared PDF script -------------------------------------------------

class TrialOnPdf : public ::testing::Test {
protected:
    void SetUp() override {
        // Preparing a source through prepare_source happens in each test of this fixture, so the
        // backend root is set before any of them runs.
        leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    }

    // Document and geometry are taken from the same script, so the measurements handed over in the
    // options fit the lines being prepared.
    static SourcePtr prepare(const std::vector<std::string>& lines) {
        auto script = continuation_fixture::script({lines}, {0, 1, 2, 3, 4, 5, 6, 7});
        PrepareOptions options{"tok"};
        options.geometry = script.geometry;
        return prepare_source(script.document, ImportProfile{"pdf", Inline{"none"}, {Delimiter{{"BRACKET"}, {}}}},
                              options);
    }
};

TEST_F(TrialOnPdf, ApplyDecidesNothingAndWritesEnglish) {
    const auto source = prepare({"JOHN: Hello there.", "MARY: Good day.", "JOHN: Bye."});
    const Trial trial = apply(source);
    EXPECT_FALSE(trial.candidates->candidates.empty());
    // A trial proposes candidates but settles none: every resolution stays unresolved and no
    // character is created.
    for (const auto& resolution : trial.roster->resolutions) EXPECT_EQ(resolution.kind, "unresolved");
    EXPECT_TRUE(trial.roster->characters.empty());
    EXPECT_EQ(trial.applied.document["source_language"], "en");
    // Compares addresses, so _pdf must hand back the unit's own PDF data and not a copy.
    EXPECT_EQ(&_pdf(source->units[0]), &*source->units[0].pdf);
}

TEST_F(TrialOnPdf, PreviewShowsTheSelectionWithoutConfirming) {
    const auto source = prepare({"JOHN: Hello there.", "MARY: Good day [laughs]", "JOHN: Bye."});
    const auto review = discover(source);
    // The only proposal in these lines is the bracket in the second one, so the single row below
    // answers the whole review.
    ASSERT_EQ(review->groups.size(), 1u);
    ASSERT_EQ(review->groups[0].id, "closed_stage_segments");
    const Choices text{{"closed_stage_segments", "split_stage"}};
    const Json shown = preview(*review, source, text, review->id);
    std::vector<std::string> keys;
    for (const auto& item : shown.items()) keys.push_back(item.key());
    // Compared as a list, so the order of the keys is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "counts", "locations", "confirmed"}));
    EXPECT_EQ(shown["kind"], "preview_only");
    EXPECT_EQ(shown["confirmed"], false);
    // The default of 0 turns a missing type into a plain mismatch instead of an exception.
    EXPECT_EQ(shown["counts"].value("stage_direction", 0), 1);
    // Types that do not occur are left out, not reported as zero. That is why the kept case below
    // asks whether the key is present.
    for (const auto& [type, count] : shown["counts"].items()) EXPECT_GT(count.get<int>(), 0) << type;
    EXPECT_FALSE(shown["locations"].empty());
    // Kept: no text block at all.
    // Kept: the bracket stays inside the speech.
    const Json kept = preview(*review, source, {{"closed_stage_segments", "keep"}}, review->id);
    EXPECT_FALSE(kept["counts"].contains("stage_direction")) << kept["counts"].dump();
    // Both previews worked from this source, and neither left a selection on it.
    EXPECT_EQ(source->mixed, nullptr);
}

}  // namespace
}  // namespace hintwell

// The per-line facts of one route: charges, checks, line pieces, speech
// numbers and sorting; the line cursor; the routing callables that feed them.
#include "app/leafmill/bilingual/pdf_compare.h"

#include <gtest/gtest.h>

#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/bilingual/pdf_units.h"
#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/continuation_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

namespace pc = leafmill::bilingual::pdf_compare;
namespace pu = leafmill::bilingual::pdf_units;
namespace ir = leafmill::bilingual::ir_session;
namespace v11 = leafmill::v11;
using Strings = std::vector<std::string>;

// All lines go in as one inner list, so they share one page and one text block, as the line lookup
// "pdl:0:0:3" further down relies on. Preparation is the real one, prepare_source and then
// _unresolved over its result, so units, candidates and occurrences are consistent with each other
// and need no hand-made values.
ir::PreparedPtr prepared_of(const Strings& lines) {
    auto s = continuation_fixture::script({lines});
    v11::PrepareOptions options{"tok"};
    // The page-mark case of the speech numbers writes into the geometry of a source made here and
    // asserts first that there is one, so it has to be handed on.
    options.geometry = s.geometry;
    return leafmill::bilingual::pdf_session::_unresolved(
        v11::prepare_source(s.document, v11::ImportProfile{"pdf", v11::Separate{}}, options), false);
}

using Yielded = std::vector<std::pair<v11::RecognizedBlock, std::vector<v11::LanguageRun>>>;

// Hands out the given pairs, reserving before each as the intake does.
pc::Routed scripted(Yielded pairs, bool reserve = true) {
    // The pairs are owned by the closure and only read, so the callable stays valid after the
    // caller's vectors are gone. Ticker and work are left unnamed: nothing is charged here, and a
    // charge seen after a run comes from pc::facts itself.
    return [pairs = std::move(pairs), reserve](pc::Ticker&, const pc::Reserve& before, pc::Work*,
                                                const pc::Yield& yield) {
        for (const auto& [block, runs] : pairs) {
            // The order counts: the reservation is made while the number of runs is still open,
            // and the yield that follows replaces it with the charge for the real runs.
            if (reserve) before(block);
            yield(block, runs);
        }
    };
}

// A prepared source of a real script whose recognition is replaced by the
// given blocks, ledger and identities; the occurrences stay the script's.
struct Synthetic {
    // The members below depend on the order of declaration, since C++ initializes them from top to
    // bottom: occurrences reads base, and the two ids read occurrences. Moving one up would read a
    // member that does not exist yet.
    ir::PreparedPtr base = prepared_of({"HAMLET", "To be.", "OPHELIA", "Stay.", "HAMLET", "Go.", "OPHELIA", "No.", "p. 1"});
    // Occurrences are stored per candidate, so both HAMLET cues would come before the first
    // OPHELIA. Sorting by order_key brings back script order: index 0 is the first HAMLET, 1 the
    // first OPHELIA, 2 the second HAMLET.
    std::vector<v11::Occurrence> occurrences = [this] {
        std::vector<v11::Occurrence> out;
        for (const auto& candidate : base->candidates->candidates)
            for (const auto& o : candidate.occurrences) out.push_back(o);
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.order_key() < y.order_key(); });
        return out;
    }();
    std::string hamlet = occurrences.at(0).id;
    std::string ophelia = occurrences.at(1).id;

    // Works on a copy of the base recognition, so one Synthetic can serve several calls in a test.
    // The blocks need not belong to the script's lines. Tests that check exact charges pass
    // keep_occurrences as false, which leaves only blocks and units to be charged up front.
    ir::PreparedPtr with(std::vector<v11::RecognizedBlock> blocks, std::vector<v11::LedgerEntry> ledger = {},
                         std::vector<v11::BlockIdentity> identities = {}, bool keep_occurrences = true) const {
        v11::Recognition rec = base->recognition;
        rec.projection = std::make_shared<const v11::Projection>(std::move(blocks), std::move(ledger));
        rec.identities = std::move(identities);
        rec.occurrences = keep_occurrences ? occurrences : std::vector<v11::Occurrence>{};
        return std::make_shared<const ir::PreparedBilingualSource>(
            ir::PreparedBilingualSource{base->source, base->candidates, base->roster, std::move(rec)});
    }
    // Ties a block to the speaker occurrence that owns it; the three optional fields between stay
    // empty. The occurrence is not checked here, so a test can pass an id that no occurrence has.
    v11::BlockIdentity owned(const std::string& block, const std::string& occurrence) const {
        return v11::BlockIdentity{block, std::nullopt, std::nullopt, std::nullopt, occurrence};
    }
};

// The ranges map the text to its lines piece by piece, in order, and their lengths have to add up
// to the number of code points: ten code points may be {L1, 0, 4} and {L2, 0, 6}. A block that
// breaks this rule can still be built; pc::facts is what refuses it.
v11::RecognizedBlock block(const std::string& id, const std::string& type, const std::u32string& text,
                           std::vector<v11::SourceRange> ranges) {
    return v11::RecognizedBlock(id, type, text, std::move(ranges));
}

// Only a ComparatorFault is turned into text. Another exception, such as an exhausted budget,
// passes through and fails the test instead of being mistaken for "(none)".
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const pc::ComparatorFault& e) {
        return e.what();
    }
    return "(none)";
}

// With no blocks and no occurrences, what remains is the fixed 200 for each unit of the prepared
// source, charged even though no run is ever yielded.
TEST(PdfCompareFacts, AnEmptyRecognitionChargesOnlyItsUnits) {
    const Synthetic s;
    const auto prepared = s.with({}, {}, {}, false);
    pc::Work work;
    const auto facts = pc::facts(*prepared, scripted({}), std::nullopt, false, nullptr, nullptr, &work);
    EXPECT_TRUE(facts.entries.empty() && facts.runs.empty() && facts.roles.empty() && facts.labels.empty());
    EXPECT_EQ(work.used, 200 * static_cast<std::int64_t>(prepared->source->units.size()));
}

// The route is written out here rather than built with scripted, because the charge has to be read
// between the calls. Ten code points reserve 6000, and the two real runs bring that down to 1200,
// 600 each. An empty text still reserves 600, and without runs it gives back the whole amount.
TEST(PdfCompareFacts, ReservationsAreSettledByTheRealRuns) {
    const Synthetic s;
    const auto two = block("b1", "text", U"abcdefghij", {{"L1", 0, 4}, {"L2", 0, 6}});
    const auto empty = block("b2", "text", U"", {{"L1", 4, 4}, {"L2", 6, 6}});
    const auto prepared = s.with({two, empty}, {}, {}, false);
    // The amount already charged when routing begins: 200 for each of the two blocks and for each
    // unit. Subtracting it leaves just what the reservations do.
    const std::int64_t start = 200 * (2 + static_cast<std::int64_t>(prepared->source->units.size()));
    std::vector<std::int64_t> seen;
    pc::Work work;
    const pc::Routed routed = [&](pc::Ticker&, const pc::Reserve& before, pc::Work*, const pc::Yield& yield) {
        before(two);
        seen.push_back(work.used - start);
        yield(two, {{0, 4, "source"}, {4, 10, "target"}});
        seen.push_back(work.used - start);
        before(empty);
        // The 1200 taken off is what the first block keeps after it is settled; the rest belongs
        // to the empty block.
        seen.push_back(work.used - start - 1200);
        yield(empty, {});
        seen.push_back(work.used - start - 1200);
    };
    pc::facts(*prepared, routed, std::nullopt, false, nullptr, nullptr, &work);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{6000, 1200, 600, 0}));
}

TEST(PdfCompareFacts, ChecksOfBlocksAndOwners) {
    const Synthetic s;
    // Five code points, but a range of only four: the last one has no source position, so the
    // block is refused by name. The same text with the range 0 to 5 passes.
    const auto short_ranges = block("b7", "text", U"abcde", {{"L1", 0, 4}});
    EXPECT_EQ(message([&] {
                  pc::facts(*s.with({short_ranges}), scripted({{short_ranges, {{0, 5, "source"}}}}), std::nullopt,
                            false);
              }),
              "block b7 does not map to its sources");
    const auto exact = block("b7", "text", U"abcde", {{"L1", 0, 5}});
    EXPECT_EQ(message([&] { pc::facts(*s.with({exact}), scripted({{exact, {{0, 5, "source"}}}}), std::nullopt, false); }),
              "(none)");
    const auto dialogue = block("d1", "dialogue", U"abc", {{"L1", 0, 3}});
    EXPECT_EQ(message([&] {
                  pc::facts(*s.with({dialogue}), scripted({{dialogue, {{0, 3, "source"}}}}), std::nullopt, false);
              }),
              "dialogue block d1 has no owner");
    EXPECT_EQ(message([&] { pc::facts(*s.with({dialogue}), scripted({{dialogue, {}}}), std::nullopt, false); }),
              "(none)")
        << "no runs: the owner is never asked for";
    EXPECT_EQ(message([&] {
                  // An identity alone is not enough. Its occurrence has to be among those of the
                  // recognition, and the fault differs from the one for a block without any
                  // identity.
                  pc::facts(*s.with({dialogue}, {}, {s.owned("d1", "occ-unknown")}),
                            scripted({{dialogue, {{0, 3, "source"}}}}), std::nullopt, false);
              }),
              "dialogue block d1 has an unknown owner");
}

TEST(PdfCompareFacts, RunsAreCutAtTheBlocksLines) {
    const Synthetic s;
    // Block offsets 0 to 5 lie on L1 from 10, and 5 to 25 on L2 from 0. The run 3 to 9 crosses
    // that border and becomes L1 13 to 15 and L2 0 to 4. Both pieces keep the owner and speech
    // number 1, since a line break does not end a speech.
    const auto across = block("d1", "dialogue", std::u32string(25, U'x'), {{"L1", 10, 15}, {"L2", 0, 20}});
    const auto facts = pc::facts(*s.with({across}, {}, {s.owned("d1", s.hamlet)}),
                                 scripted({{across, {{3, 9, "source"}}}}), std::nullopt, false);
    ASSERT_EQ(facts.runs_of("L1").size(), 1u);
    EXPECT_EQ(facts.runs_of("L1")[0].start, 13);
    EXPECT_EQ(facts.runs_of("L1")[0].end, 15);
    EXPECT_EQ(facts.runs_of("L1")[0].owner, s.hamlet);
    EXPECT_EQ(facts.runs_of("L1")[0].unit, 1);
    ASSERT_EQ(facts.runs_of("L2").size(), 1u);
    EXPECT_EQ(facts.runs_of("L2")[0].start, 0);
    EXPECT_EQ(facts.runs_of("L2")[0].end, 4);
    EXPECT_EQ(facts.roles.at(s.hamlet), "HAMLET");
    // No block belongs to OPHELIA here, yet her label is present: roles and labels are filled from
    // the occurrences, not from the runs that were yielded.
    EXPECT_EQ(facts.labels.at(s.ophelia), "OPHELIA");
}

// Speech numbers of the source runs of HAMLET over three dialogue blocks on
// lines L1, L2, L3, with something between the first and the second.
std::vector<std::int64_t> speeches(const Synthetic& s, const std::optional<std::string>& between, bool two_files,
                                   bool marks = false) {
    std::vector<v11::RecognizedBlock> blocks;
    std::vector<v11::BlockIdentity> identities;
    Yielded pairs;
    // Adds a block to the recognition and to the route in one step, so that both hold the same
    // blocks in the same order. Without an owner no identity is written, which suits a stage
    // direction; for dialogue it would be a fault.
    const auto add = [&](const std::string& id, const std::string& type, const std::string& line,
                         const std::string& side, const std::optional<std::string>& owner) {
        auto b = block(id, type, U"abc", {{line, 0, 3}});
        blocks.push_back(b);
        if (owner) identities.push_back(s.owned(id, *owner));
        pairs.push_back({b, {{0, 3, side}}});
    };
    add("d1", "dialogue", "L1", "source", s.hamlet);
    if (between == "target") add("t1", "dialogue", "M1", "target", s.ophelia);
    // The script's last line, "p. 1", is its page mark when marks are asked for.
    if (between == "stage")
        add("sd", "stage_direction", marks ? s.base->source->inventory->sources.back().id : "M1", "source",
            std::nullopt);
    add("d2", "dialogue", "L2", "source", s.hamlet);
    add("d3", "dialogue", "L3", "source", s.hamlet);
    auto prepared = s.with(blocks, {}, identities);
    if (marks) {
        // The source is copied before the page mark is entered, and a new prepared source is put
        // together around the copy with the same candidates, roster and recognition.
        auto source = std::make_shared<v11::PreparedSource>(*prepared->source);
        source->geometry->page_mark_line_ids = {source->inventory->sources.back().id};
        prepared = std::make_shared<const ir::PreparedBilingualSource>(
            ir::PreparedBilingualSource{source, prepared->candidates, prepared->roster, prepared->recognition});
    }
    const auto facts = pc::facts(*prepared, scripted(pairs), std::nullopt, two_files);
    std::vector<std::int64_t> out;
    // A missing number shows up as -1, which no expected list contains, so it fails the comparison
    // instead of going unnoticed.
    for (const char* line : {"L1", "L2", "L3"}) out.push_back(facts.runs_of(line).at(0).unit.value_or(-1));
    if (between == "target") out.push_back(facts.runs_of("M1").at(0).unit.value_or(-1));
    return out;
}

TEST(PdfCompareFacts, SpeechNumbersFollowOwnersSidesAndInterruptions) {
    const Synthetic s;
    ASSERT_TRUE(s.base->source->geometry);
    EXPECT_EQ(speeches(s, std::nullopt, false), (std::vector<std::int64_t>{1, 1, 1}));
    // In one file a speech by OPHELIA interrupts HAMLET even though it is on the other side: she
    // gets 2, and he resumes as 3 and keeps 3 on the next line. With two files, as below, each
    // side runs on by itself, so HAMLET stays at 1 and she still gets 2 from the shared count.
    EXPECT_EQ(speeches(s, "target", false), (std::vector<std::int64_t>{1, 3, 3, 2}));
    // A stage direction has no number of its own but ends the speech before it, so the same owner
    // starts again at 2. On a line marked as a page mark it interrupts nothing.
    EXPECT_EQ(speeches(s, "stage", false), (std::vector<std::int64_t>{1, 2, 2}));
    EXPECT_EQ(speeches(s, "stage", false, true), (std::vector<std::int64_t>{1, 1, 1})) << "a page mark";
    EXPECT_EQ(speeches(s, "target", true), (std::vector<std::int64_t>{1, 1, 1, 2})) << "two files";
}

// The three blocks have one owner and nothing between them, which gives 1, 1, 1 when unit_route is
// not set. With it each block starts a new speech, hence 1, 2, 3.
TEST(PdfCompareFacts, UnderAUnitRouteEveryDialogueRunIsASpeech) {
    const Synthetic s;
    auto source = std::make_shared<v11::PreparedSource>(*s.base->source);
    source->unit_route = "structure";
    std::vector<v11::RecognizedBlock> blocks;
    std::vector<v11::BlockIdentity> identities;
    Yielded pairs;
    for (const char* id : {"d1", "d2", "d3"}) {
        auto b = block(id, "dialogue", U"abc", {{std::string("L") + id, 0, 3}});
        blocks.push_back(b);
        identities.push_back(s.owned(id, s.hamlet));
        pairs.push_back({b, {{0, 3, "source"}}});
    }
    const auto synthetic = s.with(blocks, {}, identities);
    const ir::PreparedBilingualSource routed{source, synthetic->candidates, synthetic->roster, synthetic->recognition};
    const auto facts = pc::facts(routed, scripted(pairs), std::nullopt, false);
    EXPECT_EQ(facts.runs_of("Ld1")[0].unit, 1);
    EXPECT_EQ(facts.runs_of("Ld2")[0].unit, 2);
    EXPECT_EQ(facts.runs_of("Ld3")[0].unit, 3);
}

TEST(PdfCompareFacts, EntriesAreTranslatedAndSorted) {
    const Synthetic s;
    const auto stage = block("sd", "stage_direction", U"abcdefg", {{"L1", 5, 12}});
    // The ledger is given in the reverse of the expected order. The layout entry at 0 moves to the
    // front, and of the two that start at 5 the header ending at 9 comes before the payload ending
    // at 12.
    const std::vector<v11::LedgerEntry> ledger{
        {"L1", 5, 12, "payload", std::string("sd")},
        {"L1", 5, 9, "header", std::nullopt, s.hamlet},
        {"L1", 0, 5, "layout"},
    };
    for (const bool two_files : {false, true}) {
        const auto facts = pc::facts(*s.with({stage}, ledger), scripted({{stage, {{0, 7, "source"}}}}), std::nullopt,
                                     two_files);
        const auto& entries = facts.entries_of("L1");
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].kind, "layout");
        EXPECT_EQ(entries[1].kind, "header");
        EXPECT_EQ(entries[1].occurrence, s.hamlet);
        // A payload entry takes its kind from the block it names. With two files a stage direction
        // is reported as plain text, while layout and header entries are the same in both modes.
        EXPECT_EQ(entries[2].kind, two_files ? "text" : "stage_direction");
        EXPECT_EQ(entries[2].block, "sd");
        const auto& run = facts.runs_of("L1").at(0);
        EXPECT_FALSE(run.owner || run.hint || run.unit) << "no owner, hint or speech outside dialogue";
    }
}

// Ends are exclusive, so 5 already belongs to the second interval, and 10 falls into the gap
// before 12. Once 20 has moved the cursor past the end, 3 finds nothing although the first
// interval covers it: callers must ask in ascending order. The results point into the vector,
// which must outlive them.
TEST(PdfCompareCursor, WalksForwardOnly) {
    const std::vector<pc::Entry> intervals{{0, 5, "layout"}, {5, 9, "header"}, {12, 15, "text"}};
    auto at = pc::_cursor(intervals);
    std::vector<const pc::Entry*> got;
    for (const std::int64_t position : {0, 4, 5, 10, 12, 20, 3}) got.push_back(at(position));
    const std::vector<const pc::Entry*> expected{&intervals[0], &intervals[0], &intervals[1], nullptr,
                                                 &intervals[2], nullptr,       nullptr};
    EXPECT_EQ(got, expected);
}

// ---- routing callables -----------------------------------------------------------------------

TEST(PdfUnitsRouting, FixedSideAndRouterCallables) {
    const auto prepared = prepared_of({"HAMLET", "To be. 生存。", "OPHELIA", "Stay."});
    // With neither a router nor a fixed side nothing could decide the side of a run, so this is
    // refused when the callable is made, before any block is read.
    EXPECT_THROW(pu::routed_by(prepared, nullptr, std::nullopt), std::logic_error);

    pc::Work work;
    pc::Ticker tick(nullptr);
    int reserved = 0;
    std::vector<std::string> sides;
    const pc::Reserve before = [&](const v11::RecognizedBlock&) { ++reserved; };
    const pc::Yield yield = [&](const v11::RecognizedBlock&, const std::vector<v11::LanguageRun>& runs) {
        for (const auto& r : runs) sides.push_back(r.side);
    };
    pu::routed_by(prepared, nullptr, "target")(tick, before, &work, yield);
    EXPECT_EQ(work.used, 0) << "a fixed side routes nothing by language";
    EXPECT_EQ(reserved, static_cast<int>(prepared->recognition.blocks().size()));
    ASSERT_FALSE(sides.empty());
    for (const auto& side : sides) EXPECT_EQ(side, "target");

    // With a router the fixed side is ignored, and each routing holds its charge.
    auto router = std::make_shared<v11::PdfLanguageRouter>(prepared->recognition, "en", "zh");
    sides.clear();
    std::int64_t most = 0;
    const pc::Yield watched = [&](const v11::RecognizedBlock&, const std::vector<v11::LanguageRun>& runs) {
        most = std::max(most, work.used);
        for (const auto& r : runs) sides.push_back(r.side);
    };
    pu::routed_by(prepared, router, "target")(tick, before, &work, watched);
    // The text has English and Chinese, and a fixed side would have labelled all of it "target".
    // Finding "source" shows that the router made the choice.
    EXPECT_NE(std::find(sides.begin(), sides.end(), "source"), sides.end());
    EXPECT_EQ(work.used, 0) << "every guarded charge is released";

    // A router without a baseline decides no whole lines; one with a baseline does.
    EXPECT_FALSE(router->has_baseline());
    auto based = std::make_shared<v11::PdfLanguageRouter>(prepared->recognition, "en", "zh", &prepared->recognition);
    // A budget of one byte is less than the first guarded charge needs, so the route with a
    // baseline stops with WorkLimit.
    pc::Work tight{1};
    EXPECT_THROW(pu::routed_by(prepared, based, std::nullopt)(tick, before, &tight, yield), pc::WorkLimit)
        << "the guarded route runs under the given budget";
}

}  // namespace

namespace {

// ---- evidence ------------------------------------------------------------------------------------

TEST(PdfUnitsEvidence, FirstLabelsKeepTheEarliestSpellingOfTheFirstResult) {
    const Synthetic s;
    EXPECT_TRUE(pu::_first_labels({}).empty());
    EXPECT_TRUE(pu::_first_labels({nullptr, nullptr}).empty());
    // The later HAMLET stored first and spelled with a trailing space: same key.
    auto occurrences = s.occurrences;
    ASSERT_GE(occurrences.size(), 3u);
    auto later = occurrences.at(2);
    later.observed_label = U"HAMLET ";
    v11::Recognition rec = s.base->recognition;
    // The later cue is stored first on purpose. Order in the script decides, not order in the
    // vector, so the spelling without the space wins.
    rec.occurrences = {later, occurrences.at(0)};
    const ir::PreparedBilingualSource reversed{s.base->source, s.base->candidates, s.base->roster, rec};
    int checks = 0;
    const auto labels = pu::_first_labels({&reversed}, [&] { ++checks; });
    EXPECT_EQ(labels.at("HAMLET"), "HAMLET");
    EXPECT_EQ(checks, 3) << "the first tick and once on each side of the sort";
    // A key found in both results keeps the first result's spelling.
    v11::Recognition spaced = s.base->recognition;
    spaced.occurrences = {later};
    const ir::PreparedBilingualSource first{s.base->source, s.base->candidates, s.base->roster, spaced};
    // The first result holds only the cue with the trailing space. The second has an earlier cue
    // with the same key, but it cannot replace what the first result has already given.
    EXPECT_EQ(pu::_first_labels({&first, &reversed}).at("HAMLET"), "HAMLET ");
}

TEST(PdfUnitsEvidence, LineLocationsAndExamples) {
    const auto prepared = prepared_of({"HAMLET", "To be.", "OPHELIA", "Stay.", "HAMLET", "Go.", "OPHELIA", "No."});
    v11::Locations places(*prepared->source);
    const auto& document = *std::get<leafmill::PdfDocumentPtr>(prepared->source->document);
    const auto& line = *document.pages[0]->blocks[0]->lines[3];
    // The id gives page, block and line counted from 0, so the fourth line is 3. The lookup also
    // records the place under that id in the locations, which the next checks read.
    EXPECT_EQ(pu::_line_location(places, line.id), (Strings{"pdl:0:0:3"}));
    ASSERT_TRUE(places.locations.count("pdl:0:0:3"));
    EXPECT_EQ(places.locations.at("pdl:0:0:3")[0]["pageIndex"], 0);
    EXPECT_TRUE(pu::_line_location(places, "no-such-line").empty());
    EXPECT_EQ(places.locations.size(), 1u) << "an unknown line records nothing";

    pc::Work work;
    pu::Rects rects;
    // Positions 0 and 2 lie in the same unit, so they give one example and one charge of 64. When
    // no position can be found the group is named by its first line, "nowhere", not by the last
    // one tried.
    const auto one = pu::_examples(places, {{line.id, 0}, {line.id, 2}}, rects, work);
    EXPECT_EQ(one.size(), 1u) << "two positions in one unit";
    EXPECT_EQ(work.used, 64);
    EXPECT_TRUE(rects.count(one[0]));
    EXPECT_EQ(message([&] { pu::_examples(places, {{"nowhere", 0}, {"elsewhere", 1}}, rects, work); }),
              "a group at nowhere has no location");
}

TEST(PdfUnitsEvidence, NoFormatHintWithoutADifferentValidProposal) {
    leafmill::testing::HandOver hand_over;
    auto built = continuation_fixture::script({{"MARIA: Yes.", "JOHN: No."}});
    leafmill::pdf::PdfSourceAnalysis analysis(built.document);
    const v11::ImportProfile rules{"pdf", v11::Inline{"none"}};
    const pu::Unresolved unresolved = [](const auto& source, bool cross) {
        return leafmill::bilingual::pdf_session::_unresolved(source, cross);
    };
    const auto current = v11::to_dict(rules);
    // Starts from the current rules and replaces only the speaker part, so a case differs from a
    // usable proposal in just the point it names. The first case, for example, carries a valid
    // other layout and is stopped by its status alone.
    const auto matched = [&](const pu::Json& speaker) {
        pu::Json proposal = current;
        proposal["speaker"] = speaker;
        return pu::Json{{"status", "matched"}, {"proposal", proposal}};
    };
    const pu::Json separate{{"kind", "separate"}};
    const struct {
        const char* what;
        pu::Json detection;
        std::int64_t total;
    } cases[] = {
        {"not matched", {{"status", "no_supported_match"}, {"proposal", matched(separate)["proposal"]}}, 100},
        {"a proposal that is no mapping", {{"status", "matched"}, {"proposal", "separate"}}, 100},
        {"nothing counted", matched(separate), 0},
        {"the same speaker layout", matched(current["speaker"]), 100},
        {"a layout that does not validate", matched(pu::Json{{"kind", "unknown"}}), 100},
    };
    int checks = 0;
    for (const auto& c : cases)
        EXPECT_FALSE(pu::_format_hint(c.detection, rules, *built.document, analysis, unresolved, false, {}, {},
                                      std::nullopt, c.total, 0, [&] { ++checks; }, nullptr))
            << c.what;
    EXPECT_EQ(checks, 0) << "the cheap tests come before any preparation";
}

}  // namespace

namespace {

TEST(PdfUnitsSizes, ResultEstimateCountsCodePointsUnitsAndLedgerEntries) {
    // Three lines of 3, 6 and 3 code points (the CJK line is 9 bytes of UTF-8).
    const auto prepared = prepared_of({"ABC", "生存还是毁灭", "DEF"});
    ASSERT_EQ(prepared->source->units.size(), 3u);
    v11::Recognition rec = prepared->recognition;
    std::vector<v11::LedgerEntry> ledger(40, v11::LedgerEntry("L", 0, 1, "layout"));
    rec.projection = std::make_shared<const v11::Projection>(std::vector<v11::RecognizedBlock>{}, ledger);
    const ir::PreparedBilingualSource counted{prepared->source, prepared->candidates, prepared->roster, rec};
    // That is 16384 + 768 + 6144 + 20480 = 43776 for 12 code points, 3 units and 40 ledger
    // entries. The text is counted in code points, so the Chinese line weighs 6. Without the
    // ledger the estimate falls to 23296.
    EXPECT_EQ(pu::result_size(counted), 16384 + 64 * 12 + 2048 * 3 + 512 * 40);
    rec.projection = std::make_shared<const v11::Projection>(std::vector<v11::RecognizedBlock>{},
                                                             std::vector<v11::LedgerEntry>{});
    const ir::PreparedBilingualSource bare{prepared->source, prepared->candidates, prepared->roster, rec};
    EXPECT_EQ(pu::result_size(bare), 16384 + 64 * 12 + 2048 * 3);
}

}  // namespace

/*
 * Checks how recognised PDF blocks are split by language and regrouped into the speeches of a
 * bilingual text. The early tests feed small strings to the routing helpers, where offsets count
 * characters from the start of a block. The later ones build a synthetic page, prepare and
 * recognise it, and then run the whole intake or its lazy walk over the result. A deterministic
 * router that looks only at code points replaces a language model, so the expected offsets can be
 * worked out by hand. Results are flattened to strings or plain runs, which lets one comparison
 * cover order, ids, text and sides together.
 */
#include "app/leafmill/v11/bilingual_pdf.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;
using Runs = std::vector<LanguageRun>;

// Runs the call and turns the outcome into a string, so that a refusal can be compared by its
// exact wording. A call that does not throw gives "(none)", which makes a missing refusal show up
// as an ordinary mismatch. The exception's type is not looked at, so tests that depend on it use
// EXPECT_THROW instead.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Latin letters to "source", everything else that is not white space to
// "target", one route per maximal stretch of one side.
Runs script_route(std::u32string_view text) {
    // The split is purely by code point: digits and punctuation below 0x2E80 count as "source"
    // too, while the ideographic full stop counts as "target". White space belongs to no run and
    // also ends the current one, because the next character no longer sits at the run's end. So
    // "To be." gives {0,2} and {3,6}, and joining them is left to the code under test.
    Runs out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (WHITE_SPACE.count(text[i])) continue;
        const Side side = text[i] < 0x2E80 ? "source" : "target";
        const auto at = static_cast<std::int64_t>(i);
        if (!out.empty() && out.back().side == side && out.back().end == at) {
            out.back().end = at + 1;
        } else {
            out.push_back({at, at + 1, side});
        }
    }
    return out;
}

// Makes a unit that carries a structure, which is what sets the unit route apart from plain line
// units in these tests. Hard boundaries and whole lines are offsets in the unit's own text. The id
// is "s" and the view is empty, which is enough for the routing helpers; a fixture that goes
// through the full intake has to replace both.
Unit structure_unit(std::u32string text, std::vector<std::int64_t> hard, std::vector<WholeLine> whole) {
    auto structure = std::make_shared<const StructureUnit>(std::nullopt, 0, std::vector<pdf::BBox>{},
                                                           std::vector<std::int64_t>{}, std::move(hard),
                                                           std::vector<std::pair<std::string, std::string>>{},
                                                           std::nullopt, std::vector<std::int64_t>{},
                                                           std::vector<std::int64_t>{}, std::move(whole));
    return Unit("s", std::move(text), 0, 0, UnitView("s", {}), RuleFacts{}, nullptr, std::nullopt, false, structure);
}

// ---- routed pieces ------------------------------------------------------------------------------

TEST(PdfRoutedPieces, LineUnitsTakeTheRouteAsItIs) {
    // The unit has no structure, so the router's answer must come back untouched. The two touching
    // "target" pieces stay separate, and the block start of 7 shifts nothing, since pieces are
    // relative to the block.
    const Unit line("l", U"ab cd", 0, 0, UnitView("l", {}), RuleFacts{});
    const RouteFunction route = [](std::u32string_view) { return Runs{{0, 2, "target"}, {2, 5, "target"}}; };
    EXPECT_EQ(unit_routed_pieces(line, 7, U"ab cd", route), (Runs{{0, 2, "target"}, {2, 5, "target"}}));
}

TEST(PdfRoutedPieces, HardBoundariesCutTheBlockIntoSegments) {
    std::vector<std::u32string> asked;
    // Records each text it is asked about and skips the first character of anything longer than
    // two. The skipped character makes a wrong shift visible when a segment's pieces are moved
    // back to block offsets.
    const RouteFunction route = [&](std::u32string_view text) {
        asked.emplace_back(text);
        return Runs{{static_cast<std::int64_t>(text.size()) > 2 ? 1 : 0, static_cast<std::int64_t>(text.size()), "source"}};
    };
    // The boundary 12 lies in the unit, and the block starts at 10, so the cut falls at 2. " cd"
    // is routed on its own as {1,3}, and adding the segment's start of 2 gives {3,5}.
    EXPECT_EQ(segment_routed_pieces({12}, 10, U"ab cd", route), (Runs{{0, 2, "source"}, {3, 5, "source"}}));
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"ab", U" cd"}));
    asked.clear();
    // Boundaries at the block's edges or outside it make no cut; a repeated one
    // gives an empty segment, and a blank segment is never routed.
    EXPECT_EQ(segment_routed_pieces({10, 15, 3, 99}, 10, U"ab cd", route), (Runs{{1, 5, "source"}}));
    // The cuts fall at 2, 2 and 4, which leaves "ab", an empty segment, two spaces and "cd". Only
    // the first and last reach the router.
    EXPECT_EQ(segment_routed_pieces({12, 12, 14}, 10, U"ab  cd", route), (Runs{{0, 2, "source"}, {4, 6, "source"}}));
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"ab cd", U"ab", U"cd"}));
    asked.clear();
    EXPECT_TRUE(segment_routed_pieces({}, 0, U" \n ", route).empty());
    EXPECT_TRUE(asked.empty());
}

// Whole lines are given in unit offsets and pieces in block offsets, so the block's start must be
// subtracted before they are compared. A whole line overrides the side of the pieces it covers but
// never fills the gaps between them.
TEST(PdfRoutedPieces, WholeLinesTakeTheLineRoutesSide) {
    std::vector<std::u32string> lines;
    const WholeSideFunction target = [&](std::u32string_view text) {
        lines.emplace_back(text);
        return Side("target");
    };
    const Runs pieces{{0, 3, "source"}, {4, 8, "target"}};
    EXPECT_EQ(_whole_line_sides(pieces, {{12, 16, U"the whole line"}}, 10, 8, target),
              (Runs{{0, 2, "source"}, {2, 3, "target"}, {4, 8, "target"}}));
    // The side is asked for with the line's complete text, even though the block covers only part
    // of that line.
    EXPECT_EQ(lines, (std::vector<std::u32string>{U"the whole line"}));
    // Any overlapping line rebuilds the block: neighbours of one side merge.
    EXPECT_EQ(_whole_line_sides({{0, 3, "source"}, {3, 6, "source"}}, {{7, 9, U"x"}}, 0, 10, target),
              (Runs{{0, 6, "source"}}));
    // Touching is no overlap, and needs no whole-side function.
    EXPECT_EQ(_whole_line_sides(pieces, {{2, 10, U"x"}, {18, 20, U"y"}}, 10, 8, nullptr), pieces);
    // With a real overlap the missing function is an error; falling back silently to the piece's
    // own side would hide that the line route was not consulted.
    EXPECT_EQ(message([&] { _whole_line_sides(pieces, {{12, 13, U"x"}}, 10, 8, nullptr); }),
              "a unit route's whole lines need the line route's sides");
    // An empty block inside a line: the function is still asked.
    lines.clear();
    EXPECT_TRUE(_whole_line_sides({}, {{0, 9, U"around"}}, 4, 0, target).empty());
    EXPECT_EQ(lines.size(), 1u);

    // The script router alone would send the two ideographs at 6..8 to "target". The whole-line
    // answer overrides it, which shows that the unit's structure is consulted once a side function
    // is passed.
    const Unit unit = structure_unit(U"hello 你好", {}, {{6, 8, U"你好 whole"}});
    EXPECT_EQ(unit_routed_pieces(unit, 0, U"hello 你好", script_route, [](std::u32string_view) { return Side("source"); }),
              (Runs{{0, 5, "source"}, {6, 8, "source"}}));
}

TEST(PdfRoutedPieces, SidesOfWholeLines) {
    // Blank and empty lines have nothing to route, so they fall to "source". In the mixed line the
    // five Latin letters do not outvote the two ideographs before them, so the side is not chosen
    // by counting letters.
    EXPECT_EQ(whole_line_side(U"  ", script_route), "source");
    EXPECT_EQ(whole_line_side(U"", script_route), "source");
    EXPECT_EQ(whole_line_side(U"你好 hello", script_route), "target");
    int calls = 0;
    const RouteFunction counted = [&](std::u32string_view t) {
        ++calls;
        return script_route(t);
    };
    // Fixes the precedence: a file's fixed side comes first, then a supplied whole-line function,
    // and only then the router. The counter stays at zero through the first two cases because
    // neither may spend a routing call. With none of the three available, an invariant error is
    // raised.
    EXPECT_EQ(_whole_line_side_of(counted, Side("target"), nullptr)(U"hello"), "target");
    EXPECT_EQ(_whole_line_side_of(counted, std::nullopt, [](std::u32string_view) { return Side("target"); })(U"hello"),
              "target");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(_whole_line_side_of(counted, std::nullopt, nullptr)(U"hello"), "source");
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(_whole_line_side_of(nullptr, std::nullopt, nullptr)(U"x"), InvariantError);
}

// ---- native line feeds ----------------------------------------------------------------------------

TEST(PdfNativeLineFeeds, GapLineFeedsJoinTheirNeighbouringRun) {
    // Each case pairs a text with its payload before and after. An IntakeRuns holds the language
    // runs first and then the gaps that belong to no run.
    struct Case {
        std::u32string text;
        IntakeRuns in, out;
    };
    // The run before a gap is extended through the line feed, and what follows the feed stays a
    // gap. In "ab \n cd" the gap 2..5 is split so that the first run ends at 4 and only 4..5
    // remains. When no run comes before, as in " \nab", the following run reaches back to take the
    // feed, and the space at 0 stays outside.
    const std::vector<Case> cases{
        {U"ab\ncd", {{{0, 2, "source"}, {3, 5, "target"}}, {{2, 3}}}, {{{0, 3, "source"}, {3, 5, "target"}}, {}}},
        {U"ab \n cd", {{{0, 2, "source"}, {5, 7, "target"}}, {{2, 5}}}, {{{0, 4, "source"}, {5, 7, "target"}}, {{4, 5}}}},
        {U" \nab", {{{2, 4, "source"}}, {{0, 2}}}, {{{1, 4, "source"}}, {{0, 1}}}},
        {U"ab\n", {{{0, 2, "source"}}, {{2, 3}}}, {{{0, 3, "source"}}, {}}},
        {U"ab \ncd", {{{0, 2, "source"}, {4, 6, "target"}}, {{2, 4}}}, {{{0, 4, "source"}, {4, 6, "target"}}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(_native_lf_payload(c.text, c.in), c.out) << text::to_utf8(c.text);
    // A gap without a line feed is left exactly as it was, so plain spaces are never pulled into a
    // run.
    const IntakeRuns plain{{{0, 2, "source"}}, {{2, 3}}};
    EXPECT_EQ(_native_lf_payload(U"ab ", plain), plain);
}

TEST(PdfBlockRuns, PolicyFallbackAndUnitRouteLineFeeds) {
    // A block must end up with at least one run, or it would have no side at all. Empty text
    // therefore gives the zero-width run {0,0}, and blank text gives one run over its full width,
    // since the router returns nothing for it.
    const Unit line("l", U"ab", 0, 0, UnitView("l", {}), RuleFacts{});
    EXPECT_EQ(_block_runs(U"", line, 0, nullptr, Side("target"), nullptr), (IntakeRuns{{{0, 0, "target"}}, {}}));
    EXPECT_EQ(_block_runs(U"  ", line, 0, script_route, std::nullopt, nullptr), (IntakeRuns{{{0, 2, "source"}}, {}}));
    EXPECT_EQ(_block_runs(U"ab \n你好", line, 0, script_route, std::nullopt, nullptr),
              (IntakeRuns{{{0, 2, "source"}, {4, 6, "target"}}, {{2, 4}}}));
    // The same text and router as before, but on a unit with a structure. Only here does the line
    // feed at 3 join the run before it, turning {0,2} with the gap {2,4} into {0,4} with no gap.
    const Unit unit = structure_unit(U"ab \n你好", {}, {});
    EXPECT_EQ(_block_runs(U"ab \n你好", unit, 0, script_route, std::nullopt, nullptr),
              (IntakeRuns{{{0, 4, "source"}, {4, 6, "target"}}, {}}));
}

// ---- kept sides -----------------------------------------------------------------------------------

std::shared_ptr<const PreparedSource> kept_source(const std::vector<std::pair<std::string, std::u32string>>& lines,
                                                  std::vector<std::vector<std::string>> rows) {
    // Each line becomes one text with a single span, in the order given. That order matters,
    // because the hook is later expected to see the lines in it.
    std::vector<SourceText> texts;
    for (const auto& [id, text] : lines) texts.emplace_back(id, std::vector<SourceSpan>{SourceSpan(text)});
    auto inventory = std::make_shared<const SourceInventory>("pdf", std::move(texts));
    // Neither a document nor a context is supplied: the helper under test needs only the inventory
    // and the kept rows, whose entries are line ids.
    PreparedSource source(DocxDocumentPtr(), nullptr, inventory, {}, ImportProfile{"pdf", Separate{}});
    source.kept_rows = std::move(rows);
    return std::make_shared<const PreparedSource>(source);
}

// Each row lists line ids that stand together, and a line without letters borrows the side of the
// closest line with letters in that row. A line may be in several rows, so the answers have to
// agree before it gets an entry. In the fourth row "br" is one step from "zh" and three from "fr",
// so it becomes "target". "lone" finds no lettered neighbour and gets nothing.
TEST(PdfKeptSides, LetterlessLinesTakeTheirNearestLetteredNeighboursSide) {
    const auto source = kept_source({{"fr", U"Bonjour"}, {"num", U"12"}, {"zh", U"你好"}, {"dash", U"—"},
                                     {"br", U"[ ]"}, {"blank", U"\u3000\u00A0"}, {"empty", U""}, {"digits", U"1 a 2"},
                                     {"lone", U"7"}, {"both", U"*"}},
                                    {{"fr", "num", "zh"},
                                     {"num", "zh"},
                                     {"fr", "dash"},
                                     {"zh", "br", "blank", "empty", "fr"},
                                     {"lone", "num"},
                                     {},
                                     {"fr", "both"},
                                     {"zh", "both"}});
    std::vector<std::u32string> asked;
    const SideOf side_of = [&](std::u32string_view text) {
        asked.emplace_back(text);
        return Side(text == U"你好" ? "target" : "source");
    };
    std::vector<std::optional<std::string>> ticks;
    const TickHook tick = [&](const std::optional<std::string>& id) { ticks.push_back(id); };
    const KeptSides got = _kept_sides(*source, side_of, tick);
    // "num" is offered source (row 1: the earlier word wins) and target (row 2): no entry.
    EXPECT_EQ(got, (KeptSides{{"dash", "source"}, {"br", "target"}}));
    // The side is asked for only when a letterless line needs it, and only for the neighbour that
    // was chosen. The first row asks about "Bonjour" but not about the equally near "你好", and the
    // row holding "lone" and "num" asks nothing. Blank and empty lines cause no questions either.
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"Bonjour", U"你好", U"Bonjour", U"你好", U"Bonjour", U"你好"}));
    // The hook fires once for each of the ten inventory lines, then once per row with the row's
    // first id. The empty row has no first id and reports an empty value.
    const std::vector<std::optional<std::string>> expected_ticks{
        "fr", "num", "zh", "dash", "br", "blank", "empty", "digits", "lone", "both",
        "fr", "num", "fr", "zh", "lone", std::nullopt, "fr", "zh"};
    EXPECT_EQ(ticks, expected_ticks);

    // A line offered one side by two rows keeps it.
    EXPECT_EQ(_kept_sides(*kept_source({{"a", U"Oui"}, {"n", U"3"}}, {{"a", "n"}, {"n", "a"}}), side_of),
              (KeptSides{{"n", "source"}}));
    int calls = 0;
    const TickHook counting = [&](const std::optional<std::string>&) { ++calls; };
    // Without rows there is nothing to decide, so even the pass over the lines is skipped and the
    // hook stays silent.
    EXPECT_TRUE(_kept_sides(*kept_source({{"a", U"x"}}, {}), side_of, counting).empty());
    EXPECT_EQ(calls, 0);
    // A row that names a line absent from the inventory is a broken reference and raises an error
    // instead of being ignored.
    EXPECT_THROW(_kept_sides(*kept_source({{"a", U"x"}}, {{"a", "missing"}}), side_of), KeyError);
}

// ---- speech-unit helpers --------------------------------------------------------------------------

TEST(PdfSpeechHelpers, BlockIdsAndLineEdges) {
    // A block id carries its own location: unit id, start and end, separated by colons. Intake
    // renames blocks when it cuts them, so this form has to parse strictly; a missing end or a
    // non-numeric one is rejected.
    EXPECT_EQ(_unit_of("block:u7:3:9"), "u7");
    EXPECT_EQ(_view_range("block:u7:3:9"), (std::pair<std::int64_t, std::int64_t>{3, 9}));
    EXPECT_THROW(_view_range("block:u7:3"), std::invalid_argument);
    EXPECT_THROW(_view_range("block:u7:3:x"), std::invalid_argument);
    EXPECT_THROW(_unit_of("block"), KeyError);
    // The visible text begins at 2, after an ideographic space and a plain one, and ends at 8,
    // before a space and a tab. White space at the edges is disregarded, so the block 2..5 still
    // starts the line and 6..8 still ends it.
    const Unit u("u7", U"\u3000 abc de \t", 0, 0, UnitView("u7", {}), RuleFacts{});
    const std::map<std::string, const Unit*> units{{"u7", &u}};
    const RecognizedBlock first("block:u7:2:5", "dialogue", U"abc", {});
    const RecognizedBlock last("block:u7:6:8", "dialogue", U"de", {});
    EXPECT_TRUE(_starts_line(units, first));
    EXPECT_FALSE(_ends_line(units, first));
    EXPECT_FALSE(_starts_line(units, last));
    EXPECT_TRUE(_ends_line(units, last));
    // Carriage return plus line feed becomes a single line feed, and the spaces around each line
    // are dropped, not just those at the ends of the text.
    EXPECT_EQ(pdf_block_text(U"  a \r\n b  "), U"a\nb");
    EXPECT_EQ(OTHER.at("source"), "target");
}

// ---- intake over a line-route script -----------------------------------------------------------

// One page of one-span lines, one unit per line except the lines in `skip`,
// each unit chained to the next.
struct Script {
    Script(const Strings& lines, std::set<std::size_t> skip = {}) {
        std::vector<std::vector<std::string>> one_block;
        for (const auto& l : lines) one_block.push_back({l});
        document = testing::make_document({testing::make_page(0, {one_block}, true)});
        const auto& block = *document->pages[0]->blocks[0];
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!skip.count(i)) chosen.push_back(i);
        for (std::size_t n = 0; n < chosen.size(); ++n) {
            const auto& line = *block.lines[chosen[n]];
            auto segment = pdf_segment(*document, 0, block.id, line.id, line.spans[0]->id, 0,
                                       static_cast<std::int64_t>(line.text.size()));
            // The mapping and the source slices both point at the one segment of the line, so an
            // offset in the unit equals the offset in that line.
            pdf::PdfRecognitionUnit u{static_cast<std::int64_t>(n)};
            u.matching_text = line.text;
            u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(line.text.size()), segment});
            u.source_slices.push_back(segment);
            u.original_enumeration = {{0, static_cast<std::int64_t>(chosen[n]), 0, 0}};
            // Lines stand 20 units apart and are 10 high, placed by their index on the page. A
            // skipped line therefore leaves a visible hole instead of letting its neighbours close
            // up.
            const double top = 800.0 - 20.0 * static_cast<double>(chosen[n]);
            u.bbox = pdf::BBox(72, top - 10, 300, top);
            // The chain runs over chosen lines only, so the unit before a skipped line is followed
            // directly by the one after it. The last unit has no follower.
            if (n + 1 < chosen.size()) u.following = static_cast<std::int64_t>(n + 1);
            geometry.units.push_back(u);
        }
        // The ledger covers skipped lines as well. They have no unit but still have to be
        // accounted for, and they come out of recognition as "line:" blocks.
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            const auto& line = *block.lines[i];
            auto segment = pdf_segment(*document, 0, block.id, line.id, line.spans[0]->id, 0,
                                       static_cast<std::int64_t>(line.text.size()));
            geometry.ledger.push_back(
                pdf::SourceSlice{segment, {0, static_cast<std::int64_t>(i), 0, 0}, "matching", std::nullopt});
        }
    }

    std::string line_id(std::size_t i) const { return document->pages[0]->blocks[0]->lines[i]->id; }

    // Passes the handmade geometry in through the options. The speaker setting chooses between
    // labels on lines of their own, the default here, and labels inside the speech line.
    std::shared_ptr<const PreparedSource> prepare(Speaker speaker = Separate{}) const {
        PrepareOptions options{"tok"};
        options.geometry = geometry;
        return prepare_source(document, ImportProfile{"pdf", std::move(speaker)}, options);
    }

    PdfDocumentPtr document;
    pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
};

// Accepts each extracted candidate as a character, with its label as the key. The draft character
// and the disposition must carry the same key and candidate id, since that is what ties the label
// to the character when the roster is built.
Recognition recognised(const std::shared_ptr<const PreparedSource>& source) {
    auto set = extract_candidates(source);
    std::vector<DraftCharacter> characters;
    std::vector<DraftDisposition> dispositions;
    for (const auto& c : set->candidates) {
        const std::string key = text::to_utf8(c.label_key);
        characters.push_back({key, c.label_key, {}, c.id});
        dispositions.push_back({c.id, "character", key});
    }
    return recognize(source, build_roster(source, set, characters, dispositions));
}

// Flattens blocks to "id|type|text". Since the id holds the offsets, a wrong cut shows up in the
// id as well as in the text.
Strings blocks_of(const Recognition& r) {
    Strings out;
    for (const auto& b : r.blocks()) out.push_back(b.id + "|" + b.type + "|" + text::to_utf8(b.text));
    return out;
}

// Flattens speeches to side, character, run number, text and paragraph key, in intake order.
Strings units_of(const BilingualIntake& intake) {
    Strings out;
    for (const auto& u : intake.units)
        out.push_back(u.side + "|" + u.character_id + "|" + std::to_string(u.coarse.run) + "|" + u.coarse.text + "|" +
                      u.coarse.paragraph);
    return out;
}

// Two speeches mix both languages on one line, two are in one language, and the page line between
// them is the one the tests skip. Both name maps are keyed by the same printed label, so the side
// of a piece alone decides which name it gets.
const Strings BILINGUAL{"HAMLET", "To be. 生存。", "OPHELIA", "My lord. 殿下。", "p. 1", "HAMLET", "Go.", "OPHELIA", "Stay."};
const NameMap SOURCE_NAMES{{U"HAMLET", "Hamlet"}, {U"OPHELIA", "Ophélie"}};
const NameMap TARGET_NAMES{{U"HAMLET", "哈姆雷特"}, {U"OPHELIA", "奥菲莉亚"}};

// Covers the single-file mode, where a router cuts each block. "To be. 生存。" is ten characters
// long: 0..6 goes to "source", 7..10 to "target", and the space at 6 belongs to neither. Both
// pieces keep the paragraph key "1", the unit they were cut from, which is what still links them
// as one passage.
TEST(PdfIntake, OneFileCutsEveryBlockAtItsLanguages) {
    const Script script(BILINGUAL, {4});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    PdfIntakeOptions options;
    options.route = script_route;
    const auto intake = pdf_intake(source, recognition, SOURCE_NAMES, TARGET_NAMES, options);
    const std::string page_line = "line:" + script.line_id(4);
    EXPECT_EQ(blocks_of(intake->recognition),
              (Strings{"block:1:0:6|dialogue|To be.", "block:1:7:10|dialogue|生存。", "block:3:0:8|dialogue|My lord.",
                       "block:3:9:12|dialogue|殿下。", "block:5:0:3|dialogue|Go.", "block:7:0:5|dialogue|Stay.",
                       page_line + "|text|p. 1"}));
    // Each side's text takes the character its own side's map names.
    EXPECT_EQ(units_of(*intake), (Strings{"source|Hamlet|1|To be.|1", "target|哈姆雷特|2|生存。|1",
                                          "source|Ophélie|3|My lord.|3", "target|奥菲莉亚|4|殿下。|3",
                                          "source|Hamlet|5|Go.|5", "source|Ophélie|6|Stay.|7"}));
    EXPECT_EQ(intake->units[1].coarse.position, 1);
    // The ordinal comes from the unit's place in the prepared source, so a speech can be traced
    // back to reading order after blocks have been cut.
    EXPECT_EQ(intake->units[0].coarse.ordinal, source->units[1].order);
    // The target speech of OPHELIA was interleaved by a source block before it.
    EXPECT_EQ(intake->units[3].coarse.boundary, (std::set<std::string>{"interleave"}));
    EXPECT_EQ(intake->other_sides, (std::vector<std::pair<std::string, Side>>{{page_line, "source"}}));
    EXPECT_TRUE(intake->stage_text.empty());
    for (const auto& identity : intake->recognition.identities) EXPECT_TRUE(identity.character_id);
    // The intake's projection is one the source conserves.
    EXPECT_NO_THROW(validate_projection(*source, intake->recognition.projection));
}

// Covers the mode where a whole file has one side and no router is used. Paragraph keys gain the
// side as a prefix, such as "target:1", which keeps equal unit ids of two files apart. The map of
// the other side may be empty, because no piece ever looks there.
TEST(PdfIntake, TwoFilesGiveEveryBlockTheFileSide) {
    const Script script({"HAMLET", "生存还是毁灭。", "OPHELIA", "殿下。", "HAMLET", "去。", "OPHELIA", "留下。"});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    PdfIntakeOptions options;
    options.fixed_side = "target";
    const auto intake = pdf_intake(source, recognition, {}, TARGET_NAMES, options);
    EXPECT_EQ(units_of(*intake),
              (Strings{"target|哈姆雷特|1|生存还是毁灭。|target:1", "target|奥菲莉亚|2|殿下。|target:3",
                       "target|哈姆雷特|3|去。|target:5", "target|奥菲莉亚|4|留下。|target:7"}));
    EXPECT_TRUE(intake->other_sides.empty());
    for (const auto& u : intake->units) EXPECT_TRUE(u.coarse.boundary.empty());  // no interleaving across files
    // Recognised ids stand when one piece spans the whole block.
    EXPECT_EQ(intake->units[0].block_id, recognition.blocks()[0].id);
}

// A label missing from the side's map does not stop the intake. Its speech turns into a text
// block, and its header, no longer naming a speaker, comes back as a text block of its own. Each
// of the two gets its own issue, so nothing is demoted silently.
TEST(PdfIntake, UnknownLabelsBecomeTextAndTheirHeadersAreKeptAsText) {
    const Script script({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay."});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    PdfIntakeOptions options;
    options.fixed_side = "source";
    const auto intake = pdf_intake(source, recognition, {{U"HAMLET", "Hamlet"}}, {}, options);
    EXPECT_EQ(blocks_of(intake->recognition),
              (Strings{"block:1:0:6|dialogue|To be.", "block:2:0:7|text|OPHELIA", "block:3:0:8|text|My lord.",
                       "block:5:0:3|dialogue|Go.", "block:6:0:7|text|OPHELIA", "block:7:0:5|text|Stay."}));
    std::vector<std::string> codes;
    for (const auto& issue : intake->recognition.issues) codes.push_back(issue.code + "|" + issue.block_id.value_or(""));
    EXPECT_EQ(codes, (Strings{"UNCLASSIFIED_CONTENT|block:3:0:8", "UNCLASSIFIED_CONTENT|block:7:0:5",
                              "UNUSED_SPEAKER_HEADER|block:2:0:7", "UNUSED_SPEAKER_HEADER|block:6:0:7"}));
    // The text blocks between them part HAMLET's speeches; with no other
    // speech between, both stay in one run.
    EXPECT_EQ(units_of(*intake), (Strings{"source|Hamlet|1|To be.|source:1", "source|Hamlet|1|Go.|source:5"}));
    EXPECT_EQ(intake->units[1].coarse.boundary, (std::set<std::string>{"text"}));
    // Two demoted headers and two demoted speeches make four blocks outside the speeches, and each
    // of them still has a side.
    EXPECT_EQ(intake->other_sides.size(), 4u);
}

// Fixes the order of the checks. The first call passes both a router and a file side together with
// a malformed name, and the answer must be about the policy, not the name.
TEST(PdfIntake, RefusesWhatItCannotTakeBeforeLookingFurther) {
    const Script script(BILINGUAL, {4});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    PdfIntakeOptions both;
    both.route = script_route;
    both.fixed_side = "source";
    EXPECT_EQ(message([&] { pdf_intake(source, recognition, {{U"bad  key", "x"}}, {}, both); }),
              "intake requires exactly one routing policy or file side");
    EXPECT_EQ(message([&] { pdf_intake(source, recognition, {}, {}, {}); }),
              "intake requires exactly one routing policy or file side");
    PdfIntakeOptions routed;
    routed.route = script_route;
    auto other = std::make_shared<PreparedSource>(*source);
    // The context is copied before its token is changed, so the original source keeps its own. The
    // recognition still carries the old token, and that mismatch alone is what gets refused.
    auto context = std::make_shared<SourceContext>(*source->context);
    context->source_token = "other";
    other->context = context;
    EXPECT_EQ(message([&] { pdf_intake(other, recognition, {}, {}, routed); }),
              "PDF bilingual intake requires its independently retained PDF source");
    // The three maps cover a label with irregular white space, a name holding a carriage return
    // and an empty name. Each is tried on both sides, since either map can put a name into the
    // result.
    for (const NameMap& names : {NameMap{{U"bad\n key", "x"}}, NameMap{{U"HAMLET", "a\rb"}}, NameMap{{U"HAMLET", ""}}}) {
        EXPECT_EQ(message([&] { pdf_intake(source, recognition, names, {}, routed); }),
                  "bilingual identity decisions are not canonical");
        EXPECT_EQ(message([&] { pdf_intake(source, recognition, {}, names, routed); }),
                  "bilingual identity decisions are not canonical")
            << text::to_utf8(names.begin()->first) << "=" << names.begin()->second;
    }
    // Empty maps are valid input. Having no known label demotes speeches to text and is not an
    // error.
    EXPECT_NO_THROW(pdf_intake(source, recognition, {}, {}, routed));
}

TEST(PdfIntake, AnUnusedInlineHeaderJoinsTheTextAfterItAndIsCutAgain) {
    const Script script({"HAMLET: To be. 生存。", "OPHELIA: My lord.", "HAMLET: Go.", "OPHELIA: Stay."});
    const auto source = script.prepare(Inline{"none"});
    const Recognition recognition = recognised(source);
    // Guards the premise: before intake the speech starts at 9, behind the label, so the later
    // start of 0 can only come from the join.
    ASSERT_EQ(blocks_of(recognition)[1], "block:1:9:17|dialogue|My lord.");
    PdfIntakeOptions options;
    options.route = script_route;
    const auto intake = pdf_intake(source, recognition, {{U"HAMLET", "Hamlet"}}, {{U"HAMLET", "哈姆雷特"}}, options);
    EXPECT_EQ(blocks_of(intake->recognition),
              (Strings{"block:0:8:14|dialogue|To be.", "block:0:15:18|dialogue|生存。", "block:1:0:17|text|OPHELIA: My lord.",
                       "block:2:8:11|dialogue|Go.", "block:3:0:14|text|OPHELIA: Stay."}));
    std::vector<std::string> codes;
    for (const auto& issue : intake->recognition.issues) codes.push_back(issue.code + "|" + issue.block_id.value_or(""));
    // Both the header's and the absorbed piece's issues move to the new piece.
    EXPECT_EQ(codes, (Strings{"UNCLASSIFIED_CONTENT|block:1:0:17", "UNCLASSIFIED_CONTENT|block:3:0:14",
                              "UNUSED_SPEAKER_HEADER|block:1:0:17", "UNUSED_SPEAKER_HEADER|block:3:0:14"}));
    EXPECT_EQ(units_of(*intake), (Strings{"source|Hamlet|1|To be.|0", "target|哈姆雷特|2|生存。|0", "source|Hamlet|3|Go.|2"}));
}

// Calls the grouping step directly with handmade blocks, because the full intake would not easily
// yield this mix. Consecutive dialogue of one character and one side forms a speech until
// something interrupts it, and the marks on a speech record what came before it. The expected
// marks depend on the page line being registered as a page mark below.
TEST(PdfSpeechUnits, SpeechesPartAtInterruptionsAndSpanTransparentMarks) {
    const Script script({"A1", "A2", "p. 1", "A3", "B1", "A4"});
    const auto source = script.prepare();
    auto marked = std::make_shared<PreparedSource>(*source);
    // Registering this line is what lets A1 to A3 stay one speech across "p. 1".
    marked->geometry->page_mark_line_ids = {script.line_id(2)};
    const auto& u = marked->units;
    const auto range = [&](std::size_t i) {
        return std::vector<SourceRange>{u[i].view.slices.front()};
    };
    // The id range 0:2 matches the two-character texts, so each block fills its unit from edge to
    // edge. Whether a block reaches the line's end decides how its text is joined to the next.
    const auto block = [&](std::size_t i, BlockType type) {
        return RecognizedBlock("block:" + u[i].id + ":0:2", std::move(type), u[i].text, range(i));
    };
    std::vector<RecognizedBlock> blocks{block(0, "dialogue"), block(1, "dialogue"),
                                        RecognizedBlock("block:" + u[2].id + ":0:4", "text", U"p. 1", range(2)),
                                        block(3, "dialogue"), block(4, "dialogue"),
                                        RecognizedBlock("nowhere", "stage_direction", U"(x)", {}), block(5, "dialogue")};
    std::vector<BlockIdentity> identities;
    std::map<std::string, Side> sides;
    for (const auto& b : blocks) {
        // Only B1 is on the other side, so it is the single source of interleaving in this
        // sequence.
        sides[b.id] = b.text == U"B1" ? "target" : "source";
        if (b.type == "dialogue") identities.push_back({b.id, "a", U"Hint\r\n", std::nullopt, "occ"});
    }
    identities[1].speaker_hint = U"Hint\n";  // canonically the same hint
    const Recognition final{source->context, std::make_shared<const Projection>(blocks, std::vector<LedgerEntry>{}),
                            identities, {}};
    const auto [units, others] = _speech_units(*marked, final, sides, false);
    Strings got;
    for (const auto& unit : units) {
        std::string marks;
        for (const auto& m : unit.coarse.boundary) marks += m + ",";
        got.push_back(unit.side + "|" + unit.coarse.text + "|" + std::to_string(unit.coarse.run) + "|" + marks + "|" +
                      std::to_string(unit.members.size()) + "|" + (unit.coarse.last ? std::to_string(*unit.coarse.last) : "-"));
    }
    // The page-number block does not part A1..A3; B1 interleaves; the stage
    // direction without source lines interrupts. A1 fills its line, so A2
    // is its wrap and joins with a space; across the page mark, a line feed.
    EXPECT_EQ(got, (Strings{"source|A1 A2\nA3|1||3|3", "target|B1|2|interleave,|1|-",
                            "source|A4|3|interleave,stage,|1|-"}));
    EXPECT_EQ(others, (std::vector<std::pair<std::string, Side>>{{blocks[2].id, "source"}, {"nowhere", "source"}}));
    // The speech keeps its first member's hint as written; the line-ending difference is ignored
    // only when members are compared.
    EXPECT_EQ(units[0].hint, U"Hint\r\n");

    // Two files: the other side never parts a speech.
    const auto [paired, ignored] = _speech_units(*marked, final, sides, true);
    // The third speech is A4. It still starts anew because of the stage direction, but the mark
    // for B1 is gone.
    ASSERT_EQ(paired.size(), 3u);
    EXPECT_EQ(paired[2].coarse.boundary, (std::set<std::string>{"stage"}));
    EXPECT_EQ(paired[0].coarse.paragraph, "source:" + u[0].id);

    // A dialogue block without a character breaks an invariant.
    auto broken = identities;
    // The first dialogue block loses its character. Such blocks should already have been demoted
    // to text, so the grouping step refuses one instead of inventing a speaker.
    broken[0].character_id.reset();
    const Recognition bad{source->context, final.projection, broken, {}};
    EXPECT_THROW(_speech_units(*marked, bad, sides, false), InvariantError);
}

// The router decides the sides of whole lines only when it was given a baseline recognition.
// Without one it offers no function, which callers can test for, and a direct request is refused.
TEST(PdfLanguageRouterTest, WholeLinesFollowTheBaseline) {
    const Script script(BILINGUAL, {4});
    const Recognition recognition = recognised(script.prepare());
    PdfLanguageRouter plain(recognition, "fr", "zh");
    EXPECT_FALSE(plain.has_baseline());
    EXPECT_EQ(plain.whole_side_function(), nullptr);
    EXPECT_EQ(message([&] { plain.whole_side(U"Bonjour"); }), "a unit route's whole lines need the line route's router");
    // Script splitting is asked for, so two scripts are told apart.
    const auto runs = bilingual_runs(U"To be. 生存。", plain.route(U"To be. 生存。"));
    EXPECT_EQ(runs.runs, (Runs{{0, 6, "source"}, {7, 10, "target"}}));

    PdfLanguageRouter based(recognition, "fr", "zh", &recognition);
    EXPECT_TRUE(based.has_baseline());
    // The same line is asked about again after a different one, so an answer must not depend on
    // what was asked in between.
    EXPECT_EQ(based.whole_side(U"生存还是毁灭。 To be"), "target");
    EXPECT_EQ(based.whole_side(U"To be. 生存。"), "source");
    EXPECT_EQ(based.whole_side(U"生存还是毁灭。 To be"), "target");
    EXPECT_EQ(based.whole_side_function()(U"   "), "source");
}

// The walk hands out one block and its runs per request and does no work until the first. Even a
// bad policy shows up only on that first request, and before any hook has run.
TEST(PdfIntakeRuns, LazyWalkWithHooks) {
    const Script script(BILINGUAL, {4});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    std::vector<std::string> calls;
    IntakeRunsOptions none;
    none.tick = [&](const std::optional<std::string>& id) { calls.push_back("tick:" + id.value_or("-")); };
    auto refused = intake_runs(*source, recognition, none);
    EXPECT_EQ(message([&] { refused.next(); }), "intake requires exactly one routing policy or file side");
    EXPECT_TRUE(calls.empty());

    IntakeRunsOptions options;
    options.route = script_route;
    options.tick = none.tick;
    options.before = [&](const RecognizedBlock& block) { calls.push_back("before:" + block.id); };
    auto cursor = intake_runs(*source, recognition, options);
    EXPECT_TRUE(calls.empty());  // nothing before the first request
    auto first = cursor.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first.id, "block:1:0:10");
    EXPECT_EQ(first->second, (Runs{{0, 6, "source"}, {7, 10, "target"}}));
    // Preparation may report progress of its own before the first block, so only the last call is
    // fixed: the hook for the block about to be returned.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "before:block:1:0:10");
    const std::size_t prepared = calls.size();
    std::vector<BlockRuns> rest;
    while (auto item = cursor.next()) rest.push_back(*item);
    // After the first block each further one costs exactly two calls, one tick and one before.
    // Asking again at the end yields nothing and does not start over.
    EXPECT_EQ(calls.size(), prepared + 2 * rest.size());
    ASSERT_EQ(rest.size(), recognition.blocks().size() - 1);
    EXPECT_EQ(rest.back().first.id, "line:" + script.line_id(4));
    EXPECT_EQ(rest.back().second, (Runs{{0, 4, "source"}}));
    EXPECT_FALSE(cursor.next());

    IntakeRunsOptions fixed;
    fixed.fixed_side = "target";
    // With a fixed side there is a single run over the full text, inner spaces included, whereas
    // routing leaves the space between languages out.
    auto sided = intake_runs(*source, recognition, fixed);
    while (auto item = sided.next())
        EXPECT_EQ(item->second, (Runs{{0, static_cast<std::int64_t>(item->first.text.size()), "target"}}));
}

// The recognition with block `index` renamed or given other text.
Recognition altered(const Recognition& r, std::size_t index, std::optional<std::string> id,
                    std::optional<std::u32string> text) {
    // Only the block list changes; the ledger is carried over as it was. That disagreement is the
    // point: a renamed block has no ledger entry, and a block with new text no longer matches the
    // characters its entry covers. The given recognition stays intact because a new projection is
    // made.
    auto blocks = r.projection->blocks;
    auto& b = blocks.at(index);
    b = RecognizedBlock(id.value_or(b.id), b.type, text.value_or(b.text), b.sources, b.occurrence);
    Recognition out = r;
    out.projection = std::make_shared<const Projection>(blocks, r.projection->ledger, r.projection->uncertified_lines,
                                                        r.projection->withdrawn_units);
    return out;
}

// Blocks are checked one by one as the walk reaches them, not in advance. With the third block
// damaged, two requests succeed and the third throws, after which the walk counts as finished. The
// full intake has no such partial result and throws for the same input.
TEST(PdfIntakeRuns, ABlockOutsideItsViewFailsWhereItStands) {
    const Script script(BILINGUAL, {4});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    IntakeRunsOptions options;
    options.route = script_route;
    std::vector<std::string> seen;
    options.before = [&](const RecognizedBlock& block) { seen.push_back(block.id); };
    const struct {
        Recognition recognition;
        std::string message;
    } cases[] = {
        {altered(recognition, 2, "bogus", std::nullopt), "a recognized PDF block has no certified view"},
        {altered(recognition, 2, std::nullopt, U"My lord! 殿下。"), "recognized PDF block text differs from its view"},
    };
    for (const auto& c : cases) {
        seen.clear();
        auto cursor = intake_runs(*source, c.recognition, options);
        ASSERT_TRUE(cursor.next());
        ASSERT_TRUE(cursor.next());
        EXPECT_EQ(message([&] { cursor.next(); }), c.message);
        EXPECT_EQ(seen.size(), 3u);  // the failing block's hooks ran
        EXPECT_FALSE(cursor.next());
        PdfIntakeOptions routed;
        routed.route = script_route;
        EXPECT_THROW(pdf_intake(source, c.recognition, {}, {}, routed), std::invalid_argument);
    }
}

// "12" has no letters, and by code point alone it would be "source". A kept row places it next to
// "My lord. 殿下。", which the side function calls "target", so it follows that line instead. Intake
// and lazy walk must agree on this.
TEST(PdfIntake, ALineOutsideSegmentationTakesItsKeptSide) {
    Strings lines = BILINGUAL;
    lines[4] = "12";
    const Script script(lines, {4});
    // This pointer stays writable while `source` below is a read-only view of the same object.
    // Clearing the rows through it later therefore changes what the intake sees.
    auto kept = std::make_shared<PreparedSource>(*script.prepare());
    kept->kept_rows = {{script.line_id(3), script.line_id(4)}};
    const std::shared_ptr<const PreparedSource> source = kept;
    const Recognition recognition = recognised(source);
    const WholeSideFunction whole = [](std::u32string_view text) {
        return Side(text == U"My lord. 殿下。" ? "target" : "source");
    };
    PdfIntakeOptions options;
    options.route = script_route;
    options.whole_side = whole;
    const auto intake = pdf_intake(source, recognition, SOURCE_NAMES, TARGET_NAMES, options);
    const std::string line = "line:" + script.line_id(4);
    EXPECT_EQ(intake->other_sides, (std::vector<std::pair<std::string, Side>>{{line, "target"}}));
    IntakeRunsOptions walk;
    walk.route = script_route;
    walk.whole_side = whole;
    auto cursor = intake_runs(*source, recognition, walk);
    std::optional<BlockRuns> last;
    while (auto item = cursor.next()) last = item;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first.id, line);
    EXPECT_EQ(last->second, (Runs{{0, 2, "target"}}));
    // Without the kept row the line's own text decides.
    kept->kept_rows.clear();
    EXPECT_EQ(pdf_intake(source, recognition, SOURCE_NAMES, TARGET_NAMES, options)->other_sides,
              (std::vector<std::pair<std::string, Side>>{{line, "source"}}));
}

// A unit-route source of one unit over two lines, "HAMLET: To be." and
// "生存。", the second a whole line, recognised as one header and one speech.
struct UnitRoute {
    // The unit's text is the two lines joined without a separator: "HAMLET: To be." fills 0..14
    // and "生存。" 14..17. The view lists both line ranges in that order, which is how offsets in the
    // unit lead back to the lines.
    UnitRoute() {
        document = testing::make_document({testing::make_page(0, {{{"HAMLET: To be."}, {"生存。"}}})});
        const auto& lines = document->pages[0]->blocks[0]->lines;
        const std::string l0 = lines[0]->id, l1 = lines[1]->id;
        inventory = std::make_shared<const SourceInventory>(
            "pdf", std::vector<SourceText>{SourceText(l0, {SourceSpan(U"HAMLET: To be.")}), SourceText(l1, {SourceSpan(U"生存。")})});
        // The id and view are filled in afterwards because the helper leaves placeholders. Both
        // must say "u", since block ids such as "block:u:8:17" are resolved through it.
        Unit unit = structure_unit(U"HAMLET: To be.生存。", {}, {{14, 17, U"生存。"}});
        unit.id = "u";
        unit.view = UnitView("u", {SourceRange(l0, 0, 14), SourceRange(l1, 0, 3)});
        auto context = std::make_shared<const SourceContext>(
            SourceContext{leafmill::SourceFormat::pdf, "tok", "p", "1", "f", "s", std::nullopt});
        source = std::make_shared<const PreparedSource>(document, context, inventory, std::vector<Unit>{unit},
                                                        ImportProfile{"pdf", Inline{"none"}}, std::nullopt, nullptr,
                                                        StyleCoverage{}, pdf::RoleCompetitors{}, Strings{}, Strings{},
                                                        std::nullopt, nullptr, true, "structure");
        // The three parts cover the unit without a hole: header 0..7 including the colon, layout
        // for the space at 7, and the speech 8..17. The id "occ" links header, speech and
        // identity.
        const auto projection = project(*inventory, {unit.view.with_parts({ViewPart::header(0, 7, "occ"),
                                                                           ViewPart("layout", 7, 8),
                                                                           ViewPart("block", 8, 17, "block:u:8:17", "dialogue", "occ")})});
        Occurrence occurrence{"occ", U"HAMLET", U"HAMLET", false, PdfProvenance{}, "u", Header{}};
        recognition = Recognition{context, projection, {BlockIdentity{"block:u:8:17", "HAMLET", std::nullopt, "cand", "occ"}},
                                  {{"UNRESOLVED_SPEAKER", 0, "block:u:8:17"}, {"AMBIGUOUS_CONTENT", 0, "block:u:8:17"}},
                                  0, {occurrence}};
    }
    PdfDocumentPtr document;
    std::shared_ptr<const SourceInventory> inventory;
    std::shared_ptr<const PreparedSource> source;
    Recognition recognition;
};

TEST(PdfIntake, UnitRouteBlocksGiveWholeLinesTheLineRoutesSide) {
    const UnitRoute fixture;
    PdfIntakeOptions options;
    options.route = script_route;
    EXPECT_EQ(message([&] { pdf_intake(fixture.source, fixture.recognition, {}, {}, options); }),
              "a unit route's whole lines need the line route's sides");

    options.whole_side = [](std::u32string_view text) { return Side(text == U"生存。" ? "target" : "source"); };
    const auto split = pdf_intake(fixture.source, fixture.recognition, {{U"HAMLET", "Hamlet"}}, {{U"HAMLET", "哈姆雷特"}}, options);
    EXPECT_EQ(blocks_of(split->recognition),
              (Strings{"block:u:8:14|dialogue|To be.", "block:u:14:17|dialogue|生存。"}));
    EXPECT_EQ(units_of(*split), (Strings{"source|Hamlet|1|To be.|u", "target|哈姆雷特|2|生存。|u"}));
    // The input's unresolved-speaker issue goes; the other is copied to both pieces.
    std::vector<std::string> codes;
    for (const auto& issue : split->recognition.issues) codes.push_back(issue.code + "|" + issue.block_id.value_or(""));
    EXPECT_EQ(codes, (Strings{"AMBIGUOUS_CONTENT|block:u:8:14", "AMBIGUOUS_CONTENT|block:u:14:17"}));

    // The line route reads the whole line as the source language: it joins the run.
    options.whole_side = [](std::u32string_view) { return Side("source"); };
    // Both parts are now "source" and touch at 14, so they merge and the recognised block id
    // survives. The target map can be empty because no target piece exists.
    const auto joined = pdf_intake(fixture.source, fixture.recognition, {{U"HAMLET", "Hamlet"}}, {}, options);
    EXPECT_EQ(blocks_of(joined->recognition), (Strings{"block:u:8:17|dialogue|To be.生存。"}));
}

// Views are rebuilt from the ledger and give each block its unit and offsets. A "line:" block lies
// in no unit, so its lookup yields a null pointer that callers must expect. Headers are listed
// with their unit and range; "HAMLET" in unit "0" covers 0..6.
TEST(PdfIntakeViews, LedgerPiecesInViewCoordinates) {
    const Script script(BILINGUAL, {4});
    const auto source = script.prepare();
    const Recognition recognition = recognised(source);
    const IntakeViews views = _views(*source, recognition);
    ASSERT_TRUE(views.range_of("block:1:0:10"));
    EXPECT_EQ(*views.range_of("block:1:0:10"), (BlockRange{"1", 0, 10}));
    EXPECT_EQ(views.range_of("line:" + script.line_id(4)), nullptr);
    ASSERT_EQ(views.headers.size(), 4u);
    EXPECT_EQ(views.headers[0].first.first, "0");
    EXPECT_EQ(views.headers[0].second, (std::pair<std::int64_t, std::int64_t>{0, 6}));

    // A block whose payload lies in two units crosses visual lines.
    auto ledger = recognition.projection->ledger;
    for (auto& entry : ledger)
        if (entry.disposition == "payload" && entry.block == "block:3:0:12") entry.block = "block:1:0:10";
    Recognition crossed = recognition;
    crossed.projection = std::make_shared<const Projection>(recognition.projection->blocks, ledger);
    EXPECT_EQ(message([&] { _views(*source, crossed); }), "a recognized PDF block crosses visual lines");
}

}  // namespace
}  // namespace leafmill::v11

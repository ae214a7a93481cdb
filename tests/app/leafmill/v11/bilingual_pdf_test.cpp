#include "app/leafmill/v11/bilingual_pdf.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/unicode.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;
using Runs = std::vector<LanguageRun>;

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
    const Unit line("l", U"ab cd", 0, 0, UnitView("l", {}), RuleFacts{});
    const RouteFunction route = [](std::u32string_view) { return Runs{{0, 2, "target"}, {2, 5, "target"}}; };
    EXPECT_EQ(unit_routed_pieces(line, 7, U"ab cd", route), (Runs{{0, 2, "target"}, {2, 5, "target"}}));
}

TEST(PdfRoutedPieces, HardBoundariesCutTheBlockIntoSegments) {
    std::vector<std::u32string> asked;
    const RouteFunction route = [&](std::u32string_view text) {
        asked.emplace_back(text);
        return Runs{{static_cast<std::int64_t>(text.size()) > 2 ? 1 : 0, static_cast<std::int64_t>(text.size()), "source"}};
    };
    EXPECT_EQ(segment_routed_pieces({12}, 10, U"ab cd", route), (Runs{{0, 2, "source"}, {3, 5, "source"}}));
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"ab", U" cd"}));
    asked.clear();
    // Boundaries at the block's edges or outside it make no cut; a repeated one
    // gives an empty segment, and a blank segment is never routed.
    EXPECT_EQ(segment_routed_pieces({10, 15, 3, 99}, 10, U"ab cd", route), (Runs{{1, 5, "source"}}));
    EXPECT_EQ(segment_routed_pieces({12, 12, 14}, 10, U"ab  cd", route), (Runs{{0, 2, "source"}, {4, 6, "source"}}));
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"ab cd", U"ab", U"cd"}));
    asked.clear();
    EXPECT_TRUE(segment_routed_pieces({}, 0, U" \n ", route).empty());
    EXPECT_TRUE(asked.empty());
}

TEST(PdfRoutedPieces, WholeLinesTakeTheLineRoutesSide) {
    std::vector<std::u32string> lines;
    const WholeSideFunction target = [&](std::u32string_view text) {
        lines.emplace_back(text);
        return Side("target");
    };
    const Runs pieces{{0, 3, "source"}, {4, 8, "target"}};
    EXPECT_EQ(_whole_line_sides(pieces, {{12, 16, U"the whole line"}}, 10, 8, target),
              (Runs{{0, 2, "source"}, {2, 3, "target"}, {4, 8, "target"}}));
    EXPECT_EQ(lines, (std::vector<std::u32string>{U"the whole line"}));
    // Any overlapping line rebuilds the block: neighbours of one side merge.
    EXPECT_EQ(_whole_line_sides({{0, 3, "source"}, {3, 6, "source"}}, {{7, 9, U"x"}}, 0, 10, target),
              (Runs{{0, 6, "source"}}));
    // Touching is no overlap, and needs no whole-side function.
    EXPECT_EQ(_whole_line_sides(pieces, {{2, 10, U"x"}, {18, 20, U"y"}}, 10, 8, nullptr), pieces);
    EXPECT_EQ(message([&] { _whole_line_sides(pieces, {{12, 13, U"x"}}, 10, 8, nullptr); }),
              "a unit route's whole lines need the line route's sides");
    // An empty block inside a line: the function is still asked.
    lines.clear();
    EXPECT_TRUE(_whole_line_sides({}, {{0, 9, U"around"}}, 4, 0, target).empty());
    EXPECT_EQ(lines.size(), 1u);

    const Unit unit = structure_unit(U"hello 你好", {}, {{6, 8, U"你好 whole"}});
    EXPECT_EQ(unit_routed_pieces(unit, 0, U"hello 你好", script_route, [](std::u32string_view) { return Side("source"); }),
              (Runs{{0, 5, "source"}, {6, 8, "source"}}));
}

TEST(PdfRoutedPieces, SidesOfWholeLines) {
    EXPECT_EQ(whole_line_side(U"  ", script_route), "source");
    EXPECT_EQ(whole_line_side(U"", script_route), "source");
    EXPECT_EQ(whole_line_side(U"你好 hello", script_route), "target");
    int calls = 0;
    const RouteFunction counted = [&](std::u32string_view t) {
        ++calls;
        return script_route(t);
    };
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
    struct Case {
        std::u32string text;
        IntakeRuns in, out;
    };
    const std::vector<Case> cases{
        {U"ab\ncd", {{{0, 2, "source"}, {3, 5, "target"}}, {{2, 3}}}, {{{0, 3, "source"}, {3, 5, "target"}}, {}}},
        {U"ab \n cd", {{{0, 2, "source"}, {5, 7, "target"}}, {{2, 5}}}, {{{0, 4, "source"}, {5, 7, "target"}}, {{4, 5}}}},
        {U" \nab", {{{2, 4, "source"}}, {{0, 2}}}, {{{1, 4, "source"}}, {{0, 1}}}},
        {U"ab\n", {{{0, 2, "source"}}, {{2, 3}}}, {{{0, 3, "source"}}, {}}},
        {U"ab \ncd", {{{0, 2, "source"}, {4, 6, "target"}}, {{2, 4}}}, {{{0, 4, "source"}, {4, 6, "target"}}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(_native_lf_payload(c.text, c.in), c.out) << text::to_utf8(c.text);
    const IntakeRuns plain{{{0, 2, "source"}}, {{2, 3}}};
    EXPECT_EQ(_native_lf_payload(U"ab ", plain), plain);
}

TEST(PdfBlockRuns, PolicyFallbackAndUnitRouteLineFeeds) {
    const Unit line("l", U"ab", 0, 0, UnitView("l", {}), RuleFacts{});
    EXPECT_EQ(_block_runs(U"", line, 0, nullptr, Side("target"), nullptr), (IntakeRuns{{{0, 0, "target"}}, {}}));
    EXPECT_EQ(_block_runs(U"  ", line, 0, script_route, std::nullopt, nullptr), (IntakeRuns{{{0, 2, "source"}}, {}}));
    EXPECT_EQ(_block_runs(U"ab \n你好", line, 0, script_route, std::nullopt, nullptr),
              (IntakeRuns{{{0, 2, "source"}, {4, 6, "target"}}, {{2, 4}}}));
    const Unit unit = structure_unit(U"ab \n你好", {}, {});
    EXPECT_EQ(_block_runs(U"ab \n你好", unit, 0, script_route, std::nullopt, nullptr),
              (IntakeRuns{{{0, 4, "source"}, {4, 6, "target"}}, {}}));
}

// ---- kept sides -----------------------------------------------------------------------------------

std::shared_ptr<const PreparedSource> kept_source(const std::vector<std::pair<std::string, std::u32string>>& lines,
                                                  std::vector<std::vector<std::string>> rows) {
    std::vector<SourceText> texts;
    for (const auto& [id, text] : lines) texts.emplace_back(id, std::vector<SourceSpan>{SourceSpan(text)});
    auto inventory = std::make_shared<const SourceInventory>("pdf", std::move(texts));
    PreparedSource source(DocxDocumentPtr(), nullptr, inventory, {}, ImportProfile{"pdf", Separate{}});
    source.kept_rows = std::move(rows);
    return std::make_shared<const PreparedSource>(source);
}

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
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"Bonjour", U"你好", U"Bonjour", U"你好", U"Bonjour", U"你好"}));
    const std::vector<std::optional<std::string>> expected_ticks{
        "fr", "num", "zh", "dash", "br", "blank", "empty", "digits", "lone", "both",
        "fr", "num", "fr", "zh", "lone", std::nullopt, "fr", "zh"};
    EXPECT_EQ(ticks, expected_ticks);

    // A line offered one side by two rows keeps it.
    EXPECT_EQ(_kept_sides(*kept_source({{"a", U"Oui"}, {"n", U"3"}}, {{"a", "n"}, {"n", "a"}}), side_of),
              (KeptSides{{"n", "source"}}));
    int calls = 0;
    const TickHook counting = [&](const std::optional<std::string>&) { ++calls; };
    EXPECT_TRUE(_kept_sides(*kept_source({{"a", U"x"}}, {}), side_of, counting).empty());
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(_kept_sides(*kept_source({{"a", U"x"}}, {{"a", "missing"}}), side_of), KeyError);
}

// ---- speech-unit helpers --------------------------------------------------------------------------

TEST(PdfSpeechHelpers, BlockIdsAndLineEdges) {
    EXPECT_EQ(_unit_of("block:u7:3:9"), "u7");
    EXPECT_EQ(_view_range("block:u7:3:9"), (std::pair<std::int64_t, std::int64_t>{3, 9}));
    EXPECT_THROW(_view_range("block:u7:3"), std::invalid_argument);
    EXPECT_THROW(_view_range("block:u7:3:x"), std::invalid_argument);
    EXPECT_THROW(_unit_of("block"), KeyError);
    const Unit u("u7", U"\u3000 abc de \t", 0, 0, UnitView("u7", {}), RuleFacts{});
    const std::map<std::string, const Unit*> units{{"u7", &u}};
    const RecognizedBlock first("block:u7:2:5", "dialogue", U"abc", {});
    const RecognizedBlock last("block:u7:6:8", "dialogue", U"de", {});
    EXPECT_TRUE(_starts_line(units, first));
    EXPECT_FALSE(_ends_line(units, first));
    EXPECT_FALSE(_starts_line(units, last));
    EXPECT_TRUE(_ends_line(units, last));
    EXPECT_EQ(pdf_block_text(U"  a \r\n b  "), U"a\nb");
    EXPECT_EQ(OTHER.at("source"), "target");
}

}  // namespace
}  // namespace leafmill::v11

/*
 * Checks recognition of PDF sources: the order of blocks on the page, lines no unit covers,
 * images, manual names, and speech that resumes after a stage direction. PdfScript lays out one
 * page and a matching geometry assessment, prepare() turns both into a source, characters_for()
 * accepts every candidate as a character, and recognize() is judged by its blocks, identities and
 * issues. Tests may change the script's public geometry between construction and prepare(), which
 * copies it. The structure-order test builds its source by hand and calls the ordering step
 * directly.
 */
#include "app/leafmill/v11/recognition.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/mixed_policy.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/app/leafmill/pdf/continuation_fixture.h"
#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;

// Says where a line's unit is read. The enumeration key is compared page first, then key, so a
// unit on page 0 with key 3 comes before one on page 1 with key 0.
struct UnitSpec {
    std::int64_t region = 0;
    std::int64_t key = -1;  // second element of the enumeration key; -1: the unit's index
    std::int64_t page = 0;  // first element of the enumeration key
};

// One page of one-span lines; a unit per line for every line whose index is in
// `specs`, chained to the next unit, all on page 0.
class PdfScript {
public:
    PdfScript(const Strings& lines, std::map<std::size_t, UnitSpec> specs,
              std::vector<std::shared_ptr<const pdf::PdfImage>> images = {}) {
        // All lines go into one block with one span each, so line i of the input is lines[i] of
        // that block and its text is the whole of spans[0].
        std::vector<std::vector<std::string>> one_block;
        for (const auto& l : lines) one_block.push_back({l});
        document = testing::make_document({testing::make_page(0, {one_block}, true, std::move(images))});
        const auto& block = *document->pages[0]->blocks[0];
        std::vector<std::size_t> chosen;
        // The map yields its keys in ascending order, so units follow the lines from top to bottom
        // whatever order the caller filled it in.
        for (const auto& [i, spec] : specs) chosen.push_back(i);
        for (std::size_t n = 0; n < chosen.size(); ++n) {
            const std::size_t i = chosen[n];
            const auto& line = *block.lines[i];
            const auto& span = *line.spans[0];
            auto segment = pdf_segment(*document, 0, block.id, line.id, span.id, 0,
                                       static_cast<std::int64_t>(line.text.size()));
            pdf::PdfRecognitionUnit u{static_cast<std::int64_t>(n)};
            u.matching_text = line.text;
            u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(line.text.size()), segment});
            u.source_slices.push_back(segment);
            u.region_index = specs[i].region;
            const std::int64_t key = specs[i].key < 0 ? static_cast<std::int64_t>(i) : specs[i].key;
            u.original_enumeration = {{specs[i].page, key, 0, 0}};
            const double top = 800.0 - 20.0 * static_cast<double>(i);
            u.bbox = pdf::BBox(72, top - 10, 300, top);
            // The chain skips lines without a unit, and the last unit names no follower.
            if (n + 1 < chosen.size()) u.following = static_cast<std::int64_t>(n + 1);
            geometry.units.push_back(u);
        }
        // Every line gets a ledger slice, even one without a unit. Its key is always page 0 and
        // the line index, whatever the spec says, and this slice is what places an uncovered line
        // among the regions.
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            const auto& line = *block.lines[i];
            auto segment = pdf_segment(*document, 0, block.id, line.id, line.spans[0]->id, 0,
                                       static_cast<std::int64_t>(line.text.size()));
            geometry.ledger.push_back(pdf::SourceSlice{segment, {0, static_cast<std::int64_t>(i), 0, 0}, "matching",
                                                       std::nullopt});
        }
    }

    std::string line_id(std::size_t i) const { return document->pages[0]->blocks[0]->lines[i]->id; }

    std::shared_ptr<const PreparedSource> prepare(Speaker speaker = Separate{}) const {
        PrepareOptions options{"tok"};
        // The geometry is copied at each call, so later edits to the script reach only sources
        // prepared after them.
        options.geometry = geometry;
        return prepare_source(document, ImportProfile{"pdf", std::move(speaker)}, options);
    }

    PdfDocumentPtr document;
    pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
};

// Accepts every candidate as a character named by its label. Manual characters come first in the
// list and carry no candidate id, which is how a test tells a manual opening from a detected one.
std::shared_ptr<const Roster> characters_for(const std::shared_ptr<const PreparedSource>& source,
                                             std::vector<DraftCharacter> manual = {}) {
    auto set = extract_candidates(source);
    std::vector<DraftCharacter> characters = std::move(manual);
    std::vector<DraftDisposition> dispositions;
    for (const auto& c : set->candidates) {
        const std::string key = text::to_utf8(c.label_key);
        characters.push_back({key, c.label_key, {}, c.id});
        dispositions.push_back({c.id, "character", key});
    }
    return build_roster(source, set, characters, dispositions);
}

// Leaves the speaker out; tests that care about it read the identities.
Strings texts(const Recognition& r) {
    Strings out;
    for (const auto& b : r.blocks()) out.push_back(b.type + "|" + text::to_utf8(b.text));
    return out;
}

const Strings SCENE{"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay."};

std::map<std::size_t, UnitSpec> all_units(std::size_t n) {
    std::map<std::size_t, UnitSpec> out;
    for (std::size_t i = 0; i < n; ++i) out[i] = {};
    return out;
}

TEST(RecognitionPdf, SeparateLayoutRecognisesLineUnitsInPageOrder) {
    PdfScript script(SCENE, all_units(SCENE.size()));
    auto source = script.prepare();
    auto roster = characters_for(source);
    const Recognition r = recognize(source, roster);
    EXPECT_EQ(texts(r), (Strings{"dialogue|To be.", "dialogue|My lord.", "dialogue|Go.", "dialogue|Stay."}));
    ASSERT_EQ(r.identities.size(), 4u);
    // The id holds unit, start and end: unit 1 is "To be.", six characters long. The label in unit
    // 0 is consumed and gives no block.
    EXPECT_EQ(r.identities[0].block_id, "block:1:0:6");
    EXPECT_TRUE(r.issues.empty());
}

TEST(RecognitionPdf, RegionsArePlacedWholeByTheirEarliestTextWhileIdentitiesKeepBuildOrder) {
    // The second speech's region stands earlier in the enumeration.
    std::map<std::size_t, UnitSpec> specs;
    for (std::size_t i = 0; i < 4; ++i) specs[i] = {1, static_cast<std::int64_t>(10 + i)};
    for (std::size_t i = 4; i < 8; ++i) specs[i] = {0, static_cast<std::int64_t>(i)};
    PdfScript script(SCENE, specs);
    auto source = script.prepare();
    auto roster = characters_for(source);
    const Recognition r = recognize(source, roster);
    EXPECT_EQ(texts(r), (Strings{"dialogue|Go.", "dialogue|Stay.", "dialogue|To be.", "dialogue|My lord."}));
    ASSERT_EQ(r.identities.size(), 4u);
    // The first identity still belongs to unit 1, "To be.", which is now the third block.
    // Identities must therefore be matched to blocks by id, never by position.
    EXPECT_EQ(r.identities[0].block_id, "block:1:0:6");
    // The ledger is carried over unchanged.
    const Recognition plain = recognize(PdfScript(SCENE, all_units(SCENE.size())).prepare(),
                                        characters_for(PdfScript(SCENE, all_units(SCENE.size())).prepare()));
    EXPECT_EQ(r.projection->ledger.size(), plain.projection->ledger.size());
}

TEST(RecognitionPdf, ARegionIsPlacedOnThePageOfItsLeastKeyOverAllItsUnits) {
    // Region 0 (the first speech) stands wholly above region 1 and is read on
    // page 1. Region 1's first unit is read on page 1 too, but its second unit
    // on page 0: the region's anchor and page are those of the second unit.
    std::map<std::size_t, UnitSpec> specs;
    // Region 0 has least key (1, 0) and region 1 has (0, 3), from "Go.". Judged by its first unit
    // alone, region 1 would have (1, 5) and stay second.
    for (std::size_t i = 0; i < 4; ++i) specs[i] = {0, static_cast<std::int64_t>(i), 1};
    specs[4] = {1, 5, 1};
    specs[5] = {1, 3, 0};
    specs[6] = {1, 6, 1};
    specs[7] = {1, 7, 1};
    PdfScript script(SCENE, specs);
    auto source = script.prepare();
    const Recognition r = recognize(source, characters_for(source));
    EXPECT_EQ(texts(r), (Strings{"dialogue|Go.", "dialogue|Stay.", "dialogue|To be.", "dialogue|My lord."}));
}

TEST(RecognitionPdf, ALineBlockIsReadWhereItsFirstLedgerSliceStands) {
    Strings lines = SCENE;
    lines.insert(lines.begin() + 2, "p. 1");
    std::map<std::size_t, UnitSpec> specs = all_units(lines.size());
    // The line loses its unit but keeps its ledger slice, which makes it uncertified.
    specs.erase(2);
    // Regions are never split, so the units need a region border where the line stands. In a
    // single region there would be no place for it between "To be." and "My lord.".
    for (auto& [i, spec] : specs) spec.region = i < 2 ? 0 : 1;
    PdfScript script(lines, specs);
    // The uncovered line in two slices: the first where the line stands, the
    // second, last in the ledger, read after everything else.
    const auto& block = *script.document->pages[0]->blocks[0];
    const auto& line = *block.lines[2];
    const auto part = [&](std::int64_t from, std::int64_t to) {
        return pdf_segment(*script.document, 0, block.id, line.id, line.spans[0]->id, from, to);
    };
    // The four characters of "p. 1" are cut into 0 to 2 with key 2 and 2 to 4 with key 50. The
    // block must follow key 2; key 50 would put it after "Stay.", whose key is 8.
    script.geometry.ledger[2] = pdf::SourceSlice{part(0, 2), {0, 2, 0, 0}, "matching", std::nullopt};
    script.geometry.ledger.push_back(pdf::SourceSlice{part(2, 4), {0, 50, 0, 0}, "matching", std::nullopt});
    auto source = script.prepare();
    const Recognition r = recognize(source, characters_for(source));
    ASSERT_EQ(r.projection->uncertified_lines, (Strings{script.line_id(2)}));
    EXPECT_EQ(texts(r), (Strings{"dialogue|To be.", "text|p. 1", "dialogue|My lord.", "dialogue|Go.",
                                 "dialogue|Stay."}));
}

TEST(RecognitionPdf, UncoveredLinesAreReportedByAmbiguityAndImagesAreUnavailable) {
    Strings lines = SCENE;
    lines.insert(lines.begin() + 2, "p. 1");
    // The index counts the line inserted before it. The page now reads HAMLET, To be., p. 1,
    // OPHELIA, My lord., smudge, and then the second half of the scene.
    lines.insert(lines.begin() + 5, "smudge");
    std::map<std::size_t, UnitSpec> specs = all_units(lines.size());
    specs.erase(2);
    specs.erase(5);
    // Three regions around the two uncovered lines.
    for (auto& [i, spec] : specs) spec.region = i < 2 ? 0 : i < 5 ? 1 : 2;
    // The page has one block, so its first image is child 1 of the page.
    const auto image_at = pdf::PdfSourceLocator(0, 10).child(1);
    auto image = std::make_shared<const pdf::PdfImage>(image_at.identity("image"), image_at, pdf::BBox(0, 0, 5, 5), 5, 5,
                                                       std::nullopt);
    PdfScript script(lines, specs, {image});
    // The issues name lines by id, and ids exist only once the script has built its document, so
    // they are added after construction.
    for (const auto& [reason, line] : std::vector<std::pair<std::string, std::size_t>>{{"page_mark", 2},
                                                                                       {"ambiguous_row", 5}})
        script.geometry.issues.push_back(pdf::GeometryIssue{0, reason, {script.line_id(line)}, pdf::BBox()});
    auto source = script.prepare();
    auto roster = characters_for(source);
    const Recognition r = recognize(source, roster);
    ASSERT_EQ(r.projection->uncertified_lines, (Strings{script.line_id(2), script.line_id(5)}));
    // Regions stay whole; each line block stands where its line is read.
    EXPECT_EQ(texts(r), (Strings{"dialogue|To be.", "text|p. 1", "dialogue|My lord.", "text|smudge", "dialogue|Go.",
                                 "dialogue|Stay."}));
    ASSERT_EQ(r.issues.size(), 3u);
    EXPECT_EQ(r.issues[0], (RecognitionIssue{"UNCLASSIFIED_CONTENT", 0, "line:" + script.line_id(2)}));
    EXPECT_EQ(r.issues[1], (RecognitionIssue{"STRUCTURAL_AMBIGUITY", 0, "line:" + script.line_id(5)}));
    // The image has no block to point at. Its issue comes after those of the lines and is also
    // counted as unavailable content.
    EXPECT_EQ(r.issues[2], (RecognitionIssue{"UNSUPPORTED_SOURCE_CONTENT", 0}));
    EXPECT_EQ(r.unavailable_source_count, 1);
}

TEST(RecognitionPdf, WideLeftLinesAreUnclassifiedAndBlankLinesEndTheSpeechUnlessIndented) {
    const Strings lines{"HAMLET", "To be.", "Margin note", "Or not.", "HAMLET", "Go.", " ", "Away."};
    PdfScript script(lines, all_units(lines.size()));
    script.geometry.wide_left_unit_indices = {2};
    auto source = script.prepare();
    auto roster = characters_for(source);
    const Recognition r = recognize(source, roster);
    EXPECT_EQ(texts(r), (Strings{"dialogue|To be.", "text|Margin note", "dialogue|Or not.", "dialogue|Go.", "text| ",
                                 "text|Away."}));
    Strings codes;
    for (const auto& i : r.issues) codes.push_back(i.code);
    // One issue each for the margin note, the blank line and "Away.", which has no open speech
    // left once the blank line has ended it.
    EXPECT_EQ(codes, (Strings{"UNCLASSIFIED_CONTENT", "UNCLASSIFIED_CONTENT", "UNCLASSIFIED_CONTENT"}));

    // Only the blank line's unit is marked as indented, and the source is prepared anew to take
    // this in. The speech then runs on through it.
    script.geometry.indented_unit_indices = {6};
    auto indented = script.prepare();
    const Recognition kept = recognize(indented, characters_for(indented));
    EXPECT_EQ(texts(kept).back(), "dialogue|Away.");
}

TEST(RecognitionPdf, AManualNameOpensASpeechOnlyInAUnitThatNamesItsFollowingUnit) {
    // HAMLET occurs twice and becomes a candidate. Guard occurs once and is known only through the
    // manual character.
    const Strings lines{"HAMLET", "To be.", "HAMLET", "Go.", "Guard", "Who is there?"};
    PdfScript script(lines, all_units(lines.size()));
    auto chained = script.prepare();
    const std::vector<DraftCharacter> guard{{"guard", U"Guard", {}}};
    const Recognition opened = recognize(chained, characters_for(chained, guard));
    // Three identities for "To be.", "Go." and "Who is there?": the line "Guard" is used up as a
    // header.
    ASSERT_EQ(opened.identities.size(), 3u);
    EXPECT_EQ(texts(opened).back(), "dialogue|Who is there?");
    EXPECT_EQ(opened.identities.back().candidate_id, std::nullopt);  // the manual character's opening
    // The same run, but the name's unit no longer names a following unit.
    auto copy = std::make_shared<PreparedSource>(*chained);
    // Makes sure the link cut below belongs to the name's unit before relying on its index.
    ASSERT_EQ(copy->units[4].text, U"Guard");
    copy->units[4].pdf->following.reset();
    std::shared_ptr<const PreparedSource> unchained = copy;
    const Recognition r = recognize(unchained, characters_for(unchained, guard));
    EXPECT_EQ(texts(r), (Strings{"dialogue|To be.", "dialogue|Go.", "dialogue|Guard", "dialogue|Who is there?"}));
    // "Guard" is now content of the open speech, so it gets an identity of its own, as does the
    // line after it.
    ASSERT_EQ(r.identities.size(), 4u);
    EXPECT_EQ(r.identities.back().candidate_id, r.identities.front().candidate_id);  // still HAMLET's speech
}

// ---- presentation orders on hand-made sources --------------------------------------------------------

std::shared_ptr<const PreparedSource> structure_source(const PdfDocumentPtr& document, std::vector<Unit> units) {
    // The source is put together directly, without prepare_source, so that a test can place units
    // on pages in orders a real layout might not give.
    auto context = std::make_shared<const SourceContext>(SourceContext{leafmill::SourceFormat::pdf, "tok", "p", "1", "f", "s", std::nullopt});
    auto inventory = std::make_shared<const SourceInventory>("pdf", std::vector<SourceText>{});
    return std::make_shared<const PreparedSource>(document, context, inventory, std::move(units),
                                                  ImportProfile{"pdf", Separate{}}, std::nullopt, nullptr,
                                                  StyleCoverage{}, pdf::RoleCompetitors{}, Strings{}, Strings{},
                                                  std::nullopt, nullptr, true, "structure");
}

TEST(RecognitionStructureOrder, UnitsKeepTheirOrderAndLineBlocksSlotInByPosition) {
    // Pages 0..3, one line each.
    std::vector<std::shared_ptr<const pdf::PdfPageV4>> pages;
    // Each line holds two characters, such as "L0", which is why the ranges below run from 0 to 2.
    for (int p = 0; p < 4; ++p) pages.push_back(testing::make_page(p, {{{"L" + std::to_string(p)}}}));
    auto document = testing::make_document(pages);
    const auto line = [&](int p) { return document->pages[p]->blocks[0]->lines[0]->id; };
    const auto unit = [&](const std::string& id, int page) {
        // The view's single range is what ties a unit to a page; its text plays no part in the
        // order.
        return Unit(id, U"x", 0, 0, UnitView(id, {SourceRange(line(page), 0, 2)}), RuleFacts{});
    };
    const auto b = [](const std::string& id) { return RecognizedBlock(id, "text", U"", {}); };
    // A line block carries its own source range, so its position comes from itself. A unit block
    // has none and takes the position of the unit named in its id.
    const auto l = [&](int page) { return RecognizedBlock("line:" + line(page), "text", U"", {{line(page), 0, 2}}); };
    struct Case {
        std::vector<Unit> units;
        std::vector<RecognizedBlock> blocks;
        Strings expected;
    };
    const std::vector<Case> cases{
        {{unit("a", 1)}, {b("block:a:12:40"), b("block:a:0:9"), b("block:a:9:12")},
         {"block:a:0:9", "block:a:9:12", "block:a:12:40"}},
        {{}, {l(3), l(1)}, {"line:" + line(1), "line:" + line(3)}},
        {{unit("a", 1), unit("b", 3)}, {b("block:b:0:1"), l(2), b("block:a:0:1")},
         {"block:a:0:1", "line:" + line(2), "block:b:0:1"}},
        {{unit("a", 3), unit("b", 1)}, {b("block:a:0:1"), b("block:b:0:1"), l(2)},
         {"line:" + line(2), "block:a:0:1", "block:b:0:1"}},
        {{unit("a", 1)}, {l(1), b("block:a:0:1")}, {"block:a:0:1", "line:" + line(1)}},
        {{unit("a", 0), unit("empty", 2)}, {l(3), b("block:a:0:1")}, {"block:a:0:1", "line:" + line(3)}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto source = structure_source(document, cases[i].units);
        const Projection projection(cases[i].blocks, {LedgerEntry("s", 0, 1, "layout")});
        auto ordered = _structure_presentation(*source, projection);
        Strings ids;
        for (const auto& block : ordered->blocks) ids.push_back(block.id);
        EXPECT_EQ(ids, cases[i].expected) << i;
        // Ordering may move blocks only; the ledger has to come through untouched.
        EXPECT_EQ(ordered->ledger, projection.ledger);
    }
}

// ---- resumption after a proven stage continuation -------------------------------------------------

TEST(RecognitionPdf, SpeechResumesAfterAProvenStageDirection) {
    const std::vector<std::string> first{"HAMLET", "To be, or not to be,", "(He sighs)", "that is it.",
                                         "OPHELIA", "My good lord,", "(She weeps)", "how are you?"};
    const std::vector<std::string> second{"HAMLET", "Go to a nunnery,", "(He turns)", "go, farewell.",
                                          "OPHELIA", "O heavenly powers,", "(She kneels)", "restore him!"};
    // The stage lines end their chains, so the walk leaves every resume line without a speaker.
    auto s = continuation_fixture::script({first, second}, {2, 6, 10, 14});
    PrepareOptions options{"tok"};
    options.geometry = s.geometry;
    // The parenthesis delimiter is what turns "(He sighs)" and the others into stage directions.
    ImportProfile profile{"pdf", Separate{}, {Delimiter{{"PAREN"}, {}}}};
    auto source = prepare_source(s.document, profile, options);
    auto roster = characters_for(source);
    // Shows the state before recovery: each of the four lines after a stage direction stays text
    // and raises an issue. Without this check the test could pass with nothing to recover.
    const Recognition walked = recognize(source, roster, {.allow_recovery = false});
    ASSERT_EQ(texts(walked)[2], "text|that is it.") << ::testing::PrintToString(texts(walked));
    EXPECT_EQ(walked.issues.size(), 4u);

    const Recognition r = recognize(source, roster);
    EXPECT_EQ(texts(r), (Strings{"dialogue|To be, or not to be,", "stage_direction|(He sighs)", "dialogue|that is it.",
                                 "dialogue|My good lord,", "stage_direction|(She weeps)", "dialogue|how are you?",
                                 "dialogue|Go to a nunnery,", "stage_direction|(He turns)", "dialogue|go, farewell.",
                                 "dialogue|O heavenly powers,", "stage_direction|(She kneels)",
                                 "dialogue|restore him!"}));
    EXPECT_TRUE(r.issues.empty());
    const auto identities = r.identity_by_block();
    const auto* opening = identities.find(r.blocks()[0].id);
    const auto* resumed = identities.find(r.blocks()[2].id);
    // find() returns a null pointer for a block without identity, so both are checked before they
    // are read.
    ASSERT_TRUE(opening && resumed);
    EXPECT_EQ(resumed->character_id, opening->character_id);
    // The resumed line joins the same occurrence, not merely the same character: the header HAMLET
    // is not counted as opening twice.
    EXPECT_EQ(resumed->occurrence_id, opening->occurrence_id);
    // Four opening lines and four resumed ones; stage directions have no identity.
    EXPECT_EQ(r.identities.size(), 8u);
}

}  // namespace
}  // namespace leafmill::v11

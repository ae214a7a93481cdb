/*
 * Exercises bind_nomination, which ties the label choices made on an original PDF source to an
 * extended one, and the checks and selection that rest on that binding. A small document becomes
 * hand-linked recognition units, these are prepared into sources, and the sources are bound; most
 * refusals start from a copy with one fact changed. The evidence in a bound source points at that
 * source's own members, so a copy of it fails validation. Later tests write sequence numbers or
 * evidence by hand to reach the grouping and counting rules directly.
 */
#include "app/leafmill/v11/nomination_policy.h"

#include "../pdf_fixture.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/source.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

// Returns the text of a std::invalid_argument, or "(none)" when the call succeeds. Another
// exception type passes through and fails the test, so a matching message also proves the type.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(none)";
}

// Registers services with a null entry for its own lifetime and puts the earlier ones back in the
// destructor, so a test that ends early still restores the global state.
struct FakeServices {
    PdfLineServices saved = register_pdf_line_services(PdfLineServices{nullptr});
    ~FakeServices() { register_pdf_line_services(saved); }
};

// HAMLET stands at 0 and 4, the one label that repeats. "Exit." at 6 stays outside the linked run
// and is the unit an extended source adds.
const std::vector<std::string> LINES{"HAMLET", "To be, or not to be.", "OPHELIA", "Good my lord.",
                                     "HAMLET",  "Words, words.",         "Exit."};

// One page, one block, one unit per line; lines 0-5 form one run of lines.
class NominationTest : public ::testing::Test {
protected:
    FakeServices services;
    PdfDocumentPtr document = make(LINES);

    // Makes each string a line of one span in a single block on page 0. Line n thus gets the id
    // pdf:line:0:0.n, which unit relies on to look up its segment.
    static PdfDocumentPtr make(const std::vector<std::string>& lines) {
        std::vector<std::vector<std::string>> block;
        for (const auto& l : lines) block.push_back({l});
        return testing::make_document({testing::make_page(0, {block})});
    }

    // Builds a unit over the whole of one line. The length comes from LINES, so a document passed
    // in must hold the same lines, and byte sizes serve as character offsets because the text is
    // ASCII. The index may differ from the line number, which lets two sources describe one line
    // under different ids.
    pdf::PdfRecognitionUnit unit(const PdfDocumentPtr& doc, int line, std::int64_t index) const {
        const std::string n = std::to_string(line);
        auto segment = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0." + n, "pdf:span:0:0." + n + ".0", 0,
                                   static_cast<std::int64_t>(LINES[static_cast<std::size_t>(line)].size()));
        pdf::PdfRecognitionUnit u{index};
        u.line_index = line;
        u.bbox = pdf::BBox(50, 20.0 * line, 300, 20.0 * line + 12);
        u.matching_text = text::to_u32(segment.text);
        u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(u.matching_text.size()), segment});
        u.source_slices.push_back(segment);
        return u;
    }

    // Units of lines [0, count), indexes offset by `shift`, linked line to line up to line 5.
    std::shared_ptr<const PreparedSource> prepared(int count, std::int64_t shift = 0,
                                                   const PdfDocumentPtr* doc = nullptr) const {
        const PdfDocumentPtr& d = doc ? *doc : document;
        pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
        for (int l = 0; l < count; ++l) {
            auto u = unit(d, l, l + shift);
            // With 7 units and a shift of 10, units 10 to 14 link onward, 15 ends the run and 16
            // stands alone. The link holds a unit index, hence the shift.
            if (l < 5 && l + 1 < count) u.following = l + 1 + shift;
            geometry.units.push_back(u);
        }
        PrepareOptions options{"tok"};
        options.geometry = geometry;
        return prepare_source(d, ImportProfile{"pdf", Separate{}}, options);
    }

    static std::shared_ptr<PreparedSource> copy(const std::shared_ptr<const PreparedSource>& s) {
        return std::make_shared<PreparedSource>(*s);
    }
};

TEST_F(NominationTest, BindsAnExtendedSource) {
    const auto original = prepared(6);
    // The shift gives the same lines other ids, 10 to 16 against 0 to 5, so units have to be
    // matched by something other than id.
    const auto extended = prepared(7, 10);
    const auto bound = bind_nomination(original, extended);
    ASSERT_TRUE(bound->nomination);
    const NominationEvidence& e = *bound->nomination;
    EXPECT_EQ(e.original_units, (std::set<std::string>{"10", "11", "12", "13", "14", "15"}));
    EXPECT_EQ(*bound->context->geometry_policy, *extended->context->geometry_policy + "+pdf-nomination-evidence-v8");
    EXPECT_EQ(bound->context, e.context);
    // These compare addresses: the evidence must name members of the bound source itself, not
    // equal values elsewhere.
    EXPECT_EQ(e.units, &bound->units);
    EXPECT_EQ(e.profile, &bound->profile);
    // Every id the evidence names is an id of the bound source.
    std::set<std::string> ids;
    for (const auto& u : bound->units) ids.insert(u.id);
    for (const auto& id : e.original_manual_positions) EXPECT_TRUE(ids.count(id)) << id;
    for (const auto& [id, header, trailing] : e.original_occurrences) EXPECT_TRUE(ids.count(id)) << id;
    // The last non-blank unit of the run is not positional.
    EXPECT_EQ(e.original_manual_positions, (std::set<std::string>{"10", "11", "12", "13", "14"}));
    // Only HAMLET repeats among the labels of the positional lines.
    EXPECT_EQ(e.original_reported_keys, (std::set<std::u32string>{U"HAMLET"}));
    ASSERT_GE(e.original_positional_counts.size(), 2u);
    for (std::size_t i = 1; i < e.original_positional_counts.size(); ++i)
        EXPECT_LT(e.original_positional_counts[i - 1].first, e.original_positional_counts[i].first);
    for (const auto& [key, count] : e.original_positional_counts) EXPECT_EQ(count, key == U"HAMLET" ? 2 : 1);
    EXPECT_NE(std::find(e.original_positional_counts.begin(), e.original_positional_counts.end(),
                        std::pair<std::u32string, std::int64_t>{U"OPHELIA", 1}),
              e.original_positional_counts.end());
    EXPECT_NO_THROW(validate_nomination(*bound));
    // A copy of the bound source no longer holds the objects the evidence names.
    const PreparedSource copied = *bound;
    EXPECT_EQ(message_of([&] { validate_nomination(copied); }), "nomination evidence binding mismatch");
    // Candidate extraction keeps the original choice on the bound source.
    const auto candidates = extract_candidates(bound);
    std::vector<std::string> occurrence_units;
    for (const auto& c : candidates->candidates)
        for (const auto& o : c.occurrences) occurrence_units.push_back(o.unit_id);
    // The added seventh unit brings no occurrence, so the count stays at what the evidence
    // recorded.
    EXPECT_EQ(occurrence_units.size(), e.original_occurrences.size());
    // Bound sources cannot be bound again.
    EXPECT_EQ(message_of([&] { bind_nomination(bound, extended); }), "nested nomination evidence");
    EXPECT_EQ(message_of([&] { bind_nomination(original, bound); }), "nested nomination evidence");
}

TEST_F(NominationTest, BindingToItselfAndBudgets) {
    const auto source = prepared(6);
    int calls = 0;
    // The budget covers both sources together: 6 + 6 units fit in 12 and fail at 11. The callback
    // runs 14 times, two more than one call per unit on each side.
    const auto bound = bind_nomination(source, source, BindOptions{[&] { ++calls; }, 12});
    EXPECT_EQ(calls, 2 * 6 + 2);
    EXPECT_EQ(bound->nomination->original_units.size(), 6u);
    EXPECT_EQ(bound->units, source->units);
    EXPECT_EQ(message_of([&] { bind_nomination(source, source, BindOptions{{}, 11}); }),
              "nomination unit budget exceeded");
}

TEST_F(NominationTest, Refusals) {
    const auto original = prepared(6);
    EXPECT_EQ(message_of([&] { bind_nomination(original, prepared(5)); }), "nomination complete original units required");
    EXPECT_EQ(message_of([&] { bind_nomination(nullptr, original); }), "nomination source type");
    // A check that fails first ends the call before any argument is looked at.
    EXPECT_THROW(bind_nomination(nullptr, nullptr, BindOptions{[] { throw std::runtime_error("stop"); }}),
                 std::runtime_error);
    // The same text in a separately built document does not count as the same source.
    const PdfDocumentPtr twin = make(LINES);
    EXPECT_EQ(message_of([&] { bind_nomination(original, prepared(6, 0, &twin)); }),
              "nomination source/profile mismatch");
    auto no_geometry = copy(original);
    no_geometry->geometry.reset();
    EXPECT_EQ(message_of([&] { bind_nomination(original, no_geometry); }), "nomination requires source geometry");
    auto not_pdf = copy(original);
    not_pdf->units[2].pdf.reset();
    EXPECT_EQ(message_of([&] { bind_nomination(original, not_pdf); }), "nomination requires PDF units");
    auto doubled = copy(original);
    // Units 0 and 1 now claim the same slices, so they no longer stand for two distinct places in
    // the document.
    doubled->units[1].pdf->source_slices = doubled->units[0].pdf->source_slices;
    EXPECT_EQ(message_of([&] { bind_nomination(doubled, original); }), "nomination complete original units required");

    auto changed = copy(original);
    changed->units[3].text = U"Bad my lord.";
    EXPECT_EQ(message_of([&] { bind_nomination(original, changed); }), "nomination original unit facts changed");
    auto excluded = copy(original);
    excluded->units[3].excluded = true;
    EXPECT_EQ(message_of([&] { bind_nomination(original, excluded); }), "nomination original unit facts changed");
    // Ids, sequence numbers and order may change.
    auto renumbered = copy(original);
    renumbered->units[3].sequence = 7;
    renumbered->units[3].order = 70;
    EXPECT_NO_THROW(bind_nomination(original, renumbered));

    auto unlinked = copy(original);
    unlinked->units[1].pdf->following.reset();
    EXPECT_EQ(message_of([&] { bind_nomination(original, unlinked); }), "nomination original adjacency changed");
    auto elsewhere = copy(original);
    // Both ends are original units, yet the link from 1 now skips 2 and 3: a link must keep its
    // target, not merely exist.
    elsewhere->units[1].pdf->following = 4;
    EXPECT_EQ(message_of([&] { bind_nomination(original, elsewhere); }), "nomination original adjacency changed");
    // The first differing unit decides: an adjacency change before a fact change.
    auto both = copy(original);
    both->units[0].pdf->following.reset();
    both->units[4].text = U"HAMLETT";
    EXPECT_EQ(message_of([&] { bind_nomination(original, both); }), "nomination original adjacency changed");
    // A link that names no original unit is not tested.
    auto dangling = copy(original);
    dangling->units[4].pdf->following = 99;
    auto extended_free = copy(original);
    // Neither 99 nor 42 is an index among these six units, so the two links may differ.
    extended_free->units[4].pdf->following = 42;
    EXPECT_NO_THROW(bind_nomination(dangling, extended_free));
}

TEST_F(NominationTest, PositionalUnits) {
    auto s = copy(prepared(6));
    // Gives each unit a sequence number of its own and no link, then gathers the listed ones under
    // number 1. The link target is 0 throughout; the cases vary only whether a link is present.
    auto set_group = [&](std::vector<std::tuple<int, std::u32string, bool>> spec) {
        for (std::size_t i = 0; i < s->units.size(); ++i) {
            s->units[i].sequence = 100 + static_cast<std::int64_t>(i);
            s->units[i].pdf->following.reset();
        }
        for (const auto& [i, text, linked] : spec) {
            s->units[static_cast<std::size_t>(i)].sequence = 1;
            s->units[static_cast<std::size_t>(i)].text = text;
            if (linked) s->units[static_cast<std::size_t>(i)].pdf->following = 0;
        }
    };
    // A linked unit counts unless it is the last one of its group that has text, so C drops out.
    set_group({{0, U"A", true}, {1, U"B", true}, {2, U"C", true}});
    EXPECT_EQ(positional(*s), (std::set<std::string>{"0", "1"}));
    // Unit 1 is blank, which makes A the last one with text; A drops out and the linked blank
    // remains.
    set_group({{0, U"A", true}, {1, U" ", true}});
    EXPECT_EQ(positional(*s), (std::set<std::string>{"1"}));
    // With no text in the group there is no last unit to drop. Unit 2 is missing only for want of
    // a link.
    set_group({{0, U"", true}, {1, U" ", true}, {2, U"", false}});
    EXPECT_EQ(positional(*s), (std::set<std::string>{"0", "1"}));
    // Members of one sequence number group together across other units.
    set_group({{0, U"A", true}, {3, U"B", true}});
    EXPECT_EQ(positional(*s), (std::set<std::string>{"0"}));
    // This case comes last because set_group writes through pdf and needs it on each unit.
    s->units[0].pdf.reset();
    EXPECT_EQ(positional(*s), (std::set<std::string>{}));
}

// Makes a header whose range spans its whole label, 0 to 5 for THREE, with the same text in both
// leading fields.
Header header(const std::u32string& label) {
    return Header{label, label, 0, static_cast<std::int64_t>(label.size()), std::nullopt, {}};
}

TEST_F(NominationTest, SeparateSelectionCountsAndTrailingKeys) {
    // Twelve units in one run: 0-5 come from the original source, 6-11 are new.
    std::vector<std::string> lines;
    // The unit helper of the fixture is tied to LINES, so these twelve lines get a document and
    // units of their own.
    for (int i = 0; i < 12; ++i) lines.push_back("line " + std::to_string(i));
    const PdfDocumentPtr doc = make(lines);
    pdf::GeometryAssessment geometry{"pdf-geometry-9", {}};
    for (int l = 0; l < 12; ++l) {
        const std::string n = std::to_string(l);
        auto segment = pdf_segment(*doc, 0, "pdf:block:0:0", "pdf:line:0:0." + n, "pdf:span:0:0." + n + ".0", 0,
                                   static_cast<std::int64_t>(lines[static_cast<std::size_t>(l)].size()));
        pdf::PdfRecognitionUnit u{l};
        u.line_index = l;
        u.bbox = pdf::BBox(50, 20.0 * l, 300, 20.0 * l + 12);
        u.matching_text = text::to_u32(segment.text);
        u.mapping.push_back(pdf::ViewSlice{0, static_cast<std::int64_t>(u.matching_text.size()), segment});
        u.source_slices.push_back(segment);
        // 6-9 are linked (positional); 10 and 11 stand alone (trailing).
        if (l < 10) u.following = l + 1;
        geometry.units.push_back(u);
    }
    PrepareOptions options{"tok"};
    options.geometry = geometry;
    const auto base = prepare_source(doc, ImportProfile{"pdf", Separate{}}, options);
    auto s = copy(base);
    NominationEvidence e;
    // Evidence written by hand must point at the members of the very source it is stored in, or
    // the binding check refuses it.
    e.document = std::get<PdfDocumentPtr>(s->document).get();
    e.units = &s->units;
    e.profile = &s->profile;
    e.context = s->context;
    e.original_units = {"0", "1", "2", "3", "4", "5"};
    e.original_occurrences = {{"0", header(U"THREE"), true}, {"1", header(U"ANNA (old)"), false}};
    // A label on new positional units is chosen when old and new counts together reach two: THREE
    // gets there with 3 + 1. A single original bearing counts as nothing, so ONCE stays at one.
    e.original_positional_counts = {{U"ANNA", 1}, {U"ONCE", 1}, {U"THREE", 3}};
    s->nomination = e;

    std::map<std::string, std::vector<Header>> headers{
        {"0", {header(U"THREE")}},
        {"1", {header(U"ANNA (old)")}},
        {"2", {header(U"IGNORED")}},  // an original unit the occurrences do not list
        {"6", {header(U"THREE")}},    // 3 + 1: chosen
        {"7", {header(U"ONCE")}},     // 1 dropped, + 1: not chosen
        {"8", {header(U"PAIR")}},     // 0 + 2: chosen twice
        {"9", {header(U"PAIR"), header(U"SOLO")}},  // SOLO borne once: not chosen
        {"10", {header(U"PAIR"), header(U"ANNA")}},   // trailing: PAIR by key; ANNA only by base key
        {"11", {header(U"ANNA (old)")}},               // trailing, full key of an original occurrence
    };
    // Original occurrences are taken over as recorded, with their trailing flags. New trailing
    // units are matched by full key, so "ANNA (old)" on 11 passes while ANNA on 10 does not.
    const auto result = select_separate(*s, headers);
    std::vector<std::tuple<std::string, std::u32string, bool>> got;
    for (const auto& [unit, h, trailing] : result) got.emplace_back(unit->id, h.observed_label, trailing);
    const std::vector<std::tuple<std::string, std::u32string, bool>> expected{
        {"0", U"THREE", true},   {"1", U"ANNA (old)", false}, {"6", U"THREE", false}, {"8", U"PAIR", false},
        {"9", U"PAIR", false},   {"10", U"PAIR", true},       {"11", U"ANNA (old)", true}};
    EXPECT_EQ(got, expected);

    headers["1"] = {header(U"ANNA (new)")};
    EXPECT_EQ(message_of([&] { select_separate(*s, headers); }), "nomination original grammar changed");
    // The changed header is still in place, so this message shows that the binding is tested
    // before the grammar.
    auto other = copy(s);
    EXPECT_EQ(message_of([&] { select_separate(*other, headers); }), "nomination evidence binding mismatch");
    EXPECT_NO_THROW(validate_nomination(*base));
}

}  // namespace
}  // namespace leafmill::v11

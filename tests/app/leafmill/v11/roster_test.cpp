/*
 * Checks how a cast list is built from the speaker labels of a short Word script, when it is
 * refused, and which labels are proposed for merging. The fixture prepares a source and extracts
 * its candidates, and build_roster joins them with draft characters and one disposition per
 * candidate. Draft keys link the two lists, and candidate ids link both to the set. A built roster
 * then goes through validate_roster, either unchanged or as a copy with one rule broken. The merge
 * test needs no document and fills its candidate set by hand.
 */
#include "app/leafmill/v11/roster.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

// Makes one paragraph per text. The ordinal counts from 0 and the locator from 1, as XPath
// positions do, so texts[0] gets ordinal 0 and w:p[1]. The token is fixed because manual character
// ids are derived from the source context, which includes it.
std::shared_ptr<const PreparedSource> word_script(const std::vector<std::string>& texts) {
    std::vector<docx::IRParagraph> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        docx::IRParagraph p{};
        p.id = "irb:" + std::to_string(i);
        p.ordinal = static_cast<std::int64_t>(i);
        p.text = texts[i];
        p.source_locator = docx::SourceLocator{"word/document.xml", "/w:body/w:p[" + std::to_string(i + 1) + "]"};
        blocks.push_back(std::move(p));
    }
    auto document = std::make_shared<const docx::DocumentIR>(docx::DocumentIR{docx::IRSource{"play.docx", 10}, blocks, {}});
    return prepare_source(document, ImportProfile{"docx", Separate{}}, PrepareOptions{"tok"});
}

class RosterTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and set is extracted from source, so source
    // must stay declared first.
    std::shared_ptr<const PreparedSource> source =
        word_script({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay.", "GHOST", "Boo.",
                     "GHOST", "Mark me."});
    std::shared_ptr<const CandidateSet> set = extract_candidates(source);

    // Looks ids up by label so that the tests hold no literal ones. An absent label gives a
    // placeholder text, which makes a wrong label show up as a failed build.
    std::string id_of(const char* key) const {
        for (const auto& c : set->candidates)
            if (c.label_key == text::to_u32(key)) return c.id;
        return "(none)";
    }

    // The last field is a draft key and needs a counterpart in drafts(). The list must cover the
    // whole set, since leaving out one candidate is refused as INCOMPLETE_DISPOSITIONS.
    std::vector<DraftDisposition> all_characters() const {
        return {{id_of("GHOST"), "character", "g"}, {id_of("HAMLET"), "character", "h"},
                {id_of("OPHELIA"), "character", "o"}};
    }
    // HAMLET's three aliases come down to two names, because trimming makes both Prince entries
    // equal. GHOST names no origin candidate although its label is in the set, so it becomes a
    // manual character and takes a sequence number.
    std::vector<DraftCharacter> drafts() const {
        return {{"h", U"HAMLET", {U"Prince", U" Prince ", U"HAMLET"}, id_of("HAMLET")},
                {"o", U"OPHELIA", {}, id_of("OPHELIA")},
                {"g", U"GHOST", {}}};
    }
};

TEST_F(RosterTest, BuildsCharactersResolutionsAndJson) {
    ASSERT_EQ(set->candidates.size(), 3u);
    // Numbering starts at 5 and GHOST is the one manual draft, so it takes 5 and leaves 6 as the
    // next number. The set is compared by pointer, which shows that the roster shares the caller's
    // object.
    auto roster = build_roster(source, set, drafts(), all_characters(), 5);
    EXPECT_EQ(roster->candidates, set);
    EXPECT_EQ(roster->next_manual_sequence, 6);
    ASSERT_EQ(roster->characters.size(), 3u);
    EXPECT_TRUE(std::is_sorted(roster->characters.begin(), roster->characters.end(),
                               [](const Character& a, const Character& b) { return a.id < b.id; }));
    // Characters are sorted by id and not by draft position, so the two needed here are searched
    // for by display name.
    const Character* hamlet = nullptr;
    const Character* ghost = nullptr;
    for (const auto& c : roster->characters) {
        if (c.display_name == U"HAMLET") hamlet = &c;
        if (c.display_name == U"GHOST") ghost = &c;
    }
    ASSERT_TRUE(hamlet && ghost);
    EXPECT_EQ(hamlet->aliases, (std::vector<std::u32string>{U"HAMLET", U"Prince"}));  // collapsed, sorted, display kept
    EXPECT_EQ(hamlet->id, candidate_character_id(id_of("HAMLET")));
    EXPECT_EQ(ghost->manual_sequence, 5);
    EXPECT_EQ(ghost->id, manual_character_id(*set, 5));

    Json form = roster->to_dict();
    EXPECT_EQ(form["version"], "3");
    EXPECT_EQ(form["observedLabels"].size(), 3u);
    Json label = form["observedLabels"][0];
    EXPECT_EQ(label.items().begin().key(), "candidateId");
    EXPECT_EQ((--label.end()).key(), "resolution");
    EXPECT_EQ(label["resolution"]["kind"], "character");
    Json ghost_form = ghost->to_dict();
    EXPECT_EQ(ghost_form["createdFrom"].dump(), R"({"kind":"manual","sequence":5})");
    EXPECT_EQ(hamlet->to_dict()["createdFrom"]["kind"], "candidate");

    // Validating again with the same objects succeeds without a change.
    EXPECT_NO_THROW(validate_roster(roster, source));
    EXPECT_NO_THROW(validate_roster(roster, source));
}

// Manual numbers follow the draft keys, not the list. GHOST is listed first under key b and Guard
// second under key a, yet Guard takes 5 and GHOST 6. HAMLET and OPHELIA have an origin candidate
// and use up no number, so 7 is next.
TEST_F(RosterTest, ManualSequencesFollowKeyOrder) {
    std::vector<DraftCharacter> characters{{"b", U"GHOST", {}}, {"a", U"Guard", {}},
                                           {"c", U"HAMLET", {}, id_of("HAMLET")}, {"d", U"OPHELIA", {}, id_of("OPHELIA")}};
    std::vector<DraftDisposition> dispositions{{id_of("GHOST"), "character", "b"}, {id_of("HAMLET"), "character", "c"},
                                               {id_of("OPHELIA"), "character", "d"}};
    auto roster = build_roster(source, set, characters, dispositions, 5);
    EXPECT_EQ(roster->next_manual_sequence, 7);
    for (const auto& c : roster->characters) {
        if (c.display_name == U"Guard") { EXPECT_EQ(c.manual_sequence, 5); }
        if (c.display_name == U"GHOST") { EXPECT_EQ(c.manual_sequence, 6); }
    }
    EXPECT_EQ(build_roster(source, set, drafts(), all_characters())->next_manual_sequence, 2);
    try {
        // The RosterError handler stands first so that a coded rejection fails the test even if
        // the broader handler below would accept it too.
        build_roster(source, set, drafts(), all_characters(), 0);
        ADD_FAILURE();
    } catch (const RosterError&) {
        ADD_FAILURE() << "a plain value error was expected";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "manual sequence must be a positive integer");
    }
}

TEST_F(RosterTest, RejectionsCarryCodesAndPaths) {
    using Chars = std::vector<DraftCharacter>;
    using Disps = std::vector<DraftDisposition>;
    const std::string g = id_of("GHOST"), h = id_of("HAMLET"), o = id_of("OPHELIA");
    struct Case {
        const char* name;
        Chars characters;
        Disps dispositions;
        const char* code;
        std::optional<std::string> path;
    };
    const Chars base = drafts();
    // Several cases break more than one rule, to fix which one is reported. In the first, index 1
    // repeats g and index 2 is unknown, and the repeat is named. In the second, all three real
    // candidates are missing as well, yet the unknown id is named. For the unknown character key,
    // the stray key on the excluded entry at index 1 is let through and the path points to index
    // 2.
    const Case cases[] = {
        {"duplicate before unknown", base,
         {{g, "character", "g"}, {g, "excluded"}, {"cand3:nope", "excluded"}}, "DUPLICATE_DISPOSITION", "/dispositions/1"},
        {"unknown candidate", base, {{"cand3:nope", "excluded"}}, "UNKNOWN_CANDIDATE_ID", "/dispositions/0/candidateId"},
        {"incomplete", base, {{g, "character", "g"}, {h, "character", "h"}}, "INCOMPLETE_DISPOSITIONS", "/dispositions"},
        {"duplicate key", {base[0], base[1], base[2], {"x", U"X"}, {"h", U"Other"}}, all_characters(),
         "DUPLICATE_CHARACTER_KEY", "/characters/4/key"},
        {"unknown character key", base,
         {{g, "character", "g"}, {h, "excluded", "stray"}, {o, "character", "nobody"}}, "UNKNOWN_CHARACTER_KEY",
         "/dispositions/2/characterKey"},
        {"blank manual name", {base[0], base[1], {"g", U"   "}}, all_characters(), "MALFORMED_MANUAL_CHARACTER",
         "/characters"},
        {"alias with a line break", {{"h", U"HAMLET", {U"a\nb"}, h}, base[1], base[2]}, all_characters(),
         "INVALID_CHARACTER", "/characters"},
        {"origin outside the set", {{"h", U"HAMLET", {}, "cand3:nope"}, base[1], base[2]}, all_characters(),
         "UNKNOWN_CANDIDATE_ID", "/characters"},
        {"origin disposed elsewhere", {base[0], base[1], base[2]},
         {{g, "character", "g"}, {h, "character", "o"}, {o, "character", "o"}}, "ILLEGAL_MERGE", "/characters"},
        {"shared alias", {{"h", U"HAMLET", {U"Dane"}, h}, {"o", U"OPHELIA", {U"Dane"}, o}, base[2]}, all_characters(),
         "ALIAS_OWNERSHIP_CONFLICT", "/characters"},
        {"label not a name", {{"h", U"Prince", {}, h}, base[1], base[2]}, all_characters(), "MISSING_RECOGNITION_LABEL",
         "/dispositions"},
        {"label owned by another character", {{"h", U"Prince", {}, h}, {"o", U"OPHELIA", {U"HAMLET"}, o}, base[2]},
         all_characters(), "MISSING_RECOGNITION_LABEL", "/dispositions"},
        {"excluded but named", base, {{g, "excluded"}, {h, "character", "h"}, {o, "character", "o"}},
         "EXCLUDED_CHARACTER_CONFLICT", "/dispositions"},
        {"unresolved but named", base, {{g, "unresolved"}, {h, "character", "h"}, {o, "character", "o"}},
         "UNRESOLVED_CHARACTER_CONFLICT", "/dispositions"},
    };
    for (const auto& c : cases) {
        try {
            build_roster(source, set, c.characters, c.dispositions);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RosterError& e) {
            // The message is the bare code, so a caller that wants the place must read path.
            EXPECT_EQ(e.code, c.code) << c.name;
            EXPECT_EQ(e.path, c.path) << c.name;
            EXPECT_EQ(std::string(e.what()), c.code) << c.name;
        }
    }
}

TEST_F(RosterTest, CharacterIdentities) {
    // A character id is built from a fixed tag and the parts that decide the character. For a
    // candidate origin that is the candidate id alone. For a manual one it is the tokens of the
    // source context, followed by the sequence in decimal.
    EXPECT_EQ(candidate_character_id("cand3:x"), identity("rchar3:", {"roster-character-candidate-v3", "cand3:x"}));
    std::vector<std::string> tokens{"roster-character-manual-v3"};
    for (const auto& t : set->context.tokens()) tokens.push_back(t);
    tokens.push_back("1");
    EXPECT_EQ(manual_character_id(*set, 1), identity("rchar3:", tokens));
    // Emptying the candidate list leaves the id as it was, while changing the source token changes
    // it. Manual ids therefore depend on the context and not on what was extracted.
    EXPECT_EQ(manual_character_id(CandidateSet{set->context, {}}, 1), manual_character_id(*set, 1));
    EXPECT_NE(manual_character_id(*set, 1), manual_character_id(*set, 2));
    CandidateSet other{set->context, {}};
    other.context.source_token = "other";
    EXPECT_NE(manual_character_id(other, 1), manual_character_id(*set, 1));
    for (auto bad : {std::optional<std::int64_t>(0), std::optional<std::int64_t>(-3), std::optional<std::int64_t>()})
        EXPECT_THROW(manual_character_id(*set, bad), std::invalid_argument);
    RosterError bare("X");
    EXPECT_EQ(bare.path, std::nullopt);
}

TEST_F(RosterTest, ValidationFindsEveryBrokenRule) {
    auto roster = build_roster(source, set, drafts(), all_characters());
    // Positions depend on the ids and must be looked up. The fallback is spelled as size_t because
    // a lambda's return statements must deduce the same type.
    auto index = [&](const char32_t* name) {
        for (std::size_t i = 0; i < roster->characters.size(); ++i)
            if (roster->characters[i].display_name == name) return i;
        return std::size_t(0);
    };
    std::size_t hi = index(U"HAMLET"), oi = index(U"OPHELIA"), gi = index(U"GHOST");
    struct Case {
        const char* name;
        std::function<void(Roster&)> change;
        const char* message;
    };
    // The changes are chosen to get past the other rules. Prince is a well-formed alias for
    // OPHELIA, so the clash with HAMLET's Prince is what remains. Renaming GHOST to Spirit leaves
    // the key GHOST without a holder, because that character has no aliases. A manual sequence on
    // HAMLET contradicts its candidate origin.
    const Case cases[] = {
        {"untouched", [](Roster&) {}, "(valid)"},
        {"order", [](Roster& r) { std::reverse(r.characters.begin(), r.characters.end()); },
         "roster character identity/order mismatch"},
        {"missing resolution", [](Roster& r) { r.resolutions.pop_back(); }, "roster does not exhaust current candidates"},
        {"twice resolved", [](Roster& r) { r.resolutions.push_back(r.resolutions[0]); },
         "roster does not exhaust current candidates"},
        {"leading space", [&](Roster& r) { r.characters[hi].display_name = U" HAMLET"; },
         "roster names are outside the canonical name domain"},
        {"aliases unsorted", [&](Roster& r) { r.characters[hi].aliases = {U"Prince", U"HAMLET"}; },
         "roster names are outside the canonical name domain"},
        {"origin points elsewhere", [&](Roster& r) { r.characters[hi].manual_sequence = 3; },
         "candidate origin/ownership mismatch"},
        {"manual without sequence", [&](Roster& r) { r.characters[gi].manual_sequence.reset(); },
         "manual origin/identity mismatch"},
        {"two owners", [&](Roster& r) { r.characters[oi].aliases = {U"Prince"}; }, "roster name has multiple owners"},
        {"key without owner", [&](Roster& r) { r.characters[gi].display_name = U"Spirit"; },
         "candidate key has no explicit canonical owner"},
        {"excluded with an owner", [&](Roster& r) {
             for (auto& res : r.resolutions)
                 if (res.character_id == r.characters[gi].id) res = Resolution{res.candidate_id, "excluded"};
         }, "excluded/unresolved key has a character owner"},
    };
    for (const auto& c : cases) {
        // The built roster is shared by the whole table, so each case changes a copy of its own.
        Roster changed = *roster;
        c.change(changed);
        std::string outcome = "(valid)";
        try {
            validate_roster(std::make_shared<const Roster>(changed), source);
        } catch (const std::invalid_argument& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.message) << c.name;
    }
}

}  // namespace
}  // namespace leafmill::v11

namespace leafmill::v11 {
namespace {

Candidate labelled(const std::string& id, const std::u32string& key) {
    return Candidate{id, key, label_facts(key).base_key, {}};
}

TEST(MergeSuggestionsTest, IntoTheBaseCandidateOrIntoAGroup) {
    SourceContext context{leafmill::SourceFormat::docx, "tok", "r", "1", "f", "s", std::nullopt};
    // c1 has two spaces and c2 has one, so c3, whose base is A B, can show which of them is
    // chosen. c4 holds a no-break space, which leaves c5 without an exact match. c6 and c7 share
    // the base GHOST, for which the set has no plain label.
    CandidateSet set{context,
                     {labelled("c1", U"A  B"), labelled("c2", U"A B"), labelled("c3", U"A B (x)"),
                      labelled("c4", U"C\u00a0D"), labelled("c5", U"C D (y)"), labelled("c6", U"GHOST (off)"),
                      labelled("c7", U"GHOST [far]"), labelled("c8", U"HAMLET")}};
    ASSERT_TRUE(label_facts(U"A B (x)").annotated);
    auto suggestions = merge_suggestions(set);
    std::vector<std::pair<std::string, std::optional<MergeSuggestion>>> expected{
        {"c1", std::nullopt},
        {"c2", std::nullopt},
        {"c3", MergeSuggestion{"c2"}},  // the exact match wins over an earlier folded one
        {"c4", std::nullopt},
        {"c5", MergeSuggestion{"c4"}},  // only a folded match
        {"c6", MergeSuggestion{std::nullopt, U"GHOST"}},
        {"c7", MergeSuggestion{std::nullopt, U"GHOST"}},
        {"c8", std::nullopt},
    };
    EXPECT_EQ(suggestions, expected);
    // With c2 excluded, c3 does not fall back to c1 either.
    auto without = merge_suggestions(set, {"c2"});
    EXPECT_EQ(without[2].second, std::nullopt);  // an excluded target gives nothing, not a group
    EXPECT_TRUE(merge_suggestions(CandidateSet{context, {}}).empty());
    EXPECT_EQ(MergeSuggestion{"c2"}.to_dict().dump(), R"({"kind":"into","candidateId":"c2"})");
    EXPECT_EQ((MergeSuggestion{std::nullopt, U"GHOST"}).to_dict().dump(), R"({"kind":"group","baseKey":"GHOST"})");
}

}  // namespace
}  // namespace leafmill::v11

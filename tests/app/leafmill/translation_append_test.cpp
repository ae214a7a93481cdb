/*
 * Checks the path from a bilingual request to translated text placed at blocks of the source
 * document: parsing, role suggestion, entries and units, anchors, stage directions, conservation
 * and the full alignment. Builders make JSON documents whose ids come from small integers, and the
 * translation's ids are the source's plus 100. The request tests start from a valid request and
 * change a detail, so that a refusal can be traced to it. Intermediate steps are called directly
 * with hand-made input, while the alignment tests run the whole chain with a scorer that rates all
 * pairs alike.
 */
#include "app/leafmill/translation_append.h"

#include <gtest/gtest.h>

#include "app/leafmill/authoring_validation.h"
#include "tests/app/leafmill/docx/assignment_fixture.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace ta = leafmill::translation_append;
using ta::AppendRequest;
using ta::ConservationError;
using ta::Entry;
using ta::Json;

// The initialiser runs for its side effect during static initialisation, so the backend root is in
// place before a test in this program calls code that may need it. The boolean merely gives the
// lambda a variable to initialise.
const bool backend_root_set = [] {
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    return true;
}();

// Identifiers of the authoring schema are version-4 UUIDs.
std::string uid(int n) {
    // An id has 36 characters and a terminator, so 40 bytes are enough. The zero padding keeps the
    // last group at 12 digits: uid(101) ends in 000000000101.
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
}

Json character(int n, const std::string& name) {
    return Json{{"id", uid(n)}, {"display_name", name}, {"aliases", Json::array()}};
}
// The speaker is passed as JSON, so either an id string or null fits the character_id field.
Json speech(int n, const std::string& text, const Json& who) {
    return Json{{"id", uid(n)}, {"type", "dialogue"}, {"source_text", text}, {"translation", nullptr}, {"character_id", who}};
}
Json block(int n, const std::string& type, const std::string& text) {
    return Json{{"id", uid(n)}, {"type", type}, {"source_text", text}, {"translation", nullptr}};
}
// The revision defaults to 4, which the source document keeps. The translation passes 77 instead,
// so a test can tell which of the two revisions was read.
Json document(const std::string& language, Json characters, Json blocks, int revision = 4) {
    return Json{{"document_id", uid(9000)},     {"title", "Play"},         {"source_language", language},
                {"target_language", nullptr}, {"revision", revision},    {"imported_from", {{"filename", "play.docx"}}},
                {"characters", std::move(characters)}, {"blocks", std::move(blocks)}};
}

// Source: ANNA (1) and BORIS (2); translation: ANNE (101) and BORISS (102).
Json source_doc() {
    return document("en", Json::array({character(1, "ANNA"), character(2, "BORIS")}),
                    Json::array({speech(10, "Good morning, Boris.", uid(1)), block(11, "stage_direction", "He turns."),
                                 speech(12, "Good morning, Anna.", uid(2))}));
}
Json translation_doc() {
    return document("fr", Json::array({character(101, "ANNE"), character(102, "BORISS")}),
                    Json::array({speech(110, "Bonjour, Boris.", uid(101)), block(111, "stage_direction", "Il se tourne."),
                                 speech(112, "Bonjour, Anna.", uid(102))}),
                    77);
}
// Without roles this is a suggestion request, and the "roles" key is absent, not empty. With roles
// it is an alignment request that pairs character 101 with 1 and 102 with 2.
Json request(bool roles) {
    Json r{{"schemaVersion", "1"},
           {"sourceLanguage", "en"},
           {"language", "fr"},
           {"document", source_doc()},
           {"translation", translation_doc()}};
    if (roles)
        r["roles"] = Json::array({Json{{"translationCharacterId", uid(101)}, {"characterId", uid(1)}},
                                  Json{{"translationCharacterId", uid(102)}, {"characterId", uid(2)}}});
    return r;
}

// Returns "ok" or the refusal's code, and also requires that the refusal carries neither issues
// nor a reason. An exception of another type passes through and fails the test.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const ta::BilingualError& e) {
        EXPECT_TRUE(e.issues.empty());
        EXPECT_FALSE(e.reason.has_value());
        return e.code;
    }
}

TEST(TranslationAppendRequest, ParsesBothKinds) {
    const AppendRequest suggestion = ta::parse_request(request(false), false);
    EXPECT_EQ(suggestion.source_language, "en");
    EXPECT_EQ(suggestion.language, "fr");
    EXPECT_EQ(suggestion.revision, 4) << "the source document's revision, not the translation's";
    EXPECT_EQ(suggestion.document, source_doc());
    EXPECT_TRUE(suggestion.roles.empty());

    Json reordered = request(true);
    // After the swap the first item is 102 with 2, so a parser that sorted the items or followed
    // the character list would be noticed.
    std::swap(reordered["roles"][0], reordered["roles"][1]);
    const AppendRequest aligned = ta::parse_request(reordered, true);
    ASSERT_EQ(aligned.roles.size(), 2u);
    EXPECT_EQ(aligned.roles[0], (std::pair<std::string, std::optional<std::string>>{uid(102), uid(2)}))
        << "item order is kept";
}

TEST(TranslationAppendRequest, MalformedRequestsAreRefused) {
    // Each case gets a fresh valid request, applies its change and parses it with the roles flag
    // it was built for. The refusal therefore comes from the change and not from a mismatch of
    // request kinds.
    const auto with = [](bool roles, const std::function<void(Json&)>& change) {
        Json r = request(roles);
        change(r);
        return code_of([&] { (void)ta::parse_request(r, roles); });
    };
    struct Case {
        const char* what;
        bool roles;
        std::function<void(Json&)> change;
    };
    const std::vector<Case> cases = {
        {"version as a number", false, [](Json& r) { r["schemaVersion"] = 1; }},
        {"version 2", false, [](Json& r) { r["schemaVersion"] = "2"; }},
        {"roles in a suggestion request", false, [](Json& r) { r["roles"] = Json::array(); }},
        {"alignment without roles", true, [](Json& r) { r.erase("roles"); }},
        {"a further key", false, [](Json& r) { r["extra"] = true; }},
        {"an array body", false, [](Json& r) { r = Json::array({r}); }},
        {"language equal when lower-cased", false,
         [](Json& r) {
             // Both places must change together. If "language" alone became "EN", the request
             // would already fail because the translation's own source language is "fr", and the
             // comparison with "en" after lower-casing would not be tested.
             r["language"] = "EN";
             r["translation"]["source_language"] = "EN";
         }},
        {"source language compared exactly", false, [](Json& r) { r["document"]["source_language"] = "EN"; }},
        {"translation language differs", false, [](Json& r) { r["language"] = "de"; }},
        {"language not a string", false, [](Json& r) { r["language"] = 3; }},
        {"translation has a target language", false, [](Json& r) { r["translation"]["target_language"] = "en"; }},
        {"source has a target language", false, [](Json& r) { r["document"]["target_language"] = "fr"; }},
        {"a translation character left out", true, [](Json& r) { r["roles"].erase(1); }},
        {"a translation character twice", true, [](Json& r) { r["roles"][1]["translationCharacterId"] = uid(101); }},
        {"an id that is no translation character", true,
         [](Json& r) { r["roles"].push_back(Json{{"translationCharacterId", uid(5)}, {"characterId", nullptr}}); }},
        {"one source character twice", true, [](Json& r) { r["roles"][1]["characterId"] = uid(1); }},
        {"a translation character as source", true, [](Json& r) { r["roles"][1]["characterId"] = uid(102); }},
        {"a number as character", true, [](Json& r) { r["roles"][1]["characterId"] = 2; }},
        {"an item with a third key", true, [](Json& r) { r["roles"][1]["note"] = ""; }},
        {"roles not an array", true, [](Json& r) { r["roles"] = Json::object(); }},
    };
    for (const auto& c : cases) EXPECT_EQ(with(c.roles, c.change), "MALFORMED_REQUEST") << c.what;

    EXPECT_EQ(with(true,
                   [](Json& r) {
                       r["roles"][0]["characterId"] = nullptr;
                       r["roles"][1]["characterId"] = nullptr;
                   }),
              "ok")
        << "any number of translation characters may have no counterpart";
    EXPECT_EQ(with(true,
                   [](Json& r) {
                       r["roles"] = Json::array();
                       // Characters and blocks are emptied together, because a speech that names a
                       // character missing from the list makes the snapshot invalid. With no
                       // translation characters left, an empty role list covers them completely.
                       r["translation"]["characters"] = Json::array();
                       r["translation"]["blocks"] = Json::array();
                   }),
              "ok")
        << "empty roles for a translation without characters";
    // Here the translation still has its two characters, so the same empty list leaves both out
    // and is refused.
    EXPECT_EQ(with(true, [](Json& r) { r["roles"] = Json::array(); }), "MALFORMED_REQUEST");
}

TEST(TranslationAppendRequest, ASnapshotRefusalIsTheCause) {
    Json r = request(false);
    r["translation"]["blocks"][0]["character_id"] = uid(555);  // names no character
    try {
        (void)ta::parse_request(r, false);
        ADD_FAILURE() << "an invalid snapshot was accepted";
    } catch (const ta::BilingualError& e) {
        EXPECT_EQ(e.code, "MALFORMED_REQUEST");
        // The snapshot error travels nested inside the request error. If nothing were nested,
        // rethrow_if_nested would simply return and the expectation would fail, so this line
        // proves that the cause is kept.
        EXPECT_THROW(std::rethrow_if_nested(e), ta::DocumentSnapshotError);
    }
    Json no_revision = request(false);
    no_revision["document"].erase("revision");
    EXPECT_EQ(code_of([&] { (void)ta::parse_request(no_revision, false); }), "MALFORMED_REQUEST");
}

// ---- role suggestion ------------------------------------------------------------------------

Json blocks_doc(Json characters, Json blocks) { return Json{{"characters", characters}, {"blocks", blocks}}; }

TEST(TranslationAppendRoles, LabelsAndSpeakingSequences) {
    // Names are compared after line ends become a single line feed and accents are composed. The
    // first two characters then share a name, as do the last two, although their raw bytes differ.
    const Json doc = blocks_doc(
        Json::array({character(1, "Anna\r\nK"), character(2, "Anna\nK"), character(3, "anna\nK"),
                     character(4, "Cafe\u0301"), character(5, "Caf\u00e9")}),
        Json::array());
    const auto labels = ta::_labels(doc);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[0].second, "Anna\nK");
    // A repeated name gets a NUL and its occurrence number, which keeps labels distinct. The
    // explicit length is needed because a plain C string would end at the NUL: 6 characters, the
    // NUL and "2" make 8. The literal is split because "\02" would be read as one octal escape.
    EXPECT_EQ(labels[1].second, std::string("Anna\nK\0" "2", 8));
    EXPECT_EQ(labels[2].second, "anna\nK") << "letter case makes another name";
    EXPECT_EQ(labels[3].second, "Caf\u00e9");
    // The composed letter takes two bytes in UTF-8, so the name has 5 bytes and the NUL and the
    // digit bring it to 7.
    EXPECT_EQ(labels[4].second, std::string("Caf\u00e9\0" "2", 7));

    const std::vector<std::pair<std::string, std::string>> ab = {{"a", "A"}, {"b", "B"}};
    // The sequence lists the label at the start of each stretch of speech, not one label per
    // speech. The pairs in ab translate character ids into labels, so the character list of the
    // document can stay empty.
    const auto sequence = [&](Json blocks) { return ta::_head_sequence(blocks_doc(Json::array(), blocks), ab); };
    using V = std::vector<std::string>;
    const auto say = [](const char* who, const char* text = "x") {
        return Json{{"type", "dialogue"}, {"source_text", text}, {"character_id", who}};
    };
    const auto other = [](const char* type, const char* text = "x") { return Json{{"type", type}, {"source_text", text}}; };
    // Four speeches by a, a, b, a give A, B, A, because neighbouring speeches by one character
    // count once.
    EXPECT_EQ(sequence(Json::array({say("a"), say("a"), say("b"), say("a")})), (V{"A", "B", "A"}));
    EXPECT_EQ(sequence(Json::array({say("a"), other("stage_direction"), say("a")})), (V{"A", "A"}));
    // A blank stage direction does not interrupt the speaker, and neither does the picture below,
    // while the direction with text above splits the two speeches into A, A.
    EXPECT_EQ(sequence(Json::array({say("a"), other("stage_direction", " "), say("a")})), (V{"A"}));
    EXPECT_EQ(sequence(Json::array({say("a"), other("picture"), say("a")})), (V{"A"}));
    // A speech without a character adds no label of its own, yet it ends the stretch before it, so
    // the next speech by the same character is listed again.
    EXPECT_EQ(sequence(Json::array({say("a"), Json{{"type", "dialogue"}, {"source_text", "x"}, {"character_id", nullptr}},
                                    say("a")})),
              (V{"A", "A"}));
    EXPECT_EQ(sequence(Json::array({say("a", ""), say("b")})), (V{"B"})) << "a blank speech does not speak";
}

TEST(TranslationAppendRoles, SuggestionsFollowTheSpeakingOrder) {
    const assignment_fixture::BruteForceAssignment assignment;
    const AppendRequest parsed = ta::parse_request(request(false), false);
    const Json answer = ta::suggest_roles(parsed);
    EXPECT_EQ(answer["schemaVersion"], "1");
    EXPECT_EQ(answer["suggestions"],
              (Json::array({Json{{"translationCharacterId", uid(101)}, {"characterId", uid(1)}},
                            Json{{"translationCharacterId", uid(102)}, {"characterId", uid(2)}}})));
    EXPECT_EQ(ta::suggest_roles(ta::parse_request(request(true), true)), answer) << "roles are not read";

    // A silent translation character is listed, unpaired.
    Json silent = request(false);
    // Character 103 is in the list but has no speech, so there is no speaking order from which to
    // pair it. It must still appear in the answer, with a null counterpart.
    silent["translation"]["characters"].push_back(character(103, "CHORUS"));
    const Json more = ta::suggest_roles(ta::parse_request(silent, false));
    ASSERT_EQ(more["suggestions"].size(), 3u);
    EXPECT_EQ(more["suggestions"][2], (Json{{"translationCharacterId", uid(103)}, {"characterId", nullptr}}));

    // Nobody speaks in the source: nothing is paired.
    Json mute = request(false);
    // The source keeps both characters and its dialogue blocks and loses just the link between
    // them, which shows that pairing rests on who speaks and not on the character list.
    for (auto& b : mute["document"]["blocks"])
        if (b["type"] == "dialogue") b["character_id"] = nullptr;
    // Held in a variable: a range over a member of a temporary would dangle.
    const Json none = ta::suggest_roles(ta::parse_request(mute, false));
    for (const auto& s : none["suggestions"]) EXPECT_TRUE(s["characterId"].is_null());
}

// ---- entries ------------------------------------------------------------------------------

ta::CharacterOf by_id() {
    return [](const Json& b) -> std::optional<std::string> {
        // Reading with at() makes a missing key throw, whereas null is a valid way to say that
        // nobody speaks. The blank dialogue block "bl2" below has no character_id at all, so blank
        // blocks have to be dropped before this function is asked about them.
        if (b.at("character_id").is_null()) return std::nullopt;
        return b["character_id"].get<std::string>();
    };
}
Json say(const std::string& id, const std::string& who, const std::string& text = "x") {
    return Json{{"id", id}, {"type", "dialogue"}, {"source_text", text}, {"character_id", who}};
}
Json nobody(const std::string& id) {
    return Json{{"id", id}, {"type", "dialogue"}, {"source_text", "x"}, {"character_id", nullptr}};
}
Json other(const std::string& id, const std::string& type, const std::string& text = "x") {
    return Json{{"id", id}, {"type", type}, {"source_text", text}};
}

TEST(TranslationAppendEntries, RunsBoundariesAndPositions) {
    // A picture is not narrative and a stage direction of two spaces is blank, so neither becomes
    // an entry, and the result is empty and not an error.
    const auto none = ta::_entries(Json::array({other("p", "picture"), other("s", "stage_direction", "  ")}), by_id(),
                                   "source", 0);
    EXPECT_TRUE(none.entries.empty() && none.units.empty() && none.owners.empty());

    Json hinted = say("h", "a");
    hinted["speaker_hint"] = "ANNA:";
    Json null_hint = say("n", "a");
    null_hint["speaker_hint"] = nullptr;
    // A boundary gathers what stood between two units. A stage direction adds "stage", a blank
    // block adds "blank" and other narrative without a speaker adds "text", while a picture leaves
    // no mark.
    const Json blocks = Json::array({
        other("st", "stage_direction"),      // 0: entry, "stage"
        other("bl", "text", " "),            // 1: blank
        say("s1", "a"),                      // 2: unit 0, run 1, boundary stage+blank
        other("pic", "picture"),             // 3: passed over
        say("s2", "a"),                      // 4: unit 1, same run
        other("sh", "scene_heading"),        // 5: entry, "text"
        say("s3", "a"),                      // 6: unit 2, run 2
        nobody("nb"),                        // 7: entry without character, "text"
        hinted,                              // 8: unit 3, run 3
        other("bl2", "dialogue", ""),        // 9: blank
        null_hint,                           // 10: unit 4, run 4, boundary blank
        say("s4", "b"),                      // 11: unit 5, run 5, empty boundary
        other("tail", "stage_direction"),    // 12: entry; markers dropped
    });
    const auto got = ta::_entries(blocks, by_id(), "translation", 5);
    // Of the 13 blocks, the blank ones at 1 and 9 and the picture at 3 drop out, which leaves 10
    // entries.
    ASSERT_EQ(got.entries.size(), 10u);
    EXPECT_EQ(got.entries[0], (Entry{0, "st", "stage_direction", "x", std::nullopt, 5}));
    EXPECT_EQ(got.entries[1].index, 2);
    EXPECT_EQ(got.entries[2].index, 4);
    // Index refers to the block list and position to the kept entries, counted from the given
    // start of 5. The entry for block 4 is the third one kept, so its position is 5 + 2 = 7.
    EXPECT_EQ(got.entries[2].position, 7) << "passed-over and blank blocks take no position";
    EXPECT_EQ(got.entries[5], (Entry{7, "nb", "dialogue", "x", std::nullopt, 10}));
    ASSERT_EQ(got.units.size(), 6u);
    // Owners maps a unit to its entry, and the entry in turn knows its block. Unit 2 belongs to
    // entry 4, which comes from block 6. The two lists run in parallel with the units and must
    // stay the same length.
    EXPECT_EQ(got.owners, (std::vector<std::size_t>{1, 2, 4, 6, 7, 8}));
    using B = std::set<std::string>;
    // Units 0 and 1 share run 1 because the picture between them leaves no boundary. A boundary
    // starts a new run even for the same speaker, and unit 5 starts run 5 with an empty boundary
    // because the speaker changes from a to b.
    const std::vector<std::int64_t> runs = {1, 1, 2, 3, 4, 5};
    const std::vector<B> boundaries = {{"stage", "blank"}, {}, {"text"}, {"text"}, {"blank"}, {}};
    for (std::size_t i = 0; i < got.units.size(); ++i) {
        EXPECT_EQ(got.units[i].run, runs[i]) << i;
        EXPECT_EQ(got.units[i].boundary, boundaries[i]) << i;
        EXPECT_EQ(got.units[i].position, got.entries[got.owners[i]].position);
        EXPECT_EQ(got.units[i].ordinal, got.units[i].position);
        EXPECT_EQ(got.units[i].region, 0);
    }
    // The side name given to the call is put before the block id, so equal ids in the source and
    // the translation cannot collide.
    EXPECT_EQ(got.units[0].paragraph, "translation:s1");
    EXPECT_EQ(got.units[3].hint, std::optional<std::string>("ANNA:"));
    EXPECT_FALSE(got.units[4].hint.has_value()) << "a null hint reads as no hint";
    EXPECT_FALSE(got.units[0].last.has_value());
}

// ---- stage directions ---------------------------------------------------------------------

std::vector<Entry> entries_of(const std::string& kinds, std::int64_t first) {
    // d: dialogue, s: stage direction.
    std::vector<Entry> out;
    // The string gives one entry per letter, so "sds" becomes s0, d1, s2 with indexes 0 to 2 and
    // positions counted from first. The letters alone decide the types, which lets the cases below
    // be read as patterns.
    for (std::size_t i = 0; i < kinds.size(); ++i)
        out.push_back(Entry{static_cast<std::int64_t>(i), kinds.substr(i, 1) + std::to_string(i),
                            kinds[i] == 's' ? "stage_direction" : "dialogue", "t", std::nullopt,
                            first + static_cast<std::int64_t>(i)});
    return out;
}

TEST(TranslationAppendStages, StretchesPairOnlyWhenTheyMatch) {
    struct Case {
        const char* what;
        std::string source;
        std::string translation;
        std::vector<ta::AnchorSpan> anchors;
        ta::Placed added;
    };
    // An anchor is a source entry followed by the first and last translation entry tied to it, and
    // added maps translation to source. In "ssdds" against "sssdds" the anchors tie 2 to 3 and 3
    // to 4. Ahead of them stand two directions against three, so none of those pair. Behind them
    // one stands against one, so translation 5 goes to source 4.
    const std::vector<Case> cases = {
        {"no anchors, equal counts", "sds", "ssd", {}, {{0, 0}, {1, 2}}},
        {"no anchors, unequal counts", "sds", "sdss", {}, {}},
        {"before and after the anchor", "sds", "sdds", {{1, 1, 2}}, {{0, 0}, {3, 2}}},
        {"two and two in a stretch", "ssd", "ssdd", {{2, 2, 3}}, {{0, 0}, {1, 1}}},
        {"two and three refuse, others pair", "ssdds", "sssdds", {{2, 3, 3}, {3, 4, 4}}, {{5, 4}}},
        {"inside an anchor's span", "sd", "sdsd", {{1, 1, 3}}, {{0, 0}}},
        {"source only, translation only", "sdd", "dds", {{1, 0, 0}}, {}},
    };
    for (const auto& c : cases) {
        ta::Placed placed;
        // The spans are filled in first, as the anchor step would leave them, with both ends
        // included. In "sdsd" with the anchor 1, 1, 3 the direction at 2 is therefore already
        // placed, and just the first one can be added.
        for (const auto& [s, f, l] : c.anchors)
            for (std::size_t t = f; t <= l; ++t) placed[t] = s;
        // The placements from before are kept for the comparison, so the check covers both the
        // additions and the rule that existing placements stay as they were. The returned count
        // must cover the additions alone.
        const ta::Placed before = placed;
        const auto count = ta::_stage_directions(entries_of(c.source, 0),
                                                 entries_of(c.translation, static_cast<std::int64_t>(c.source.size()) + 1),
                                                 c.anchors, placed);
        ta::Placed expected = before;
        expected.insert(c.added.begin(), c.added.end());
        EXPECT_EQ(placed, expected) << c.what;
        EXPECT_EQ(count, static_cast<std::int64_t>(c.added.size())) << c.what;
    }
}

// ---- groups -------------------------------------------------------------------------------

TEST(TranslationAppendGroups, CoverageAndCharacters) {
    using G = ta::CoarseGroup;
    const auto cover = [](std::vector<G> groups) {
        try {
            ta::_check_groups(groups, 2, 2);
            return std::string("ok");
        } catch (const ConservationError& e) {
            return std::string(e.what());
        }
    };
    const std::string bad = "aligner groups do not cover each side once in order";
    // A group lists its source units and then its target units, and the test has two of each.
    // Joined in order, each side must read 0, 1. An empty group changes neither sequence, so it
    // passes here, although the anchor step refuses it.
    EXPECT_EQ(cover({G{{0}, {0}}, G{{}, {}}, G{{1}, {1}}}), "ok");
    EXPECT_EQ(cover({G{{0}, {0, 1}}, G{{0, 1}, {}}}), bad) << "a unit twice";
    EXPECT_EQ(cover({G{{0}, {0}}}), bad) << "units skipped";
    EXPECT_EQ(cover({G{{1}, {0}}, G{{0}, {1}}}), bad) << "out of order";

    const auto source = ta::_entries(Json::array({say("a1", "A"), say("b1", "B")}), by_id(), "source", 0);
    const auto target = ta::_entries(Json::array({say("x1", "A"), say("x2", "A"), say("y1", "B")}), by_id(), "translation", 3);
    ta::Placed placed;
    // The first group ties source unit 0 to target units 0 and 1, which gives the anchor 0, 0, 1
    // and places both targets at source entry 0. One source may thus take several targets, but the
    // reverse places nothing, as shown below.
    const auto anchors = ta::_anchors({G{{0}, {0, 1}}, G{{1}, {2}}}, source, target, placed);
    EXPECT_EQ(anchors, (std::vector<ta::AnchorSpan>{{0, 0, 1}, {1, 2, 2}}));
    EXPECT_EQ(placed, (ta::Placed{{0, 0}, {1, 0}, {2, 1}}));
    const auto twice = ta::_entries(Json::array({say("a1", "A"), say("a2", "A")}), by_id(), "source", 0);
    const auto once = ta::_entries(Json::array({say("x1", "A"), say("x2", "A")}), by_id(), "translation", 3);
    ta::Placed none;
    EXPECT_TRUE(ta::_anchors({G{{0, 1}, {0}}, G{{}, {1}}}, twice, once, none).empty() && none.empty())
        << "merged sources and target-only groups place nothing";
    // The first group joins the units of A and B and has no target. It could place nothing in any
    // case, yet it is refused, so the characters are checked before a group is passed over.
    for (const auto& groups : {std::vector<G>{G{{0, 1}, {}}}, std::vector<G>{G{{}, {}}}}) {
        ta::Placed p;
        try {
            (void)ta::_anchors(groups, source, target, p);
            ADD_FAILURE() << "a mixed or empty group was accepted";
        } catch (const ConservationError& e) {
            EXPECT_STREQ(e.what(), "aligner grouped different characters");
        }
    }
}

// ---- conservation -------------------------------------------------------------------------

AppendRequest conservation_request() {
    // The request is built directly and not parsed, so the two documents can hold nothing but
    // blocks. The conservation check needs no characters, roles or titles.
    AppendRequest r{"en", "fr", Json::object(), Json::object(), 1, {}};
    r.document["blocks"] = Json::array({say("s1", "A"), other("s2", "stage_direction"), other("s3", "text"),
                                        other("s4", "dialogue", " "), say("s5", "B")});
    // Just t1, t2 and t5 carry narrative text. The picture t3 and the blank t4 must be named by no
    // member list.
    r.translation["blocks"] = Json::array({say("t1", "A", "un"), say("t2", "A", "deux"), other("t3", "picture"),
                                           other("t4", "text", ""), other("t5", "stage_direction", "trois")});
    return r;
}
// The value 99 for sourceMissing is not the true number, and results built here still pass as
// "ok". The conservation check thus does not verify that count, whereas the other three must agree
// with the lists.
Json result_of(Json assignments, Json unplaced, int dialogue, int stage, int count_unplaced) {
    return Json{{"assignments", assignments},
                {"unplaced", unplaced},
                {"counts",
                 {{"dialogueAssigned", dialogue}, {"stageAssigned", stage}, {"unplaced", count_unplaced}, {"sourceMissing", 99}}}};
}
// Members has one list per result item, assignments first and unplaced texts after them. Each list
// names the translation blocks whose texts make up that item.
std::string conserved(const AppendRequest& r, const Json& result, const std::vector<std::vector<std::string>>& members) {
    try {
        ta::check_conservation(r, result, members);
        return "ok";
    } catch (const ConservationError& e) {
        return e.what();
    }
}

TEST(TranslationAppendConservation, EveryCheckHasItsMessage) {
    const AppendRequest r = conservation_request();
    const std::string lost = "translation text is not conserved";
    const std::string invalid = "translation text placed at an invalid block";
    const std::string counts = "counts disagree with the result";
    const auto one = [](const char* block, const char* text) { return Json{{"blockId", block}, {"text", text}}; };
    const auto after = [](Json id, const char* text) { return Json{{"afterBlockId", id}, {"text", text}}; };
    // The texts of t1 and t2 are joined by one line feed at s1, and t5 stays unplaced after s1.
    // That makes one dialogue assignment, no stage assignment and one unplaced text.
    const Json good = result_of(Json::array({one("s1", "un\ndeux")}), Json::array({after("s1", "trois")}), 1, 0, 1);
    const std::vector<std::vector<std::string>> members = {{"t1", "t2"}, {"t5"}};
    EXPECT_EQ(conserved(r, good, members), "ok");

    struct Case {
        const char* what;
        Json result;
        std::vector<std::vector<std::string>> members;
        std::string message;
    };
    // The checks run in a fixed order: conservation of the text, then validity of the blocks, then
    // the counts. The last case breaks the first and the third rule together and must report the
    // first, so a case for a later message has to satisfy the earlier checks.
    const std::vector<Case> cases = {
        {"one list too few", good, {{"t1", "t2"}}, lost},
        {"a blank block named", good, {{"t1", "t2", "t4"}, {"t5"}}, lost},
        {"a non-narrative block named", good, {{"t1", "t2", "t3"}, {"t5"}}, lost},
        {"a text left out", good, {{"t1"}, {"t5"}}, lost},
        {"a text named twice", good, {{"t1", "t2"}, {"t2", "t5"}}, lost},
        {"out of order", result_of(Json::array({one("s1", "deux\nun")}), Json::array({after("s1", "trois")}), 1, 0, 1),
         {{"t2", "t1"}, {"t5"}}, lost},
        {"a trailing line feed", result_of(Json::array({one("s1", "un\ndeux\n")}), Json::array({after("s1", "trois")}), 1, 0, 1),
         members, lost},
        {"another separator", result_of(Json::array({one("s1", "un deux")}), Json::array({after("s1", "trois")}), 1, 0, 1),
         members, lost},
        {"one block twice",
         result_of(Json::array({one("s1", "un\ndeux"), one("s1", "trois")}), Json::array(), 1, 1, 0), members, invalid},
        {"a text block", result_of(Json::array({one("s3", "un\ndeux")}), Json::array({after("s1", "trois")}), 1, 0, 1),
         members, invalid},
        {"a blank speech", result_of(Json::array({one("s4", "un\ndeux")}), Json::array({after("s1", "trois")}), 1, 0, 1),
         members, invalid},
        {"after an unknown block", result_of(Json::array({one("s1", "un\ndeux")}), Json::array({after("zz", "trois")}), 1, 0, 1),
         members, invalid},
        {"unplaced count", result_of(Json::array({one("s1", "un\ndeux")}), Json::array({after("s1", "trois")}), 1, 0, 0),
         members, counts},
        {"assigned counts",
         result_of(Json::array({one("s1", "un\ndeux"), one("s2", "trois")}), Json::array(), 1, 0, 0), members, counts},
        {"earliest check wins", result_of(Json::array({one("s1", "un\ndeux")}), Json::array({after("s1", "trois")}), 5, 0, 7),
         {{"t1", "t2"}, {}}, lost},
    };
    for (const auto& c : cases) EXPECT_EQ(conserved(r, c.result, c.members), c.message) << c.what;

    EXPECT_EQ(conserved(r, result_of(Json::array({one("s1", "un\ndeux"), one("s2", "trois")}), Json::array(), 1, 1, 0),
                        members),
              "ok");
    // A null block id marks text that stands before any placed text, so it needs no matching
    // source block.
    EXPECT_EQ(conserved(r, result_of(Json::array({one("s1", "un\ndeux")}), Json::array({after(nullptr, "trois")}), 1, 0, 1),
                        members),
              "ok");
    EXPECT_EQ(conserved(r, result_of(Json::array({one("s1", "un\ndeux")}), Json::array({after("s4", "trois")}), 1, 0, 1),
                        members),
              "ok")
        << "an unplaced text may follow any block, blank or not";

    AppendRequest empty = r;
    empty.translation["blocks"] = Json::array({other("t3", "picture")});
    EXPECT_EQ(conserved(empty, result_of(Json::array(), Json::array(), 0, 0, 0), {}), "ok");
}

// ---- alignment ----------------------------------------------------------------------------

// One high similarity for every pair: the characters decide the groups.
ta::SimilarityScorer even_scorer(int* calls = nullptr) {
    return [calls](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        // The counter is reached through the captured pointer, so the caller's variable must
        // outlive the returned scorer. A null pointer switches the counting off.
        if (calls) ++*calls;
        // The matrix needs one row per text in a and one column per text in b. With equal values
        // throughout, similarity cannot prefer one pair over another.
        leafmill::bilingual::group_aligner::Matrix m(a.size(), b.size());
        for (auto& v : m.values) v = 0.9;
        return leafmill::bilingual::group_aligner::ScorerResult{m, true};
    };
}

TEST(TranslationAppendAlign, DefaultAlignerLeavesStageCrossingOff) {
    const auto aligner = ta::default_aligner("en", "fr");
    ASSERT_TRUE(aligner.policy.has_value());
    // This is a copy, so switching stage off here leaves the shared policy alone. Comparing the
    // whole policy also proves that stage is the sole setting that differs.
    auto expected = leafmill::bilingual::speech_groups::DEFAULT_POLICY;
    expected.stage = false;
    EXPECT_EQ(*aligner.policy, expected);
    EXPECT_TRUE(leafmill::bilingual::speech_groups::DEFAULT_POLICY.stage) << "the shared default is unchanged";
}

TEST(TranslationAppendAlign, SpeechesAndStageDirectionsArePlaced) {
    const AppendRequest parsed = ta::parse_request(request(true), true);
    int calls = 0;
    const Json result = ta::align(parsed, even_scorer(&calls));
    EXPECT_GT(calls, 0) << "the given scorer serves the default aligner";
    EXPECT_EQ(result["schemaVersion"], "1");
    EXPECT_EQ(result["documentRevision"], 4);
    // Roles tie 101 to 1 and 102 to 2, so speeches 110 and 112 go to blocks 10 and 12. Between
    // these two anchors stands one stage direction on each side, so 111 goes to 11.
    EXPECT_EQ(result["assignments"],
              (Json::array({Json{{"blockId", uid(10)}, {"text", "Bonjour, Boris."}},
                            Json{{"blockId", uid(11)}, {"text", "Il se tourne."}},
                            Json{{"blockId", uid(12)}, {"text", "Bonjour, Anna."}}})));
    EXPECT_EQ(result["unplaced"], Json::array());
    EXPECT_EQ(result["counts"],
              (Json{{"dialogueAssigned", 2}, {"stageAssigned", 1}, {"unplaced", 0}, {"sourceMissing", 0}}));

    // A supplied aligner is used as it is: the scorer is not called.
    auto own = ta::default_aligner("en", "fr");
    // This aligner has a scorer of its own with the same values, so the result must be equal,
    // while the scorer passed as an argument has to stay at zero calls.
    own.scorer = even_scorer();
    int unused = 0;
    EXPECT_EQ(ta::align(parsed, even_scorer(&unused), &own), result);
    EXPECT_EQ(unused, 0);
}

TEST(TranslationAppendAlign, UnplacedTextsFollowTheirNearestPlacement) {
    Json r = request(true);
    auto& blocks = r["translation"]["blocks"];
    blocks.insert(blocks.begin(), block(100, "scene_heading", "Acte I"));
    blocks.push_back(block(113, "text", "Fin"));
    blocks.push_back(speech(114, "Bonjour encore.", uid(102)));
    // The item stays in the list with a null counterpart, since leaving it out would make the
    // request malformed. Speeches 112 and 114 then have no source character to go to.
    r["roles"][1]["characterId"] = nullptr;  // BORISS speaks for nobody
    const Json result = ta::align(ta::parse_request(r, true), even_scorer());
    EXPECT_EQ(result["assignments"],
              (Json::array({Json{{"blockId", uid(10)}, {"text", "Bonjour, Boris."}},
                            Json{{"blockId", uid(11)}, {"text", "Il se tourne."}}})));
    // "Acte I" comes before the first placed text, so it follows no block. The other three come
    // after 111, the last text that was placed, and so they name its block 11, in the order of the
    // translation.
    EXPECT_EQ(result["unplaced"], (Json::array({Json{{"afterBlockId", nullptr}, {"text", "Acte I"}},
                                                Json{{"afterBlockId", uid(11)}, {"text", "Bonjour, Anna."}},
                                                Json{{"afterBlockId", uid(11)}, {"text", "Fin"}},
                                                Json{{"afterBlockId", uid(11)}, {"text", "Bonjour encore."}}})));
    // Source speech 12 receives no text because its character has no counterpart, which gives one
    // missing source.
    EXPECT_EQ(result["counts"],
              (Json{{"dialogueAssigned", 1}, {"stageAssigned", 1}, {"unplaced", 4}, {"sourceMissing", 1}}));

    // A translation without narrative entries.
    Json empty = request(true);
    // The characters stay in the translation, so the two roles still match them and the request
    // parses. Only the text is gone.
    empty["translation"]["blocks"] = Json::array();
    const Json nothing = ta::align(ta::parse_request(empty, true), even_scorer());
    EXPECT_EQ(nothing["assignments"], Json::array());
    EXPECT_EQ(nothing["unplaced"], Json::array());
    // The source has three blocks, but the missing count is 2: it counts the two speeches and not
    // the stage direction.
    EXPECT_EQ(nothing["counts"], (Json{{"dialogueAssigned", 0}, {"stageAssigned", 0}, {"unplaced", 0}, {"sourceMissing", 2}}));
}

TEST(TranslationAppendAlign, ARequestWithoutRolesCannotBeAligned) {
    const AppendRequest parsed = ta::parse_request(request(false), false);
    // A suggestion request parses with an empty role list, so the lookup for a speaking
    // translation character fails. That shows up as std::out_of_range and not as a BilingualError,
    // so callers must parse with roles before they align.
    EXPECT_THROW((void)ta::align(parsed, even_scorer()), std::out_of_range);
}

}  // namespace

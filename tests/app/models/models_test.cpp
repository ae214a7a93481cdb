/*
 * Pins down the behaviour of the subtitle records: their defaults, equality, text form and JSON
 * mapping, and the document that holds cues, style and anchors. Members that a record does not
 * know are carried in extras, which equality and text output leave out and which callers merge
 * back after writing. The document caches its language list, so code that edits cues or metadata
 * directly has to invalidate that cache before reading the list again.
 */
#include "app/models/models.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace tarvo::models;

namespace {
// A cue made here has a character set; tests that need a cue without one construct it directly
// with std::nullopt.
std::shared_ptr<Cue> cue(qint64 id, const char* character, const char* line) {
    return std::make_shared<Cue>(id, QString::fromUtf8(character), QString::fromUtf8(line));
}
}  // namespace

TEST(Cue, MinimalConstructionTakesRecordDefaults) {
    Cue c(1, QStringLiteral("Alice"), QStringLiteral("Hello"));
    EXPECT_EQ(c.character_cue_index, -1);
    // Qt treats a null QString and an empty one as equal, so these checks accept either.
    EXPECT_EQ(c.pure_line, QString());
    EXPECT_EQ(c.phonemes, QString());
    EXPECT_EQ(c.notes, QString());
    EXPECT_EQ(c.color, "default");
    // The hash and the times start as empty optionals, which keeps "not set" apart from a real
    // value such as a cue starting at 0.
    EXPECT_FALSE(c.line_hash.has_value());
    EXPECT_FALSE(c.cue_start.has_value());
    EXPECT_FALSE(c.cue_end.has_value());
    EXPECT_TRUE(c.translation.empty());
    EXPECT_TRUE(c.head_tok.isEmpty());
    EXPECT_TRUE(c.line_ngram.isEmpty());
    EXPECT_TRUE(c.extras.empty());
}

TEST(Cue, TranslationQueries) {
    Cue c(1, std::nullopt, QStringLiteral("x"));
    c.set_translation("en", "Hello");
    // Blank texts are stored as given and their languages are still listed, but has_translation
    // wants visible text, so "fr" and "de" answer false below.
    c.set_translation("fr", "   ");
    c.set_translation("de", "");
    c.set_translation("en", "Hi");  // existing key keeps its place
    EXPECT_EQ(c.get_available_languages(), (QStringList{"en", "fr", "de"}));
    EXPECT_EQ(c.get_translation("en"), "Hi");
    EXPECT_EQ(c.get_translation("fr"), "   ");
    // An unknown language reads as an empty string, the same as the stored empty "de", so the
    // getter alone cannot tell the two apart.
    EXPECT_EQ(c.get_translation("ja"), QString());
    EXPECT_TRUE(c.has_translation("en"));
    EXPECT_FALSE(c.has_translation("fr"));
    EXPECT_FALSE(c.has_translation("de"));
    EXPECT_FALSE(c.has_translation("ja"));
    // U+3000 is the ideographic space. Leading blanks of either kind do not hide the x that
    // follows.
    c.set_translation("ja", QStringLiteral(" \u3000x"));
    EXPECT_TRUE(c.has_translation("ja"));

    // `translations` is the very mapping held in `translation`.
    c.translations().set("zh", "ni hao");
    EXPECT_EQ(c.translation.value("zh"), "ni hao");
    c.set_translations(TextMap{});
    EXPECT_TRUE(c.translation.empty());
    // Passing no mapping at all leaves an empty one, the same result as passing an empty map.
    c.set_translations(std::nullopt);
    EXPECT_TRUE(c.translation.empty());
}

TEST(Cue, NgramsAreFilteredNeverComputed) {
    Cue c(1, std::nullopt, QStringLiteral("a b c"));
    // The last entry does not occur in the line "a b c", so getting it back shows that stored
    // lists are picked by length and not derived from the text. The two-token entry is dropped by
    // the default length of 3.
    c.line_ngram = {{"a", "b"}, {"a", "b", "c"}, {"b", "c", "d"}};
    EXPECT_EQ(c.get_ngrams(), (TokenSequences{{"a", "b", "c"}, {"b", "c", "d"}}));
    // With the flag set, the two stored three-token entries are not returned, so line_ngram is not
    // what gets searched.
    EXPECT_TRUE(c.get_ngrams(3, true).isEmpty());
    EXPECT_TRUE(c.has_ngrams());
    Cue only_phonemes(2, std::nullopt, QString());
    EXPECT_FALSE(only_phonemes.has_ngrams());
    // Phoneme entries alone are enough for has_ngrams, even on a cue with an empty line.
    only_phonemes.line_ngram_phonemes = {{"p"}};
    EXPECT_TRUE(only_phonemes.has_ngrams());
}

TEST(Records, DefaultsAreNotShared) {
    Style a;
    Style b;
    // These writes go into containers that start with default contents. If two styles shared them,
    // b would show two colours, an x of 5 and a second language.
    a.color.set("Alice", "#FF0000");
    a.position.set("x", 5);
    a.selected_languages << "en";
    EXPECT_EQ(b.color.size(), 1u);
    EXPECT_EQ(b.color.value("default"), "#FFFFFF");
    EXPECT_EQ(b.position.value("x"), 0);
    EXPECT_EQ(b.selected_languages, QStringList{"original"});
}

TEST(Records, EqualityIgnoresCarriedMembers) {
    Cue a(1, QStringLiteral("A"), QStringLiteral("x"));
    Cue b(1, QStringLiteral("A"), QStringLiteral("x"));
    // An unknown member does not make two cues differ, while a change to a known field such as
    // notes does.
    b.extras["future"] = 1;
    EXPECT_EQ(a, b);
    b.notes = QStringLiteral("n");
    EXPECT_NE(a, b);

    ScriptRevision r1("rev_1", 1, std::nullopt, "2024-01-01T00:00:00Z", "sha256:a", "sha256:b");
    ScriptRevision r2("rev_1", 1, std::nullopt, "2024-01-01T00:00:00Z", "sha256:a", "sha256:b",
                      LINE_HASH_PROFILE, SCRIPT_HASH_PROFILE, Json::object(), Json{{"x", 1}});
    EXPECT_EQ(r1, r2);
    // Equal records must hash alike, or unordered containers would fail to find them. The extra
    // mapping therefore has to stay out of the hash as well as out of equality.
    EXPECT_EQ(std::hash<ScriptRevision>()(r1), std::hash<ScriptRevision>()(r2));
    EXPECT_NE(r1, ScriptRevision("rev_2", 2, QString("rev_1"), "t", "sha256:a", "sha256:b"));
}

TEST(Records, ImmutableRecordsHaveNoAssignableFields) {
    ScriptRevision r("rev_1", 1, std::nullopt, "t", "h", "a");
    // The check runs at compile time on what the accessor returns. A plain QString returned by
    // value would count as assignable, since class temporaries accept assignment, so revision_id
    // has to return something const.
    static_assert(!std::is_assignable_v<decltype((r.revision_number())), qint64>);
    static_assert(!std::is_assignable_v<decltype((r.revision_id())), QString>);
    ScriptAnchor anchor;
    anchor.status = QStringLiteral("broken");  // anchors are changed in place
    EXPECT_EQ(anchor.status, "broken");
}

TEST(Records, IdentityMappingsKeepOrderAndNulls) {
    // The x member is passed in but does not appear in the output, and the record read back from
    // that output still equals r.
    ScriptRevision r("rev_1", 1, std::nullopt, "2024-01-01T00:00:00Z", "sha256:a", "sha256:b",
                     LINE_HASH_PROFILE, SCRIPT_HASH_PROFILE, Json{{"x", 1}}, Json::object());
    const Json d = r.to_dict();
    // Comparing the dumped text fixes the order of members as well as their values. A missing
    // parent is written as null rather than left out.
    EXPECT_EQ(d.dump(),
              R"({"revision_id":"rev_1","revision_number":1,"parent_revision_id":null,)"
              R"("created_at":"2024-01-01T00:00:00Z","script_hash":"sha256:a","anchor_hash":"sha256:b",)"
              R"("line_hash_profile":"pelsa-line-context-v1","script_hash_profile":"pelsa-script-v1"})");
    ScriptAnchor a;
    a.anchor_id = "a1";
    a.line_id = "3";
    EXPECT_EQ(a.to_dict().dump(),
              R"({"anchor_id":"a1","line_id":"3","edge":"before","status":"exact",)"
              R"("context_line_hash":null,"status_reason":null})");
    ProjectRef ref(ProjectKey("pelsa", "u"), "script", "rev_1", "sha256:a");
    EXPECT_EQ(ref.to_dict().dump(),
              R"({"key":{"app_id":"pelsa","project_id":"u"},"role":"script",)"
              R"("project_version":"rev_1","project_hash":"sha256:a"})");
    EXPECT_EQ(ScriptRevision::from_dict(d), r);
}

TEST(SubtitleDocument, LanguageCache) {
    SubtitleDocument doc;
    // This first call already fills the cache, with an empty list, which is why the cue added next
    // stays unseen.
    EXPECT_TRUE(doc.get_all_languages().isEmpty());
    auto c = cue(1, "A", "x");
    doc.cues->push_back(c);
    c->set_translation("en", "Hi");
    EXPECT_TRUE(doc.get_all_languages().isEmpty()) << "cached until invalidated";
    doc.invalidate_language_cache();
    EXPECT_EQ(doc.get_all_languages(), QStringList{"en"});

    SubtitleDocument mixed;
    mixed.meta.language = {"zh", "en"};
    auto m = cue(1, "A", "x");
    m->set_translation("fr", "");
    m->set_translation("en", "Hi");
    mixed.cues->push_back(m);
    // Languages come from both the cues and the metadata, sorted and without repeats: "en" is in
    // both but listed once, "fr" counts although its text is empty, and "zh" comes from the
    // metadata alone.
    EXPECT_EQ(mixed.get_all_languages(), (QStringList{"en", "fr", "zh"}));
    mixed.meta.language = {"B", "a"};
    // Editing the metadata needs the same invalidation as editing cues. The sort is
    // case-sensitive, so "B" comes before "a".
    mixed.invalidate_language_cache();
    EXPECT_EQ(mixed.get_all_languages(), (QStringList{"B", "a", "en", "fr"}));
}

TEST(SubtitleDocument, AddLanguageFillsOnlyUnusableEntries) {
    SubtitleDocument doc;
    auto real = cue(1, "A", "x");
    real->set_translation("en", "kept");
    auto blank = cue(2, "A", "y");
    blank->set_translation("en", "   ");
    auto none = cue(3, "A", "z");
    *doc.cues = {real, blank, none};
    doc.get_all_languages();
    // Three cases meet here: real text is kept, a whitespace-only entry is overwritten, and a
    // missing one is added.
    doc.add_language_to_all_cues("en", "TODO");
    EXPECT_EQ(real->get_translation("en"), "kept");
    EXPECT_EQ(blank->get_translation("en"), "TODO");
    EXPECT_EQ(none->get_translation("en"), "TODO");
    EXPECT_EQ(doc.get_all_languages(), QStringList{"en"}) << "cache forgotten";
    // Filling the cues does not declare the language in the metadata or select it for display.
    EXPECT_TRUE(doc.meta.language.isEmpty());
    EXPECT_EQ(doc.style.selected_languages, QStringList{"original"});
}

TEST(SubtitleDocument, DeepCopySharesNothing) {
    SubtitleDocument doc;
    auto c = cue(1, "A", "x");
    c->extras["future"] = Json{{"nested", 1}};
    doc.cues->push_back(c);
    doc.style.color.set("A", "#111111");
    SubtitleDocument copy = doc.deep_copy();
    // The copy equals the original although the cue pointers differ, so equality looks at the
    // cues' contents and not at their addresses.
    EXPECT_EQ(copy, doc);
    EXPECT_NE(copy.cues.get(), doc.cues.get());
    EXPECT_NE(copy.cues->front().get(), c.get());
    // Writing two levels down in the copied JSON shows that nested values are separate too: the
    // original still reads 1 after the copy is set to 2.
    copy.cues->front()->extras["future"]["nested"] = 2;
    copy.style.color.set("A", "#222222");
    EXPECT_EQ(c->extras["future"]["nested"], 1);
    EXPECT_EQ(doc.style.color.value("A"), "#111111");
}

TEST(SubtitleDocument, MappingRoundTripCarriesUnknownMembers) {
    // The input leaves out the version, alignment and horizontal margin, uses the older
    // "translation" key, gives a blank colour and adds an unknown member at several levels.
    const Json file = Json::parse(R"({
      "project_ref": {"key": {"app_id": "pelsa", "project_id": "u"}},
      "anchors": [{"anchor_id": "a1", "line_id": 1, "edge": "after", "status": "exact",
                   "context_line_hash": null, "status_reason": null, "note": "kept"}],
      "meta": {"title": "T", "language": ["en"], "created_at": null, "updated_at": null,
               "doc_uuid": "u", "future_meta": {"a": [1, 2.5]}},
      "style": {"font": "Noto", "size": 30, "color": {"default": "#FFFFFF", "Bob": "#00FF00"},
                "position": {"x": 1, "y": -2}, "background_color": "#000000",
                "background_alpha": 10, "selected_languages": ["original", "en"],
                "line_height": 1.5, "language_spacing": 3, "shadow": true},
      "cues": [{"id": 1, "character": null, "line": "Hi", "translation": {"en": "Hello"},
                "cue_start": 1.5, "color": "  ", "x_future": "z"}],
      "future_root": [1]
    })");
    SubtitleDocument doc = SubtitleDocument::from_dict(file);
    EXPECT_EQ(doc.meta.version, "1.0");
    EXPECT_EQ(doc.meta.extras, Json::parse(R"({"future_meta": {"a": [1, 2.5]}})"));
    EXPECT_EQ(doc.doc_uuid, QString("u"));
    EXPECT_EQ(doc.style.alignment, "center");
    EXPECT_EQ(doc.style.horizontal_margin, 40);
    EXPECT_EQ(doc.style.color.keys(), (std::vector<QString>{"default", "Bob"}));
    EXPECT_EQ(doc.style.extras, Json::parse(R"({"shadow": true})"));
    ASSERT_EQ(doc.cues->size(), 1u);
    // This reference stays valid only while doc keeps the cue in its list, and it is used again
    // for the merge below.
    const Cue& c = *doc.cues->front();
    EXPECT_FALSE(c.character.has_value());
    EXPECT_EQ(c.get_translation("en"), "Hello") << "legacy translation member";
    // A colour of only spaces is replaced by the default instead of being kept as text.
    EXPECT_EQ(c.color, "default");
    EXPECT_EQ(c.cue_start, 1.5);
    EXPECT_EQ(c.extras, Json::parse(R"({"x_future": "z"})"));
    ASSERT_EQ(doc.anchors.size(), 1u);
    // The file gives the line id as the number 1, and the record holds it as text.
    EXPECT_EQ(doc.anchors[0].line_id, "1");
    EXPECT_EQ(doc.anchors[0].extras, Json::parse(R"({"note": "kept"})"));
    EXPECT_EQ(doc.extras, Json::parse(R"({"future_root": [1]})"));

    Json written = doc.to_dict();
    // Carried members are put back one level at a time, each into the object it was read from:
    // metadata, first cue, then root.
    merge_carried_members(written["meta"], doc.meta.extras);
    merge_carried_members(written["cues"][0], c.extras);
    merge_carried_members(written, doc.extras);
    EXPECT_EQ(written["meta"]["future_meta"]["a"][1].get<double>(), 2.5);
    EXPECT_TRUE(written["meta"]["future_meta"]["a"][0].is_number_integer());
    // Stepping back from the end gives the last member, so this checks that carried members land
    // after the record's own.
    auto last_cue_member = std::prev(written["cues"][0].end());
    EXPECT_EQ(last_cue_member.key(), "x_future");
    EXPECT_EQ(std::prev(written.end()).key(), "future_root");
    // The older key is accepted on reading but written as "translations". The comparison at the
    // end shows that the newer key is read as well.
    EXPECT_FALSE(written["cues"][0].contains("translation"));
    EXPECT_EQ(written["cues"][0]["translations"]["en"], "Hello");
    EXPECT_EQ(SubtitleDocument::from_dict(written), doc);
}

TEST(Records, MissingRequiredMemberIsAnError) {
    EXPECT_THROW(Cue::from_dict(Json::parse(R"({"character": null, "line": ""})")), RecordError);
    // A null character is valid, but the key itself must be present. The next case has every key
    // and fails because its id is text instead of a number.
    EXPECT_THROW(Cue::from_dict(Json::parse(R"({"id": 1, "line": ""})")), RecordError);
    EXPECT_THROW(Cue::from_dict(Json::parse(R"({"id": "x", "character": null, "line": ""})")),
                 RecordError);
    EXPECT_THROW(ScriptRevision::from_dict(Json::parse(R"({"revision_id": "r"})")), RecordError);
}

TEST(MergeCarriedMembers, OwnMembersWinAndObjectsMerge) {
    Json target = Json::parse(R"({"a": 1, "o": {"k": 1}})");
    // Where a key exists on both sides the target's value stays, so a remains 1 and o.k remains 1.
    // Keys found only in the carried object are added, at the nested level too, and a null such as
    // z counts as a value to add.
    merge_carried_members(target, Json::parse(R"({"a": 2, "o": {"k": 9, "n": 3}, "z": null})"));
    EXPECT_EQ(target.dump(), R"({"a":1,"o":{"k":1,"n":3},"z":null})");
}

TEST(Records, TextRepresentationLeavesOutExtras) {
    Cue c(1, QStringLiteral("A"), QStringLiteral("x"));
    c.extras["secret_future"] = 1;
    // Only the start is compared because more fields follow. The anchor below is checked in full,
    // where unset optionals print as None.
    EXPECT_TRUE(c.repr().startsWith("Cue(id=1, character='A', line='x'"));
    EXPECT_FALSE(c.repr().contains("secret_future"));
    EXPECT_EQ(ScriptAnchor{}.repr(),
              "ScriptAnchor(anchor_id='', line_id='', edge='before', status='exact', "
              "context_line_hash=None, status_reason=None)");
}

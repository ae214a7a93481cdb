/*
 * Checks a request that carries a source document and its translation, and suggests which source
 * character each translation character corresponds to. parse_request tests the key set, the
 * versions and languages and both snapshots, then hands any role list to _roles and copies
 * everything into an AppendRequest. suggest_roles works from such a request: it labels the
 * characters, reduces both documents to sequences of speaker labels, has these matched and turns
 * the labels back into ids. It reads document fields without checking them again, so parsing has
 * to come first.
 */
#include "app/leafmill/translation_append.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/docx/role_matching.h"
#include "app/leafmill/text.h"

#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace leafmill::translation_append {

const std::set<std::string> ROLES_KEYS{"schemaVersion", "sourceLanguage", "language", "document", "translation"};
const std::set<std::string> ALIGN_KEYS{"schemaVersion", "sourceLanguage", "language", "document", "translation",
                                       "roles"};
const std::set<std::string> ROLE_KEYS{"characterId", "translationCharacterId"};
// A block type outside this set is passed over by _head_sequence: it neither adds a label nor
// interrupts the current speaker.
const std::set<std::string> NARRATIVE{"dialogue", "text", "scene_heading", "slide", "stage_direction"};

namespace {

// Equal size plus membership of each key means the key sets are identical, so both a missing and
// an extra key fail. Callers rely on this before using operator[] on a const object, which must
// not be given an absent key.
bool has_keys(const Json& value, const std::set<std::string>& keys) {
    if (!value.is_object() || value.size() != keys.size()) return false;
    for (auto it = value.begin(); it != value.end(); ++it)
        if (!keys.count(it.key())) return false;
    return true;
}

// Lets language codes be compared without regard to case.
std::string lowered(std::string_view text) { return text::to_utf8(text::to_lower(text::to_u32(text))); }

// Being noreturn, it lets the code after a failed check assume that the check held.
[[noreturn]] void reject() { throw _malformed(); }

}  // namespace

// ---- host layer ---------------------------------------------------------------------------

void parse_document_snapshot(const Json& value) {
    // Schema errors and JSON access errors are both turned into DocumentSnapshotError, the one
    // type parse_request catches around this call.
    const auto fail = [](const std::string& why) { throw DocumentSnapshotError(why); };
    if (!value.is_object()) fail("a document snapshot is an object");
    try {
        authoring_validation().validate_document(value);
    } catch (const EditorDocumentApplicationError& e) {
        fail(e.what());
    } catch (const Json::exception& e) {
        fail(e.what());
    }
    // The keys the schema leaves optional that a snapshot always carries.
    if (!value.contains("revision") || !value["revision"].is_number_integer()) fail("a snapshot carries its revision");
}

bool is_blank(std::string_view text) { return text::is_blank(text); }

// ---- request ------------------------------------------------------------------------------

BilingualError _malformed() { return BilingualError("MALFORMED_REQUEST"); }

AppendRequest parse_request(const Json& value, bool roles) {
    if (!has_keys(value, roles ? ALIGN_KEYS : ROLES_KEYS)) reject();
    const Json& source_language = value["sourceLanguage"];
    const Json& language = value["language"];
    // The type tests come first because get_ref throws a JSON error on a mismatch. The version
    // must be the string "1"; the number 1 is rejected.
    if (!value["schemaVersion"].is_string() || value["schemaVersion"].get_ref<const std::string&>() != VERSION ||
        !source_language.is_string() || !language.is_string())
        reject();
    const Json& document = value["document"];
    const Json& translation = value["translation"];
    for (const Json* snapshot : {&document, &translation}) {
        try {
            parse_document_snapshot(*snapshot);
        } catch (const DocumentSnapshotError&) {
            // Thrown inside the handler so that the snapshot error is still current and becomes
            // the nested cause.
            std::throw_with_nested(_malformed());
        }
    }
    const std::string& source = source_language.get_ref<const std::string&>();
    const std::string& target = language.get_ref<const std::string&>();
    // The translation is itself an authoring document, so its own source_language must equal the
    // request's language. For sourceLanguage "en" and language "de", the documents must say "en"
    // and "de" exactly.
    if (document.at("source_language") != source) reject();
    if (translation.at("source_language") != target) reject();
    // Stricter than the two tests above: "en" and "EN" count as the same language and are refused
    // as a pair.
    if (lowered(source) == lowered(target)) reject();
    // Both documents must be monolingual, with no target language set.
    if (!document.at("target_language").is_null()) reject();
    if (!translation.at("target_language").is_null()) reject();
    Roles mapping;
    // A role-suggestion request has no "roles" key to read, so its mapping stays empty.
    if (roles) mapping = _roles(value["roles"], document, translation);
    // The documents are copied, so the result does not depend on the lifetime of value. The
    // snapshot check has already established that revision is an integer.
    return AppendRequest{source, target, document, translation, document.at("revision").get<std::int64_t>(),
                         std::move(mapping)};
}

// Accepts only a mapping that names every translation character exactly once and gives no source
// character to two of them. The order of the items is kept.
Roles _roles(const Json& value, const Json& document, const Json& translation) {
    if (!value.is_array()) reject();
    std::unordered_set<std::string> source_ids;
    for (const auto& c : document.at("characters")) source_ids.insert(c.at("id").get<std::string>());
    Roles mapping;
    std::unordered_set<std::string> keys;
    for (const auto& item : value) {
        if (!has_keys(item, ROLE_KEYS)) reject();
        const Json& key = item["translationCharacterId"];
        const Json& character = item["characterId"];
        if (!key.is_string() || keys.count(key.get<std::string>())) reject();
        // Null means that the translation character has no counterpart; any other value must be
        // the id of a source character.
        if (!character.is_null() && !(character.is_string() && source_ids.count(character.get<std::string>())))
            reject();
        keys.insert(key.get<std::string>());
        mapping.emplace_back(key.get<std::string>(),
                             character.is_null() ? std::nullopt : std::optional<std::string>(character.get<std::string>()));
    }
    std::unordered_set<std::string> translation_ids;
    for (const auto& c : translation.at("characters")) translation_ids.insert(c.at("id").get<std::string>());
    // Repeats were refused in the loop, so comparing sets is enough to catch omitted and unknown
    // ids. An empty list passes only if the translation has no characters.
    if (translation_ids != keys) reject();
    std::unordered_set<std::string> taken;
    // Nulls are skipped and may repeat: t1 to s1 with t2 and t3 to null passes, but t1 and t2 both
    // to s1 is rejected.
    for (const auto& [_, character] : mapping)
        if (character && !taken.insert(*character).second) reject();
    return mapping;
}

// ---- role suggestion ------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> _labels(const Json& document) {
    std::unordered_map<std::string, std::int64_t> counts;
    std::vector<std::pair<std::string, std::string>> labels;
    for (const auto& c : document.at("characters")) {
        const std::string name = text::canonical_text(std::string_view(c.at("display_name").get_ref<const std::string&>()));
        // A new name starts at zero, so its first bearer gets count 1 and keeps the plain name.
        const std::int64_t count = ++counts[name];
        std::string label = name;
        if (count > 1) {
            // The separator keeps a second "Anna" apart from a character actually named "Anna2".
            // It is pushed as a char because appending the literal "\0" would add nothing.
            label.push_back('\0');
            label += std::to_string(count);
        }
        labels.emplace_back(c.at("id").get<std::string>(), std::move(label));
    }
    return labels;
}

std::vector<std::string> _head_sequence(const Json& document,
                                        const std::vector<std::pair<std::string, std::string>>& labels) {
    std::unordered_map<std::string, std::string> label_of(labels.begin(), labels.end());
    std::vector<std::string> sequence;
    std::optional<std::string> previous;
    for (const auto& block : document.at("blocks")) {
        const std::string& kind = block.at("type").get_ref<const std::string&>();
        // Skipped blocks leave previous untouched, so a blank block between two speeches of one
        // character does not split them.
        if (!NARRATIVE.count(kind) || is_blank(block.at("source_text").get_ref<const std::string&>())) continue;
        std::optional<std::string> speaker;
        if (kind == "dialogue" && !block.at("character_id").is_null()) speaker = block["character_id"].get<std::string>();
        if (speaker && speaker != previous) sequence.push_back(label_of.at(*speaker));
        // Other narrative text, or dialogue without a character, resets this to none. Speeches by
        // Anna, Anna, a scene heading, Anna and Ben therefore give Anna, Anna, Ben.
        previous = speaker;
    }
    return sequence;
}

Json suggest_roles(const AppendRequest& request) {
    const auto source_labels = _labels(request.document);
    const auto target_labels = _labels(request.translation);
    std::vector<docx::role_matching::Label> a;
    std::vector<docx::role_matching::Label> b;
    for (const auto& label : _head_sequence(request.document, source_labels)) a.push_back(text::to_u32(label));
    for (const auto& label : _head_sequence(request.translation, target_labels)) b.push_back(text::to_u32(label));
    // The matcher returns labels, not ids, so this map leads back to the source character. Its
    // keys use the same to_u32 conversion as the sequences.
    std::unordered_map<std::u32string, std::string> source_of;
    for (const auto& [id, label] : source_labels) source_of.emplace(text::to_u32(label), id);
    std::unordered_map<std::u32string, std::string> proposed;
    // If a target label occurs in several pairs, the last one decides.
    for (const auto& pair : docx::role_matching::match_sequences(a, b)) proposed[pair.target] = source_of.at(pair.source);
    Json suggestions = Json::array();
    // Runs over the characters, not the matches, so a translation character who never speaks or
    // was not matched still gets an entry, with a null characterId.
    for (const auto& [id, label] : target_labels) {
        const auto it = proposed.find(text::to_u32(label));
        suggestions.push_back(Json{{"translationCharacterId", id},
                                   {"characterId", it == proposed.end() ? Json(nullptr) : Json(it->second)}});
    }
    return Json{{"schemaVersion", VERSION}, {"suggestions", std::move(suggestions)}};
}

}  // namespace leafmill::translation_append

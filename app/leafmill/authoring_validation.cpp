/*
 * Checks authoring documents in two stages: against a JSON schema read from disk, then against
 * rules on identifiers, canonical text and speakers. When the schema is loaded, its block
 * definition is examined once to see whether blocks can be checked one by one by their "type". If
 * so, each block goes to the validator of its own kind, or to a hand-written check where the
 * schema equals the built-in model; if not, the whole document goes through the full validator.
 * The backend root that locates the schema must be set before the shared validation is first asked
 * for, since that instance is loaded once and kept.
 */
#include "app/leafmill/authoring_validation.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "app/leafmill/text.h"

namespace leafmill {

namespace {

// Lower case only, with version digit 4 and variant digit 8, 9, a or b. It carries no anchors
// because the regex is used with full_match; built_defs adds them for the schema pattern, so both
// forms stay in step.
const char* UUID_V4 = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

const Regex& uuid_v4() {
    static const Regex re{std::string_view(UUID_V4)};
    return re;
}

bool is_uuid_v4(const Json& v) { return v.is_string() && uuid_v4().full_match(text::to_u32(v.get<std::string>())); }

bool nonblank(const Json& v) { return v.is_string() && !text::is_blank(v.get_ref<const std::string&>()); }

Json id_ref() { return Json{{"$ref", "#/$defs/id"}}; }

Json source_block_props() {
    return Json{{"id", id_ref()},
                {"source_text", Json{{"type", "string"}}},
                {"translation", Json{{"$ref", "#/$defs/nullableTranslation"}}}};
}

// Sets make the comparisons of member names independent of order, which ordered_json would
// otherwise preserve.
std::set<std::string> names_of(const Json& object) {
    std::set<std::string> names;
    for (const auto& [k, v] : object.items()) names.insert(k);
    return names;
}

// Entries that are not strings are dropped, and order and repeats do not count, so "required"
// lists may be arranged differently and still match.
std::set<std::string> strings_of(const Json& array) {
    std::set<std::string> out;
    for (const auto& v : array)
        if (v.is_string()) out.insert(v.get<std::string>());
    return out;
}

void fail(const char* message) { throw EditorDocumentApplicationError(message); }

// Compares with the canonical form and does not repair the text. The value must be a string, since
// get_ref throws on other types; the schema check has to come first.
bool canonical(const Json& v) {
    const std::string& s = v.get_ref<const std::string&>();
    return text::canonical_text(std::string_view(s)) == s;
}

}  // namespace

// Describes in schema form what built_block_valid tests by hand, so the two must change together.
// "type" is missing from the properties because its constant differs per kind; derive_dispatch
// adds it before comparing.
const Json& built_blocks() {
    static const Json table = [] {
        Json dialogue_props = source_block_props();
        dialogue_props["character_id"] = Json{{"anyOf", Json::array({id_ref(), Json{{"type", "null"}}})}};
        dialogue_props["speaker_hint"] = Json{{"$ref", "#/$defs/nonblank"}};
        dialogue_props["translation_speaker_hint"] = Json{{"$ref", "#/$defs/nonblank"}};
        dialogue_props["note"] = Json{{"type", "string"}};
        Json plain_row{{"required", Json::array({"translation", "id", "type", "source_text"})},
                       {"properties", source_block_props()}};
        Json t = Json::object();
        t["dialogue"] = Json{{"required", Json::array({"id", "character_id", "type", "translation", "source_text"})},
                             {"properties", dialogue_props}};
        t["stage_direction"] = plain_row;
        t["scene_heading"] = plain_row;
        t["text"] = plain_row;
        return t;
    }();
    return table;
}

// The shared definitions that the hand-written check takes for granted. If the loaded schema
// defines one of them differently, no branch is marked as built.
const Json& built_defs() {
    static const Json defs = [] {
        Json d = Json::object();
        d["id"] = Json{{"type", "string"}, {"format", "uuid"}, {"pattern", std::string("^") + UUID_V4 + "$"}};
        d["nonblank"] = Json{{"type", "string"}, {"pattern", "\\S"}};
        d["translation"] = Json{{"type", "object"},
                                {"additionalProperties", false},
                                {"required", Json::array({"text"})},
                                {"properties", Json{{"text", Json{{"$ref", "#/$defs/nonblank"}}}}}};
        d["nullableTranslation"] =
            Json{{"anyOf", Json::array({Json{{"$ref", "#/$defs/translation"}}, Json{{"type", "null"}}})}};
        return d;
    }();
    return defs;
}

bool translation_valid(const Json& value) {
    if (value.is_null()) return true;
    // Exactly one member mirrors additionalProperties false: {"text": "Hi"} passes, while {"text":
    // " "} and {"text": "Hi", "x": 1} fail.
    if (!value.is_object() || value.size() != 1) return false;
    auto it = value.find("text");
    return it != value.end() && nonblank(*it);
}

std::filesystem::path authoring_schema_path(const std::filesystem::path& backend_root) {
    std::filesystem::path root = std::filesystem::absolute(backend_root).lexically_normal();
    // A root written with a trailing separator still names the backend folder itself.
    if (root.filename().empty() && root.has_relative_path()) root = root.parent_path();
    return root.parent_path() / "contracts" / "authoring" / "document.schema.json";
}

AuthoringValidation AuthoringValidation::load_file(const std::filesystem::path& schema_path) {
    std::ifstream in(schema_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read authoring schema " + schema_path.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read authoring schema " + schema_path.string());
    std::string bytes = buf.str();
    // Checked ahead of parsing, so bad bytes are reported as an encoding error and not as a JSON
    // syntax error.
    if (!text::is_valid_utf8(bytes)) throw text::EncodingError("authoring schema is not UTF-8");
    return AuthoringValidation(Json::parse(bytes));
}

// _schema is declared before the validators and so is initialised first; they must read the
// member, as the parameter has already been moved from. The dispatch is derived in the body
// because it uses the finished _validator.
AuthoringValidation::AuthoringValidation(Json schema)
    : _schema(std::move(schema)), _validator(_schema, true),
      _language_validator(_schema.at("$defs").at("language"), false) {
    _dispatch = derive_dispatch();
}

// Returns nullopt when the schema has a shape that the shortcut cannot reproduce, which sends
// schema_failed back to the full validator. Missing members read with at() throw instead, and so
// does a malformed oneOf entry or "required" list.
std::optional<AuthoringValidation::Dispatch> AuthoringValidation::derive_dispatch() const {
    const Json& defs = _schema.at("$defs");
    const Json reference{{"$ref", "#/$defs/block"}};
    const Json& blocks_schema = _schema.at("properties").at("blocks");
    // Equality is demanded so that an extra keyword on the list, such as minItems, is not lost
    // when blocks are checked singly.
    if (!json_equal(blocks_schema, Json{{"type", "array"}, {"items", reference}})) return std::nullopt;
    const Json& block = defs.at("block");
    if (names_of(block) != std::set<std::string>{"oneOf"}) return std::nullopt;
    // A mismatch here does not end the derivation: dispatch by kind still works, only the
    // hand-written check is switched off.
    bool defs_built = true;
    for (const auto& [name, value] : built_defs().items()) {
        auto it = defs.find(name);
        if (it == defs.end() || !json_equal(*it, value)) defs_built = false;
    }
    Dispatch dispatch;
    std::map<std::string, Json> shared;
    for (const Json& entry : block.at("oneOf")) {
        if (!entry.is_object()) throw std::invalid_argument("oneOf entry is not an object");
        std::string ref;
        if (auto r = entry.find("$ref"); r != entry.end()) ref = r->get<std::string>();
        // The prefix has 8 characters, so "#/$defs/dialogue" becomes "dialogue".
        if (ref.rfind("#/$defs/", 0) == 0) ref = ref.substr(8);
        const Json* def = nullptr;
        if (auto d = defs.find(ref); d != defs.end()) def = &*d;
        // A keyword beside $ref would add a condition that the branch validator, built from the
        // definition alone, would not see.
        if (names_of(entry) != std::set<std::string>{"$ref"}) return std::nullopt;
        if (!def || !def->is_object()) return std::nullopt;
        if (names_of(*def) != std::set<std::string>{"additionalProperties", "required", "properties", "type"})
            return std::nullopt;
        if (def->at("type") != "object") return std::nullopt;
        const Json& additional = def->at("additionalProperties");
        if (!additional.is_boolean() || additional.get<bool>()) return std::nullopt;
        const Json& required = def->at("required");
        if (!required.is_array()) throw std::invalid_argument("branch required is not an array");
        bool requires_type = false;
        for (const auto& r : required) requires_type = requires_type || r == "type";
        // A required constant "type", different in every branch, means that a block can match at
        // most one branch. That is what allows one branch to stand for the whole oneOf.
        if (!requires_type) return std::nullopt;
        const Json& props = def->at("properties");
        const Json& type_prop = props.at("type");
        if (!type_prop.is_object() || names_of(type_prop) != std::set<std::string>{"const"}) return std::nullopt;
        if (!type_prop.at("const").is_string()) return std::nullopt;
        std::string kind = type_prop.at("const").get<std::string>();
        // Two branches of the same kind would make the choice by type ambiguous.
        if (dispatch.branches.count(kind)) return std::nullopt;
        for (const auto& [name, sub] : props.items()) {
            // "type" differs between branches by design; any other property name must have the
            // same schema wherever it appears.
            if (name == "type") continue;
            auto s = shared.find(name);
            if (s == shared.end()) shared.emplace(name, sub);
            else if (!json_equal(s->second, sub)) return std::nullopt;
        }
        bool built = false;
        if (defs_built && built_blocks().contains(kind)) {
            const Json& row = built_blocks().at(kind);
            Json expected = row.at("properties");
            expected["type"] = Json{{"const", kind}};
            // The hand-written check is used only if this branch requires and declares just what
            // the built-in row does, with its own type constant added.
            built = strings_of(required) == strings_of(row.at("required")) && json_equal(props, expected);
        }
        Branch b;
        b.keys = names_of(props);
        b.branch = std::make_shared<const SchemaValidator>(_validator.derive(*def));
        b.built = built;
        dispatch.branches.emplace(kind, std::move(b));
    }
    // In this copy "blocks" need only be an array, so the root check covers everything else
    // without going through the blocks a second time.
    Json root = _schema;
    root["properties"]["blocks"] = Json{{"type", "array"}};
    dispatch.root = std::make_shared<const SchemaValidator>(std::move(root), _validator.format_check());
    dispatch.any_block = std::make_shared<const SchemaValidator>(_validator.derive(reference));
    return dispatch;
}

// Expects an object whose type is already matched to the kind and whose members are all declared,
// and tests neither again. A kind outside built_blocks makes at() throw.
bool AuthoringValidation::built_block_valid(const Json& block, const std::string& kind) const {
    const Json& row = built_blocks().at(kind);
    for (const auto& key : row.at("required"))
        if (!block.contains(key.get<std::string>())) return false;
    if (!is_uuid_v4(block.at("id")) || !block.at("source_text").is_string() || !translation_valid(block.at("translation")))
        return false;
    if (kind != "dialogue") return true;
    const Json& character = block.at("character_id");
    if (!character.is_null() && !is_uuid_v4(character)) return false;
    // Hints may be absent, but a present one must be nonblank text, so null fails too.
    for (const char* hint : {"speaker_hint", "translation_speaker_hint"}) {
        auto it = block.find(hint);
        if (it != block.end() && !nonblank(*it)) return false;
    }
    auto note = block.find("note");
    return note == block.end() || note->is_string();
}

// True means the document is invalid.
bool AuthoringValidation::schema_failed(const Json& document) const {
    const Json* blocks = nullptr;
    if (document.is_object())
        if (auto it = document.find("blocks"); it != document.end()) blocks = &*it;
    // Without a dispatch, or without a "blocks" array to walk through, the full validator decides
    // alone.
    if (!_dispatch || !blocks || !blocks->is_array()) return !_validator.is_valid(document);
    bool failed = !_dispatch->root->is_valid(document);
    for (const Json& block : *blocks) {
        // The general block validator is the default; it stays in use for values that are not
        // objects, unknown types and blocks with undeclared members.
        const SchemaValidator* validator = _dispatch->any_block.get();
        if (block.is_object()) {
            auto type = block.find("type");
            if (type != block.end() && type->is_string()) {
                auto branch = _dispatch->branches.find(type->get<std::string>());
                if (branch != _dispatch->branches.end()) {
                    bool declared = true;
                    // Under the built-in model a "text" block with a "note" stops here and goes to
                    // the general validator, as only dialogue declares notes.
                    for (const auto& [key, value] : block.items())
                        if (!branch->second.keys.count(key)) {
                            declared = false;
                            break;
                        }
                    if (declared) {
                        // Only a pass is final. When the hand-written check says no, the branch
                        // validator still gives the verdict, so the shortcut cannot reject a block
                        // by itself.
                        if (branch->second.built && built_block_valid(block, branch->first)) continue;
                        validator = branch->second.branch.get();
                    }
                }
            }
        }
        if (!validator->is_valid(block)) failed = true;
    }
    return failed;
}

void AuthoringValidation::validate_document(const Json& document) const {
    // Must stay first: the steps below read members with at() and get() and depend on the schema
    // for their presence and type.
    if (schema_failed(document)) fail("EditorDocument schema validation failed");
    // Document, characters and blocks share one space of identifiers. With 2 characters and 3
    // blocks there are 6 ids; if a block reuses a character's id, the set holds 5 and the document
    // fails.
    std::vector<std::string> ids{document.at("document_id").get<std::string>()};
    for (const auto& c : document.at("characters")) ids.push_back(c.at("id").get<std::string>());
    for (const auto& b : document.at("blocks")) ids.push_back(b.at("id").get<std::string>());
    std::unordered_set<std::string> distinct(ids.begin(), ids.end());
    if (distinct.size() != ids.size()) fail("EditorDocument identity collision");
    std::unordered_set<std::string> characters;
    for (const auto& c : document.at("characters")) characters.insert(c.at("id").get<std::string>());
    const Json& title = document.at("title");
    const Json& filename = document.at("imported_from").at("filename");
    if (!canonical(title) || !canonical(filename)) fail("EditorDocument metadata is not canonical");
    for (const auto& c : document.at("characters")) {
        if (!canonical(c.at("display_name"))) fail("EditorDocument character is not canonical");
        for (const auto& alias : c.at("aliases"))
            if (!canonical(alias)) fail("EditorDocument character is not canonical");
    }
    const bool no_target = document.at("target_language").is_null();
    for (const auto& b : document.at("blocks")) {
        if (!canonical(b.at("source_text"))) fail("EditorDocument block is not canonical");
        if (b.at("type") != "dialogue") continue;
        const Json& character = b.at("character_id");
        // A null character_id is accepted, but a given one must name a character of this same
        // document.
        if (!character.is_null() && !characters.count(character.get<std::string>()))
            fail("EditorDocument character reference is invalid");
        for (const char* key : {"speaker_hint", "translation_speaker_hint"}) {
            auto it = b.find(key);
            if (it != b.end() && !it->is_null() && !canonical(*it)) fail("EditorDocument speaker hint is not canonical");
        }
        // Presence alone counts here, whatever the hint's text.
        if (b.contains("translation_speaker_hint") && no_target)
            fail("EditorDocument translation speaker hint requires a target language");
    }
}

namespace {

std::mutex& root_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::filesystem::path>& configured_root() {
    static std::optional<std::filesystem::path> root;
    return root;
}

}  // namespace

void set_backend_root(const std::filesystem::path& backend_root) {
    std::lock_guard lock(root_mutex());
    configured_root() = backend_root;
}

std::filesystem::path backend_root() {
    // The configured value is copied under the lock, and the environment is read after its
    // release. An empty configured path counts as not set.
    std::filesystem::path root;
    {
        std::lock_guard lock(root_mutex());
        if (configured_root()) root = *configured_root();
    }
    if (root.empty()) {
        const char* env = std::getenv("LEAFMILL_BACKEND_ROOT");
        // A variable that is set but empty is treated like a missing one.
        root = env && *env ? std::filesystem::path(env) : std::filesystem::path("host/backend");
    }
    return root;
}

// Later calls to set_backend_root do not change this instance. If loading throws, the static
// remains uninitialised and the next call tries again; concurrent first callers wait for a single
// load.
const AuthoringValidation& authoring_validation() {
    static const AuthoringValidation validation =
        [] { return AuthoringValidation::load_file(authoring_schema_path(backend_root())); }();
    return validation;
}

}  // namespace leafmill

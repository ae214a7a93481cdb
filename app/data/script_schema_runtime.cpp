/*
 * Brings a script's JSON tree into the shape its schema accepts, after reading and before writing.
 * Loading checks the format version, upgrades older layouts in place, validates and reports
 * unknown fields. Saving runs the same upgrade, strips members that do not belong in a stored
 * script and then validates; the upgrade has to come first because it still reads some of those
 * members. Parsed schemas sit in a process-wide cache behind a mutex and are shared read-only.
 * Separate walks pull out members the schema does not know, so that they can be merged back later.
 */
#include "app/data/script_schema_runtime.h"

#include "app/utils/packaged_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>

#include "app/models/models.h"
#include "app/models/script_contract.h"

namespace tarvo::data {

namespace {

std::mutex& cache_lock() {
    static std::mutex lock;
    return lock;
}

// Hold cache_lock() around each access to the map. The shared pointers handed out stay valid
// without the lock, as the documents behind them are const.
std::map<QString, std::shared_ptr<const Json>>& schema_cache() {
    static std::map<QString, std::shared_ptr<const Json>> cache;
    return cache;
}

// Resolving links gives one file one cache key however its path is spelled. A missing file keeps
// its absolute path, which then appears in the read error.
QString resolved_path(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();  // empty when the file is missing
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

bool is_empty_object_or_null(const Json* value) {
    return value == nullptr || value->is_null() || (value->is_object() && value->empty());
}

// Python truthiness of a stored colour: the falsy values count as absent.
bool falsy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return value.get<std::int64_t>() == 0;
        case Json::value_t::number_float: return value.get<double>() == 0.0;
        case Json::value_t::string: return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return value.empty();
        default: return false;
    }
}

// The member `key` of a schema's "properties", searched from the one after
// the previous match: the members of a checked value come in schema order.
const Json* find_property(const Json& properties, const std::string& key, std::size_t& next) {
    const utils::JsonMembers& members = properties.get_ref<const Json::object_t&>();
    const std::size_t at = utils::member_position(members, key, next);
    return at == utils::NO_MEMBER ? nullptr : &members[at].second;
}

// The member `key` of an object, searched from the one after the previous
// match like find_property: a cue's members mostly come in the order the
// upgrade asks for them. Null when absent; valid until the next insertion.
Json* member_from(Json& object, const char* key, std::size_t& next) {
    utils::JsonMembers& members = object.get_ref<Json::object_t&>();
    const std::size_t at = utils::member_position(members, key, next);
    return at == utils::NO_MEMBER ? nullptr : &members[at].second;
}

// A value that is not a string is not blank. Bytes from 0x80 up are left to the QString test,
// since they may encode a wide space: U+3000 passes the loop and is then trimmed to nothing, so it
// counts as blank.
bool is_blank_text(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // An ASCII byte other than white space settles it without QString.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80 && c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return QString::fromUtf8(text).trimmed().isEmpty();
}

}  // namespace

// _schema is loaded from _schema_path, so the path member has to be declared before it in the
// class: members are initialised in declaration order.
ScriptSchemaRuntime::ScriptSchemaRuntime(const QString& schema_path)
    : _schema_path(schema_path.isEmpty() ? default_schema_path() : schema_path),
      _schema(_load_schema(_schema_path)) {}

QString ScriptSchemaRuntime::default_schema_path() {
    // The schema ships in the models folder of the application package beside the program.
    const QString path = QDir(utils::application_package_dir()).filePath(QStringLiteral("models/tarvo_script_file.schema.json"));
    return resolved_path(path);
}

// The lock is not held while the file is read and parsed, so two threads may both parse the same
// schema. A failed read or parse throws before anything is cached, and the next call tries again.
std::shared_ptr<const Json> ScriptSchemaRuntime::_load_schema(const QString& path) {
    const QString key = resolved_path(path);
    {
        const std::lock_guard<std::mutex> guard(cache_lock());
        const auto it = schema_cache().find(key);
        if (it != schema_cache().end()) return it->second;
    }
    QFile file(key);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read schema document " + utils::to_utf8(key) + ": " +
                                 utils::to_utf8(file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    auto parsed = std::make_shared<const Json>(Json::parse(bytes.constData(), bytes.constData() + bytes.size()));
    const std::lock_guard<std::mutex> guard(cache_lock());
    // emplace keeps an entry that another thread added meanwhile, and that one is returned, so
    // both callers share a single document.
    return schema_cache().emplace(key, std::move(parsed)).first->second;
}

// Returns just a reference node, {"$ref": "#/$defs/<name>"}, which has to be resolved against this
// schema's root. An unknown name throws here instead of at the later lookup.
Json ScriptSchemaRuntime::definition(const std::string& name) const {
    const auto defs = _schema->find("$defs");
    if (defs == _schema->end() || !defs->is_object() || !defs->contains(name)) throw std::out_of_range(name);
    Json out = Json::object();
    out["$ref"] = "#/$defs/" + name;
    return out;
}

// A payload without a version passes unchanged, and a supported version is removed from the copy.
// The number must be stored as an integer: a float or a string is refused even if it reads the
// same.
Json ScriptSchemaRuntime::_accept_format_version(const Json& payload) {
    if (!payload.is_object() || !payload.contains("format_version")) return payload;
    const Json& version = payload["format_version"];
    if (version.is_number_integer() && version.get<std::int64_t>() == SUPPORTED_FORMAT_VERSION) {
        Json copy = payload;
        copy.erase("format_version");
        return copy;
    }
    throw NewerScriptFormatError("format_version=" + schema_quoted_form(version));
}

// The payload is taken by value, so the caller's tree survives the changes made in place. The
// version is checked before the upgrade, so a newer layout is refused before anything is
// rewritten.
Json ScriptSchemaRuntime::normalize_for_load(Json payload, UnknownPaths* unknown_fields) const {
    // The gate and the upgrade in place: the same steps as
    // _accept_format_version and _normalize_legacy_payload, without copies.
    if (payload.is_object()) {
        const auto version = payload.find("format_version");
        if (version != payload.end()) {
            if (!(version->is_number_integer() && version->get<std::int64_t>() == SUPPORTED_FORMAT_VERSION)) {
                throw NewerScriptFormatError("format_version=" + schema_quoted_form(*version));
            }
            payload.erase("format_version");
        }
    }
    _normalize_legacy_payload_in_place(payload);
    UnknownPaths found;
    Json result = _validate_owned(payload, *_schema, "$", &found);
    // Findings are appended, so entries already in the caller's list stay. If validation throws,
    // the list is left untouched.
    if (unknown_fields) unknown_fields->insert(unknown_fields->end(), found.begin(), found.end());
    return result;
}

Json ScriptSchemaRuntime::normalize_for_save(Json payload, bool hashes_current) const {
    // Upgrading must precede stripping: a cue's old "translation" is copied to "translations"
    // here, and stripping first would lose the text.
    _normalize_legacy_payload_in_place(payload, hashes_current);
    _strip_noncanonical_fields_in_place(payload);
    return _validate_owned(payload, *_schema, "$", nullptr);
}

Json ScriptSchemaRuntime::_normalize_legacy_payload(const Json& payload) const {
    if (!payload.is_object()) throw SchemaValidationError("根对象必须是 JSON object");
    Json copy = payload;
    _normalize_legacy_payload_in_place(copy);
    return copy;
}

// Works on the caller's tree and may throw halfway, even while meta is moved out, so a tree that
// caused an exception must not be used further. Meta goes first because it collects members from
// the root, and the contract step goes last so that it sees the defaults filled in.
void ScriptSchemaRuntime::_normalize_legacy_payload_in_place(Json& copy, bool hashes_current) const {
    if (!copy.is_object()) throw SchemaValidationError("根对象必须是 JSON object");
    const struct {
        const char* key;
        bool array;
        const char* message;
    } members[] = {{"meta", false, "$.meta 必须是 object"},
                   {"style", false, "$.style 必须是 object"},
                   {"cues", true, "$.cues 必须是 array"}};
    for (const auto& m : members) {
        const auto it = copy.find(m.key);
        // Missing and null are treated alike and become an empty container; another wrong type is
        // an error, not something to repair.
        if (it == copy.end() || it->is_null()) {
            copy[m.key] = m.array ? Json::array() : Json::object();
        } else if (m.array ? !it->is_array() : !it->is_object()) {
            throw SchemaValidationError(m.message);
        }
    }
    // Taken out while the root loses its legacy members: erasing from an
    // ordered object moves the others.
    Json meta = std::move(copy["meta"]);
    _normalize_meta(meta, copy);
    copy["meta"] = std::move(meta);
    _normalize_style(copy["style"]);
    _normalize_cues(copy["cues"]);
    try {
        models::normalize_legacy_contract_payload(copy, hashes_current);
    } catch (const models::ScriptContractError& e) {
        // Gives callers one error type to catch while keeping the contract error nested inside it.
        std::throw_with_nested(SchemaValidationError(e.what()));
    }
}

// Gathers the root's "misc" and "miscs" into meta's "mics", later sources winning. With misc
// {"a":1,"b":2}, miscs {"b":3} and mics {"a":9} the result is {"a":9,"b":3}.
void ScriptSchemaRuntime::_normalize_meta(Json& meta, Json& root) {
    Json legacy = Json::object();
    for (const char* key : {"misc", "miscs"}) {
        const auto it = root.find(key);
        if (it == root.end()) continue;
        // The value is moved out before the erase, which invalidates the iterator. If it is not an
        // object it is dropped with the member.
        const Json removed = std::move(*it);
        root.erase(key);
        if (removed.is_object()) {
            for (auto m = removed.begin(); m != removed.end(); ++m) legacy[m.key()] = *m;
        }
    }
    const auto mics_it = meta.find("mics");
    Json current = Json::object();
    if (mics_it != meta.end() && !mics_it->is_null()) {
        if (!mics_it->is_object()) throw SchemaValidationError("$.meta.mics 必须是 object");
        current = *mics_it;
    }
    for (auto m = current.begin(); m != current.end(); ++m) legacy[m.key()] = *m;
    meta["mics"] = legacy;
    meta.erase("hash");

    for (const char* key : {"author", "translator", "description", "license"}) {
        if (!meta.contains(key) || meta[key].is_null()) meta[key] = "";
    }
    if (!meta.contains("tags") || meta["tags"].is_null()) meta["tags"] = Json::array();
    for (const char* key : {"created_at", "updated_at"}) {
        const auto it = meta.find(key);
        // An empty timestamp becomes null, while a missing one stays missing.
        if (it != meta.end() && it->is_string() && it->get_ref<const std::string&>().empty()) *it = nullptr;
    }

    // A value in meta wins. If it is missing, null or empty, the two "mics" keys are tried in
    // order and the first with non-blank text is stored trimmed: "" in meta with asr_hotword_id "
    // x7 " gives "x7". With no match the member is written as null.
    Json hotword = meta.contains("hotword_id") ? meta["hotword_id"] : Json(nullptr);
    if (hotword.is_string() && hotword.get_ref<const std::string&>().empty()) hotword = nullptr;
    if (hotword.is_null()) {
        const Json& mics = meta["mics"];
        for (const char* key : {"hotword_id", "asr_hotword_id"}) {
            const auto it = mics.find(key);
            if (it == mics.end() || it->is_null()) continue;
            const QString text = utils::identifier_text(*it).trimmed();
            if (!text.isEmpty()) {
                hotword = utils::to_json(text);
                break;
            }
        }
    }
    meta["hotword_id"] = hotword;
}

// A style without colours is left alone. Once a colour object exists it must have a usable
// default, so {"default": ""} and {} both end with "#FFFFFF".
void ScriptSchemaRuntime::_normalize_style(Json& style) {
    const auto color = style.find("color");
    if (color == style.end() || color->is_null()) return;
    if (!color->is_object()) throw SchemaValidationError("$.style.color 必须是 object");
    const auto fallback = color->find("default");
    if (fallback == color->end() || falsy(*fallback)) (*color)["default"] = "#FFFFFF";
}

void ScriptSchemaRuntime::_normalize_cues(Json& cues) {
    // One lookup per member, each from where the previous one matched: a
    // member lookup compares names one by one.
    for (std::size_t index = 0; index < cues.size(); ++index) {
        Json& cue = cues[index];
        if (!cue.is_object()) {
            throw SchemaValidationError("$.cues[" + std::to_string(index) + "] 必须是 object");
        }
        // The search position belongs to one cue and starts over for the next. The keys below are
        // asked for in a fixed order so that a lookup usually hits at once.
        std::size_t next = 0;
        if (Json* translations = member_from(cue, "translations", next); translations == nullptr) {
            const Json* legacy = member_from(cue, "translation", next);
            // Copied before the insertion below, which may move the cue's members and leave the
            // legacy pointer dangling. A legacy value that is not an object is not carried over.
            Json copied = legacy != nullptr && legacy->is_object() ? *legacy : Json::object();
            cue["translations"] = std::move(copied);
        } else if (translations->is_null()) {
            *translations = Json::object();
        }
        for (const char* key : {"line", "pure_line", "phonemes", "notes"}) {
            Json* member = member_from(cue, key, next);
            if (member == nullptr) {
                cue[key] = "";
            } else if (member->is_null()) {
                *member = "";
            }
        }
        // An empty time becomes null and a missing one is not added, so validation still sees the
        // difference.
        for (const char* key : {"cue_start", "cue_end"}) {
            Json* member = member_from(cue, key, next);
            if (member != nullptr && member->is_string() && member->get_ref<const std::string&>().empty()) {
                *member = nullptr;
            }
        }
        // Missing, null and blank colours all become the name "default"; "  " is replaced, while
        // other text is kept without trimming.
        Json* color = member_from(cue, "color", next);
        if (color == nullptr) {
            cue["color"] = "default";
        } else if (color->is_null() || is_blank_text(*color)) {
            *color = "default";
        }
    }
}

Json ScriptSchemaRuntime::_strip_noncanonical_fields(const Json& payload) {
    Json copy = payload;
    _strip_noncanonical_fields_in_place(copy);
    return copy;
}

// Expects the upgrade to have run, since what it erases is gone for good. Parts of an unexpected
// type are skipped, leaving the complaint to validation.
void ScriptSchemaRuntime::_strip_noncanonical_fields_in_place(Json& copy) {
    if (!copy.is_object()) return;
    copy.erase("misc");
    copy.erase("miscs");
    const auto meta = copy.find("meta");
    if (meta != copy.end() && meta->is_object()) meta->erase("hash");
    const auto cues = copy.find("cues");
    if (cues != copy.end() && cues->is_array()) {
        for (Json& cue : *cues) {
            if (!cue.is_object()) continue;
            cue.erase("translation");
            cue.erase("stable_line_id");
        }
    }
}

std::pair<Json, Json> ScriptSchemaRuntime::split_unknown(const Json& value, const Json* schema) const {
    return split_unknown(Json(value), schema);
}

// Divides a value into what the schema knows and an overlay of the rest, nested alike. If meta is
// closed and knows only "title", {"meta":{"title":"A","x":1}} gives {"meta":{"title":"A"}} and
// {"meta":{"x":1}}. Values are moved, so the source is spent afterwards.
std::pair<Json, Json> ScriptSchemaRuntime::split_unknown(Json&& value, const Json* schema) const {
    const Json& node = _resolve_schema(schema ? *schema : *_schema);
    const auto additional = node.is_object() ? node.find("additionalProperties") : node.end();
    const bool closed = node.is_object() && additional != node.end() && additional->is_boolean() &&
                        !additional->get<bool>();
    // Only an object under a node with additionalProperties false is divided. Arrays come back
    // whole as known, so unknown members inside their items are not separated.
    if (!value.is_object() || !closed) return {std::move(value), Json::object()};
    const auto props_it = node.find("properties");
    // Static because the reference below may bind to it and must not refer to a temporary.
    static const Json no_properties = Json::object();
    const Json& properties = props_it != node.end() && props_it->is_object() ? *props_it : no_properties;
    Json known = Json::object();
    Json overlay = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto prop = properties.find(it.key());
        if (prop == properties.end()) {
            overlay[it.key()] = std::move(*it);
            continue;
        }
        auto [sub_known, sub_overlay] = split_unknown(std::move(*it), &*prop);
        known[it.key()] = std::move(sub_known);
        // Empty overlays are left out, so an empty result at the top means nothing unknown was
        // found.
        if (!sub_overlay.empty()) overlay[it.key()] = std::move(sub_overlay);
    }
    return {std::move(known), std::move(overlay)};
}

// Builds the same overlay as split_unknown but leaves the value intact and copies just the unknown
// members, which spares copying the known part.
Json ScriptSchemaRuntime::unknown_overlay(const Json& value, const Json* schema) const {
    const Json& node = _resolve_schema(schema ? *schema : *_schema);
    const auto additional = node.is_object() ? node.find("additionalProperties") : node.end();
    const bool closed = node.is_object() && additional != node.end() && additional->is_boolean() &&
                        !additional->get<bool>();
    Json overlay = Json::object();
    if (!value.is_object() || !closed) return overlay;
    const auto props_it = node.find("properties");
    static const Json no_properties = Json::object();
    const Json& properties = props_it != node.end() && props_it->is_object() ? *props_it : no_properties;
    std::size_t next = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const Json* prop = find_property(properties, it.key(), next);
        if (prop == nullptr) {
            overlay[it.key()] = *it;
            continue;
        }
        // Only a closed object below can hold unknown members.
        if (!it->is_object()) continue;
        // References are followed before the test, because the closed flag stands on the
        // definition and not on the node that points to it.
        const Json& sub_node = _resolve_schema(*prop);
        const auto sub_additional = sub_node.is_object() ? sub_node.find("additionalProperties") : sub_node.end();
        if (!(sub_node.is_object() && sub_additional != sub_node.end() && sub_additional->is_boolean() &&
              !sub_additional->get<bool>())) {
            continue;
        }
        Json sub_overlay = unknown_overlay(*it, &sub_node);
        if (!sub_overlay.empty()) overlay[it.key()] = std::move(sub_overlay);
    }
    return overlay;
}

void ScriptSchemaRuntime::merge_unknown(Json& target, const Json& overlay) {
    // A null overlay counts as nothing to merge, so the target stays unchanged.
    if (is_empty_object_or_null(&overlay)) return;
    models::merge_carried_members(target, overlay);
}

}  // namespace tarvo::data

// The writing half of EnhancedScriptLoader.
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <filesystem>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/models/script_contract.h"
#include "app/models/script_file_text.h"
#include "app/persistence/script_file_format.h"
#include "app/utils/atomic_file.h"

Q_DECLARE_LOGGING_CATEGORY(lcScriptLoader)

namespace tarvo::data {

using models::Cue;
using models::Meta;
using models::Style;
using models::SubtitleDocument;

namespace {

// A list becomes a JSON array in its own order.
Json text_list(const QStringList& list) { return utils::to_json(list); }

// Nests one array per sequence, in the given order. With no sequences the result is [] and not
// null.
Json sequences(const models::TokenSequences& seqs) {
    Json out = Json::array();
    for (const QStringList& seq : seqs) out.push_back(text_list(seq));
    return out;
}

// Keys are converted to UTF-8 and the map's own iteration order is kept. An empty map gives {} and
// not null.
Json text_map(const models::TextMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[utils::to_utf8(key)] = utils::to_json(value);
    return out;
}

// The test is for presence, not for the number: a stored 0.0 is written as 0.0, and an unset value
// becomes null, so the two stay distinct in the file.
Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Passes the stored time through models::canonical_datetime first, so the file gets the canonical
// form and not the text held in the document.
Json canonical_time(const std::optional<QString>& value) {
    return utils::to_json(models::canonical_datetime(value));
}

}  // namespace

// The three identity values come in as arguments because they live on the document and not on
// Meta. serialize_to_dict passes them after its contract pass, which may have changed them.
Json EnhancedScriptLoader::_meta_to_dict(const Meta& meta, const std::optional<QString>& doc_uuid,
                                         const std::optional<QString>& online_script_id,
                                         const std::optional<QString>& doc_hash) {
    Json out = Json::object();
    out["title"] = utils::to_json(meta.title);
    out["author"] = utils::to_json(meta.author);
    out["translator"] = utils::to_json(meta.translator);
    out["version"] = utils::to_json(meta.version);
    out["description"] = utils::to_json(meta.description);
    out["language"] = text_list(meta.language);
    out["created_at"] = canonical_time(meta.created_at);
    out["updated_at"] = canonical_time(meta.updated_at);
    out["license"] = utils::to_json(meta.license);
    out["tags"] = text_list(meta.tags);
    out["mics"] = meta.mics;
    out["hotword_id"] = utils::to_json(meta.hotword_id);
    out["doc_uuid"] = utils::to_json(doc_uuid);
    out["online_script_id"] = utils::to_json(online_script_id);
    out["doc_hash"] = utils::to_json(doc_hash);
    return out;
}

Json EnhancedScriptLoader::_style_to_dict(const Style& style) {
    return style.to_dict();  // the twelve members in file order, no carried ones
}

namespace {
// Members appended in file order without the name lookup of operator[]:
// every name is new.
class MemberList {
public:
    // Takes a direct reference to the object's storage, so the Json must already be an object;
    // get_ref throws for another type.
    explicit MemberList(Json& object, std::size_t count)
        : _members(object.get_ref<Json::object_t&>()) {
        _members.reserve(count);
    }
    // Does no check for duplicates: adding a name twice would leave two entries with that name in
    // the object.
    template <typename Value>
    void add(const char* key, Value&& value) {
        // Goes to emplace_back of the container underneath, which appends without searching the
        // earlier entries for an equal key.
        static_cast<Base&>(_members).emplace_back(key, Json(std::forward<Value>(value)));
    }

private:
    using Base = Json::object_t::Container;
    // Refers to storage owned by the caller's Json, which must outlive this helper and must not be
    // reassigned while members are being added.
    Json::object_t& _members;
};

// The hash is a separate argument because the two callers get it differently: _cue_to_dict
// computes it, while serialize_to_dict hands over the value the contract pass has just stored.
Json cue_dict(const Cue& cue, const QString& line_hash) {
    Json out = Json::object();
    // 18 is the number of add calls below. It only sizes the storage, so a wrong count costs a
    // reallocation or some spare room but changes no output.
    MemberList members(out, 18);
    members.add("id", cue.id);
    members.add("line_hash", utils::to_json(line_hash));
    members.add("character", utils::to_json(cue.character));
    members.add("line", utils::to_json(cue.line));
    members.add("pure_line", utils::to_json(cue.pure_line));
    members.add("phonemes", utils::to_json(cue.phonemes));
    members.add("character_cue_index", cue.character_cue_index);
    // The file's member is "translations" while the field is translation; the two spellings must
    // not be mixed up.
    members.add("translations", text_map(cue.translation));
    members.add("notes", utils::to_json(cue.notes));
    members.add("cue_start", optional_number(cue.cue_start));
    members.add("cue_end", optional_number(cue.cue_end));
    members.add("color", utils::to_json(cue.color));
    members.add("head_tok", text_list(cue.head_tok));
    members.add("head_phonemes", text_list(cue.head_phonemes));
    members.add("tail_tok", text_list(cue.tail_tok));
    members.add("tail_phonemes", text_list(cue.tail_phonemes));
    members.add("line_ngram", sequences(cue.line_ngram));
    members.add("line_ngram_phonemes", sequences(cue.line_ngram_phonemes));
    return out;
}
}  // namespace

// Computes the hash from the cue instead of reading cue.line_hash, so it also works on a cue that
// has not been through the contract pass.
Json EnhancedScriptLoader::_cue_to_dict(const Cue& cue) { return cue_dict(cue, models::line_context_hash(cue)); }

// const covers the loader only; the document passed in is changed in place.
void EnhancedScriptLoader::_ensure_document_identifiers(SubtitleDocument& document) const {
    models::ensure_document_contract(document);
}

QString EnhancedScriptLoader::_calculate_doc_hash(const models::CueList& cues) { return models::script_hash(cues); }

// The order matters: the contract pass settles the identity, then meta, style and cues are
// replaced by this class's own forms, then the strict check runs, and the carried members come
// last. A failure in the check throws, but changes the contract pass made to the document remain.
Json EnhancedScriptLoader::serialize_to_dict(SubtitleDocument& document) {
    // The contract pass of canonical_contract_dict is the document's identity
    // check, and it leaves every cue's line_hash current.
    Json payload = models::canonical_contract_dict(document);
    // Reads the identity fields after the contract pass; taken earlier, they could be out of date.
    payload["meta"] = _meta_to_dict(document.meta, document.doc_uuid, document.online_script_id, document.doc_hash);
    payload["style"] = _style_to_dict(document.style);
    Json cues = Json::array();
    cues.get_ref<Json::array_t&>().reserve(document.cues->size());
    // Dereferences line_hash without a test, which relies on the contract pass above having filled
    // it in for each cue.
    for (const models::CuePtr& cue : *document.cues) cues.push_back(cue_dict(*cue, *cue->line_hash));
    payload["cues"] = std::move(cues);
    Json checked;
    try {
        // hashes_current is true because the contract pass has just refreshed the line hashes. The
        // payload is moved from here and must not be used afterwards.
        checked = _schema_runtime.normalize_for_save(std::move(payload), /*hashes_current=*/true);
    } catch (const SchemaValidationError& e) {
        // Callers can catch this as a ScriptFormatError, while the schema error stays attached as
        // the nested exception.
        std::throw_with_nested(ScriptFormatError(QStringLiteral("保存前 schema 校验失败: ") + e.message()));
    }
    // Has to follow the strict check: the carried members are ones this schema does not know, so
    // they are merged into a payload that has already passed.
    _merge_preserved_fields(checked, document);
    return checked;
}

// Cues and anchors are paired with their extras by position, not by id: element 2 of the payload
// gets the extras of element 2 of the document. The payload must therefore still be in the
// document's order.
void EnhancedScriptLoader::_merge_preserved_fields(Json& data, const SubtitleDocument& document) const {
    ScriptSchemaRuntime::merge_unknown(data, document.extras);
    // The contains test is needed because operator[] on a mutable Json would insert a null member
    // under a missing name.
    if (data.contains("meta")) ScriptSchemaRuntime::merge_unknown(data["meta"], document.meta.extras);
    if (data.contains("style")) ScriptSchemaRuntime::merge_unknown(data["style"], document.style.extras);
    // Extras for both script_revision and project_ref hang on this one optional; when it is unset,
    // neither object gets anything merged.
    if (document.script_revision) {
        if (data.contains("script_revision")) {
            ScriptSchemaRuntime::merge_unknown(data["script_revision"], document.script_revision->extras());
        }
        if (data.contains("project_ref")) {
            ScriptSchemaRuntime::merge_unknown(data["project_ref"], document.script_revision->project_ref_extras());
        }
    }
    if (data.contains("cues") && data["cues"].is_array()) {
        Json& cues = data["cues"];
        // Stops at the shorter of the two lists, so a difference in length cannot index past the
        // end of either.
        for (std::size_t i = 0; i < cues.size() && i < document.cues->size(); ++i) {
            ScriptSchemaRuntime::merge_unknown(cues[i], (*document.cues)[i]->extras);
        }
    }
    if (data.contains("anchors") && data["anchors"].is_array()) {
        Json& anchors = data["anchors"];
        for (std::size_t i = 0; i < anchors.size() && i < document.anchors.size(); ++i) {
            ScriptSchemaRuntime::merge_unknown(anchors[i], document.anchors[i].extras);
        }
    }
}

// Serialises first and then takes one of two routes: a guarded write through the migration writer
// when expected_file is given, otherwise a direct atomic replace. A payload that fails its check
// throws before the target is touched. The direct route leaves last_file_identity as it was.
void EnhancedScriptLoader::save_script(SubtitleDocument& document, const QString& file_path,
                                       bool allow_legacy_json_target,
                                       const std::optional<ExpectedFile>& expected_file) {
    // Runs before serialize_to_dict, so a refused target leaves the document unchanged as well as
    // the file.
    if (persistence::is_legacy_json_path(file_path) && !allow_legacy_json_target) {
        throw ScriptFormatError(QStringLiteral(
            "正式剧本必须以 .qivs 保存；旧版 .json 仅支持单向导入，不能被正常保存链路写回（调试导出需显式允许）"));
    }
    Json payload = serialize_to_dict(document);
    if (expected_file) {
        _write_migration_payload(payload, file_path, expected_file->identity);
        return;
    }
    const std::string text = models::encode_script_file_text(std::move(payload));
    const std::filesystem::path target(file_path.toStdString());
    std::error_code ec;
    // A bare file name has no parent path and skips this step. The error code is tested and not
    // the return value, because create_directories also returns false when the folder already
    // exists.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw ScriptWriteError(QString::fromStdString(ec.message()));
    const utils::AtomicWriteResult written =
        utils::write_file_atomic(target, text, utils::ReplaceMode::keep_existing);
    if (!written) throw ScriptWriteError(QString::fromStdString(written.error));
    qCInfo(lcScriptLoader).noquote() << QStringLiteral("剧本保存成功: ") + file_path;
}

// Wraps the payload in a job, waits for the writer and turns its result into exceptions. The
// expected identity is only handed on here; comparing it with the target is the writer's part. A
// normal return means the write was confirmed and last_file_identity was updated.
void EnhancedScriptLoader::_write_migration_payload(const Json& payload, const QString& file_path,
                                                    const std::optional<FileIdentityHint>& expected_file) {
    core::autosave::RawWriteJob job;
    job.job_id = core::autosave::new_job_id();
    job.target_path = file_path;
    job.payload = payload;
    job.expected_file = expected_file;
    job.reason = QStringLiteral("load_identity_migration");
    // An empty std::function tests as false, which is how an unregistered writer is recognised
    // below.
    LoadMigrationWriter writer = load_migration_writer();
    if (!writer) {
        // Only the load thread and the console's start registered a writer; a
        // load made anywhere else still writes through the shared save pipeline.
        writer = [](const core::autosave::RawWriteJob& j, int timeout_ms) {
            return core::autosave::get_save_coordinator()->run_load_migration_sync(j, timeout_ms);
        };
    }
    // Synchronous: the calling thread waits here, with 30000 ms passed as the limit.
    const core::autosave::SaveResult result = writer(job, LOAD_MIGRATION_TIMEOUT_MS);
    // Timeout and conflict are tested before ok, so each keeps its own exception type instead of
    // turning into a general write error. After a timeout the outcome is open, and the caller must
    // not assume that the file is unchanged.
    if (result.timed_out) throw ScriptLoadPendingError(QStringLiteral("剧本身份迁移仍在进行，请稍后重新打开"));
    if (result.conflict) throw ScriptLoadConflictError(QStringLiteral("剧本在身份迁移时被外部修改，请重新打开"));
    if (!result.ok) {
        throw ScriptWriteError(result.error && !result.error->isEmpty() ? *result.error
                                                                         : QStringLiteral("剧本身份迁移写入失败"));
    }
    // A write reported as ok but without an identity is still refused, because there would be
    // nothing to compare the file with later.
    if (!result.written_file) {
        throw ScriptLoadConflictError(QStringLiteral("无法确认剧本身份迁移的文件版本，请重新打开"));
    }
    // Reached only when each test above has passed; after an exception the earlier identity is
    // still in place.
    last_file_identity = result.written_file;
}

// Edits the parsed JSON of the file directly and builds no SubtitleDocument, so neither the
// contract pass nor the schema check of serialize_to_dict is applied to the other members. Returns
// true after a write and false when an id is already there.
bool EnhancedScriptLoader::persist_online_script_id(const QString& file_path, const QString& online_script_id,
                                                    const std::optional<FileIdentityHint>& expected_file) {
    const auto [bytes, identity] = _read_version(file_path);
    // Without an expectation from the caller, the identity just read takes its place, so the write
    // is still guarded against changes made after this read.
    const FileIdentityHint expected = expected_file.value_or(identity);
    if (!expected.matches(identity)) {
        throw ScriptLoadConflictError(QStringLiteral("剧本在身份迁移前被外部修改，请重新打开"));
    }
    Json root = models::parse_script_file_text(bytes);
    if (!root.is_object()) throw ScriptFormatError(QStringLiteral("根对象必须是 JSON object"));
    const auto meta = root.find("meta");
    if (meta == root.end() || !meta->is_object()) throw ScriptFormatError(QStringLiteral("$.meta 必须是 object"));
    const auto current = meta->find("online_script_id");
    // An id that is null, not a string or blank after trimming counts as missing: "  " is
    // replaced, while "abc" is kept and ends the call.
    if (current != meta->end() && current->is_string() &&
        !QString::fromUtf8(current->get_ref<const std::string&>()).trimmed().isEmpty()) {
        return false;
    }
    (*meta)["online_script_id"] = utils::to_json(online_script_id);
    // Hands the expected identity on, so the file is checked again at write time and a change
    // since the read above is not overwritten.
    _write_migration_payload(root, file_path, expected);
    qCInfo(lcScriptLoader).noquote() << QStringLiteral("已为旧剧本补写 online_script_id: ") + file_path;
    return true;
}

// The temporary loader ends with the call, and its last_file_identity and last_load_migrations go
// with it; a caller that needs them must keep a loader of its own.
SubtitleDocument load_script(const QString& file_path) { return EnhancedScriptLoader().load_script(file_path); }

void save_script(SubtitleDocument& document, const QString& file_path, bool allow_legacy_json_target) {
    EnhancedScriptLoader().save_script(document, file_path, allow_legacy_json_target);
}

}  // namespace tarvo::data

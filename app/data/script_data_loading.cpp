// Loading a script file into the controller and deciding whose script it is.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/core/autosave/leftover_temporaries.h"
#include "app/core/autosave/save_backend.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_data_support.h"
#include "app/models/script_signature.h"
#include "app/persistence/catalog_read.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/signature_shadow.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/packaged_runtime.h"

namespace tarvo::data {

using namespace script_data_detail;

namespace {

const char* truth(bool value) { return value ? "True" : "False"; }

// (size, mtime_ns) of the path following links; none on a file-system error.
std::optional<std::pair<std::int64_t, std::int64_t>> _stat_pair(const QString& path) {
    const FileIdentityHint now = FileIdentityHint::capture(path);
    if (!now.exists) return std::nullopt;
    return std::make_pair(now.size, now.mtime_ns);
}

// Puts the classification into JSON so that the resolution steps can copy it, replace "status" and
// add their own keys. The result ends up in the load report under "identity_resolution".
Json conflict_to_json(const persistence::PathConflict& c) {
    Json out = Json::object();
    out["status"] = c.status.toStdString();
    out["current_path"] = utils::to_json(c.current_path);
    out["known_paths"] = utils::to_json(c.known_paths);
    out["existing_conflicting_paths"] = utils::to_json(c.existing_conflicting_paths);
    out["manifest"] = c.manifest;
    return out;
}

// A missing status, or one that is not a string, counts as "untracked".
QString status_of(const Json& identity) {
    const auto it = identity.find("status");
    return it != identity.end() && it->is_string() ? utils::json_text(*it) : QStringLiteral("untracked");
}

// Treats an empty string like a missing value, so callers need one test: both "" and nullopt come
// back as nullopt.
std::optional<QString> nonempty(const std::optional<QString>& v) {
    return v && !v->isEmpty() ? v : std::nullopt;
}

// Writes the loaded fields to the debug log and changes nothing. A null document is logged as
// absent, and the rest is skipped.
void debug_dump(const models::SubtitleDocument* doc) {
    qCDebug(lcScriptData, "加载后document存在: %s", truth(doc != nullptr));
    if (!doc) return;
    qCDebug(lcScriptData).noquote() << "Doc UUID: " + doc->doc_uuid.value_or(QString());
    qCDebug(lcScriptData).noquote() << "Doc Hash: " + doc->doc_hash.value_or(QString());
    qCDebug(lcScriptData, "加载后meta存在: True");
    qCDebug(lcScriptData).noquote() << "Meta标题: '" + doc->meta.title + "'";
    qCDebug(lcScriptData).noquote() << "Meta作者: '" + doc->meta.author + "'";
    qCDebug(lcScriptData).noquote() << "Meta语言: " + doc->meta.language.join(QStringLiteral(", "));
    const models::Style& s = doc->style;
    qCDebug(lcScriptData, "加载后style存在: True");
    qCDebug(lcScriptData).noquote() << "Style字体: '" + s.font + "'";
    qCDebug(lcScriptData).noquote() << QStringLiteral("Style大小: %1").arg(s.size);
    qCDebug(lcScriptData).noquote() << QStringLiteral("Style颜色数量: %1").arg(s.color.size());
    qCDebug(lcScriptData).noquote() << "Style默认颜色: " + s.color.value(QStringLiteral("default"), QStringLiteral("N/A"));
    QStringList position;
    for (const auto& [k, v] : s.position) position << QStringLiteral("'%1': %2").arg(k).arg(v);
    qCDebug(lcScriptData).noquote() << "Style位置: {" + position.join(QStringLiteral(", ")) + "}";
}

}  // namespace

// Reads the file, finds its content signature, settles whose script it is (which may rewrite the
// file), checks that nobody else changed it meanwhile, and only then replaces the open script.
// Recording the load in the shadow log and the manifest comes last, and std::exception failures
// there are logged without undoing the load. Returns true or throws.
bool ScriptData::load_from_file(const QString& given_path) {
    // Resolved once, here: every later save writes the file the link names.
    const QString filepath = core::autosave::resolve_script_link(given_path);
    try {
        qCDebug(lcScriptData).noquote() << "使用增强版加载器加载剧本: " + filepath;
        qCDebug(lcScriptData, "packaged: %s", truth(utils::is_packaged()));

        EnhancedScriptLoader loader;
        models::SubtitleDocument document = loader.load_script(filepath);
        // Kept as a copy of the state that was read, because the identity steps below may write
        // through the same loader.
        const std::optional<FileIdentityHint> read_identity = loader.last_file_identity;
        // Without the identity of the version read, the later checks for outside changes would
        // have nothing to compare with.
        if (!read_identity) throw ScriptLoadConflictError(tr_text("无法确认读取的剧本版本，请重新打开"));
        std::optional<std::pair<std::int64_t, std::int64_t>> observed =
            std::make_pair(read_identity->size, read_identity->mtime_ns);

        // The cached signature is asked for by uuid, path, size and modification time of the
        // version just read. A document without a uuid skips the lookup and has its signature
        // computed.
        std::optional<QString> cached;
        if (nonempty(document.doc_uuid))
            cached = persistence::get_cached_signature_for_path(*document.doc_uuid, filepath, read_identity->size,
                                                                read_identity->mtime_ns);

        const auto start = std::chrono::steady_clock::now();
        const auto elapsed_ms = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000.0;
        };
        std::optional<QString> signature;
        double elapsed = 0.0;
        if (cached) {
            // elapsed stays 0.0 on a cache hit, so the recorded event shows no computing time.
            signature = cached;
        } else {
            try {
                // A failure leaves the signature empty and loading goes on. A copied file can then
                // no longer be matched to its source and is given a new uuid.
                signature = models::compute_content_signature(document).first;
            } catch (const std::exception& e) {
                qCWarning(lcScriptData).noquote() << "shadow 签名计算失败（不影响载入）: " + QString::fromUtf8(e.what());
            }
            elapsed = elapsed_ms();
        }

        // May change the uuid, online id and revision in document and rewrite the file. It works
        // on the local document, so the open script is not touched yet.
        const Json identity = _resolve_loaded_document_identity(document, filepath, loader, signature);
        // Runs after the resolution because it depends on its status: a file rewritten there as a
        // copy needs no second write for the online id.
        const Json migration = _persist_loaded_online_identity(document, filepath, loader, identity);

        // Asks the loader again instead of using read_identity, since the two steps above may have
        // rewritten the file. The comparison with a fresh capture catches changes made by others
        // up to this point.
        const std::optional<FileIdentityHint> loaded_identity = loader.last_file_identity;
        if (!loaded_identity || !loaded_identity->matches(FileIdentityHint::capture(filepath)))
            throw ScriptLoadConflictError(tr_text("剧本在加载期间被外部修改，请重新打开"));

        // Members are assigned only from here on, so a failure above leaves the previously open
        // script in place.
        _document = std::move(document);
        // A document without a cue list gets an empty one, so the code below can use _cues without
        // a null check.
        _cues = _document->cues ? _document->cues : std::make_shared<models::CueList>();
        normalize_cue_structure();
        _filepath = filepath;
        _last_file_identity = loaded_identity;
        Json report = Json::object();
        report["success"] = true;
        report["cue_count"] = _cues->size();
        report["doc_uuid"] = utils::to_json(_document->doc_uuid);
        report["online_script_id"] = utils::to_json(_document->online_script_id);
        report["doc_hash"] = utils::to_json(_document->doc_hash);
        report["identity_resolution"] = identity;
        report["online_identity_migration"] = migration;
        _load_report = std::move(report);

        const QString status = status_of(identity);
        // The event log is a side record; a std::exception from it must not fail a load that has
        // already replaced the open script.
        try {
            persistence::SignatureEventFacts facts;
            facts.doc_uuid = _document->doc_uuid;
            facts.online_script_id = _document->online_script_id;
            facts.path = filepath;
            facts.cue_count = static_cast<std::int64_t>(_cues->size());
            facts.extra = Json{{"identity_resolution", status.toStdString()}};
            persistence::record_signature_event(QStringLiteral("load"), QStringLiteral("load_from_file"), signature,
                                                elapsed, facts);
        } catch (const std::exception& e) {
            qCWarning(lcScriptData).noquote() << "shadow 事件记录失败（不影响载入）: " + QString::fromUtf8(e.what());
        }

        // Without a uuid there is no key to record under, and a file inside the script's own store
        // directory is not recorded as a place the user keeps it.
        if (nonempty(_document->doc_uuid) && status != QStringLiteral("internal_store")) {
            // A rewrite by the migration, or a change after the final check,
            // leaves no stat that belongs to the recorded signature.
            if (observed && _stat_pair(filepath) != observed) observed.reset();
            try {
                persistence::ScriptRecordValues values;
                values.title = _document->meta.title;
                values.doc_hash = _document->doc_hash;
                values.online_script_id = _document->online_script_id;
                values.content_signature = signature;
                // Size and time are recorded together or not at all. If the file was read with
                // size 100 and the online id migration made it 140, the pair no longer matches,
                // observed was reset, and the signature is stored without them.
                if (observed) {
                    values.observed_size = observed->first;
                    values.observed_mtime_ns = observed->second;
                }
                persistence::record_script_loaded(*_document->doc_uuid, filepath, values);
            } catch (const std::exception& e) {
                qCWarning(lcScriptData).noquote() << "加载后更新 manifest 失败: " + QString::fromUtf8(e.what());
            }
        }

        // What an interrupted save of this very script left beside it.
        const std::filesystem::path target(filepath.toStdString());
        // Passes the directory and the name without its last extension: for /a/play.json that is
        // /a and play. It uses the resolved path, so with a link it looks beside the real file.
        core::autosave::remove_leftover_save_temporaries(QString::fromStdString(target.parent_path().string()),
                                                         QString::fromStdString(target.stem().string()));

        debug_dump(this->document());
        qCInfo(lcScriptData).noquote() << QStringLiteral("成功加载剧本: %1 条台词").arg(_cues->size());
        return true;
    } catch (const ScriptNeedsUpgradeError&) {
        // Passed on unlogged and with its type intact. This and the other specific handlers must
        // stand before the std::exception one, which would otherwise take them.
        throw;
    } catch (const ScriptAccessDeniedError&) {
        qCCritical(lcScriptData, "无权读取剧本文件: %s", qUtf8Printable(filepath));
        throw;
    } catch (const ScriptFormatError& e) {
        qCCritical(lcScriptData).noquote() << "剧本格式错误: " + e.message();
        // The one handler that changes the type: callers receive a format error as
        // std::invalid_argument with a translated message.
        throw std::invalid_argument(tr_text("剧本格式错误: {v0}", e.message()).toStdString());
    } catch (const std::exception& e) {
        qCCritical(lcScriptData).noquote() << "加载剧本时发生错误: " + QString::fromUtf8(e.what());
        throw;
    }
}

// Reads nothing but the cues and does no identity work; _document stays as it was. A file that
// cannot be opened or parsed gives false and an empty list, while a wrong structure inside valid
// JSON throws std::invalid_argument.
bool ScriptData::_load_from_file_basic(const QString& filepath) {
    _filepath = filepath;
    qCInfo(lcScriptData).noquote() << "Loading script from: " + filepath;
    Json raw_cues;
    try {
        QFile file(filepath);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const Json data = Json::parse(file.readAll().toStdString());
        // A root that is not an object, or has no "cues", becomes an empty array and so counts as
        // a successful load of zero cues.
        raw_cues = data.is_object() && data.contains("cues") ? data["cues"] : Json::array();
    } catch (const std::exception& e) {
        qCWarning(lcScriptData).noquote() << "Error loading or parsing JSON file: " + QString::fromUtf8(e.what());
        _cues = std::make_shared<models::CueList>();
        return false;
    }
    qCInfo(lcScriptData, "G2P功能已禁用，跳过音素生成");
    _cues = std::make_shared<models::CueList>();
    // Only a "cues" value of the wrong type can get here, since a missing one was replaced by an
    // array above.
    if (!raw_cues.is_array()) throw std::invalid_argument("cues is not a list");
    for (const Json& record : raw_cues) {
        if (!record.is_object()) throw std::invalid_argument("a cue record is not a mapping");
        // "id" is tested first, so a record lacking both fields is reported for "id". Such a
        // record is skipped and the rest still load, unlike a record that is no object, which ends
        // the load.
        const char* missing = !record.contains("id") ? "id" : !record.contains("line") ? "line" : nullptr;
        if (missing) {
            qCWarning(lcScriptData).noquote()
                << QStringLiteral("Field missing '%1' in record: %2")
                       .arg(QString::fromLatin1(missing), QString::fromStdString(record.dump()));
            continue;
        }
        const Json& id = record["id"];
        qint64 number = 0;
        // Integers are taken as they are, strings are trimmed and must be whole integers, and
        // floating-point numbers lose their fraction. So " 12 " gives 12 and 3.9 gives 3, but the
        // string "3.9" throws, as does null or a boolean.
        if (id.is_number_integer()) number = id.get<qint64>();
        else if (id.is_string()) {
            bool ok = false;
            number = QString::fromStdString(id.get<std::string>()).trimmed().toLongLong(&ok);
            if (!ok) throw std::invalid_argument("cue id is not an integer");
        } else if (id.is_number_float()) number = static_cast<qint64>(id.get<double>());
        else throw std::invalid_argument("cue id is not an integer");
        // The key is tested first because operator[] on a const JSON object requires it to exist.
        // The reference keeps the temporary result of the conditional alive to the end of the loop
        // body.
        const Json& character = record.contains("character") ? record["character"] : Json(nullptr);
        auto cue = std::make_shared<models::Cue>(number, utils::json_optional_text(character),
                                                 utils::json_text(record["line"]));
        cue->phonemes = QString();
        // -1 stands for a record that carries no index.
        cue->character_cue_index = record.value("character_cue_index", -1);
        // A translation that is not an object is ignored, leaving the cue without translations
        // instead of rejecting the record.
        if (const auto t = record.find("translation"); t != record.end() && t->is_object())
            for (const auto& [k, v] : t->items()) cue->translation.set(QString::fromStdString(k), utils::json_text(v));
        cue->notes = record.contains("notes") ? utils::json_text(record["notes"]) : QString();
        // "default" is also the key under which the style's colour table holds its default colour,
        // as debug_dump reads it.
        cue->color = record.contains("color") ? utils::json_text(record["color"]) : QStringLiteral("default");
        _cues->push_back(std::move(cue));
    }
    qCInfo(lcScriptData).noquote() << QStringLiteral("Successfully loaded and processed %1 cues.").arg(_cues->size());
    return true;
}

// ---- identity resolution ----

Json ScriptData::_resolve_loaded_document_identity(models::SubtitleDocument& document, const QString& filepath,
                                                   EnhancedScriptLoader& loader,
                                                   const std::optional<QString>& signature) {
    // Settles the status in a fixed order: no uuid, inside the script's own store, then the
    // manifest's classification. Only "copied" and "untracked" go on to steps that may rewrite the
    // file; any other status is returned as classified.
    const QString current = expanded_absolute(filepath);
    if (!nonempty(document.doc_uuid)) return Json{{"status", "missing_uuid"}, {"current_path", current.toStdString()}};
    const QString doc_id = *document.doc_uuid;

    const QString store = expanded_absolute(persistence::get_script_store_dir(doc_id));
    // The added slash keeps sibling directories out: with the store /s/ab, /s/ab/x.json is inside
    // but /s/abc/x.json is not.
    if (current == store || current.startsWith(store + QLatin1Char('/')))
        return Json{{"status", "internal_store"}, {"current_path", current.toStdString()}};

    const Json identity = conflict_to_json(persistence::classify_path_conflict(doc_id, filepath));
    const QString status = status_of(identity);
    if (status == QStringLiteral("copied"))
        return _resolve_copied_identity(document, filepath, loader, identity, signature);
    if (status == QStringLiteral("untracked"))
        return _resolve_untracked_identity(document, filepath, loader, identity, signature);
    // A moved script keeps its uuid and its file is not rewritten here; the new path is recorded
    // when load_from_file updates the manifest.
    if (status == QStringLiteral("moved"))
        qCWarning(lcScriptData).noquote() << "检测到剧本路径变化，按同一剧本处理: " + doc_id + " -> " +
                                                 utils::json_optional_text(identity.value("current_path", Json()))
                                                     .value_or(QString());
    return identity;
}

Json ScriptData::_resolve_copied_identity(models::SubtitleDocument& document, const QString& filepath,
                                          EnhancedScriptLoader& loader, const Json& identity,
                                          const std::optional<QString>& signature) {
    // Ends in one of two ways. A file whose signature equals that of its source stays the same
    // script and becomes another path of it, without a write. Otherwise it gets its own uuid and
    // is rewritten.
    const QString doc_id = document.doc_uuid.value_or(QString());
    // With no signature for this file, or none for the source, sameness cannot be shown and the
    // file is treated as a separate script.
    if (signature) {
        const std::optional<QString> source = _signature_of_existing_paths(doc_id, identity);
        if (source && *source == *signature) {
            Json out = identity;
            out["status"] = "copied_merged";
            out["merged_into"] = doc_id.toStdString();
            qCInfo(lcScriptData, "检测到未修改的剧本副本，归并为同一剧本的路径别名: %s -> %s", qUtf8Printable(filepath),
                   qUtf8Printable(doc_id));
            return out;
        }
    }
    const QString new_uuid = new_uuid_text();
    // Changed before the save without a way back: if save_script throws, the whole load ends and
    // this document is dropped. The online id is left as it is.
    document.doc_uuid = new_uuid;
    document.script_revision.reset();
    // Hands over the identity of the version that was read, so the rewrite is bound to that
    // version and not to whatever is at the path now.
    loader.save_script(document, filepath, false, ExpectedFile{loader.last_file_identity});
    Json out = identity;
    // This exact status tells _persist_loaded_online_identity that the document has already been
    // saved in full.
    out["status"] = "copied";
    out["old_uuid"] = doc_id.toStdString();
    out["new_uuid"] = new_uuid.toStdString();
    qCWarning(lcScriptData).noquote() << "检测到复制剧本，已为副本分配新 UUID: " + doc_id + " -> " + new_uuid;
    return out;
}

Json ScriptData::_resolve_untracked_identity(models::SubtitleDocument& document, const QString& filepath,
                                             EnhancedScriptLoader& loader, const Json& identity,
                                             const std::optional<QString>& signature) {
    // Stays empty if the size cannot be read; the query is then made without it and the load goes
    // on.
    std::optional<std::int64_t> file_size;
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(filepath.toStdString(), ec);
        if (!ec) file_size = static_cast<std::int64_t>(size);
    }
    const auto added = loader.last_load_migrations.find(QStringLiteral("online_script_id_added"));
    // True when the loader itself created the online id because the file had none.
    const bool filled_in = added != loader.last_load_migrations.end() && added->second;
    persistence::SignatureAliasQuery query;
    query.online_script_id = document.online_script_id;
    // An id read from the file says which online script it belongs to, but one the loader has just
    // made up says nothing. A file holding "X" is therefore authoritative, while a file that held
    // none is not, although the document now has an id.
    query.online_id_authoritative = nonempty(document.online_script_id).has_value() && !filled_in;
    query.file_size = file_size;
    const Json answer = persistence::resolve_signature_alias(document.doc_uuid, filepath, signature, query);
    const QString answer_status = utils::json_optional_text(answer.value("status", Json())).value_or(QString());
    // More than one script may fit, so none is picked: the file keeps its identity and status, and
    // the candidates go into the load report.
    if (answer_status == QStringLiteral("ambiguous")) {
        Json out = identity;
        out["merge_status"] = "ambiguous";
        out["merge_candidates"] = answer.contains("candidates") ? answer["candidates"] : Json::array();
        return out;
    }
    if (answer_status != QStringLiteral("alias")) return identity;

    const QString canonical = utils::json_text(answer.value("canonical_doc_uuid", Json("")));
    // Saved before the fields are overwritten, so that every handler below can restore the three
    // of them together.
    const std::optional<QString> old_uuid = document.doc_uuid;
    const std::optional<QString> old_online = document.online_script_id;
    const std::optional<models::ScriptRevision> old_revision = document.script_revision;
    document.doc_uuid = canonical;
    // Replaced only when the answer brings a nonempty id; otherwise the document keeps the one it
    // has.
    if (auto online = nonempty(utils::json_optional_text(answer.value("online_script_id", Json()))))
        document.online_script_id = online;
    document.script_revision.reset();
    try {
        loader.save_script(document, filepath, false, ExpectedFile{loader.last_file_identity});
    } catch (const ScriptLoadConflictError&) {
        // A conflict or a pending write leaves the state of the file in question, so after the
        // restore the error goes on and ends the load.
        document.doc_uuid = old_uuid;
        document.online_script_id = old_online;
        document.script_revision = old_revision;
        throw;
    } catch (const ScriptLoadPendingError&) {
        document.doc_uuid = old_uuid;
        document.online_script_id = old_online;
        document.script_revision = old_revision;
        throw;
    } catch (const std::exception& e) {
        // Any other failure costs only the merge: the document gets its own identity back and
        // loads with the unchanged classification.
        document.doc_uuid = old_uuid;
        document.online_script_id = old_online;
        document.script_revision = old_revision;
        qCWarning(lcScriptData).noquote() << "归并身份重写失败，保持文件自身身份（未归并）: " + QString::fromUtf8(e.what());
        return identity;
    }
    const QString match = utils::json_optional_text(answer.value("match", Json())).value_or(QString());
    Json out = identity;
    // Differs from "copied" on purpose of the later step: if the loader had added an online id,
    // _persist_loaded_online_identity still runs its own write after this merge.
    out["status"] = "untracked_merged";
    out["match"] = match.toStdString();
    out["old_uuid"] = utils::to_json(old_uuid);
    out["new_uuid"] = canonical.toStdString();
    qCInfo(lcScriptData, "新路径按签名归并为已有剧本的路径别名: %s -> %s (match=%s)", qUtf8Printable(filepath),
           qUtf8Printable(canonical), qUtf8Printable(match));
    return out;
}

std::optional<QString> ScriptData::_signature_of_existing_paths(const QString& doc_id, const Json& identity) {
    // A recorded signature spares reading any source file, so it is tried first.
    if (auto recorded = nonempty(persistence::signature_for_doc(doc_id))) return recorded;
    const auto it = identity.find("existing_conflicting_paths");
    if (it == identity.end() || !it->is_array()) return std::nullopt;
    // The first path that can be loaded and signed decides. If the first of three is unreadable
    // and the second loads, the second's signature is returned and the third is not opened.
    for (const Json& entry : *it) {
        const QString path = utils::json_text(entry);
        try {
            // A separate loader, because loading through the caller's would replace its
            // last_file_identity and last_load_migrations, which still describe the file being
            // opened.
            EnhancedScriptLoader reader;
            models::SubtitleDocument source = reader.load_script(path);
            return models::compute_content_signature(source).first;
        } catch (const std::exception& e) {
            qCInfo(lcScriptData).noquote() << "源文件签名计算失败 " + path + ": " + QString::fromUtf8(e.what());
        }
    }
    return std::nullopt;
}

// Writes an online id that the loader added during this load back into the file, so that it does
// not exist in memory alone. The returned status goes into the load report as
// "online_identity_migration".
Json ScriptData::_persist_loaded_online_identity(models::SubtitleDocument& document, const QString& filepath,
                                                 EnhancedScriptLoader& loader, const Json& identity_resolution) {
    const auto added = loader.last_load_migrations.find(QStringLiteral("online_script_id_added"));
    if (added == loader.last_load_migrations.end() || !added->second) return Json{{"status", "not_needed"}};
    // The copy resolution saved the whole document, online id included. The match is exact:
    // "copied_merged" wrote nothing, so it goes on to the write below.
    if (status_of(identity_resolution) == QStringLiteral("copied"))
        return Json{{"status", "persisted_with_copy_resolution"}};
    try {
        // Passes the loader's current file identity, which ties the write to the version this load
        // knows.
        loader.persist_online_script_id(filepath, document.online_script_id.value_or(QString()),
                                        loader.last_file_identity);
    } catch (const ScriptLoadConflictError&) {
        // A conflict or a pending write makes the loaded content doubtful, so both end the load
        // instead of falling through to the handler for lesser failures.
        throw;
    } catch (const ScriptLoadPendingError&) {
        throw;
    } catch (const std::exception& e) {
        // Other failures are tolerated: the script opens with the id in memory only, and the error
        // text is kept in the report.
        const QString text = QString::fromUtf8(e.what());
        qCWarning(lcScriptData).noquote() << "旧剧本 online_script_id 补写失败，将仅在内存中使用: " + text;
        return Json{{"status", "in_memory_only"}, {"error", text.toStdString()}};
    }
    return Json{{"status", "persisted"}};
}

}  // namespace tarvo::data

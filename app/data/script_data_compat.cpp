// Older entry points kept for outside callers: direct writers, file
// checksum, one-shot reader of the file and the calling-thread backup.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "app/core/autosave/history_snapshots.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_data_support.h"
#include "app/persistence/storage_paths.h"

namespace tarvo::data {

namespace {
// Keeps the nesting, one inner array per token list. No sequences at all give an empty array, not
// null.
Json token_lists(const models::TokenSequences& seqs) {
    Json out = Json::array();
    for (const QStringList& s : seqs) out.push_back(utils::to_json(s));
    return out;
}
}  // namespace

// Builds a detached JSON copy, so later edits to the cue do not reach it. The key names are the
// contract with outside callers.
Json ScriptData::_cue_to_dict(const models::Cue& cue) {
    Json out = Json::object();
    out["id"] = cue.id;
    out["line_hash"] = utils::to_json(cue.line_hash);
    out["character"] = utils::to_json(cue.character);
    out["line"] = utils::to_json(cue.line);
    out["pure_line"] = utils::to_json(cue.pure_line);
    out["phonemes"] = utils::to_json(cue.phonemes);
    out["character_cue_index"] = cue.character_cue_index;
    // Starting from an object makes a cue without translations yield {} and not null.
    Json translation = Json::object();
    for (const auto& [k, v] : cue.translation) translation[k.toStdString()] = v.toStdString();
    out["translation"] = translation;
    out["notes"] = utils::to_json(cue.notes);
    out["color"] = utils::to_json(cue.color);
    out["head_tok"] = utils::to_json(cue.head_tok);
    out["head_phonemes"] = utils::to_json(cue.head_phonemes);
    out["tail_tok"] = utils::to_json(cue.tail_tok);
    out["tail_phonemes"] = utils::to_json(cue.tail_phonemes);
    out["line_ngram"] = token_lists(cue.line_ngram);
    out["line_ngram_phonemes"] = token_lists(cue.line_ngram_phonemes);
    return out;
}

// Returns 32 lower-case hex digits, or an empty string on failure. An empty file is no failure: it
// yields the MD5 of zero bytes, so callers can tell the two apart. The checksum covers the raw
// bytes, so a change in formatting alone alters it.
QString ScriptData::_calculate_file_hash(const QString& filepath) {
    QFile file(filepath);
    if (QFileInfo(filepath).isDir() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcScriptData).noquote() << "计算文件哈希失败: " + (QFileInfo(filepath).isDir()
                                                                          ? QStringLiteral("is a directory")
                                                                          : file.errorString());
        return QString();
    }
    // Reading in blocks keeps memory use flat for large files: 10000 bytes arrive as 4096, 4096
    // and 1808.
    QCryptographicHash md5(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(4096);
        // An empty block alone does not prove an error, so the file's error state decides whether
        // the partial hash is thrown away.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            qCWarning(lcScriptData).noquote() << "计算文件哈希失败: " + file.errorString();
            return QString();
        }
        md5.addData(chunk);
    }
    return QString::fromLatin1(md5.result().toHex());
}

// Writes on the calling thread through a loader of its own and does not update the last save
// result or the recorded file identity.
bool ScriptData::_save_enhanced_format(const QString& target_path) {
    if (!_document) {
        qCCritical(lcScriptData, "document不存在，无法保存规范剧本");
        return false;
    }
    // The document may still hold another list after set_cues, so the open cues are attached
    // before writing.
    _document->cues = _cues;
    EnhancedScriptLoader loader;
    loader.save_script(*_document, target_path);
    // The open path moves only once save_script has returned; an exception from it leaves the old
    // path in place.
    _filepath = target_path;
    return true;
}

// Produces the same file as _save_enhanced_format and, like it, makes target_path the open path.
bool ScriptData::_save_legacy_format(const QString& target_path) {
    qCWarning(lcScriptData, "旧格式 writer 已停用，改用规范 ProjectRef/revision 结构");
    return _save_enhanced_format(target_path);
}

// Yields a value only for a JSON object. A missing or unreadable file and broken JSON are logged,
// while valid JSON of another kind, such as [1, 2], gives nullopt without a message.
std::optional<Json> ScriptData::_read_original_file(const QString& target_path) {
    if (!QFileInfo::exists(target_path)) {
        qCWarning(lcScriptData).noquote() << "目标文件不存在: " + target_path;
        return std::nullopt;
    }
    QFile file(target_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The file can vanish between the first check and the open, so existence is tested again
        // to log the right cause.
        if (!QFileInfo::exists(target_path))
            qCWarning(lcScriptData).noquote() << "文件不存在: " + target_path;
        else
            qCWarning(lcScriptData).noquote() << "读取原始文件失败: " + file.errorString();
        return std::nullopt;
    }
    try {
        const Json data = Json::parse(file.readAll().toStdString());
        if (data.is_object()) return data;
        return std::nullopt;
    } catch (const Json::parse_error& e) {
        qCWarning(lcScriptData).noquote() << "JSON解析错误: " + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        qCWarning(lcScriptData).noquote() << "读取原始文件失败: " + QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

// True means the caller may go on, which includes the case where there was no file to back up.
// Exceptions from the steps below become a logged false.
bool ScriptData::_create_backup(const QString& target_path) {
    if (!QFileInfo::exists(target_path)) {
        qCInfo(lcScriptData).noquote() << "目标文件不存在，无需备份: " + target_path;
        return true;
    }
    try {
        // History is filed under the document's id. Without one, the file name minus its last
        // suffix serves, so "show.v2.qivs" gives "show.v2".
        const QString id = _document && _document->doc_uuid && !_document->doc_uuid->isEmpty()
                               ? *_document->doc_uuid
                               : QFileInfo(target_path).completeBaseName();
        const QString backup = persistence::build_script_history_path(id, target_path);
        const QString folder = QFileInfo(backup).absolutePath();
        // copy_file does not create parent folders, so the history folder must exist first. With
        // the none option it throws if the backup name is already taken, so an earlier backup is
        // not overwritten.
        persistence::ensure_directory(folder);
        namespace fs = std::filesystem;
        // Keeps the source's permission bits and modification time.
        fs::copy_file(target_path.toStdString(), backup.toStdString(), fs::copy_options::none);
        fs::permissions(backup.toStdString(), fs::status(target_path.toStdString()).permissions());
        fs::last_write_time(backup.toStdString(), fs::last_write_time(target_path.toStdString()));
        qCInfo(lcScriptData).noquote() << "备份文件已创建: " + backup;
        // Named as the newest, so the copy's old time does not rank it oldest.
        core::autosave::prune_history_snapshots(folder, core::autosave::AUTOSAVE_HISTORY_KEEP_COUNT, backup);
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcScriptData).noquote() << "创建备份失败: " + QString::fromUtf8(e.what());
        return false;
    }
}

// Only an absent keep_count selects the default; an explicit 0 is passed on as 0. Unlike
// _create_backup, no file is named as the newest here. Failures are logged and not reported to the
// caller, so pruning cannot stop the work around it.
void ScriptData::_cleanup_old_backups(const QString& backup_dir, std::optional<int> keep_count) {
    try {
        core::autosave::prune_history_snapshots(backup_dir,
                                                keep_count.value_or(core::autosave::AUTOSAVE_HISTORY_KEEP_COUNT));
    } catch (const std::exception& e) {
        qCWarning(lcScriptData).noquote() << "清理旧备份时出错: " + QString::fromUtf8(e.what());
    }
}

}  // namespace tarvo::data

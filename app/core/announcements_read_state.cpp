// Which announcements the user has read, across runs.
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "app/core/announcements.h"
#include "app/core/announcements_private.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_bridge.h"
#include "app/utils/utf8.h"

namespace tarvo::core {

using Json = nlohmann::ordered_json;

// Keeps a bounded list of read announcement ids in memory and mirrors it to a JSON file. The list
// runs from least to most recently marked, so trimming to the limit drops entries from the front.
// Construction loads the file after the path and limit are set, because loading uses both, and a
// limit below 1 is raised to 1. Marking ids updates memory first and then saves; file trouble is
// logged rather than thrown.
ReadStateStore::ReadStateStore(QString path, int limit) : _path(std::move(path)), _limit(std::max(limit, 1)) {
    _ids = _load();
}

IdSet ReadStateStore::read_ids() const { return IdSet(_ids.begin(), _ids.end()); }

QStringList ReadStateStore::_load() {
    // A file that does not exist yet is normal on a first run, so it gives an empty list without a
    // warning.
    if (!QFileInfo::exists(_path)) return {};
    Json parsed;
    try {
        parsed = utils::read_untrusted_json_file(_path);
    } catch (const std::exception& error) {
        qCWarning(lcAnnouncements).noquote()
            << QStringLiteral("Ignoring unreadable announcements state %1: %2").arg(_path, QString::fromUtf8(error.what()));
        return {};
    }
    const Json* ids = parsed.is_object() && parsed.contains("read_ids") ? &parsed["read_ids"] : nullptr;
    if (!ids || !ids->is_array()) {
        qCWarning(lcAnnouncements).noquote() << QStringLiteral("Ignoring malformed announcements state %1").arg(_path);
        return {};
    }
    QStringList result;
    for (const Json& value : *ids) {
        // Bad elements are skipped one by one, so the remaining ids survive.
        if (!value.is_string() || value.get<std::string>().empty()) continue;
        const QString id = QString::fromStdString(value.get<std::string>());
        if (!result.contains(id)) result << id;
    }
    if (result.size() > _limit) result = result.mid(result.size() - _limit);
    return result;
}

bool ReadStateStore::mark_read(const std::vector<Json>& ids) {
    QStringList texts;
    for (const Json& value : ids)
        if (value.is_string()) texts << QString::fromStdString(value.get<std::string>());
    return mark_read(texts);
}

// Marked ids move to the end. With limit 3, marking a and d on [a, b, c] gives [b, c, a, d],
// trimmed to [c, a, d].
bool ReadStateStore::mark_read(const QStringList& ids) {
    QStringList fresh;
    for (const QString& id : ids)
        if (!id.isEmpty() && !fresh.contains(id)) fresh << id;
    if (fresh.isEmpty()) return false;
    const QStringList before = _ids;
    QStringList result;
    for (const QString& id : _ids)
        if (!fresh.contains(id)) result << id;
    result << fresh;
    if (result.size() > _limit) result = result.mid(result.size() - _limit);
    _ids = result;
    // Order counts in this comparison: marking an older id again returns true and saves, while
    // marking the newest one again does neither.
    if (_ids == before) return false;
    _save();
    return true;
}

void ReadStateStore::_save() {
    std::string text = "{\"read_ids\": [";
    for (int i = 0; i < _ids.size(); ++i) {
        if (i) text += ", ";
        text += Json(_ids[i].toStdString()).dump();
    }
    text += "]}";
    try {
        const std::filesystem::path target = QFile::encodeName(_path).toStdString();
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
        const utils::AtomicWriteResult written = utils::write_file_atomic(target, text);
        // Sends a failed write to the same warning as a thrown error. The ids stay marked in
        // memory, and mark_read still returns true.
        if (!written) throw std::runtime_error(written.error);
    } catch (const std::exception& error) {
        qCWarning(lcAnnouncements).noquote()
            << QStringLiteral("Unable to persist announcements state %1: %2").arg(_path, QString::fromUtf8(error.what()));
    }
}

}  // namespace tarvo::core

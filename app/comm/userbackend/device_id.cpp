/*
 * Keeps one device identifier in a small JSON file so that later runs send the same one.
 * get_or_create_device_id reads the file through read_record, checks schema and id, and on a match
 * returns the stored id without writing. A missing, unreadable or unsuitable file leads to a new
 * id, which store_record writes over the old file. Bytes that are not UTF-8 are the exception:
 * that error goes to the caller and the file stays as it was.
 */
#include "app/comm/userbackend/device_id.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <filesystem>

#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/utf8.h"
#include "app/utils/webhook_report.h"

Q_LOGGING_CATEGORY(lcDeviceId, "app.comm.userbackend.device_id")

namespace tarvo::comm::userbackend {

namespace {
// Largest device_id.json read; the real file is under a hundred bytes.
constexpr qint64 MAX_DEVICE_ID_FILE_BYTES = 64 * 1024;

// Marks the failures that get_or_create_device_id answers with a new id. Anything thrown as
// another type passes through it.
struct ReadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parsed file, or none when it does not exist. I/O and JSON syntax
// problems are ReadFailure; bytes that are not UTF-8 throw
// utils::TextEncodingError to the caller.
std::optional<utils::Json> read_record(const QString& path) {
    // A missing file is the normal first run, so it gives none and no warning is logged.
    if (!QFileInfo::exists(path)) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ReadFailure(file.errorString().toStdString());
    if (file.size() > MAX_DEVICE_ID_FILE_BYTES) throw ReadFailure("file too large");
    // The read has its own bound, so a file that grows after the size test cannot bring in more
    // than 65537 bytes.
    const QByteArray bytes = file.read(MAX_DEVICE_ID_FILE_BYTES + 1);
    if (file.error() != QFileDevice::NoError) throw ReadFailure(file.errorString().toStdString());
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Tested before the parser runs, because the parser would report bad bytes as a JSON exception
    // and the catch below would turn them into ReadFailure, leading to a new id.
    if (!utils::is_valid_utf8(text)) throw utils::TextEncodingError("'utf-8' codec can't decode " + path.toStdString());
    if (utils::json_nesting_exceeds(text)) throw ReadFailure("JSON nested too deeply");
    try {
        return utils::Json::parse(text.begin(), text.end());
    } catch (const utils::Json::exception& error) {
        throw ReadFailure(error.what());
    }
}

// On false, error holds the reason. The folder is created first, since the temporary sibling has
// to be written inside it.
bool store_record(const QString& path, const std::string& text, QString& error) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    // A fresh, exclusively created sibling each time: a link planted at a
    // fixed temporary name is never followed.
    const utils::AtomicWriteResult written =
        utils::write_file_atomic(std::filesystem::path(QFile::encodeName(path).toStdString()), text);
    if (!written) error = QString::fromStdString(written.error);
    return written.ok;
}
}  // namespace

// An explicit path is used exactly as given; the config root is consulted only without one.
QString _resolve_device_id_path(const std::optional<QString>& explicit_path) {
    if (explicit_path) return *explicit_path;
    return QDir(persistence::get_config_root()).filePath(QString::fromLatin1(DEVICE_ID_FILE_NAME));
}

// Id128 gives 32 hex digits without braces or dashes. The result has to satisfy
// _is_valid_device_id, or each run would reject the stored id and make another.
QString _new_device_id() {
    return QString::fromLatin1(DEVICE_ID_PREFIX) + QUuid::createUuid().toString(QUuid::Id128).toLower();
}

// The prefix alone is rejected, while a length of exactly MAX_DEVICE_ID_LEN is accepted. An emoji
// counts as one here, though QString stores it as two units.
bool _is_valid_device_id(const utils::Json& value) {
    if (!value.is_string()) return false;
    const QString text = QString::fromStdString(value.get<std::string>());
    const QString prefix = QString::fromLatin1(DEVICE_ID_PREFIX);
    // Lengths count code points, as the backend does.
    const qsizetype length = text.toUcs4().size();
    return text.startsWith(prefix) && length > prefix.size() && length <= MAX_DEVICE_ID_LEN;
}

QString get_or_create_device_id(const std::optional<QString>& path) {
    const QString file = _resolve_device_id_path(path);
    std::optional<utils::Json> record;
    try {
        record = read_record(file);
    } catch (const ReadFailure& error) {
        qCWarning(lcDeviceId).noquote() << QStringLiteral("读取 device_id 失败，将重新生成: %1").arg(QString::fromUtf8(error.what()));
    }
    if (record && record->is_object()) {
        const auto schema = record->find("schema");
        const auto id = record->find("device_id");
        // is_number comes first because get would throw on a string. Comparing as double accepts
        // an integer and a float of the same value, such as 3 and 3.0.
        const bool schema_ok = schema != record->end() && schema->is_number() && schema->get<double>() == DEVICE_ID_SCHEMA;
        if (schema_ok && id != record->end() && _is_valid_device_id(*id)) return QString::fromStdString(id->get<std::string>());
    }
    // From here the old content is replaced, not merged, so other keys in the file are lost.
    const QString device_id = _new_device_id();
    utils::Json fresh = utils::Json::object();
    fresh["schema"] = DEVICE_ID_SCHEMA;
    fresh["device_id"] = device_id.toStdString();
    // Seconds since the epoch with a millisecond fraction: 1500 ms is stored as 1.5.
    fresh["created_at"] = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QString error;
    // A failed write is only logged and the id is still returned. Nothing here caches it, so the
    // caller must keep the value: a second call would generate a different one.
    if (store_record(file, utils::dump_spaced(fresh), error))
        qCInfo(lcDeviceId).noquote() << QStringLiteral("已生成并保存本地 device_id: %1").arg(device_id);
    else
        qCWarning(lcDeviceId).noquote() << QStringLiteral("写入 device_id 失败，本次会话临时使用内存值: %1").arg(error);
    return device_id;
}

}  // namespace tarvo::comm::userbackend

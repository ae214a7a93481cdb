/*
 * Keeps the last public-config payload in one JSON file, wrapped with a schema number and a
 * wall-clock stamp. The writer builds that record and hands its text to the atomic file writer;
 * the reader checks the wrapper, works out the age and returns just the payload. Read, write and
 * clear share one path rule, so a caller with its own path must pass it to all three.
 */
#include "app/comm/userbackend/public_config_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/webhook_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

Q_LOGGING_CATEGORY(lcPublicConfigCache, "app.comm.userbackend.public_config_cache")

namespace tarvo::comm::userbackend {

QString _resolve_cache_path(const std::optional<QString>& explicit_path) {
    if (explicit_path) return *explicit_path;
    return QDir(persistence::get_config_root()).filePath(QStringLiteral("public_config_cache.json"));
}

std::optional<utils::Json> read_public_config_cache(double ttl_seconds, const std::optional<QString>& path) {
    const QString file_path = _resolve_cache_path(path);
    if (!QFileInfo::exists(file_path)) return std::nullopt;
    utils::Json record;
    try {
        record = utils::read_untrusted_json_file(file_path, /*require_utf8=*/false);
    } catch (const std::exception& error) {
        qCWarning(lcPublicConfigCache).noquote()
            << QStringLiteral("读取 public-config 缓存失败，将忽略: %1").arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    if (!record.is_object()) return std::nullopt;
    const auto schema = record.find("schema");
    // The type is tested first, so a schema stored as text or as a fraction is refused, not
    // converted. The 1 must match what write_public_config_cache stores, or every stored copy
    // becomes a miss.
    if (schema == record.end() || !schema->is_number_integer() || schema->get<std::int64_t>() != 1) return std::nullopt;
    const auto cached_at = record.find("cached_at");
    const auto payload = record.find("payload");
    if (cached_at == record.end() || !cached_at->is_number() || payload == record.end() || !payload->is_object())
        return std::nullopt;
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double age = now - cached_at->get<double>();
    // Both edges count as fresh: with a ttl of 60 and a copy stamped 1000, reads at 1000 and 1060
    // succeed and one at 1061 fails. A negative age means the clock now stands before the stamp. A
    // negative ttl acts as 0.
    if (age < 0 || age > std::max(ttl_seconds, 0.0)) {
        qCDebug(lcPublicConfigCache).noquote()
            << QStringLiteral("public-config 缓存已过期 (age=%1s, ttl=%2s)").arg(age, 0, 'f', 1).arg(ttl_seconds, 0, 'f', 1);
        return std::nullopt;
    }
    return *payload;
}

void write_public_config_cache(const utils::Json& payload, const std::optional<QString>& path) {
    // An empty answer returns before the file is touched, so the copy from an earlier write stays.
    if (!payload.is_object() || payload.empty()) return;
    const QString file_path = _resolve_cache_path(path);
    const auto fail = [](const QString& reason) {
        qCWarning(lcPublicConfigCache).noquote() << QStringLiteral("写入 public-config 缓存失败: %1").arg(reason);
    };
    const QFileInfo info(file_path);
    if (!QDir().mkpath(info.absolutePath())) return fail(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));
    utils::Json record = utils::Json::object();
    record["schema"] = 1;
    record["cached_at"] = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    record["payload"] = payload;
    std::string text;
    try {
        // The text is built before the file is written, so a payload that cannot be dumped leaves
        // the earlier copy as it was.
        text = utils::dump_spaced(record);
    } catch (const utils::Json::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    // A fresh, exclusively created sibling each time: a link planted at a
    // fixed temporary name is never followed.
    const utils::AtomicWriteResult written =
        utils::write_file_atomic(std::filesystem::path(QFile::encodeName(file_path).toStdString()), text);
    if (!written) return fail(QString::fromStdString(written.error));
    qCDebug(lcPublicConfigCache).noquote() << QStringLiteral("public-config 缓存写入: %1").arg(file_path);
}

void clear_public_config_cache(const std::optional<QString>& path) {
    const QString file_path = _resolve_cache_path(path);
    if (std::remove(file_path.toLocal8Bit().constData()) != 0 && errno != ENOENT)
        qCWarning(lcPublicConfigCache).noquote()
            << QStringLiteral("删除 public-config 缓存失败: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace tarvo::comm::userbackend

#include "app/persistence/catalog_flags.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_bridge.h"

Q_LOGGING_CATEGORY(lcCatalogFlags, "app.persistence.catalog_flags")

namespace tarvo::persistence {

using utils::Json;

namespace {

// The parsed flags file; none when missing, unreadable or not JSON.
std::optional<Json> read_flags_file(bool refuse_bad_utf8) {
    QFile f(catalog_flags_path());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    const std::string raw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!utils::is_valid_utf8(raw)) {
        if (refuse_bad_utf8) throw std::runtime_error("feature_flags.json is not valid UTF-8");
        return std::nullopt;
    }
    Json data = Json::parse(raw, nullptr, false);
    if (data.is_discarded()) return std::nullopt;
    return data;
}

std::optional<bool> read_config_flag() {
    const auto data = read_flags_file(false);
    // A file whose top level is not an object counts as not set, like any
    // other unusable file.
    if (!data || !data->is_object()) return std::nullopt;
    const auto it = data->find(FEATURE_CATALOG_READ);
    if (it == data->end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

QString catalog_flags_path() { return get_config_root() + QStringLiteral("/feature_flags.json"); }

bool catalog_read_enabled() {
    if (qEnvironmentVariableIsSet(ENV_CATALOG_READ)) {
        const QString v = qEnvironmentVariable(ENV_CATALOG_READ).trimmed().toLower();
        return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("on") ||
               v == QLatin1String("yes");
    }
    if (const auto flag = read_config_flag()) return *flag;
    return true;
}

void set_catalog_read_enabled(bool enabled) {
    const QString path = catalog_flags_path();
    ensure_directory(QFileInfo(path).path());
    const auto data = read_flags_file(true);
    Json flags = data && data->is_object() ? *data : Json::object();
    flags[FEATURE_CATALOG_READ] = enabled;
    // Written through the atomic replace: a cut-short write must not leave a
    // file that no longer parses.
    const auto result = utils::write_file_atomic(std::filesystem::path(path.toStdString()), flags.dump(2, ' ', false));
    if (!result) throw std::runtime_error(result.error);
    qCInfo(lcCatalogFlags).noquote()
        << QStringLiteral("feature flag %1 = %2").arg(FEATURE_CATALOG_READ, enabled ? "True" : "False");
}

}  // namespace tarvo::persistence

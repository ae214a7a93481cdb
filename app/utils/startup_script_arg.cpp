/*
 * Picks the script to open from the program's arguments. Each candidate passes a file test the
 * caller may replace and then the path classification.
 */
#include "app/utils/startup_script_arg.h"

#include "app/persistence/script_file_format.h"

#include <QFileInfo>

namespace tarvo::utils {

bool default_is_file(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool is_openable_script_path(const QString& path, const IsFile& is_file) {
    // The cheap empty test spares is_file a call.
    if (path.isEmpty() || !is_file(path)) {
        return false;
    }
    const QString kind = persistence::classify_script_path(path);
    return kind == persistence::CLASSIFICATION_QIVS || kind == persistence::CLASSIFICATION_LEGACY_JSON;
}

std::optional<QString> resolve_startup_script_path(const QStringList& argv, const IsFile& is_file) {
    // Index 0 is the program path. An argument that is not openable is skipped, not an error.
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& arg = argv[i];
        if (arg.isEmpty() || arg.startsWith(QLatin1Char('-'))) {
            continue;
        }
        if (is_openable_script_path(arg, is_file)) {
            return arg;
        }
    }
    return std::nullopt;
}

}  // namespace tarvo::utils

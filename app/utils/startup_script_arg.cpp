#include "app/utils/startup_script_arg.h"

#include <QFileInfo>

namespace tarvo::utils {
namespace {
ScriptPathClassifier g_classifier;
}

void set_script_path_classifier(ScriptPathClassifier classifier) { g_classifier = std::move(classifier); }

bool default_is_file(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool is_openable_script_path(const QString& path, const IsFile& is_file) {
    if (path.isEmpty() || !is_file(path) || !g_classifier) {
        return false;
    }
    const QString kind = g_classifier(path);
    return kind == QLatin1String("qivs") || kind == QLatin1String("legacy_json");
}

std::optional<QString> resolve_startup_script_path(const QStringList& argv, const IsFile& is_file) {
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

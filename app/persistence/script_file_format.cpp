/*
 * Builds the filter strings for script file dialogs and sorts paths by their suffix.
 * Classification and the legacy import target both cut the path with last_component and find the
 * suffix with suffix_dot, so they agree on what a suffix is. ensure_script_suffix and
 * is_autosave_path instead compare the end of the whole path. Nothing here opens a file.
 */
#include "app/persistence/script_file_format.h"

#include <stdexcept>

#include "app/i18n/i18n.h"

namespace tarvo::persistence {

namespace {

QString translated(const QString& key) { return i18n::tr(key).content(); }

const QString LEGACY_IMPORT_LABEL = QStringLiteral("导入旧版 Pelsa JSON 剧本");
const QString ALL_FILES_LABEL = QStringLiteral("所有文件");

// Last path component without trailing separators.
QString last_component(const QString& file_path) {
    // The loop stops at one character, so "/" survives it and turns empty at the cut: separator at
    // 0, mid(1) is "". "dir/play/" gives "play".
    QString text = file_path;
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))) {
        text.chop(1);
    }
    const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? text : text.mid(cut + 1);
}

// Position of the dot that starts the suffix, or -1.
qsizetype suffix_dot(const QString& component) {
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    // A dot at 0 starts a name such as ".qivs" and a dot at the end has nothing after it, so both
    // count as no suffix. "a.b.json" gives 3.
    if (dot <= 0 || dot == component.size() - 1) return -1;
    return dot;
}

}  // namespace

QString script_open_dialog_filter() {
    return translated(FILE_TYPE_DISPLAY_NAME) + QStringLiteral(" (*") + SCRIPT_FILE_EXTENSION +
           QStringLiteral(");;") + translated(LEGACY_IMPORT_LABEL) + QStringLiteral(" (*") +
           LEGACY_SCRIPT_EXTENSION + QStringLiteral(");;") + translated(ALL_FILES_LABEL) +
           QStringLiteral(" (*)");
}

QString script_save_dialog_filter() {
    return translated(FILE_TYPE_DISPLAY_NAME) + QStringLiteral(" (*") + SCRIPT_FILE_EXTENSION +
           QStringLiteral(");;") + translated(ALL_FILES_LABEL) + QStringLiteral(" (*)");
}

QString legacy_import_dialog_filter() {
    return translated(LEGACY_IMPORT_LABEL) + QStringLiteral(" (*") + LEGACY_SCRIPT_EXTENSION +
           QStringLiteral(");;") + translated(ALL_FILES_LABEL) + QStringLiteral(" (*)");
}

QString debug_json_export_dialog_filter() {
    return QStringLiteral("JSON 调试导出 (*") + LEGACY_SCRIPT_EXTENSION + QStringLiteral(");;所有文件 (*)");
}

QString ensure_script_suffix(const QString& file_path) {
    // "play.json" becomes "play.json.qivs", while "PLAY.QIVS" keeps its own spelling.
    if (file_path.toLower().endsWith(SCRIPT_FILE_EXTENSION)) return file_path;
    return file_path + SCRIPT_FILE_EXTENSION;
}

QString classify_script_path(const QString& file_path) {
    const QString component = last_component(file_path);
    const qsizetype dot = suffix_dot(component);
    if (dot < 0) return CLASSIFICATION_OTHER;
    // The suffix keeps its dot because the extension constants include theirs.
    const QString suffix = component.mid(dot).toLower();
    if (suffix == SCRIPT_FILE_EXTENSION) return CLASSIFICATION_QIVS;
    if (suffix == LEGACY_SCRIPT_EXTENSION) return CLASSIFICATION_LEGACY_JSON;
    return CLASSIFICATION_OTHER;
}

bool is_qivs_path(const QString& file_path) { return classify_script_path(file_path) == CLASSIFICATION_QIVS; }

bool is_legacy_json_path(const QString& file_path) {
    return classify_script_path(file_path) == CLASSIFICATION_LEGACY_JSON;
}

bool is_autosave_path(const QString& file_path) {
    // "play.autosave.qivs" is also a script path for classify_script_path, which looks at the last
    // suffix alone, so a caller that treats drafts differently has to ask here as well.
    return file_path.toLower().endsWith(AUTOSAVE_COMPOSITE_SUFFIX);
}

std::filesystem::path default_legacy_import_target(const QString& source_path) {
    const QString component = last_component(source_path);
    if (component.isEmpty() || component == QLatin1String("/")) {
        throw std::invalid_argument("legacy import source has no file name");
    }
    const std::filesystem::path source(source_path.toStdString());
    const qsizetype dot = suffix_dot(component);
    // "old/play.json" leads to "old/play.qivs", and a bare "play" to "play.qivs".
    const QString name = (dot < 0 ? component : component.left(dot)) + SCRIPT_FILE_EXTENSION;
    std::filesystem::path folder = source.parent_path();
    if (source.filename().empty()) folder = folder.parent_path();  // "dir/play/" names play
    return folder / std::filesystem::path(name.toStdString());
}

}  // namespace tarvo::persistence

#pragma once
// The script file type, defined once: extensions, draft suffix, platform
// type identities, dialog filters, suffix completion and path classes.
// Extensions decide interface and path policy only, never whether a file
// holds a script.
#include <QString>
#include <filesystem>

namespace tarvo::persistence {

inline const QString SCRIPT_FILE_EXTENSION = QStringLiteral(".qivs");
inline const QString LEGACY_SCRIPT_EXTENSION = QStringLiteral(".json");
inline const QString AUTOSAVE_COMPOSITE_SUFFIX = QStringLiteral(".autosave") + SCRIPT_FILE_EXTENSION;
inline const QString WINDOWS_PROGID = QStringLiteral("Quenbro.PelsaScript.1");
inline const QString MACOS_UTI = QStringLiteral("com.quenbro.pelsa-script");
inline const QString FILE_TYPE_DISPLAY_NAME = QStringLiteral("Pelsa 剧本");
inline const QString SCRIPT_MIME_TYPE = QStringLiteral("application/vnd.quenbro.pelsa-script+json");
inline const QString CLASSIFICATION_QIVS = QStringLiteral("qivs");
inline const QString CLASSIFICATION_LEGACY_JSON = QStringLiteral("legacy_json");
inline const QString CLASSIFICATION_OTHER = QStringLiteral("other");

// Built anew at every call, in the interface language current then.
QString script_open_dialog_filter();
QString script_save_dialog_filter();
QString legacy_import_dialog_filter();
QString debug_json_export_dialog_filter();

// Appends the script extension unless the name already ends in it (any
// letter case); never replaces another suffix.
QString ensure_script_suffix(const QString& file_path);
// By the last suffix of the last path component (a leading or trailing dot
// starts none), compared in lower case.
QString classify_script_path(const QString& file_path);
bool is_qivs_path(const QString& file_path);
bool is_legacy_json_path(const QString& file_path);
bool is_autosave_path(const QString& file_path);
// Same folder and stem, suffix replaced by (or completed with) the script
// extension. std::invalid_argument for an empty last component.
std::filesystem::path default_legacy_import_target(const QString& source_path);

}  // namespace tarvo::persistence

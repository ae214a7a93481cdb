#pragma once
// Where the console keeps its own data and proposes the user's script files.
// Every operation but ensure_directory only computes a path: nothing is
// looked up on disk and nothing is created.
//
// Internal data root: ~/Library/Application Support/Tarvo on macOS, the
// local application-data folder + Tarvo on Windows, and the generic data
// location + Tarvo elsewhere (QStandardPaths, so its test mode redirects it).
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace tarvo::persistence {

inline const QString APP_STORAGE_NAME = QStringLiteral("Tarvo");
inline const QString COMPANY_STORAGE_NAME = QStringLiteral("Quenbro");

QString get_internal_data_root();
QString get_script_store_root();
QString get_catalog_db_path();
QString get_cache_root();
QString get_logs_root();
QString get_temp_root();
QString get_config_root();
QString get_subtitle_screen_config_path();
QString get_default_user_scripts_root();
std::vector<QString> get_legacy_user_scripts_roots();

// Creates the folder and its missing parents; returns `path`. Throws
// std::filesystem::filesystem_error with the OS reason.
QString ensure_directory(const QString& path);

QString get_script_store_dir(const std::optional<QString>& doc_id);
QString get_script_manifest_path(const std::optional<QString>& doc_id);
// Store folder key: doc_id when non-empty, else fallback_ts when non-empty,
// else the current local second (%Y%m%d_%H%M%S).
QString get_script_draft_path(const std::optional<QString>& doc_id,
                              const std::optional<QString>& fallback_ts = std::nullopt);
std::optional<QString> get_legacy_script_draft_path(const std::optional<QString>& doc_id);
QString get_script_history_dir(const std::optional<QString>& doc_id,
                               const std::optional<QString>& fallback_ts = std::nullopt);
// ‹history›/‹stem›_backup_‹%Y%m%d_%H%M%S_%f›.qivs. Automatic stamps (no
// timestamp given) never repeat within the process, even when the clock
// stands still or goes back.
QString build_script_history_path(const std::optional<QString>& doc_id,
                                  const std::optional<QString>& source_path = std::nullopt,
                                  const std::optional<QDateTime>& timestamp = std::nullopt);
QString build_default_script_save_path(const QString& filename = QStringLiteral("saved_script.qivs"));

// Letters, digits and "-_ ." stay, everything else becomes "_"; surrounding
// white space, then surrounding spaces and dots go; empty gives "unknown".
QString sanitize_slug(const std::optional<QString>& value);

QString windows_local_appdata_root();
QString windows_documents_root();

namespace detail {
// Automatic history stamp from a clock stamp; exposed so the clock can be
// fixed in tests.
QString next_history_stamp(const QString& clock_stamp);
void reset_history_stamp_for_tests();
}  // namespace detail

}  // namespace tarvo::persistence

#pragma once
// The one reader and writer of subtitle_screen_config.json: the screen
// settings of the three subtitle windows. Reading never fails because of
// what is on disk (missing: defaults; damaged or of another version: moved
// aside, defaults; bad windows: their defaults, reported); writing validates
// every record first and then replaces the file atomically.
//
#include <QString>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/core/subtitle_screen_config_service.h"
#include "app/utils/json_bridge.h"

namespace tarvo::persistence {

namespace screen_config_file {

inline constexpr int SCHEMA_VERSION = 1;

struct ReadResult {
    enum class Kind { Missing, Damaged, Parsed } kind = Kind::Missing;
    utils::Json value;
    QString error;  // for Damaged
};
ReadResult read(const QString& path);

struct Outcome {
    std::optional<QString> last_warning;
    bool needs_rewrite = false;
};
// Move the file aside and report it; the outcome says what to tell the user.
Outcome isolate_corrupt(const QString& path, const QString& error);
Outcome isolate_unsupported(const QString& path, const utils::Json* version);
Outcome invalid_window_settings();
Outcome invalid_windows(const std::vector<int>& window_ids);
void log_invalid_window(int window_id, const char* error);

// Writes {"schema_version", "window_settings", "updated_at"} atomically;
// throws std::runtime_error or std::filesystem::filesystem_error.
void write(const QString& path, const utils::Json& window_settings);
QString mismatch_message(int key, int window_id);
QString default_path();

}  // namespace screen_config_file

class SubtitleScreenConfigStore : public core::ScreenConfigStorage {
public:
    using Configs = core::ScreenConfigStorage::Configs;
    static constexpr int SCHEMA_VERSION = screen_config_file::SCHEMA_VERSION;

    // No path: the configuration folder's file, resolved once here.
    explicit SubtitleScreenConfigStore(std::optional<QString> path = std::nullopt);

    // Always the three windows; sets last_warning and needs_rewrite.
    Configs load() override;
    // All three windows (a missing one as its default); throws on failure,
    // leaving the previous file as it was.
    void save(const Configs& configs) override;
    bool needs_rewrite() const override { return _needs_rewrite; }
    QString last_warning() const override { return _last_warning.value_or(QString()); }
    const std::optional<QString>& warning() const { return _last_warning; }
    const QString& path() const { return _path; }

private:
    Configs defaults() const;
    Configs apply(const screen_config_file::Outcome& outcome);

    QString _path;
    std::optional<QString> _last_warning;
    bool _needs_rewrite = false;
};

}  // namespace tarvo::persistence

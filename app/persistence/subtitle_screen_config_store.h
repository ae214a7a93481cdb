#pragma once
// The one reader and writer of subtitle_screen_config.json: the screen
// settings of the three subtitle windows. Reading never fails because of
// what is on disk (missing: defaults; damaged or of another version: moved
// aside, defaults; bad windows: their defaults, reported); writing validates
// every record first and then replaces the file atomically.
//
// The record type belongs to the screen configuration module, which
// instantiates the store with it. Config must provide:
//   Config::Error                       the validation error (std::exception)
//   Config::WINDOW_IDS                  iterable of the window ids, in order
//   static Config default_for(int id)
//   static Config from_dict(int id, const utils::Json& entry)   throws Error
//   utils::Json to_dict() const                                 throws Error
//   Config validated() const                                    throws Error
//   int window_id                       data member
#include <QString>
#include <map>
#include <optional>
#include <stdexcept>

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

template <typename Config>
class BasicSubtitleScreenConfigStore {
public:
    using Configs = std::map<int, Config>;
    static constexpr int SCHEMA_VERSION = screen_config_file::SCHEMA_VERSION;

    explicit BasicSubtitleScreenConfigStore(std::optional<QString> path = std::nullopt)
        : path(path ? *path : screen_config_file::default_path()) {}

    const QString path;
    std::optional<QString> last_warning;
    bool needs_rewrite = false;

    Configs load() {
        last_warning.reset();
        needs_rewrite = false;
        using namespace screen_config_file;
        const ReadResult read_result = read(path);
        if (read_result.kind == ReadResult::Kind::Missing) return defaults();
        if (read_result.kind == ReadResult::Kind::Damaged) return apply(isolate_corrupt(path, read_result.error));
        const utils::Json& doc = read_result.value;
        if (!doc.is_object()) return apply(isolate_corrupt(path, QStringLiteral("配置根节点必须是对象")));
        const auto version = doc.find("schema_version");
        const bool supported = version != doc.end() && version->is_number() && !version->is_boolean() &&
                               version->template get<double>() == SCHEMA_VERSION;
        if (!supported) return apply(isolate_unsupported(path, version == doc.end() ? nullptr : &*version));
        const auto settings_it = doc.find("window_settings");
        const utils::Json settings = settings_it == doc.end() ? utils::Json::object() : *settings_it;
        if (!settings.is_object()) return apply(invalid_window_settings());
        Configs configs;
        std::vector<int> invalid;
        for (int id : Config::WINDOW_IDS) {
            const auto entry = settings.find(std::to_string(id));
            if (entry == settings.end() || entry->is_null()) {
                configs.emplace(id, Config::default_for(id));
                continue;
            }
            try {
                configs.emplace(id, Config::from_dict(id, *entry));
            } catch (const typename Config::Error& e) {
                log_invalid_window(id, e.what());
                configs.emplace(id, Config::default_for(id));
                invalid.push_back(id);
            }
        }
        if (!invalid.empty()) apply(invalid_windows(invalid));
        return configs;
    }

    // All three windows are written; a missing one as its default. Throws.
    void save(const Configs& configs) const {
        utils::Json settings = utils::Json::object();
        std::vector<Config> checked;
        for (int id : Config::WINDOW_IDS) {
            const auto it = configs.find(id);
            const Config record = it == configs.end() ? Config::default_for(id) : it->second;
            if (record.window_id != id)
                throw typename Config::Error(screen_config_file::mismatch_message(id, record.window_id).toStdString());
            checked.push_back(record.validated());
        }
        std::size_t i = 0;
        for (int id : Config::WINDOW_IDS) settings[std::to_string(id)] = checked[i++].to_dict();
        screen_config_file::write(path, settings);
    }

private:
    Configs defaults() const {
        Configs configs;
        for (int id : Config::WINDOW_IDS) configs.emplace(id, Config::default_for(id));
        return configs;
    }
    Configs apply(const screen_config_file::Outcome& outcome) {
        last_warning = outcome.last_warning;
        needs_rewrite = outcome.needs_rewrite;
        return defaults();
    }
};

}  // namespace tarvo::persistence

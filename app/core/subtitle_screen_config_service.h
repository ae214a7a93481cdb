#pragma once
// The single in-memory owner of the three subtitle windows' screen
// settings. Changes that alter a record are announced at once and written
// through the settings store after a debounce, so a burst of edits is one
// write; storage problems become operator warnings, never caller failures.
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>

#include "app/core/subtitle_screen_config.h"

namespace tarvo::core {

// What the service needs of the screen-settings store. `load` never fails
// for a missing or damaged file: it returns all three records (defaults
// where needed) and reports through `needs_rewrite` and `last_warning`.
class ScreenConfigStorage {
public:
    using Configs = std::map<int, SubtitleWindowScreenConfig>;
    virtual ~ScreenConfigStorage() = default;
    virtual Configs load() = 0;
    virtual void save(const Configs& configs) = 0;  // throws on failure
    virtual bool needs_rewrite() const = 0;
    virtual QString last_warning() const = 0;
};

class SubtitleScreenConfigService : public QObject {
    Q_OBJECT
public:
    using Configs = ScreenConfigStorage::Configs;
    static constexpr int DEFAULT_DEBOUNCE_MS = 250;

    explicit SubtitleScreenConfigService(std::shared_ptr<ScreenConfigStorage> store,
                                         int debounce_ms = DEFAULT_DEBOUNCE_MS, QObject* parent = nullptr);

    Configs all_configs() const { return _configs; }
    SubtitleWindowScreenConfig get_config(int window_id) const;
    SubtitleWindowScreenConfig set_config(int window_id, const SubtitleWindowScreenConfig& config, bool save = true);
    SubtitleWindowScreenConfig update_config(int window_id, const Json& changes);
    std::pair<int, int> resolve_logical_size(int window_id, std::optional<std::pair<int, int>> detected_size) const;
    SubtitleWindowScreenConfig reset_window(int window_id);
    void replace_all(const Configs& configs, bool save = true);
    bool flush();
    bool close() { return flush(); }

    bool is_dirty() const { return _dirty; }
    bool save_pending() const { return _save_timer.isActive(); }
    const std::shared_ptr<ScreenConfigStorage>& store() const { return _store; }

    // Throws std::invalid_argument (not the screen-config error) for ids
    // other than 1, 2 and 3.
    static void _require_window_id(int window_id);

signals:
    void windowConfigChanged(int window_id, const tarvo::core::SubtitleWindowScreenConfig& config);
    void persistenceWarning(const QString& message);

private:
    std::shared_ptr<ScreenConfigStorage> _store;
    Configs _configs;
    bool _dirty = false;
    QTimer _save_timer;
};

}  // namespace tarvo::core

Q_DECLARE_METATYPE(tarvo::core::SubtitleWindowScreenConfig)

/*
 * Holds the subtitle windows' screen records in memory and writes them back through the store.
 * Edits funnel through set_config, which marks the map dirty, emits the change and can start a
 * single-shot timer; its timeout runs flush, which hands the whole map to the store. The dirty
 * flag links the two halves: flush writes nothing while it is clear, and a failed save leaves it
 * set.
 */
#include "app/core/subtitle_screen_config_service.h"

#include <QLoggingCategory>
#include <exception>

Q_LOGGING_CATEGORY(lcScreenConfigService, "app.core.subtitle_screen_config_service")

namespace tarvo::core {

SubtitleScreenConfigService::SubtitleScreenConfigService(std::shared_ptr<ScreenConfigStorage> store, int debounce_ms,
                                                         QObject* parent)
    : QObject(parent), _store(std::move(store)), _save_timer(this) {
    if (!_store) throw std::invalid_argument("screen configuration service needs a store");
    _configs = _store->load();
    // A load that calls for a rewrite starts out dirty, so the records go back to the store after
    // one interval even without an edit.
    _dirty = _store->needs_rewrite();
    _save_timer.setSingleShot(true);
    _save_timer.setInterval(std::max(0, debounce_ms));
    connect(&_save_timer, &QTimer::timeout, this, [this] { flush(); });
    if (_dirty) _save_timer.start();
    const QString warning = _store->last_warning();
    if (!warning.isEmpty()) {
        // Deferred so the creator can connect first.
        QTimer::singleShot(0, this, [this, warning] { emit persistenceWarning(warning); });
    }
}

void SubtitleScreenConfigService::_require_window_id(int window_id) {
    for (int id : SUBTITLE_WINDOW_IDS) {
        if (id == window_id) return;
    }
    throw std::invalid_argument(QStringLiteral("无效的字幕窗口编号: %1").arg(window_id).toStdString());
}

SubtitleWindowScreenConfig SubtitleScreenConfigService::get_config(int window_id) const {
    _require_window_id(window_id);
    return _configs.at(window_id);
}

SubtitleWindowScreenConfig SubtitleScreenConfigService::set_config(int window_id, const SubtitleWindowScreenConfig& config,
                                                                   bool save) {
    _require_window_id(window_id);
    if (config.window_id != window_id) throw std::invalid_argument("window_id 与配置对象不一致");
    const SubtitleWindowScreenConfig normalized = config.validated();
    auto it = _configs.find(window_id);
    // The comparison uses the validated copy and comes before the flag and the signal, so setting
    // an equal record causes neither a write nor a notification.
    if (it != _configs.end() && it->second == normalized) return normalized;
    _configs.insert_or_assign(window_id, normalized);
    _dirty = true;
    emit windowConfigChanged(window_id, normalized);
    // Starting a running timer restarts it: at 250 ms, edits at 0, 100 and 200 ms lead to one
    // write at about 450 ms.
    if (save) _save_timer.start();
    return normalized;
}

SubtitleWindowScreenConfig SubtitleScreenConfigService::update_config(int window_id, const Json& changes) {
    return set_config(window_id, get_config(window_id).with_updates(changes), true);
}

std::pair<int, int> SubtitleScreenConfigService::resolve_logical_size(int window_id,
                                                                      std::optional<std::pair<int, int>> detected) const {
    return get_config(window_id).resolve_logical_size(detected);
}

SubtitleWindowScreenConfig SubtitleScreenConfigService::reset_window(int window_id) {
    return set_config(window_id, SubtitleWindowScreenConfig::default_for(window_id), true);
}

void SubtitleScreenConfigService::replace_all(const Configs& configs, bool save) {
    for (int id : SUBTITLE_WINDOW_IDS) {
        auto it = configs.find(id);
        // Ids absent from the input go back to their defaults. Saving is off here so that the
        // timer is started once, after the loop.
        set_config(id, it != configs.end() ? it->second : SubtitleWindowScreenConfig::default_for(id), false);
    }
    if (save && _dirty) _save_timer.start();
}

bool SubtitleScreenConfigService::flush() {
    _save_timer.stop();
    if (!_dirty) return true;
    try {
        _store->save(_configs);
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("字幕屏幕配置保存失败：") + QString::fromUtf8(e.what());
        qCCritical(lcScreenConfigService) << message;
        emit persistenceWarning(message);
        // The flag stays set but the timer is not started again, so the next scheduled save or
        // direct flush retries.
        return false;
    }
    _dirty = false;
    return true;
}

}  // namespace tarvo::core

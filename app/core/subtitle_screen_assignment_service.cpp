/*
 * Tracks which subtitle window owns which physical screen, with at most one window per screen when
 * assigned through assign. Each entry keeps a screen handle and a key of descriptive texts; the
 * handle decides while the screen object lives, and the key finds the same display again after its
 * object was rebuilt. Screens come from a provider, from refresh_screens or from the application's
 * add and remove signals, and collect in _known_screens. Entries are changed before
 * assignmentChanged goes out, so slots see the new state.
 */
#include "app/core/subtitle_screen_assignment_service.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRect>
#include <QScreen>
#include <cmath>

#include "app/core/subtitle_screen_config.h"
#include "app/utils/rounding.h"

Q_LOGGING_CATEGORY(lcScreenAssignment, "app.core.subtitle_screen_assignment_service")

namespace tarvo::core {

namespace {

// An empty key identifies nothing: two screens without any details would compare equal. Callers
// therefore test for it before matching by key.
bool key_is_empty(const DisplayKey& key) {
    return std::all_of(key.begin(), key.end(), [](const QString& part) { return part.isEmpty(); });
}

std::vector<ScreenHandle> handles_of(const std::vector<QObject*>& screens) {
    return std::vector<ScreenHandle>(screens.begin(), screens.end());
}

}  // namespace

// Multiplies the logical size by the device pixel ratio: 1536 x 864 at 1.25 gives 1920 x 1080.
// Properties are read by name, so any QObject offering them will do. A missing ratio counts as
// 1.0, but one that is not a number gives no result.
std::optional<std::pair<int, int>> detected_output_pixel_size(QObject* screen) {
    if (!screen) return std::nullopt;
    const QVariant geometry = screen->property("geometry");
    if (!geometry.isValid() || !geometry.canConvert<QRect>()) return std::nullopt;
    const QRect rect = geometry.toRect();
    double ratio = 1.0;
    const QVariant dpr = screen->property("devicePixelRatio");
    if (dpr.isValid()) {
        bool ok = false;
        ratio = dpr.toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (ratio <= 0) ratio = 1.0;  // also minus infinity; NaN fails below
    const double w = static_cast<double>(rect.width()) * ratio;
    const double h = static_cast<double>(rect.height()) * ratio;
    // Must come before the casts below, since converting NaN or infinity to int is undefined
    // behaviour.
    if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    // Nearest integer, halves to the even neighbour.
    const int width = std::max(1, static_cast<int>(utils::round_half_even(w)));
    // At least one pixel, so an empty geometry does not give a zero size.
    const int height = std::max(1, static_cast<int>(utils::round_half_even(h)));
    return std::make_pair(width, height);
}

bool _is_alive(const ScreenHandle& screen) { return screen.is_alive(); }

// The order of the names fixes the slots of the key; slot 0, the name, is also what the log lines
// print. A handle without an object gives an all-empty key.
DisplayKey _screen_key(const ScreenHandle& screen) {
    DisplayKey key;
    QObject* object = screen.get();
    if (!object) return key;
    const char* names[] = {"name", "serialNumber", "manufacturer", "model"};
    for (std::size_t i = 0; i < 4; ++i) {
        const QVariant value = object->property(names[i]);
        if (!value.isValid()) continue;
        // Empty text, no value, false and zero all become the empty text.
        const bool present = value.typeId() == QMetaType::QString ? !value.toString().isEmpty() : value.toBool();
        if (present) key[i] = value.toString();
    }
    return key;
}

// Carries both ids so that the caller can name the occupying window and offer a transfer.
ScreenAssignmentConflictError::ScreenAssignmentConflictError(int requested, int occupied)
    : std::invalid_argument(QStringLiteral("该物理屏幕已分配给字幕窗口 %1").arg(occupied).toStdString()),
      requested_window_id(requested), occupied_window_id(occupied) {}

SubtitleScreenAssignmentService::SubtitleScreenAssignmentService(MainScreenProvider main_screen_provider,
                                                                 ScreenProvider screen_provider,
                                                                 bool watch_application_screens, QObject* parent)
    : QObject(parent),
      _main_screen_provider(main_screen_provider ? std::move(main_screen_provider) : &_default_main_screen),
      _screen_provider(screen_provider ? std::move(screen_provider) : [] {
          std::vector<QObject*> out;
          for (QScreen* s : QGuiApplication::screens()) out.push_back(s);
          return out;
      }) {
    // Filled before the signals are connected, so screens present at the start are known without
    // an added signal.
    _known_screens = handles_of(_screen_provider());
    // Without a QGuiApplication there is nothing to watch, and qGuiApp must not be used; changes
    // then arrive only through refresh_screens or the provider.
    if (watch_application_screens && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) { _on_screen_added(s); });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* s) { _on_screen_removed(s); });
    }
}

QObject* SubtitleScreenAssignmentService::_default_main_screen() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
}

void SubtitleScreenAssignmentService::_require_window_id(int window_id) {
    if (std::find(SUBTITLE_WINDOW_IDS.begin(), SUBTITLE_WINDOW_IDS.end(), window_id) == SUBTITLE_WINDOW_IDS.end()) {
        throw std::invalid_argument(QStringLiteral("无效的字幕窗口编号: %1").arg(window_id).toStdString());
    }
}

// The pointer goes into the vector, so it is valid only until the next insert or erase. Look the
// entry up again after either, and after a signal.
SubtitleScreenAssignmentService::Entry* SubtitleScreenAssignmentService::_entry(int window_id) {
    for (auto& e : _assignments) {
        if (e.window_id == window_id) return &e;
    }
    return nullptr;
}

// Sends no signal; each caller emits assignmentChanged itself.
void SubtitleScreenAssignmentService::_erase(int window_id) {
    _assignments.erase(std::remove_if(_assignments.begin(), _assignments.end(),
                                      [&](const Entry& e) { return e.window_id == window_id; }),
                       _assignments.end());
}

// Reads the entries as they stand, without rebinding or dropping those whose screen is gone,
// unlike assigned_screen.
std::vector<std::pair<int, QObject*>> SubtitleScreenAssignmentService::all_assignments() const {
    std::vector<std::pair<int, QObject*>> out;
    for (const auto& e : _assignments) out.emplace_back(e.window_id, e.screen.get());
    return out;
}

// More than a getter: if the stored screen object is dead, the call rebinds the window or drops
// its entry, with signals. Code that loops over _assignments must not call it inside the loop.
QObject* SubtitleScreenAssignmentService::assigned_screen(int window_id) {
    _require_window_id(window_id);
    Entry* entry = _entry(window_id);
    if (!entry) return nullptr;
    if (_is_alive(entry->screen)) return entry->screen.get();
    return _reattach(window_id);
}

// Needs an existing entry for window_id. Reads the screens afresh and takes the first free one
// with the same key; if there is none, the assignment is given up.
QObject* SubtitleScreenAssignmentService::_reattach(int window_id) {
    const DisplayKey key = _entry(window_id)->key;
    _known_screens.clear();
    for (const auto& handle : handles_of(_screen_provider())) {
        if (_is_alive(handle)) _known_screens.push_back(handle);
    }
    // Screens of other windows are left out, so with two displays of equal key a window cannot
    // take over the one already in use.
    std::vector<ScreenHandle> occupied;
    for (const auto& e : _assignments) {
        if (e.window_id != window_id) occupied.push_back(e.screen);
    }
    std::optional<ScreenHandle> replacement;
    if (!key_is_empty(key)) {
        for (const auto& candidate : _known_screens) {
            const bool taken = std::any_of(occupied.begin(), occupied.end(),
                                           [&](const ScreenHandle& o) { return o.same_as(candidate); });
            if (!taken && _screen_key(candidate) == key) {
                replacement = candidate;
                break;
            }
        }
    }
    if (replacement) {
        qCInfo(lcScreenAssignment, "字幕窗口 %d 的屏幕对象已重建，已重新绑定到同一显示器: %s", window_id,
               qUtf8Printable(key[0]));
        _entry(window_id)->screen = *replacement;
        emit assignmentChanged(window_id, replacement->get());
        return replacement->get();
    }
    qCWarning(lcScreenAssignment, "字幕窗口 %d 的屏幕已不存在，已取消分配: %s", window_id, qUtf8Printable(key[0]));
    _erase(window_id);
    emit assignmentChanged(window_id, nullptr);
    emit screenAvailabilityChanged();
    return nullptr;
}

// First looks for the same screen object, then for a dead entry with the same key. If window 2's
// screen object was rebuilt, the new object still counts as window 2's before it is rebound.
// Living entries are not matched by key, so two displays with equal details stay separate.
std::optional<int> SubtitleScreenAssignmentService::assigned_window(const ScreenHandle& screen) const {
    for (const auto& e : _assignments) {
        if (e.screen.same_as(screen)) return e.window_id;
    }
    if (!_is_alive(screen)) return std::nullopt;
    const DisplayKey key = _screen_key(screen);
    if (key_is_empty(key)) return std::nullopt;
    const std::vector<Entry> snapshot = _assignments;
    for (const auto& e : snapshot) {
        if (!_is_alive(e.screen) && e.key == key) return e.window_id;
    }
    return std::nullopt;
}

// Throws for an unknown window id, a null screen, or a screen held by another window unless
// transfer is set. In each case nothing has been changed yet.
void SubtitleScreenAssignmentService::assign(int window_id, QObject* screen, bool transfer) {
    _require_window_id(window_id);
    if (!screen) throw std::invalid_argument("物理屏幕不能为空");
    const ScreenHandle handle(screen);
    const std::optional<int> holder = assigned_window(handle);
    if (holder && *holder != window_id) {
        if (!transfer) throw ScreenAssignmentConflictError(window_id, *holder);
        // The old holder is removed and announced first, so no slot sees the screen under two
        // windows.
        _erase(*holder);
        emit assignmentChanged(*holder, nullptr);
    }
    // Assigning the same screen object again changes nothing and sends no signal.
    if (Entry* current = _entry(window_id); current && current->screen.same_as(handle)) return;
    // Handle and key are replaced together; an old key would later rebind the window to the wrong
    // display.
    if (Entry* current = _entry(window_id)) {
        current->screen = handle;
        current->key = _screen_key(handle);
    } else {
        _assignments.push_back({window_id, handle, _screen_key(handle)});
    }
    emit assignmentChanged(window_id, screen);
    emit screenAvailabilityChanged();
}

void SubtitleScreenAssignmentService::unassign(int window_id) {
    _require_window_id(window_id);
    if (!_entry(window_id)) return;
    _erase(window_id);
    emit assignmentChanged(window_id, nullptr);
    emit screenAvailabilityChanged();
}

void SubtitleScreenAssignmentService::clear() {
    // The ids are copied because unassign erases from the vector being read.
    std::vector<int> ids;
    for (const auto& e : _assignments) ids.push_back(e.window_id);
    for (int id : ids) unassign(id);
}

// Lists known, living screens that are neither the main screen nor assigned.
std::vector<QObject*> SubtitleScreenAssignmentService::eligible_screens() {
    const ScreenHandle main(_main_screen_provider());
    std::vector<int> ids;
    for (const auto& e : _assignments) ids.push_back(e.window_id);
    // Settles dead assignments first, which can free a screen, rebuild _known_screens or erase
    // entries. Hence the copied ids and the check that the entry still exists.
    for (int id : ids) {
        if (_entry(id)) assigned_screen(id);
    }
    std::vector<ScreenHandle> taken;
    for (const auto& e : _assignments) taken.push_back(e.screen);
    std::vector<QObject*> out;
    for (const auto& known : _known_screens) {
        if (!_is_alive(known) || !known.is_set()) continue;
        if (main.is_set() && known.same_as(main)) continue;
        if (std::any_of(taken.begin(), taken.end(), [&](const ScreenHandle& t) { return t.same_as(known); })) continue;
        out.push_back(known.get());
    }
    return out;
}

// Compares by screen object: with A and B known and B and C given, A loses its assignment and C
// becomes known. No rebinding by key is tried for A. Availability is announced even if nothing
// changed.
void SubtitleScreenAssignmentService::refresh_screens(std::optional<std::vector<QObject*>> screens) {
    const std::vector<ScreenHandle> current = handles_of(screens ? *screens : _screen_provider());
    std::vector<ScreenHandle> removed;
    for (const auto& known : _known_screens) {
        const bool still = std::any_of(current.begin(), current.end(), [&](const ScreenHandle& c) { return c.same_as(known); });
        if (!still) removed.push_back(known);
    }
    _known_screens = current;
    for (const auto& screen : removed) _remove_screen_assignments(screen);
    emit screenAvailabilityChanged();
}

// Collects the ids first because _erase shifts the vector. screenAvailabilityChanged is left to
// the callers, which send it once after all removals.
void SubtitleScreenAssignmentService::_remove_screen_assignments(const ScreenHandle& screen) {
    std::vector<int> ids;
    for (const auto& e : _assignments) {
        if (e.screen.same_as(screen)) ids.push_back(e.window_id);
    }
    for (int id : ids) {
        _erase(id);
        emit assignmentChanged(id, nullptr);
    }
}

void SubtitleScreenAssignmentService::_on_screen_added(QObject* screen) {
    const ScreenHandle handle(screen);
    qCInfo(lcScreenAssignment, "系统新增屏幕: %s", qUtf8Printable(_screen_key(handle)[0]));
    // refresh_screens or _reattach may have listed the screen already; a second entry would make
    // eligible_screens return it twice.
    const bool known = std::any_of(_known_screens.begin(), _known_screens.end(),
                                   [&](const ScreenHandle& k) { return k.same_as(handle); });
    if (!known) _known_screens.push_back(handle);
    emit screenAvailabilityChanged();
}

void SubtitleScreenAssignmentService::_on_screen_removed(QObject* screen) {
    const ScreenHandle handle(screen);
    // Looked up before the removal below, otherwise the log could no longer name the window.
    const std::optional<int> window = assigned_window(handle);
    qCInfo(lcScreenAssignment, "系统移除屏幕: %s（分配给字幕窗口 %s）", qUtf8Printable(_screen_key(handle)[0]),
           window ? qUtf8Printable(QString::number(*window)) : "None");
    _known_screens.erase(std::remove_if(_known_screens.begin(), _known_screens.end(),
                                        [&](const ScreenHandle& k) { return k.same_as(handle); }),
                         _known_screens.end());
    _remove_screen_assignments(handle);
    emit screenAvailabilityChanged();
}

}  // namespace tarvo::core

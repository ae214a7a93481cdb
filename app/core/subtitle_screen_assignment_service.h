#pragma once
// Binding of subtitle windows 1..3 to physical screens for the current run
// only (nothing is saved). It survives the system rebuilding its screen
// objects: a window whose screen object was deleted follows the same
// display, recognised by its display key, or loses its assignment.
//
// A screen handle is any QObject offering the read-only properties of a
// QScreen (geometry, devicePixelRatio, name, serialNumber, manufacturer,
// model); real screens are QScreen, tests may pass stand-ins.
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarvo::core {

// Held through a guarded pointer so that Qt's deletion can be seen; an
// empty handle (never set) is distinct from a deleted one.
class ScreenHandle {
public:
    ScreenHandle() = default;
    ScreenHandle(QObject* screen) : _ptr(screen), _raw(screen) {}  // NOLINT: implicit on purpose
    QObject* get() const { return _ptr.data(); }
    bool is_set() const { return _raw != nullptr; }
    bool is_alive() const { return !_raw || !_ptr.isNull(); }
    // Identity: the same object. A deleted handle never equals a live one,
    // even at a reused address; two handles of one deleted object are the
    // same, so a window bound to a deleted screen can still be dropped.
    bool same_as(const ScreenHandle& other) const {
        if (!_raw || !other._raw) return !_raw && !other._raw;
        return _raw == other._raw && _ptr.isNull() == other._ptr.isNull();
    }

private:
    QPointer<QObject> _ptr;
    const QObject* _raw = nullptr;
};

using DisplayKey = std::array<QString, 4>;  // name, serialNumber, manufacturer, model

// Physical pixel size of the screen's output signal, or none when it
// cannot be determined.
std::optional<std::pair<int, int>> detected_output_pixel_size(QObject* screen);
bool _is_alive(const ScreenHandle& screen);
DisplayKey _screen_key(const ScreenHandle& screen);

class ScreenAssignmentConflictError : public std::invalid_argument {
public:
    ScreenAssignmentConflictError(int requested_window_id, int occupied_window_id);
    int requested_window_id;
    int occupied_window_id;
};

class SubtitleScreenAssignmentService : public QObject {
    Q_OBJECT
public:
    using ScreenProvider = std::function<std::vector<QObject*>()>;
    using MainScreenProvider = std::function<QObject*()>;

    explicit SubtitleScreenAssignmentService(MainScreenProvider main_screen_provider = {},
                                             ScreenProvider screen_provider = {},
                                             bool watch_application_screens = true, QObject* parent = nullptr);

    std::vector<std::pair<int, QObject*>> all_assignments() const;
    // Never returns a deleted screen object; may re-attach or drop.
    QObject* assigned_screen(int window_id);
    std::optional<int> assigned_window(const ScreenHandle& screen) const;
    void assign(int window_id, QObject* screen, bool transfer = false);
    void unassign(int window_id);
    void clear();
    std::vector<QObject*> eligible_screens();
    void refresh_screens(std::optional<std::vector<QObject*>> screens = std::nullopt);

    void _on_screen_added(QObject* screen);
    void _on_screen_removed(QObject* screen);
    static QObject* _default_main_screen();
    static void _require_window_id(int window_id);

signals:
    void assignmentChanged(int window_id, QObject* screen);
    void screenAvailabilityChanged();

private:
    struct Entry {
        int window_id;
        ScreenHandle screen;
        DisplayKey key;
    };
    QObject* _reattach(int window_id);
    void _remove_screen_assignments(const ScreenHandle& screen);
    Entry* _entry(int window_id);
    void _erase(int window_id);

    std::vector<Entry> _assignments;  // in first-entered order
    MainScreenProvider _main_screen_provider;
    ScreenProvider _screen_provider;
    std::vector<ScreenHandle> _known_screens;
};

}  // namespace tarvo::core

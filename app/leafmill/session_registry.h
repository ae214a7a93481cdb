#pragma once
// Thread-safe table of live import sessions. Sessions nobody touched for
// longer than the idle limit, and beyond the maximum count those touched
// least recently, are forgotten: the registry only drops its hold on them.
// With an eviction threshold, the count limit forgets only sessions idle at
// least that long, and a new session that would need another is refused.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace leafmill {

inline constexpr double IMPORT_SESSION_IDLE_SECONDS = 7200;
inline constexpr int MAX_IMPORT_SESSIONS = 8;
// A full store makes room only by forgetting a session nobody has touched for
// this long: a session in use belongs to a client that would lose its work
// without warning, while refusing the newcomer tells its client plainly. A
// review step rarely rests a quarter of an hour; a crashed client's sessions
// stop blocking new ones after that long instead of the full idle limit.
inline constexpr double EVICTABLE_IMPORT_SESSION_IDLE_SECONDS = 900;

// A store full of sessions that may not be forgotten refuses a new one.
class SessionLimitError : public std::runtime_error {
public:
    SessionLimitError() : std::runtime_error("import session limit reached") {}
};

// Seconds on the process's monotonic clock.
double monotonic_seconds();

template <class Session>
class IdleSessionRegistry {
public:
    using Clock = std::function<double()>;
    struct Options {
        std::optional<double> idle_seconds;
        std::optional<long long> max_sessions;
        Clock clock;
        std::optional<double> evictable_idle_seconds = std::nullopt;
    };

    IdleSessionRegistry() : IdleSessionRegistry(Options{}) {}
    explicit IdleSessionRegistry(Options options)
        : _idle_seconds(options.idle_seconds), _max_sessions(options.max_sessions),
          _evictable_idle_seconds(options.evictable_idle_seconds),
          _clock(options.clock ? std::move(options.clock) : Clock(monotonic_seconds)) {}

    // False, and nothing changed, when the store is full and no session may
    // be forgotten to make room (only with an eviction threshold).
    bool add(const std::string& session_id, std::shared_ptr<Session> session) {
        std::lock_guard lock(_mutex);
        double now = _clock();
        auto existing = _index.find(session_id);
        if (existing == _index.end() && _evictable_idle_seconds && _max_sessions) {
            forget_stale();
            if (static_cast<long long>(_order.size()) >= *_max_sessions &&
                (_order.empty() || _order.front().touched > now - *_evictable_idle_seconds)) {
                return false;
            }
        }
        if (existing != _index.end()) {
            _order.erase(existing->second);
            _index.erase(existing);
        }
        _order.push_back(Entry{session_id, std::move(session), now});
        _index.emplace(session_id, std::prev(_order.end()));
        forget_stale();
        return true;
    }

    // A value that is not text finds nothing (but still sweeps).
    std::shared_ptr<Session> get(const nlohmann::ordered_json& session_id) {
        std::lock_guard lock(_mutex);
        forget_stale();
        if (!session_id.is_string()) return nullptr;
        return touch(session_id.get<std::string>());
    }
    std::shared_ptr<Session> get(const std::string& session_id) { return get(nlohmann::ordered_json(session_id)); }
    std::shared_ptr<Session> get(const char* session_id) { return get(std::string(session_id)); }

    void remove(const nlohmann::ordered_json& session_id) {
        std::lock_guard lock(_mutex);
        if (!session_id.is_string()) return;
        auto it = _index.find(session_id.get<std::string>());
        if (it == _index.end()) return;
        _order.erase(it->second);
        _index.erase(it);
    }
    void remove(const std::string& session_id) { remove(nlohmann::ordered_json(session_id)); }
    void remove(const char* session_id) { remove(std::string(session_id)); }

    // Entries held now, idle ones not yet swept included.
    std::size_t size() const {
        std::lock_guard lock(_mutex);
        return _order.size();
    }

private:
    struct Entry {
        std::string id;
        std::shared_ptr<Session> session;
        double touched;
    };

    std::shared_ptr<Session> touch(const std::string& id) {
        auto it = _index.find(id);
        if (it == _index.end()) return nullptr;
        double now = _clock();
        it->second->touched = now;
        _order.splice(_order.end(), _order, it->second);
        return it->second->session;
    }

    void forget_stale() {
        if (_idle_seconds) {
            double oldest = _clock() - *_idle_seconds;
            while (!_order.empty() && _order.front().touched < oldest) pop_front();
        }
        if (!_max_sessions) return;
        while (!_order.empty() && static_cast<long long>(_order.size()) > *_max_sessions) {
            if (_evictable_idle_seconds && _order.front().touched > _clock() - *_evictable_idle_seconds) return;
            pop_front();
        }
    }

    void pop_front() {
        _index.erase(_order.front().id);
        _order.pop_front();
    }

    std::optional<double> _idle_seconds;
    std::optional<long long> _max_sessions;
    std::optional<double> _evictable_idle_seconds;
    Clock _clock;
    mutable std::recursive_mutex _mutex;
    std::list<Entry> _order;  // front: touched least recently
    std::unordered_map<std::string, typename std::list<Entry>::iterator> _index;
};

}  // namespace leafmill

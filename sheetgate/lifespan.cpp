/*
 * Runs a background thread that expires the table's sessions at a fixed interval until the
 * destructor stops it and removes the sessions left.
 */
#include "sheetgate/lifespan.h"

#include "app/leafmill/log.h"

namespace sheetgate {

SessionLifespan::SessionLifespan(std::shared_ptr<SheetgateSessions> table, std::chrono::milliseconds interval)
    : _table(std::move(table)) {
    _reaper = std::thread([this, interval] {
        std::unique_lock lock(_mutex);
        // False means the interval ran out without a stop, so the first sweep comes one interval
        // after the start.
        while (!_wake.wait_for(lock, interval, [this] { return _stopping; })) {
            // Lets the destructor set the flag during a sweep.
            lock.unlock();
            // A failed sweep is logged and the next one tried: the reaper
            // must outlive any one fault.
            try {
                _table->expire();
            } catch (const std::exception& e) {
                leafmill::log::write(leafmill::log::Level::Error, "sheetgate", "pdf-session-reaper failed",
                                     leafmill::log::Attributes{{"exception", e.what()}});
            }
            lock.lock();
        }
    });
}

SessionLifespan::~SessionLifespan() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _reaper.join();
    // Runs after the join, so no sweep overlaps it.
    for (const auto& sid : _table->ids()) _table->remove(sid);
}

}  // namespace sheetgate

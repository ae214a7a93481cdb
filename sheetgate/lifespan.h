#pragma once
// While the host serves, idle uploads are reaped every 30 seconds; when it
// stops, every upload left is removed with its file.
#include "sheetgate/session_table.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sheetgate {

inline constexpr std::chrono::seconds REAP_INTERVAL{30};

class SessionLifespan {
public:
    explicit SessionLifespan(std::shared_ptr<SheetgateSessions> table,
                             std::chrono::milliseconds interval = REAP_INTERVAL);
    // Stops the reaper, then removes every filed upload.
    ~SessionLifespan();
    SessionLifespan(const SessionLifespan&) = delete;
    SessionLifespan& operator=(const SessionLifespan&) = delete;

private:
    std::shared_ptr<SheetgateSessions> _table;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _reaper;
};

}  // namespace sheetgate

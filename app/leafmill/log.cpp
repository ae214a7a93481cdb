#include "app/leafmill/log.h"

#include <cstdio>
#include <mutex>

namespace leafmill::log {

namespace {
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
Sink& current_sink() {
    static Sink sink;
    return sink;
}
}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    current_sink() = std::move(sink);
}

void write(Level level, std::string_view logger, std::string_view message) {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) {
        current_sink()(level, logger, message);
        return;
    }
    if (level == Level::Debug) return;
    std::fprintf(stderr, "[%s] %.*s - %.*s\n", level_name(level), static_cast<int>(logger.size()),
                 logger.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace leafmill::log

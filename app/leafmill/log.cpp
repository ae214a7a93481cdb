/*
 * Routes log lines to two process-wide sinks, both guarded by one mutex. Plain lines go to the
 * plain sink or, without one, to standard error, where debug lines are dropped. Lines with
 * attributes go to the record sink, or are flattened to text and take the plain path.
 */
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
RecordSink& current_record_sink() {
    static RecordSink sink;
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
    // The sink runs with the mutex held, and std::mutex is not recursive, so a sink must not log
    // or replace a sink.
    if (current_sink()) {
        current_sink()(level, logger, message);
        return;
    }
    if (level == Level::Debug) return;
    std::fprintf(stderr, "[%s] %.*s - %.*s\n", level_name(level), static_cast<int>(logger.size()),
                 logger.data(), static_cast<int>(message.size()), message.data());
}

void set_record_sink(RecordSink sink) {
    std::lock_guard lock(sink_mutex());
    current_record_sink() = std::move(sink);
}

void write(Level level, std::string_view logger, std::string_view message, const Attributes& attributes) {
    {
        // The inner block frees the mutex before the fallback, which locks it again.
        std::lock_guard lock(sink_mutex());
        if (current_record_sink()) {
            current_record_sink()(level, logger, message, attributes);
            return;
        }
    }
    write(level, logger, std::string(message) + " " + attributes.dump());
}

}  // namespace leafmill::log

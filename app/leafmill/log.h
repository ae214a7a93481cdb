#pragma once
// Minimal logger of the import engine (no Qt). Lines go to a sink that the
// host installs; by default to standard error.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace leafmill::log {

enum class Level { Debug, Info, Warning, Error };

using Sink = std::function<void(Level, std::string_view logger, std::string_view message)>;

// Replaces the sink; an empty sink restores the default. Thread-safe.
void set_sink(Sink sink);
void write(Level level, std::string_view logger, std::string_view message);
inline void debug(std::string_view logger, std::string_view m) { write(Level::Debug, logger, m); }
inline void info(std::string_view logger, std::string_view m) { write(Level::Info, logger, m); }
inline void warning(std::string_view logger, std::string_view m) { write(Level::Warning, logger, m); }
inline void error(std::string_view logger, std::string_view m) { write(Level::Error, logger, m); }
const char* level_name(Level level);

// A record with structured attributes (a JSON object). A record sink receives
// them as they are; without one, the plain sink gets the message followed by
// the attributes in compact JSON.
using Attributes = nlohmann::ordered_json;
using RecordSink =
    std::function<void(Level, std::string_view logger, std::string_view message, const Attributes& attributes)>;
void set_record_sink(RecordSink sink);
void write(Level level, std::string_view logger, std::string_view message, const Attributes& attributes);

}  // namespace leafmill::log

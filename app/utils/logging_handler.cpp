/*
 * Forwards log records as a Qt signal through a sink that is removed before the emitter it points
 * to is destroyed.
 */
#include "app/utils/logging_handler.h"

#include "app/utils/runtime_log.h"

namespace tarvo::utils {

QtLogHandler::QtLogHandler() : _emitter(std::make_unique<SignalEmitter>()) {
    SignalEmitter* emitter = _emitter.get();
    _sink_id = RuntimeLog::add_sink([emitter](const LogRecord& record) {
        emit emitter->message_written(record.message, static_cast<int>(record.level));
    });
}

QtLogHandler::~QtLogHandler() { RuntimeLog::remove_sink(_sink_id); }

}  // namespace tarvo::utils

// The exported C functions: every fault inside stays inside; a failure
// becomes -1 with its reason kept in the handle.
#include "src/lib/inkwalker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "src/lib/engine.h"
#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

// Longest page packet, and the longest time a page may run whatever the caller asks.
constexpr std::size_t PAGE_PACKET_LIMIT = 268435456;
constexpr double PAGE_TIME_CAP_SECONDS = 3600.0;

// Runs the body of an exported call and returns its value, or -1 after storing a reason in the
// handle. Running out of memory ends the process instead of being reported.
template <typename F>
int32_t guarded(Engine* engine, F&& body) {
    try {
        return body();
    } catch (const Failure& failure) {
        engine->error = failure.reason;
    } catch (const std::bad_alloc&) {
        std::abort();
    } catch (...) {
        engine->error = "native_panic";
    }
    return -1;
}

}  // namespace

// The deadline is tested before the callback, so a run that is both late and cancelled reports
// "timeout".
void Engine::check_deadline() const {
    if (std::chrono::steady_clock::now() > deadline) fail("timeout");
    if (cancel != nullptr && cancel(cancel_context) != 0) fail("cancelled_or_budget");
}

extern "C" {

Engine* engine_new(void) {
    try {
        auto* engine = new Engine();
        // Handed-out arrays are never null, even when empty.
        engine->events.reserve(1);
        engine->positions.reserve(1);
        return engine;
    } catch (...) {
        std::abort();
    }
}

void engine_free(Engine* handle) { delete handle; }

// Points into the handle's own string. A successful call does not clear it, so it says something
// about the latest call only when that call returned -1.
const uint8_t* engine_error(Engine* handle, size_t* length) {
    *length = handle->error.size();
    return reinterpret_cast<const uint8_t*>(handle->error.data());
}

int32_t engine_font(Engine* handle, const uint8_t* packet, size_t length) {
    return guarded(handle, [&] { return static_cast<int32_t>(register_font(*handle, packet, length)); });
}

int32_t engine_page(Engine* handle, const uint8_t* packet, size_t length, double time_limit_seconds,
                    uint32_t glyph_limit, uint32_t event_limit, EngineCancelCallback cancel, void* context) {
    // clear keeps the capacity reserved in engine_new, so the array pointers stay non-null.
    // Records pushed before a failure remain until the next page call clears them here.
    handle->events.clear();
    handle->positions.clear();
    handle->operations = 0;
    handle->text_objects = 0;
    return guarded(handle, [&] {
        // A zero, negative or non-finite time limit is refused with the same reason as an
        // oversized packet.
        if (length > PAGE_PACKET_LIMIT || !std::isfinite(time_limit_seconds) || !(time_limit_seconds > 0.0)) {
            fail("page_packet_limit");
        }
        handle->glyph_limit = glyph_limit;
        handle->event_limit = event_limit;
        handle->glyph_count = 0;
        // The cap also keeps the nanosecond count small: 7200 seconds become 3600, or 3.6e12
        // nanoseconds, which fits in 64 bits.
        const double seconds = std::min(time_limit_seconds, PAGE_TIME_CAP_SECONDS);
        handle->deadline = std::chrono::steady_clock::now() +
                           std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
        handle->cancel = cancel;
        handle->cancel_context = context;
        handle->page_trace_limit = handle->trace_limit;
        // The first check lets a cancelled call stop before parsing. The one after run_page covers
        // pages too short to reach a periodic check in the operator loop.
        handle->check_deadline();
        const PagePacket page = parse_page_packet(packet, length);
        run_page(*handle, page);
        handle->check_deadline();
        return static_cast<int32_t>(handle->events.size());
    });
}

const Event* engine_events(Engine* handle, size_t* count) {
    *count = handle->events.size();
    return handle->events.data();
}

const PositionEvent* engine_positions(Engine* handle, size_t* count) {
    *count = handle->positions.size();
    return handle->positions.data();
}

// A new limit counts from the next page, because engine_page copies it into page_trace_limit when
// it starts.
int32_t engine_trace_config(Engine* handle, uint32_t trace_limit) {
    if (trace_limit > INKWALKER_TRACE_LIMIT_MAX) return -1;
    handle->trace_limit = trace_limit;
    return 0;
}

size_t event_size(void) { return sizeof(Event); }
size_t position_event_size(void) { return sizeof(PositionEvent); }
uint32_t position_trace_version(void) { return INKWALKER_POSITION_TRACE_VERSION; }

}  // extern "C"

}  // namespace inkwalker

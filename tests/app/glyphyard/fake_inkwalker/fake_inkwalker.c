/* A stand-in for the interpreter library that reports the record sizes and
 * trace version it is built with, so the adapter's binding checks can be
 * watched refusing it. FAKE_EVENT_SIZE, FAKE_POSITION_SIZE and
 * FAKE_TRACE_VERSION pick the answers; FAKE_WITHOUT_POSITIONS leaves
 * engine_positions out. */
#include <stddef.h>
#include <stdint.h>

void* engine_new(void) { return 0; }
void engine_free(void* e) { (void)e; }
int32_t engine_font(void* e, const uint8_t* p, size_t n) { (void)e; (void)p; (void)n; return -1; }
int32_t engine_page(void* e, const uint8_t* p, size_t n, double t, uint32_t g, uint32_t l, void* cb, void* ctx) {
    (void)e; (void)p; (void)n; (void)t; (void)g; (void)l; (void)cb; (void)ctx;
    return -1;
}
const uint8_t* engine_error(void* e, size_t* n) { (void)e; *n = 0; return (const uint8_t*)""; }
const void* engine_events(void* e, size_t* n) { (void)e; *n = 0; return ""; }
size_t event_size(void) { return FAKE_EVENT_SIZE; }
int32_t engine_trace_config(void* e, uint32_t c) { (void)e; (void)c; return 0; }
#ifndef FAKE_WITHOUT_POSITIONS
const void* engine_positions(void* e, size_t* n) { (void)e; *n = 0; return ""; }
#endif
size_t position_event_size(void) { return FAKE_POSITION_SIZE; }
uint32_t position_trace_version(void) { return FAKE_TRACE_VERSION; }

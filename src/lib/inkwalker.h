/* libinkwalker: interprets the content streams of one PDF page at a time and
 * reports what the page draws as fixed-size binary records.
 *
 * The library knows nothing of PDF files: the caller resolves the document and
 * hands over one self-contained little-endian packet per font (engine_font)
 * and one per page (engine_page). Failures return -1 and leave a short ASCII
 * reason in the handle (engine_error); a reason about an exhausted limit
 * contains "limit". No call starts threads, takes locks or lets a fault or
 * unwinding cross this interface. One handle serves one thread at a time.
 *
 * This header stands alone and compiles as C and as C++ (in C++ its names live
 * in namespace inkwalker; the exported symbols are plain C names either way).
 */
#ifndef INKWALKER_H
#define INKWALKER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace inkwalker {
extern "C" {
#endif

#if defined(__GNUC__)
#define INKWALKER_EXPORT __attribute__((visibility("default")))
#else
#define INKWALKER_EXPORT
#endif

/* Record sizes and the position-trace layout revision the caller checks. */
#define INKWALKER_EVENT_SIZE 236
#define INKWALKER_POSITION_EVENT_SIZE 208
#define INKWALKER_POSITION_TRACE_VERSION 5

#define INKWALKER_EVENT_GLYPH 0u
#define INKWALKER_EVENT_IMAGE 1u
#define INKWALKER_PATH_DEPTH 32
/* trace_id of glyphs when tracing is off; binding/resource when none. */
#define INKWALKER_NONE 0xFFFFFFFFu
/* Font index in a page packet for a font the caller cannot supply. */
#define INKWALKER_UNSUPPORTED_FONT 0xFFFFFFFFu
#define INKWALKER_TRACE_LIMIT_MAX 100000u

/* One glyph shown or one image drawn. Packed, host byte order, every field
 * 4 bytes; every float is finite. */
typedef struct Event {
    uint32_t kind;      /* 0 glyph, 1 image */
    uint32_t binding;   /* glyph: font binding id; image: image id (0 inline) */
    uint32_t scope;     /* resource scope whose content produced it */
    uint32_t show;      /* text-showing operation number within the scope run */
    uint32_t operand;   /* string index within a TJ array, else 0 */
    uint32_t start;     /* byte offset of the code within the string */
    uint32_t end;       /* start + code length */
    uint32_t code;      /* glyph: character code; image: pixel width */
    uint32_t cid;       /* glyph: glyph selector; image: pixel height */
    uint32_t raw;       /* the code's bytes, big-endian */
    uint32_t op;        /* 0 Tj, 1 TJ, 2 ', 3 " */
    uint32_t render;    /* text rendering mode */
    uint32_t vertical;  /* 1 for a vertical font */
    uint32_t depth;     /* valid entries of path */
    uint32_t path[INKWALKER_PATH_DEPTH]; /* form ordinals, outermost first */
    float size;         /* font size */
    float matrix[6];    /* glyph rendering matrix, or the image's ctm */
    float bbox[4];      /* device-space x0, y0, x1, y1 */
    float advance;      /* advance metric / 1000 */
    uint32_t trace_id;  /* PositionEvent id of the showing operator */
} Event;

/* The text-positioning state around one operator (layout revision 5). */
typedef struct PositionEvent {
    uint32_t id;
    uint32_t op;          /* operation id */
    uint32_t scope;
    uint32_t object;      /* text object number */
    uint32_t active;      /* inside BT ... ET */
    uint32_t binding;     /* font binding in force, INKWALKER_NONE when none */
    uint32_t render;
    uint32_t first_glyph; /* the page's glyph count when the operator began */
    uint32_t glyph_count; /* glyphs the operator produced, forms included */
    float params[6];
    float before[6];      /* text matrix */
    float after[6];
    float line_before[6]; /* text line matrix */
    float line_after[6];
    float ctm[6];         /* before the operator */
    float size;
    float scale;
    float char_gap;
    float word_gap;
    float leading;
    float rise;
    uint32_t resource;    /* gs: the graphics-state resource id; else INKWALKER_NONE */
} PositionEvent;

#ifdef __cplusplus
static_assert(sizeof(Event) == INKWALKER_EVENT_SIZE, "Event layout");
static_assert(sizeof(PositionEvent) == INKWALKER_POSITION_EVENT_SIZE, "PositionEvent layout");
#else
_Static_assert(sizeof(Event) == INKWALKER_EVENT_SIZE, "Event layout");
_Static_assert(sizeof(PositionEvent) == INKWALKER_POSITION_EVENT_SIZE, "PositionEvent layout");
#endif

/* Opaque handle. */
typedef struct Engine Engine;

/* Polled during a page run on the caller's thread; non-zero stops the run
 * with "cancelled_or_budget". Must not call back into the same handle. */
typedef int32_t (*EngineCancelCallback)(void* context);

/* Creates a handle; allocation failure aborts the process. */
INKWALKER_EXPORT Engine* engine_new(void);
/* Releases the handle and everything it holds; null does nothing. */
INKWALKER_EXPORT void engine_free(Engine* handle);
/* Reason of the most recent failing call (not terminated, never null; length
 * 0 before any failure). Valid until the next failure or engine_free. */
INKWALKER_EXPORT const uint8_t* engine_error(Engine* handle, size_t* length);
/* Registers a font packet; returns its index or -1. The packet is copied. */
INKWALKER_EXPORT int32_t engine_font(Engine* handle, const uint8_t* packet, size_t length);
/* Runs one page packet; returns the number of events or -1. */
INKWALKER_EXPORT int32_t engine_page(Engine* handle, const uint8_t* packet, size_t length,
                                     double time_limit_seconds, uint32_t glyph_limit,
                                     uint32_t event_limit, EngineCancelCallback cancel,
                                     void* context);
/* The records of the last page run: valid until the next engine_page or
 * engine_free. The pointer is non-null even with a count of 0. */
INKWALKER_EXPORT const Event* engine_events(Engine* handle, size_t* count);
INKWALKER_EXPORT const PositionEvent* engine_positions(Engine* handle, size_t* count);
/* Most position records per page, 0 = off; above 100000 returns -1 and
 * changes nothing (the error text is not touched). */
INKWALKER_EXPORT int32_t engine_trace_config(Engine* handle, uint32_t trace_limit);
INKWALKER_EXPORT size_t event_size(void);
INKWALKER_EXPORT size_t position_event_size(void);
INKWALKER_EXPORT uint32_t position_trace_version(void);

/* Function pointer types for binding the exports by name. */
typedef Engine* (*engine_new_fn)(void);
typedef void (*engine_free_fn)(Engine*);
typedef const uint8_t* (*engine_error_fn)(Engine*, size_t*);
typedef int32_t (*engine_font_fn)(Engine*, const uint8_t*, size_t);
typedef int32_t (*engine_page_fn)(Engine*, const uint8_t*, size_t, double, uint32_t, uint32_t,
                                  EngineCancelCallback, void*);
typedef const Event* (*engine_events_fn)(Engine*, size_t*);
typedef const PositionEvent* (*engine_positions_fn)(Engine*, size_t*);
typedef int32_t (*engine_trace_config_fn)(Engine*, uint32_t);
typedef size_t (*event_size_fn)(void);
typedef size_t (*position_event_size_fn)(void);
typedef uint32_t (*position_trace_version_fn)(void);

#ifdef __cplusplus
} /* extern "C" */
} /* namespace inkwalker */
#endif

#endif /* INKWALKER_H */

/* glyphwarden: italic evidence from a bare CFF font program.
 *
 * experimental_cff_evidence reads only the given bytes, keeps nothing between
 * calls, allocates nothing and is reentrant. It always fills four integers:
 *   [0] bold: -1 (never known)
 *   [1] italic: 1 when the Top DICT's ItalicAngle is present and not zero,
 *       0 otherwise; -1 on rejection
 *   [2] ok: 1 accepted, 0 rejected
 *   [3] reason: 0, or the code of the first check that failed
 * A rejection is an ordinary answer: no evidence, not an error.
 */
#ifndef GLYPHWARDEN_H
#define GLYPHWARDEN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define GLYPHWARDEN_EXPORT __attribute__((visibility("default")))
#else
#define GLYPHWARDEN_EXPORT
#endif

/* Reason codes of a rejection. */
enum {
    GLYPHWARDEN_HEADER = 124,
    GLYPHWARDEN_INDEX = 129,
    GLYPHWARDEN_TOP_DICT_LENGTH = 133,
    GLYPHWARDEN_OPERAND = 141,
    GLYPHWARDEN_ESCAPE_AT_END = 146,
    GLYPHWARDEN_REPEATED_OPERATOR = 149,
    GLYPHWARDEN_OPERATOR_NOT_ACCEPTED = 159,
    GLYPHWARDEN_OPERAND_COUNT = 160,
    GLYPHWARDEN_SID = 162,
    GLYPHWARDEN_FLAG_VALUE = 166,
    GLYPHWARDEN_POSTSCRIPT_STANDARD = 168,
    GLYPHWARDEN_POSTSCRIPT_FSTYPE = 171,
    GLYPHWARDEN_OFFSET_VALUE = 174,
    GLYPHWARDEN_OFFSET_BEFORE_DATA = 176,
    GLYPHWARDEN_PRIVATE_VALUE = 180,
    GLYPHWARDEN_PRIVATE_PLACE = 182,
    GLYPHWARDEN_END_OF_DICT = 187
};

GLYPHWARDEN_EXPORT void experimental_cff_evidence(const uint8_t* data, size_t length, int32_t* result);

typedef void (*experimental_cff_evidence_fn)(const uint8_t*, size_t, int32_t*);

#ifdef __cplusplus
}
#endif

#endif /* GLYPHWARDEN_H */

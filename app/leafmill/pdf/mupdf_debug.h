#pragma once
// An optional in-memory capture of the glyph evidence of up to four chosen
// pages of a native parse, bounded by a byte budget measured as the size of
// each record's JSON text. It writes nothing anywhere and never changes the
// document the reader returns. Not thread-safe: lent to one parse at a time.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/mupdf_native.h"
#include "app/leafmill/pdf/security.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace leafmill::pdf {

struct NativeGlyphEvidence {
    std::int64_t ordinal;
    std::vector<std::int64_t> invocation;
    std::int64_t show_ordinal, operand_index, byte_start, byte_end;
    std::string encoded;
    std::int64_t charcode, cid, gid;
    std::u32string text;
    std::string mapping;
    std::shared_ptr<const FontResource> font;
    Matrix matrix;
    BBox bbox, ink_bbox;
    double advance;
    std::int64_t writing_mode, render_mode;
    std::string span_id;
    std::int64_t line_start, line_end;
    std::string op;  // the showing operator
};

// The JSON text whose byte length is a record's size: members in field
// order, ", " and ": " separators, bytes as lowercase hexadecimal, ASCII
// only, floats in their shortest round-trip form.
std::string evidence_json(const NativeGlyphEvidence& record);

inline constexpr std::int64_t MAX_DEBUG_CAPTURE_BYTES = 8388608;

class MuPdfDebugCapture {
public:
    // 1 to 4 distinct page indexes, each an integer of at least 0, and an
    // integer byte budget of 1 to 8 MiB; otherwise std::invalid_argument
    // "debug capture requires 1-4 pages and at most 8 MiB".
    explicit MuPdfDebugCapture(const std::vector<LimitValue>& pages,
                               LimitValue max_bytes = LimitValue(MAX_DEBUG_CAPTURE_BYTES));

    // Back to an empty capture; the same map object stays.
    void begin();
    // Records the glyph evidence of `page` when it is requested and the
    // budget has not stopped capturing. A span of another revision fails an
    // internal check (std::logic_error); an ordinal past `glyphs`,
    // std::out_of_range.
    void capture(const PdfPageV4& page, const std::vector<NativeGlyph>& glyphs);
    // Finished, not truncated, and every requested page captured.
    bool complete() const;

    std::set<std::int64_t> requested;
    std::int64_t max_bytes;
    std::map<std::int64_t, std::vector<NativeGlyphEvidence>> pages;
    std::int64_t bytes_used = 0;
    bool truncated = false;
    bool finished = false;
};

}  // namespace leafmill::pdf

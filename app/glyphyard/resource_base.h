#pragma once
// The font layer's base for an interpreter session: binary32 rounding, the
// glyph record a page run fills, the font resource manager with its table of
// font facts, and the per-page preparation budget of the packets.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/mupdf_native.h"
#include "app/leafmill/pdf/page_interpreter.h"

namespace glyphyard::resource_base {

// Loads the CFF checker at native_loader::library("cff") once per process
// (native_loader::OsError when it cannot be loaded; a failed load is tried
// again next time) and returns its handle. The adapter loads it before it
// binds the interpreter.
void* cff_library();

// The value rounded to the nearest binary32 (ties to even), as a double.
// std::range_error for a finite value beyond the binary32 range.
double binary32(double value);

// The glyph record of a page run; the document model's grouping reads it.
using Glyph = leafmill::pdf::NativeGlyph;

// What the session knows of one parser font object.
struct FontFact {
    std::int64_t obj = 0;  // 0 for a direct font
    std::shared_ptr<const leafmill::pdf::FontStyleEvidence> style = leafmill::pdf::unknown_font_style();
    bool has_tounicode = false;  // the dictionary given to get_font has a ToUnicode key
    bool known = false;          // the code-to-text mapping counts as known
};

// The font resource manager of one interpreter session.
class Resources : public leafmill::pdf::GuardedResources {
public:
    explicit Resources(leafmill::pdf::Budget& budget) : GuardedResources(budget) {}
    // The parser font of `spec`, with its fact record stored under the font
    // object's identity. A ToUnicode entry that is neither a stream nor the
    // name Identity-H or Identity-V is refused (std::domain_error
    // "unsupported named ToUnicode: no mapping proof").
    std::shared_ptr<leafmill::pdf::PdfFont> get_font(std::optional<std::int64_t> objid,
                                                     const leafmill::pdf::Dict& spec) override;
    // Replaced whole, never edited in place.
    std::map<const leafmill::pdf::PdfFont*, std::shared_ptr<const FontFact>> facts;
};

// The page's preparation counters, bound to the parse budget.
class PreparationBudget {
public:
    explicit PreparationBudget(leafmill::pdf::Budget& budget) : _budget(budget) {}
    std::int64_t scopes = 0, bindings = 0, packet_bytes = 28;
    // Checks the budget, then adds; RESOURCE_LIMIT (no details) when the new
    // value is above `maximum`, the counter keeping its old value.
    void add(const std::string& field, std::int64_t amount, std::int64_t maximum);

private:
    leafmill::pdf::Budget& _budget;
};

}  // namespace glyphyard::resource_base

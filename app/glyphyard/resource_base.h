#pragma once
// The font layer's base for an interpreter session: binary32 rounding, the
// glyph record a page run fills, the font resource manager with its table of
// font facts and the fonts' style evidence.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/mupdf_native.h"
#include "app/leafmill/pdf/page_interpreter.h"

#include "app/glyphyard/native_loader.h"
#include "app/leafmill/pdf/glyph_names.h"
#include "app/leafmill/pdf/latin_encodings.h"
#include "app/leafmill/pdf/reference_reader.h"

namespace glyphyard::resource_base {

// The names the entry module passes on, unchanged, from the document model,
// the guarded parser layer, the page-tree walk, the native library locator
// and the object parser.
namespace ir = leafmill::pdf;
using leafmill::pdf::ACTIVE_BUDGET;
using leafmill::pdf::BBox;
using leafmill::pdf::Budget;
using leafmill::pdf::Code;
using leafmill::pdf::GuardedAggregator;
using leafmill::pdf::GuardedDocument;
using leafmill::pdf::GuardedInterpreter;
using leafmill::pdf::GuardedParser;
using leafmill::pdf::GuardedResources;
using leafmill::pdf::Matrix;
using leafmill::pdf::ParseOptions;
using leafmill::pdf::ParserDescriptor;
using leafmill::pdf::ParserLimits;
using leafmill::pdf::PdfDiagnostic;
using leafmill::pdf::PdfImage;
using leafmill::pdf::PdfSource;
using leafmill::pdf::PdfSourceLocator;
using leafmill::pdf::Point;
using leafmill::pdf::_pages;
using leafmill::pdf::BASE_ENCODING_NAMES;
using leafmill::pdf::glyph_name_lookup;
using leafmill::pdf::name_text;
using leafmill::pdf::Stream;
using native_loader::library;

// The value rounded to the nearest binary32 (ties to even), as a double.
// std::range_error for a finite value beyond the binary32 range.
double binary32(double value);
// binary32 of each value, in order; the first failing value ends the call.
std::vector<double> native_precision(const std::vector<double>& values);

// The glyph record of a page run; the document model's grouping reads it.
using Glyph = leafmill::pdf::NativeGlyph;

// What the session knows of one parser font object.
struct FontFacts {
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
    // "unsupported named ToUnicode: no mapping proof") after the font is
    // loaded, and nothing is recorded for it. A font recorded before comes
    // back with its record untouched, unless it was recorded without an
    // object number and one is given now.
    std::shared_ptr<leafmill::pdf::PdfFont> get_font(std::optional<std::int64_t> objid,
                                                     const leafmill::pdf::Dict& spec) override;
    // Replaced whole, never edited in place.
    std::map<const leafmill::pdf::PdfFont*, std::shared_ptr<const FontFacts>> facts;
};

// Bold and italic evidence of a font as the parser loaded it: its first
// embedded program (FontFile2, FontFile3, FontFile, in that order) decides,
// read through FreeType or the CFF checker; without a program, the
// standard-14 table for a Type1 font. Never throws for a program's content;
// a CFF checker that cannot be bound does throw.
leafmill::pdf::FontStyleEvidence style_for(const leafmill::pdf::Dict& spec, const leafmill::pdf::PdfFont& font,
                                           leafmill::pdf::Document* document = nullptr);

// The exact BaseFont names of the 14 standard fonts with (bold, italic).
const std::map<std::string, std::pair<bool, bool>>& standard14_styles();

// The CFF checker's function, bound once from the native library "cff".
using CffEvidenceFn = void (*)(const std::uint8_t*, std::size_t, std::int32_t*);
CffEvidenceFn cff_checker();


}  // namespace glyphyard::resource_base

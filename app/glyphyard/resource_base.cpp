/*
 * Rounds doubles to binary32 and builds, for fonts an interpreter session loads, a record of
 * object number, bold and italic evidence and whether character codes map to text in a known way.
 * get_font lets the guarded base class load the font first, then fills the record from the font
 * dictionary, asking style_for for the style. style_for turns to FreeType, the CFF checker or the
 * standard-14 table, depending on what is embedded. The records sit in facts under the address of
 * the loaded font object, so a later call that yields the same object finds its record.
 */
#include "app/glyphyard/resource_base.h"

#include "app/glyphyard/native_loader.h"
#include "app/leafmill/pdf/glyph_names.h"
#include "app/leafmill/pdf/pdf_document.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace glyphyard::resource_base {

using namespace leafmill::pdf;

// NaN and the infinities pass through, since only finite input is tested. A value slightly above
// the largest float that still rounds down to it is kept; one that rounds to infinity throws.
// Other values may lose digits: 16777217 comes back as 16777216.
double binary32(double value) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        const float rounded = static_cast<float>(value);
        if (std::isinf(rounded)) throw std::range_error("value beyond binary32");
    }
    return static_cast<double>(static_cast<float>(value));
}

std::vector<double> native_precision(const std::vector<double>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values) out.push_back(binary32(v));
    return out;
}

namespace {

constexpr std::array<std::string_view, 4> KNOWN_ENCODINGS = {"StandardEncoding", "MacRomanEncoding",
                                                             "WinAnsiEncoding", "PDFDocEncoding"};

bool known_encoding(std::string_view name) {
    return std::find(KNOWN_ENCODINGS.begin(), KNOWN_ENCODINGS.end(), name) != KNOWN_ENCODINGS.end();
}

struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() {
        if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType did not start");
    }
    ~FtLibrary() { FT_Done_FreeType(lib); }
};

// A FreeType face belongs to its library, so an FtFace must be declared after the FtLibrary:
// destruction runs in reverse order and releases the face first. The null test covers a face that
// was never opened.
struct FtFace {
    FT_Face face = nullptr;
    ~FtFace() {
        if (face) FT_Done_Face(face);
    }
};

// The OpenType reading of style_for; throws when FreeType refuses the program.
FontStyleEvidence opentype_style(const std::string& data) {
    FtLibrary library;
    FtFace f;
    // FreeType reads from this buffer without copying it, so data has to outlive the face.
    if (FT_New_Memory_Face(library.lib, reinterpret_cast<const FT_Byte*>(data.data()),
                           static_cast<FT_Long>(data.size()), 0, &f.face))
        throw std::runtime_error("FreeType refused the program");
    // A lookup gives null when the font lacks the table, which drives the fallbacks below.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_HEAD));
    const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_POST));
    std::optional<bool> bold, italic;
    // Bit 5 of fsSelection means bold and bit 0 italic; in the head table bit 0 means bold and bit
    // 1 italic. With only a post table, a nonzero angle counts as italic and bold stays empty.
    if (os2) bold = (os2->fsSelection & 32) != 0;
    else if (head) bold = (head->Mac_Style & 1) != 0;
    if (os2) italic = (os2->fsSelection & 1) != 0;
    else if (head) italic = (head->Mac_Style & 2) != 0;
    else if (post) italic = post->italicAngle != 0;
    return FontStyleEvidence(bold, italic, "embedded_font_program");
}

}  // namespace

const std::map<std::string, std::pair<bool, bool>>& standard14_styles() {
    static const std::map<std::string, std::pair<bool, bool>> table = {
        {"Times-Roman", {false, false}},      {"Times-Bold", {true, false}},
        {"Times-Italic", {false, true}},      {"Times-BoldItalic", {true, true}},
        {"Helvetica", {false, false}},        {"Helvetica-Bold", {true, false}},
        {"Helvetica-Oblique", {false, true}}, {"Helvetica-BoldOblique", {true, true}},
        {"Courier", {false, false}},          {"Courier-Bold", {true, false}},
        {"Courier-Oblique", {false, true}},   {"Courier-BoldOblique", {true, true}},
        {"Symbol", {false, false}},           {"ZapfDingbats", {false, false}},
    };
    return table;
}

CffEvidenceFn cff_checker() {
    // Initialised once, even with several threads; if the lambda throws, the static stays unset
    // and the next call tries again. The library handle is not closed after success, which keeps
    // the returned function pointer valid.
    static const CffEvidenceFn fn = [] {
        const std::filesystem::path path = native_loader::library("cff");
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw native_loader::OsError(std::string("cannot load ") + path.string() + ": " + ::dlerror());
        void* symbol = ::dlsym(handle, "experimental_cff_evidence");
        if (!symbol) throw native_loader::OsError("experimental_cff_evidence is missing from " + path.string());
        return reinterpret_cast<CffEvidenceFn>(symbol);
    }();
    return fn;
}

FontStyleEvidence style_for(const Dict& spec, const PdfFont& font, Document* document) {
    const FontStyleEvidence unknown;
    const Object& base_entry = dict_get(spec, "BaseFont");
    const std::string base = base_entry.is_null() ? std::string() : name_text(base_entry);
    static const Dict EMPTY;
    const Dict& desc = font.descriptor ? *font.descriptor : EMPTY;
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
        if (!desc.count(key)) continue;
        std::string data;
        bool opentype = false;
        // A failure to resolve, decode or parse the program ends as unknown; it does not move on
        // to a later key or to the standard-14 table.
        try {
            const Object program = document ? document->resolve(dict_get(desc, key)) : dict_get(desc, key);
            if (!program.is_stream()) return unknown;
            data = program.as_stream()->get_data();
            // FontFile2 is read as OpenType whatever its Subtype says; the other two keys need the
            // Subtype OpenType.
            opentype = std::string_view(key) == "FontFile2" || program.as_stream()->get("Subtype").is_name("OpenType");
            if (opentype) return opentype_style(data);
        } catch (...) {
            return unknown;
        }
        // Stands outside the try block, so a checker that cannot be loaded throws to the caller
        // instead of passing for an unknown style.
        if (std::string_view(key) == "FontFile3") {
            CffEvidenceFn check = cff_checker();
            std::int32_t out[4] = {0, 0, 0, 0};
            check(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), out);
            // Italic is taken from out[1] only when out[2] is nonzero; bold stays empty in both
            // outcomes.
            if (out[2] != 0) return FontStyleEvidence(std::nullopt, out[1] != 0, "embedded_font_program");
            return unknown;
        }
    }
    // With a program present, this is reached only for a FontFile that is not OpenType, as the
    // other keys return inside the loop. An embedded font therefore never takes its style from a
    // standard-14 name.
    if (desc.count("FontFile") || desc.count("FontFile2") || desc.count("FontFile3")) return unknown;
    const auto& table = standard14_styles();
    if (auto it = table.find(base); it != table.end() && name_text(dict_get(spec, "Subtype")) == "Type1")
        return FontStyleEvidence(it->second.first, it->second.second, "standard14");
    return unknown;
}

std::shared_ptr<PdfFont> Resources::get_font(std::optional<std::int64_t> objid, const Dict& spec) {
    auto resolve = [this](const Object& o) { return document ? document->resolve(o) : o; };
    auto font = GuardedResources::get_font(objid, spec);
    const bool numbered = objid && *objid != 0;
    // If the same font object was first recorded with obj 0 and is now asked for as object 12, the
    // record is rebuilt with 12. A still later call with 15 keeps the record of 12.
    if (auto it = facts.find(font.get()); it != facts.end() && (!numbered || it->second->obj != 0)) return font;

    Object enc = resolve(dict_get(spec, "Encoding"));
    const std::string subtype = name_text(dict_get(spec, "Subtype"));
    bool known = true;
    if (spec.count("ToUnicode")) {
        const Object tounicode = resolve(dict_get(spec, "ToUnicode"));
        if (!tounicode.is_stream()) {
            const std::string n = tounicode.is_name() ? tounicode.as_name().text : std::string();
            if (n != "Identity-H" && n != "Identity-V")
                throw std::domain_error("unsupported named ToUnicode: no mapping proof");
        }
    }
    if (font->two_byte) {
        known = true;
    } else if (enc.is_null()) {
        // Without an Encoding, TrueType counts as known; another subtype does so only when
        // style_for finds a standard-14 font with no embedded program.
        known = subtype == "TrueType" || style_for(spec, *font, document).basis == "standard14";
    } else if (enc.is_dict()) {
        const Dict& d = *enc.as_dict();
        const Object& b = dict_get(d, "BaseEncoding");
        known = known_encoding(b.is_null() ? "StandardEncoding" : name_text(b));
        const Object differences = resolve(dict_get(d, "Differences"));
        if (!differences.is_null()) {
            if (!differences.is_array()) throw std::invalid_argument("Differences is not an array");
            // Integers in Differences only set the next character code, so they are skipped. A
            // single glyph name the lookup does not find makes the whole font unknown.
            for (const Object& element : *differences.as_array()) {
                if (element.is_int() || element.is_bool()) continue;
                const auto found = glyph_name_lookup(name_text(element));
                if (found.status != GlyphLookup::found) known = false;
            }
        }
    } else {
        known = known_encoding(name_text(enc));
    }
    auto fact = std::make_shared<FontFacts>();
    fact->obj = numbered ? *objid : 0;
    fact->style = std::make_shared<const FontStyleEvidence>(style_for(spec, *font, document));
    fact->has_tounicode = spec.count("ToUnicode") != 0;
    fact->known = known;
    // Swaps in a new record, so a holder of the earlier shared pointer keeps seeing the old
    // values.
    facts[font.get()] = std::move(fact);
    return font;
}


}  // namespace glyphyard::resource_base

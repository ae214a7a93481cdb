#pragma once
// The standard 14 faces for fonts without a program of their own: a font name
// reduced to one face, the face's AFM widths, built-in encoding and descent,
// and glyph names to single Unicode characters.
#include "app/leafmill/pdf/pdf_objects.h"
#include "app/leafmill/pdf/security.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace leafmill::pdf {
class Document;
}

namespace glyphyard::font_compat {

inline constexpr std::size_t FACE_CACHE_SIZE = 14;

// Font descriptor Flags bits that choose a face.
inline constexpr std::int64_t FLAG_FIXED_PITCH = 1;
inline constexpr std::int64_t FLAG_SERIF = 2;
inline constexpr std::int64_t FLAG_ITALIC = 64;
inline constexpr std::int64_t FLAG_FORCE_BOLD = 262144;

struct FaceData {
    std::map<std::string, double> widths;        // glyph name -> WX, thousandths of the em
    std::map<std::int64_t, std::string> builtin;  // code -> glyph name
    double descent = 0;                           // lower y of FontBBox
};
using FaceDataPtr = std::shared_ptr<const FaceData>;

// BACKEND_ROOT/app/glyphyard of leafmill::backend_root().
std::filesystem::path data_folder();

// The standard face of a BaseFont name. `descriptor` is the font descriptor
// dictionary (none or empty counts as Flags 0); `document` resolves a Flags
// reference. Installation faults throw.
std::string canonical_face(const std::string& name, bool has_descriptor = false,
                           const leafmill::pdf::Dict* descriptor = nullptr,
                           leafmill::pdf::Document* document = nullptr,
                           const std::filesystem::path& here = data_folder());

// The metrics of a face the manifest lists; cached (least recently used of
// FACE_CACHE_SIZE dropped). Installation faults throw and cache nothing.
FaceDataPtr face_data(const std::string& name, const std::filesystem::path& here = data_folder());

// Exactly one non-surrogate character; U+FFFD when the name gives none.
std::u32string glyph_unicode(const std::optional<std::string>& name);

// The four Latin base encodings, code to glyph name; built once.
using Encoding = std::map<int, std::string>;
const std::map<std::string, Encoding>& encodings();

// Widths and characters of the 256 codes of a simple font that embeds no
// program, from its standard face, base encoding and Differences.
class SimpleFace {
public:
    // Reads BaseFont, FontDescriptor and Encoding of `spec`; `document`
    // resolves references. Refusals end the parse through fail().
    SimpleFace(const leafmill::pdf::Dict& spec, leafmill::pdf::Budget& budget,
               leafmill::pdf::Document* document = nullptr, const std::filesystem::path& here = data_folder());

    std::string name;
    std::string canonical;
    double descent = 0;
    std::map<int, double> widths;          // codes 0..255
    std::map<int, std::u32string> unicode;  // codes 0..255, one character each
};

// How many times face_data has read a metrics file (for cache checks).
std::int64_t face_file_reads();

}  // namespace glyphyard::font_compat

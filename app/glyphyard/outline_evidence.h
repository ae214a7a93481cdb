#pragma once
// The outline lookup of one glyph, as the glyph evidence carries it. The
// field names enter the page evidence digest, so they stay as they are.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/leafmill/pdf/page_interpreter.h"

namespace glyphyard::outline_evidence {

struct Outline {
    // "control_hull", "composite_control_hull", "empty_outline",
    // "composite_empty_outline" or a failure status.
    std::string status;
    std::string program_sha256;
    std::optional<std::int64_t> gid;
    std::string mapping;
    std::vector<double> em_bounds;    // x-min, y-min, x-max, y-max in glyph space
    std::vector<double> page_bounds;  // the same bounds mapped into page space
    bool operator==(const Outline&) const = default;
};

// A refusal of a font program or glyph; the message is one lower-case reason
// word ("invalid_loca"), which callers pass on as a status.
class Unsupported : public std::runtime_error {
public:
    explicit Unsupported(const std::string& reason) : std::runtime_error(reason) {}
};

// A read the program's bytes cannot satisfy: a field past the end of its
// view, a required table that is missing, an index past a sequence's end.
class MalformedData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t MAX_PROGRAM_BYTES = 16777216;
inline constexpr std::uint32_t MAX_TABLES = 128;
inline constexpr std::size_t MAX_CACHED_GLYPHS = 8192;
inline constexpr std::size_t MAX_COMPOSITE_DEPTH = 8;
inline constexpr std::int64_t MAX_GLYPH_VISITS = 256;
inline constexpr std::int64_t MAX_CONTOURS = 4096;
inline constexpr std::int64_t MAX_POINTS = 32768;

// The glyph bounds result: a status word and, for a usable outline, the
// control-point box (x-min, y-min, x-max, y-max) in em units.
struct GlyphBounds {
    std::string status;
    std::optional<std::array<double, 4>> bounds;
    bool operator==(const GlyphBounds&) const = default;
};

// The gate of an embedded TrueType program: header, directory and the
// tables outline evidence reads, checked once; views into the one shared
// program buffer, and its SHA-256 digest.
class Reader {
public:
    using Check = std::function<void()>;
    using Charge = std::function<void(std::int64_t)>;

    // Unsupported (a reason word), MalformedData, or what `check` raises.
    explicit Reader(std::shared_ptr<const std::string> data, Check check = [] {}, Charge charge = [](std::int64_t) {});

    // The 256 glyph ids single-byte codes select through a Macintosh Roman
    // cmap subtable of format 0 or 6; 0 where none is mapped.
    std::vector<std::uint32_t> symbolic_map() const;

    // The control-point box of one glyph in em units, memoised per glyph id;
    // every fault of the glyph data becomes the status. Failures of `check`,
    // and failures of `charge` other than Unsupported, pass through.
    GlyphBounds bounds(std::int64_t gid);

    std::shared_ptr<const std::string> data;
    Check check;
    Charge charge;
    std::map<std::uint32_t, GlyphBounds> cache;
    std::string_view glyf;
    std::uint32_t upem = 0;
    std::vector<std::uint64_t> offsets;  // numGlyphs + 1 entries into glyf
    std::string sha;
    std::string_view cmap;

private:
    std::uint32_t u16(std::size_t offset) const;
    // One guarded glyph visit; refuses with Unsupported, MalformedData past the glyph's bytes.
    GlyphBounds _bounds(std::int64_t gid, const std::vector<std::int64_t>& path, std::int64_t& nodes);
    GlyphBounds _composite(std::string_view data, const std::vector<std::int64_t>& path, std::int64_t& nodes);
};

inline constexpr std::size_t MAX_DOCUMENT_FONTS = 128;
inline constexpr std::size_t MAX_DOCUMENT_PROGRAM_BYTES = 67108864;
inline constexpr std::size_t MAX_CID_MAP_BYTES = 131072;
inline constexpr std::int64_t MAX_DOCUMENT_POINTS = 2000000;

// The outlines of one document's traced glyphs: each font prepared once
// (its embedded TrueType program checked, its CID-to-GID source chosen),
// under the document's limits on fonts, program bytes and outline work.
// Refusals become statuses; failures of `check` pass through.
class Store {
public:
    // None: the CID is the GID; 256 glyph ids by code; a CIDToGIDMap stream's bytes.
    using GidMap = std::variant<std::monostate, std::vector<std::uint32_t>, std::string>;
    struct Entry {
        std::string status;  // "ready" or the refusal
        std::shared_ptr<Reader> reader;
        GidMap map;
    };

    explicit Store(std::function<void()> check, leafmill::pdf::Document* document = nullptr);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Unsupported "document_point_limit" past the document's outline work.
    void charge(std::int64_t n);
    Entry prepare(std::int64_t fi, const leafmill::pdf::Dict& spec, const leafmill::pdf::PdfFont& font);
    Outline glyph(std::int64_t fi, const leafmill::pdf::Dict& spec, const leafmill::pdf::PdfFont& font,
                  std::int64_t cid, const std::vector<double>& matrix);

    std::map<std::int64_t, Entry> fonts;
    std::size_t bytes = 0;
    std::int64_t points = 0;

private:
    std::function<void()> _check;
    leafmill::pdf::Document* _document;
};

// Big-endian reads inside a view; MalformedData past its end.
std::uint32_t read_u16(std::string_view view, std::size_t offset);
std::int32_t read_i16(std::string_view view, std::size_t offset);
std::uint32_t read_u32(std::string_view view, std::size_t offset);

}  // namespace glyphyard::outline_evidence

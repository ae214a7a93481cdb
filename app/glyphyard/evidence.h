#pragma once
// The glyph evidence of one page: its position trace, glyphs, image paints
// and graphics-state facts. Records are plain values, set whole when built
// and compared field by field; a changed record is a copy with fields
// replaced.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/glyphyard/graphics_state_records.h"
#include "app/glyphyard/outline_evidence.h"
#include "app/leafmill/record_graph.h"

namespace leafmill::pdf {
struct NativeGlyph;
struct PdfTextBlock;
}

namespace glyphyard::evidence {

inline constexpr std::string_view VERSION = "pdf-glyph-evidence-experiment-4";

using Vector6 = std::vector<double>;

// One event of the page's position trace, in trace order.
struct Position {
    std::int64_t id = 0;
    std::int64_t op = 0;
    std::int64_t scope = 0;
    std::int64_t object = 0;
    std::int64_t active = 0;
    std::int64_t binding = 0;
    std::int64_t render = 0;
    std::int64_t first_glyph = 0;
    std::int64_t glyph_count = 0;
    Vector6 params = Vector6(6, 0.0);
    Vector6 before = Vector6(6, 0.0);
    Vector6 after = Vector6(6, 0.0);
    Vector6 line_before = Vector6(6, 0.0);
    Vector6 line_after = Vector6(6, 0.0);
    Vector6 ctm = Vector6(6, 0.0);
    double size = 0.0;
    double scale = 0.0;
    double char_gap = 0.0;
    double word_gap = 0.0;
    double leading = 0.0;
    double rise = 0.0;
    std::optional<std::int64_t> resource;
    bool operator==(const Position&) const = default;
};

// (bold, italic, basis): bold and italic are absent when unknown.
using Style = std::tuple<std::optional<bool>, std::optional<bool>, std::string>;

// One painted glyph.
struct Glyph {
    std::string id;
    std::int64_t ordinal = 0;
    std::vector<std::int64_t> invocation;
    std::int64_t show = 0;
    std::int64_t operand = 0;
    std::int64_t byte_start = 0;
    std::int64_t byte_end = 0;
    std::string encoded_hex;
    std::int64_t charcode = 0;
    std::int64_t cid = 0;
    std::int64_t gid = -1;
    std::string text;  // UTF-8
    std::string mapping;
    std::vector<std::int64_t> resource_path;
    std::string resource_name;
    std::optional<std::int64_t> font_object;
    std::int64_t font_generation = 0;
    std::string font_name;
    double nominal_size = 0.0;
    Vector6 matrix = Vector6(6, 0.0);
    std::vector<double> bbox = std::vector<double>(4, 0.0);
    std::vector<double> ink_bbox;
    double advance = 0.0;
    std::int64_t wmode = 0;
    std::int64_t render = 0;
    std::string operator_name;  // "Tj", "TJ", "'" or "\""; named `operator` in the evidence
    Style style;
    std::optional<std::int64_t> position_event;
    std::optional<outline_evidence::Outline> outline;
    std::optional<graphics_state::Graphics> graphics;
    bool operator==(const Glyph&) const = default;
};

// One painted image.
struct Image {
    std::vector<double> bbox = std::vector<double>(4, 0.0);
    std::pair<std::int64_t, std::int64_t> pixels{0, 0};
    std::optional<std::int64_t> object_number;
    bool operator==(const Image&) const = default;
};

// A number as the object parser gave it: an integer stays an integer.
using Number = std::variant<std::int64_t, double>;
inline double real(const Number& n) {
    return std::holds_alternative<std::int64_t>(n) ? static_cast<double>(std::get<std::int64_t>(n))
                                                   : std::get<double>(n);
}

// The evidence of one page.
struct Page {
    std::string version{VERSION};
    std::string document_sha256;
    std::int64_t index = 0;
    std::optional<std::int64_t> page_object;
    std::vector<Number> media_box;
    std::vector<Number> crop_box;
    std::vector<Number> bbox;
    std::int64_t rotation = 0;
    std::string coordinate_system = "normalized_page_y_up";
    std::vector<Glyph> glyphs;
    std::vector<Image> images;
    std::vector<Position> positioning;
    std::vector<graphics_state::Resource> graphics_resources;
    std::vector<std::string> graphics_blockers;
    bool operator==(const Page&) const = default;
};

// Where one glyph's text lies in the text of a run of glyphs: code points
// `start` to `end` (excluded).
struct Slice {
    std::string glyph_id;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const Slice&) const = default;
};

// One line of the revision-4 page mapped onto evidence glyphs.
struct LegacyLine {
    std::string id;
    std::vector<std::string> glyph_ids;
    std::string text;  // UTF-8; the glyphs' texts joined
    std::vector<Slice> slices;
    bool operator==(const LegacyLine&) const = default;
};

// The id of a page's glyph: the document digest, ":p", the page index and
// ":g", the ordinal.
std::string glyph_id(std::string_view document_sha256, std::int64_t index, std::int64_t ordinal);

// For a run of glyphs, the range of each glyph's text in the run's text.
std::vector<Slice> slices(const std::vector<Glyph>& glyphs);
std::vector<Slice> slices(const std::vector<const Glyph*>& glyphs);

// Ties each line of the revision-4 blocks to the page's glyphs. Throws
// std::out_of_range for an ordinal outside the page, std::invalid_argument
// "legacy text mismatch" for a line whose text is not its glyphs' texts,
// and "legacy coverage" unless the lines use every glyph once, in order.
std::vector<LegacyLine> legacy_mapping(const Page& page,
                                       const std::vector<std::shared_ptr<const leafmill::pdf::PdfTextBlock>>& blocks);

// ---- Page evidence capture ----------------------------------------------

// What capture reads of the object parser's page: the page dictionary's
// object number and its media box, crop box and rotation as the parser
// gives them (boxes unrounded, an integer kept an integer).
struct PageFacts {
    std::optional<std::int64_t> object_number;
    std::vector<Number> media_box;
    std::vector<Number> crop_box;
    Number rotation = std::int64_t{0};
};

// One image paint: its box, its size in samples (width, height, ...) and
// the object number of its XObject.
struct ImagePaint {
    std::vector<double> bbox;
    std::vector<std::int64_t> size;
    std::optional<std::int64_t> object_number;
};

// Builds the checked evidence page of one interpreted page and returns it
// with its graphics facts attached. `check` runs once per glyph before the
// glyph is built, and again inside the position validation and the
// graphics replay. std::invalid_argument "position glyph coverage",
// "outline glyph coverage" or "evidence source order"; the validation's and
// the replay's errors and whatever `check` throws pass unchanged; a page
// without object number is std::logic_error with no message.
Page capture(std::string_view document_sha, std::int64_t index, const PageFacts& page, const std::vector<Number>& box,
             const std::vector<leafmill::pdf::NativeGlyph>& glyphs, const std::vector<ImagePaint>& images,
             const std::function<void()>& check, const std::vector<Position>& positioning = {},
             const std::vector<std::int64_t>& glyph_positions = {},
             const std::vector<std::optional<outline_evidence::Outline>>& outlines = {},
             const std::vector<graphics_state::Resource>& graphics_resources = {});

// ---- Canonical digest -------------------------------------------------

// A mapping with text keys, kept in the order it was built; written (and
// digested) exactly like a record with those field names.
class Mapping final : public leafmill::Record {
public:
    explicit Mapping(std::vector<std::pair<std::string, leafmill::GraphValue>> entries);
    const leafmill::RecordType& record_type() const override { return _type; }
    std::vector<leafmill::GraphValue> fields() const override { return _values; }
    const std::vector<leafmill::GraphValue>* stored_fields() const override { return &_values; }
    // The value under `key`, or null when there is none.
    const leafmill::GraphValue* find(std::string_view key) const;
    const std::vector<std::string>& keys() const { return _type.fields; }

private:
    leafmill::RecordType _type;
    std::vector<leafmill::GraphValue> _values;
};

// The declared field names of a record type, in declaration order.
const std::vector<std::string>& field_names(const leafmill::RecordType& type);
// A record as the mapping of its declared fields; values are not expanded.
std::shared_ptr<const Mapping> shallow(const leafmill::Record& record);

// SHA-256 of the value's canonical JSON text, 64 lower-case hexadecimal
// digits. The text is hashed piece by piece: a record or mapping member by
// member, sequences in batches of 128 elements, position records through
// the position writer. std::invalid_argument for a non-finite float or a
// value with no JSON form; leafmill::text::EncodingError for a text with no
// UTF-8 form.
std::string canonical_digest(const leafmill::GraphValue& value);

inline constexpr std::size_t DIGEST_BATCH = 128;

// Record views of the evidence values, for the digest and for the worker's
// sinks. A view refers to the value it was made from, which must outlive it;
// `page_record` shares ownership of its page.
class PositionRecord final : public leafmill::Record {
public:
    explicit PositionRecord(const Position& position) : _position(&position) {}
    static const leafmill::RecordType TYPE;
    const leafmill::RecordType& record_type() const override { return TYPE; }
    std::vector<leafmill::GraphValue> fields() const override;

private:
    const Position* _position;
};

class PageRecord final : public leafmill::Record {
public:
    explicit PageRecord(std::shared_ptr<const Page> page) : _page(std::move(page)) {}
    static const leafmill::RecordType TYPE;
    const leafmill::RecordType& record_type() const override { return TYPE; }
    std::vector<leafmill::GraphValue> fields() const override;
    const std::shared_ptr<const Page>& page() const { return _page; }

private:
    std::shared_ptr<const Page> _page;
};

class LegacyLineRecord final : public leafmill::Record {
public:
    explicit LegacyLineRecord(LegacyLine line) : _line(std::move(line)) {}
    static const leafmill::RecordType TYPE;
    const leafmill::RecordType& record_type() const override { return TYPE; }
    std::vector<leafmill::GraphValue> fields() const override;
    const LegacyLine& line() const { return _line; }

private:
    LegacyLine _line;
};

leafmill::GraphValue value_of(const Glyph& glyph);
leafmill::GraphValue value_of(const Image& image);
leafmill::GraphValue value_of(const Position& position);
leafmill::GraphValue value_of(const graphics_state::Resource& resource);
leafmill::GraphValue value_of(const graphics_state::Graphics& graphics);
leafmill::GraphValue value_of(const outline_evidence::Outline& outline);
leafmill::GraphValue value_of(const Slice& slice);
leafmill::GraphValue value_of(const LegacyLine& line);

// ---- Digests by evidence version ---------------------------------------

inline constexpr std::string_view VERSION_1 = "pdf-glyph-evidence-experiment-1";
inline constexpr std::string_view VERSION_2 = "pdf-glyph-evidence-experiment-2";
inline constexpr std::string_view VERSION_3 = "pdf-glyph-evidence-experiment-3";

// The page itself, all fields as they stand.
std::string digest(const Page& page);
// The page as a first-version page: no position trace, no position links,
// outlines, graphics facts or graphics resources.
std::string legacy_digest(const Page& page);
// old_projection under the second and third version strings.
std::string v3_digest(const Page& page);
std::string v4_digest(const Page& page);
// The page as an earlier version would hold it: no graphics facts, graphics
// resources or blockers, no event resources, event codes above 22 as 0, no
// outlines when `version` ends in "-2"; `version` set to the argument. The
// mapping refers to the page's values, so the page must outlive it.
std::shared_ptr<const Mapping> old_projection(const Page& page, std::string_view version);

}  // namespace glyphyard::evidence

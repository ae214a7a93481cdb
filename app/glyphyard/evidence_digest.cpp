/*
 * Turns page evidence into canonical JSON and hashes that text with SHA-256, in the current layout
 * and in older ones. Structs become records, each a list of field names beside an equally long
 * list of values, and put_members writes a record's members in name order to a sink that feeds the
 * hash. Long sequences go out in batches, so a page's text need not be held whole. digest hashes a
 * page as it stands, while the older digests first rebuild it as a Mapping with fields dropped or
 * replaced. Names and values pair by position, so the two lists must change together.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/position_json.h"
#include "app/leafmill/canonical_json.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/record_fields.h"

namespace glyphyard::evidence {

namespace {

using leafmill::GraphValue;
using leafmill::make_tuple;
using leafmill::Record;
using leafmill::RecordType;
using leafmill::ValueKind;
using leafmill::pdf::record_fields::ints;
using leafmill::pdf::record_fields::opt_bool;
using leafmill::pdf::record_fields::opt_int;
using leafmill::pdf::record_fields::texts;

GraphValue reals(const std::vector<double>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (double v : values) items.emplace_back(v);
    return make_tuple(std::move(items));
}

GraphValue numbers(const std::vector<Number>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (const auto& v : values)
        items.push_back(std::holds_alternative<std::int64_t>(v) ? GraphValue(std::get<std::int64_t>(v))
                                                                : GraphValue(std::get<double>(v)));
    return make_tuple(std::move(items));
}

GraphValue parameter(const graphics_state::Value& v) {
    return std::visit([](const auto& x) { return GraphValue(x); }, v);
}

// Each entry becomes a two-item tuple of key and value, in the container's own order. The result
// is a tuple of pairs and not an object, so put_members does not sort it by key.
GraphValue parameters(const graphics_state::Parameters& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (const auto& [key, v] : values) items.emplace_back(make_tuple({GraphValue(key), parameter(v)}));
    return make_tuple(std::move(items));
}

// A record view whose values are built when it is made.
class Fixed final : public Record {
public:
    // Only the address of the type is kept, so the type must outlive the record. The records made
    // here pass the file's constants, which last as long as the program.
    Fixed(const RecordType& type, std::vector<GraphValue> values) : _type(&type), _values(std::move(values)) {}
    const RecordType& record_type() const override { return *_type; }
    std::vector<GraphValue> fields() const override { return _values; }
    const std::vector<GraphValue>* stored_fields() const override { return &_values; }

private:
    const RecordType* _type;
    std::vector<GraphValue> _values;
};

GraphValue fixed(const RecordType& type, std::vector<GraphValue> values) {
    return GraphValue(std::make_shared<const Fixed>(type, std::move(values)));
}

// These names pair by position with the values of glyph_fields: the 26th name, operator, takes
// operator_name. A name added, removed or moved here needs the same change there, or values end up
// under wrong keys and the digests change.
const RecordType GLYPH_TYPE{"Glyph",
                            true,
                            {"id",           "ordinal",       "invocation",  "show",           "operand",
                             "byte_start",   "byte_end",      "encoded_hex", "charcode",       "cid",
                             "gid",          "text",          "mapping",     "resource_path",  "resource_name",
                             "font_object",  "font_generation", "font_name", "nominal_size",   "matrix",
                             "bbox",         "ink_bbox",      "advance",     "wmode",          "render",
                             "operator",     "style",         "position_event", "outline",     "graphics"}};
const RecordType IMAGE_TYPE{"Image", true, {"bbox", "pixels", "object_number"}};
const RecordType OUTLINE_TYPE{"Outline", true, {"status", "program_sha256", "gid", "mapping", "em_bounds", "page_bounds"}};
const RecordType GRAPHICS_TYPE{"Graphics",
                               true,
                               {"known", "clip_kind", "clip", "fill", "parameters", "unknown", "clip_event", "gs_event",
                                "depth", "pending_clip"}};
const RecordType RESOURCE_TYPE{"Resource", true, {"id", "scope", "name", "object", "values", "unknown", "stroke"}};
const RecordType SLICE_TYPE{"Slice", true, {"glyph_id", "start", "end"}};
const RecordType LEGACY_LINE_TYPE{"LegacyLine", true, {"id", "glyph_ids", "text", "slices"}};

// The fill colour is its tag followed by its numbers.
GraphValue fill(const graphics_state::Fill& f) {
    std::vector<GraphValue> items{GraphValue(f.tag)};
    for (double v : f.values) items.emplace_back(v);
    return make_tuple(std::move(items));
}

// An absent value stays in the record as null, so its key is still written.
template <class T>
GraphValue optional(const std::optional<T>& v) {
    return v ? value_of(*v) : GraphValue();
}

template <class T>
GraphValue sequence(const std::vector<T>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (const auto& v : values) items.push_back(value_of(v));
    return make_tuple(std::move(items));
}

std::vector<GraphValue> glyph_fields(const Glyph& g) {
    const auto& [bold, italic, basis] = g.style;
    return {g.id,
            g.ordinal,
            ints(g.invocation),
            g.show,
            g.operand,
            g.byte_start,
            g.byte_end,
            g.encoded_hex,
            g.charcode,
            g.cid,
            g.gid,
            g.text,
            g.mapping,
            ints(g.resource_path),
            g.resource_name,
            opt_int(g.font_object),
            g.font_generation,
            g.font_name,
            g.nominal_size,
            reals(g.matrix),
            reals(g.bbox),
            reals(g.ink_bbox),
            g.advance,
            g.wmode,
            g.render,
            g.operator_name,
            make_tuple({opt_bool(bold), opt_bool(italic), GraphValue(basis)}),
            opt_int(g.position_event),
            optional(g.outline),
            optional(g.graphics)};
}

// With `with_glyphs` false the glyphs member is left null, for a writer
// that makes the glyph values itself.
std::vector<GraphValue> page_fields(const Page& p, bool with_glyphs = true) {
    return {p.version,
            p.document_sha256,
            p.index,
            opt_int(p.page_object),
            numbers(p.media_box),
            numbers(p.crop_box),
            numbers(p.bbox),
            p.rotation,
            p.coordinate_system,
            with_glyphs ? sequence(p.glyphs) : GraphValue(),
            sequence(p.images),
            sequence(p.positioning),
            sequence(p.graphics_resources),
            texts(p.graphics_blockers)};
}

using Put = std::function<void(std::string_view)>;

// Streams a sequence in batches; batch texts join with the commas that
// separate elements, so the pieces make exactly the whole text.
void stream_sequence(const std::vector<GraphValue>& items, const Put& put, const position_json::Encoder& positions) {
    put("[");
    std::string piece;
    // With a batch size of 2, three items a, b and c go out as the pieces "[", "a,b", ",c" and
    // "]". A batch after the first opens with the comma that parts it from the one before.
    for (std::size_t start = 0; start < items.size(); start += DIGEST_BATCH) {
        const std::size_t end = std::min(items.size(), start + DIGEST_BATCH);
        piece.clear();
        if (start) piece += ',';
        const Record* first = items[start].record();
        // The exact type of the batch's first item picks the encoder for the whole batch, so
        // position records must not share a sequence with other kinds of value.
        if (first && typeid(*first) == typeid(PositionRecord)) {
            for (std::size_t i = start; i < end; ++i) {
                if (i > start) piece += ',';
                piece += positions(items[i]);
            }
        } else {
            for (std::size_t i = start; i < end; ++i) {
                if (i > start) piece += ',';
                leafmill::append_canonical_json(items[i], piece);
            }
        }
        // piece is cleared and reused for the next batch, so a Put has to consume the view before
        // it returns.
        put(piece);
    }
    put("]");
}

// Returns a pointer to v's own items and not a copy, so v must stay alive while they are read.
// Null means that v is no sequence and has to be written as a single value.
const std::vector<GraphValue>* sequence_items(const GraphValue& v) {
    if (v.kind() == ValueKind::tuple) return v.items();
    if (v.kind() == ValueKind::list) return std::get<leafmill::GraphList>(v.value).get();
    return nullptr;
}

}  // namespace

const RecordType PositionRecord::TYPE{"Position",
                                      true,
                                      {"id", "op", "scope", "object", "active", "binding", "render", "first_glyph",
                                       "glyph_count", "params", "before", "after", "line_before", "line_after", "ctm",
                                       "size", "scale", "char_gap", "word_gap", "leading", "rise", "resource"}};

const RecordType PageRecord::TYPE{"Page",
                                  true,
                                  {"version", "document_sha256", "index", "page_object", "media_box", "crop_box",
                                   "bbox", "rotation", "coordinate_system", "glyphs", "images", "positioning",
                                   "graphics_resources", "graphics_blockers"}};

std::vector<GraphValue> PositionRecord::fields() const {
    const Position& p = *_position;
    return {p.id,          p.op,          p.scope,         p.object,      p.active,      p.binding,
            p.render,      p.first_glyph, p.glyph_count,   reals(p.params), reals(p.before), reals(p.after),
            reals(p.line_before), reals(p.line_after), reals(p.ctm), p.size, p.scale, p.char_gap,
            p.word_gap,    p.leading,     p.rise,          opt_int(p.resource)};
}

std::vector<GraphValue> PageRecord::fields() const { return page_fields(*_page); }

// The keys become the field names of a type owned by this mapping, so a set of fields chosen at
// run time can pass through the same record code as the fixed types. Insertion order is kept here;
// the sort by key happens in put_members. Keys are not checked for duplicates: find would return
// the first, while a digest would write both.
Mapping::Mapping(std::vector<std::pair<std::string, GraphValue>> entries) : _type{"dict", true, {}} {
    _type.fields.reserve(entries.size());
    _values.reserve(entries.size());
    for (auto& [key, value] : entries) {
        _type.fields.push_back(std::move(key));
        _values.push_back(std::move(value));
    }
}

// The pointer refers to the mapping's own storage. Null means the key is absent, which differs
// from a key whose value is null.
const GraphValue* Mapping::find(std::string_view key) const {
    for (std::size_t i = 0; i < _type.fields.size(); ++i)
        if (_type.fields[i] == key) return &_values[i];
    return nullptr;
}

GraphValue value_of(const Glyph& glyph) { return fixed(GLYPH_TYPE, glyph_fields(glyph)); }
GraphValue value_of(const Image& image) {
    return fixed(IMAGE_TYPE, {reals(image.bbox), make_tuple({GraphValue(image.pixels.first), GraphValue(image.pixels.second)}),
                              opt_int(image.object_number)});
}
GraphValue value_of(const Position& position) { return GraphValue(std::make_shared<const PositionRecord>(position)); }
GraphValue value_of(const graphics_state::Resource& r) {
    return fixed(RESOURCE_TYPE, {r.id, r.scope, r.name, opt_int(r.object), parameters(r.values), texts(r.unknown),
                                 texts(r.stroke)});
}
GraphValue value_of(const graphics_state::Graphics& g) {
    return fixed(GRAPHICS_TYPE, {g.known, g.clip_kind, reals(g.clip), fill(g.fill), parameters(g.parameters),
                                 texts(g.unknown), opt_int(g.clip_event), opt_int(g.gs_event), g.depth, g.pending_clip});
}
GraphValue value_of(const outline_evidence::Outline& o) {
    return fixed(OUTLINE_TYPE, {o.status, o.program_sha256, opt_int(o.gid), o.mapping, reals(o.em_bounds),
                                reals(o.page_bounds)});
}
GraphValue value_of(const Slice& s) { return fixed(SLICE_TYPE, {s.glyph_id, s.start, s.end}); }
GraphValue value_of(const LegacyLine& l) { return GraphValue(std::make_shared<const LegacyLineRecord>(l)); }

// Objects in one source file are initialised in the order of their definitions, so
// LEGACY_LINE_TYPE has to stay above this copy.
const RecordType LegacyLineRecord::TYPE = LEGACY_LINE_TYPE;
std::vector<GraphValue> LegacyLineRecord::fields() const {
    return {_line.id, texts(_line.glyph_ids), _line.text, sequence(_line.slices)};
}

const std::vector<std::string>& field_names(const RecordType& type) { return type.fields; }

// Opens one level only: the values inside stay as the record gave them, nested records included.
// The size check comes first because the loop pairs names and values by index.
std::shared_ptr<const Mapping> shallow(const Record& record) {
    const auto& names = field_names(record.record_type());
    auto values = record.fields();
    if (values.size() != names.size()) throw std::logic_error("record fields differ from its declared names");
    std::vector<std::pair<std::string, GraphValue>> entries;
    entries.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) entries.emplace_back(names[i], std::move(values[i]));
    return std::make_shared<const Mapping>(std::move(entries));
}

namespace {

// One member of a record that the caller writes itself: its place in the
// declared fields and the writer of its value's pieces.
struct OwnMember {
    // No index into the names can reach SIZE_MAX, so a default OwnMember matches no field and its
    // empty write is never called.
    std::size_t field = SIZE_MAX;
    std::function<void(const Put&)> write;
};

// A record's members in key order, hashed member by member, sequences in
// batches.
void put_members(const std::vector<std::string>& names, const std::vector<GraphValue>& values, const Put& put,
                 const position_json::Encoder& positions, const OwnMember& own = {}) {
    // Indices are sorted instead of the names, so each name still leads to its value: the names b,
    // a give the order 1, 0, and the value at index 1 is written first.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // UTF-8 byte order is code-point order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    put("{");
    std::string piece;
    for (std::size_t k = 0; k < order.size(); ++k) {
        piece.clear();
        if (k) piece += ',';
        leafmill::append_canonical_json(GraphValue(names[order[k]]), piece);
        piece += ':';
        // The key and colon are already in piece and must go out before the member's own writer
        // adds the value.
        if (order[k] == own.field) {
            put(piece);
            own.write(put);
            continue;
        }
        const GraphValue& member = values.at(order[k]);
        // Only sequences that are direct members are streamed in batches. Anything deeper, such as
        // a glyph's matrix, is serialised together with the value that holds it.
        if (const auto* items = sequence_items(member)) {
            put(piece);
            stream_sequence(*items, put, positions);
        } else {
            leafmill::append_canonical_json(member, piece);
            put(piece);
        }
    }
    put("}");
}

position_json::Encoder position_encoder() {
    const position_json::Encoder general = [](const GraphValue& v) { return leafmill::canonical_json(v); };
    return position_json::make_encoder<PositionRecord>(general);
}

}  // namespace

// A record is written member by member, a tuple or list in batches, and any other value as one
// text. All three feed one hash, which sees only the joined bytes: where the text is cut into
// pieces does not affect the digest.
std::string canonical_digest(const GraphValue& value) {
    const auto positions = position_encoder();
    leafmill::Sha256 hash;
    const Put put = [&hash](std::string_view piece) { hash.update(piece); };
    if (const Record* record = value.record()) {
        put_members(field_names(record->record_type()), record->fields(), put, positions);
    } else if (const auto* items = sequence_items(value)) {
        stream_sequence(*items, put, positions);
    } else {
        put(leafmill::canonical_json(value));
    }
    return hash.hex_digest();
}

// ---- Digests by version ---------------------------------------------------

std::string digest(const Page& page) {
    // The page record's digest. Each glyph's values are made while it is
    // written and dropped after, instead of the whole page's graph first:
    // the glyphs are most of a page, and this runs for every page.
    static const std::size_t GLYPHS = static_cast<std::size_t>(
        std::find(PageRecord::TYPE.fields.begin(), PageRecord::TYPE.fields.end(), "glyphs") -
        PageRecord::TYPE.fields.begin());
    const auto positions = position_encoder();
    leafmill::Sha256 hash;
    const Put put = [&hash](std::string_view piece) { hash.update(piece); };
    OwnMember glyphs{GLYPHS, [&page](const Put& put_piece) {
                         // The same pieces as a sequence of glyph values.
                         put_piece("[");
                         std::string piece;
                         for (std::size_t start = 0; start < page.glyphs.size(); start += DIGEST_BATCH) {
                             const std::size_t end = std::min(page.glyphs.size(), start + DIGEST_BATCH);
                             piece.clear();
                             for (std::size_t i = start; i < end; ++i) {
                                 // i counts over the whole page and not within the batch, so this
                                 // comma also parts one batch from the next, and only glyph 0 goes
                                 // without it.
                                 if (i) piece += ',';
                                 leafmill::append_canonical_json(value_of(page.glyphs[i]), piece);
                             }
                             put_piece(piece);
                         }
                         put_piece("]");
                     }};
    // The glyphs slot holds null here, but put_members calls the writer for that index and does
    // not read the slot.
    put_members(PageRecord::TYPE.fields, page_fields(page, false), put, positions, glyphs);
    return hash.hex_digest();
}

namespace {

// The page's fields by name, less those `drop` names.
std::vector<std::pair<std::string, GraphValue>> page_entries(const Page& page, std::initializer_list<std::string_view> drop) {
    // The values are in the order of PageRecord::TYPE, so one index serves both. A dropped field
    // vanishes with its key instead of turning null, which the hashed text of the older layouts
    // depends on.
    auto values = page_fields(page);
    std::vector<std::pair<std::string, GraphValue>> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& name = PageRecord::TYPE.fields[i];
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.emplace_back(name, std::move(values[i]));
    }
    return out;
}

GraphValue glyph_map(const Glyph& glyph, std::initializer_list<std::string_view> drop) {
    auto values = glyph_fields(glyph);
    std::vector<std::pair<std::string, GraphValue>> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& name = GLYPH_TYPE.fields[i];
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.emplace_back(name, std::move(values[i]));
    }
    return GraphValue(std::make_shared<const Mapping>(std::move(out)));
}

// Replaces the value where the key exists and appends the entry otherwise. An entry's place has no
// effect on a digest, as members are sorted when written.
void set(std::vector<std::pair<std::string, GraphValue>>& entries, std::string_view key, GraphValue value) {
    for (auto& [k, v] : entries)
        if (k == key) {
            v = std::move(value);
            return;
        }
    entries.emplace_back(std::string(key), std::move(value));
}

}  // namespace

// Rebuilds the page in an older layout under the given version label. Graphics data goes from the
// page and its glyphs, and resource goes from the position events. A label that ends in -2 also
// takes the outline from each glyph. The page itself is not changed.
std::shared_ptr<const Mapping> old_projection(const Page& page, std::string_view version) {
    auto entries = page_entries(page, {"graphics_resources", "graphics_blockers"});
    set(entries, "version", GraphValue(std::string(version)));
    // For a label shorter than two characters, size() - 2 would wrap round and substr would throw,
    // so the length is tested first.
    const bool second = version.size() >= 2 && version.substr(version.size() - 2) == "-2";
    std::vector<GraphValue> glyphs;
    glyphs.reserve(page.glyphs.size());
    for (const auto& g : page.glyphs)
        glyphs.push_back(second ? glyph_map(g, {"graphics", "outline"}) : glyph_map(g, {"graphics"}));
    set(entries, "glyphs", make_tuple(std::move(glyphs)));
    std::vector<GraphValue> events;
    events.reserve(page.positioning.size());
    for (const auto& p : page.positioning) {
        auto values = PositionRecord(p).fields();
        std::vector<std::pair<std::string, GraphValue>> event;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& name = PositionRecord::TYPE.fields[i];
            if (name == "resource") continue;
            // Codes up to 22 are kept and higher ones become 0: 22 stays 22, 23 turns into 0. The
            // event itself stays in the list, so the count and order of events are unchanged.
            if (name == "op" && p.op > 22) values[i] = GraphValue(std::int64_t{0});
            event.emplace_back(name, std::move(values[i]));
        }
        events.emplace_back(std::make_shared<const Mapping>(std::move(event)));
    }
    set(entries, "positioning", make_tuple(std::move(events)));
    return std::make_shared<const Mapping>(std::move(entries));
}

// Both digests share old_projection and differ only in the label, which is hashed as the version
// field and also decides whether outlines stay.
std::string v3_digest(const Page& page) { return canonical_digest(GraphValue(old_projection(page, VERSION_2))); }
std::string v4_digest(const Page& page) { return canonical_digest(GraphValue(old_projection(page, VERSION_3))); }

// Drops more than old_projection does: the positioning list goes along with each glyph's
// position_event, and outlines and graphics go too. The version is replaced by VERSION_1 before
// hashing, so the label held in the page has no effect on the result.
std::string legacy_digest(const Page& page) {
    auto entries = page_entries(page, {"positioning", "graphics_resources", "graphics_blockers"});
    set(entries, "version", GraphValue(std::string(VERSION_1)));
    std::vector<GraphValue> glyphs;
    glyphs.reserve(page.glyphs.size());
    for (const auto& g : page.glyphs) glyphs.push_back(glyph_map(g, {"position_event", "outline", "graphics"}));
    set(entries, "glyphs", make_tuple(std::move(glyphs)));
    return canonical_digest(GraphValue(std::make_shared<const Mapping>(std::move(entries))));
}

}  // namespace glyphyard::evidence

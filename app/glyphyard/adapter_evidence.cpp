// The adapter's evidence side: the position trace read from the
// interpreter, graphics-state facts over the object parser, and the page
// facts that evidence capture reads.
#include <cstring>
#include <map>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/graphics_state.h"

namespace glyphyard::adapter {

using namespace leafmill::pdf;

namespace {

// An object of the parser as the graphics-state reader sees it.
class ParserObject final : public graphics_state::HostObject {
public:
    // Keeps the value unresolved, so both the reference's number and its target can be asked for.
    // The document is held by plain pointer and must outlive this object and the entries made from
    // it.
    ParserObject(Document& doc, Object value) : _doc(&doc), _value(std::move(value)) {}
    std::optional<std::int64_t> objid() const override {
        return _value.is_ref() ? std::optional<std::int64_t>(_value.as_ref().objid) : std::nullopt;
    }
    // A dictionary is reported by kind alone, without its entries; those come from dict_value.
    // Strings, arrays, null and other kinds end up as Other.
    Direct resolve1() const override {
        const Object v = _doc->resolve(_value);
        if (v.is_dict()) return Dictionary{};
        if (v.is_name()) return Name{v.as_name().text};
        if (v.is_bool()) return std::get<bool>(v.value);
        if (v.is_int()) return v.as_int();
        if (v.is_real()) return std::get<double>(v.value);
        return Other{};
    }
    // Goes down one level per call and leaves the entry values unresolved, so an indirect entry
    // still reports its own object number. A value that is no dictionary gives an empty list.
    Entries dict_value() const override {
        const Object v = _doc->resolve(_value);
        Entries out;
        if (!v.is_dict()) return out;
        for (const auto& [key, raw] : *v.as_dict()) out.emplace_back(key, std::make_shared<const ParserObject>(*_doc, raw));
        return out;
    }

private:
    Document* _doc;
    Object _value;
};

// Keeps integers and reals apart: 612 stays an integer and 612.0 a double. Other kinds throw, so a
// bad box is not read as zero.
evidence::Number number_of(const Object& v) {
    if (v.is_int()) return v.as_int();
    if (v.is_real()) return std::get<double>(v.value);
    throw std::range_error("page box value is no number");
}

// The box and its items are resolved separately, since either may be an indirect reference.
std::vector<evidence::Number> box_numbers(Document& doc, const Object& box) {
    const Object v = doc.resolve(box);
    if (!v.is_array()) throw std::range_error("page box is no array");
    std::vector<evidence::Number> out;
    for (const auto& item : *v.as_array()) out.push_back(number_of(doc.resolve(item)));
    return out;
}

}  // namespace

// The value is passed unresolved so that its object number can still be read. The wrapper is a
// temporary that lives until the call returns.
graphics_state::Resource traced_resource(Document& doc, std::int64_t rid, std::int64_t scope, const std::string& name,
                                         const Object& value, const std::function<void()>& check) {
    return graphics_state::resource_fact(rid, scope, name, ParserObject(doc, value), check);
}

// Output order follows the records, so result i describes records[i]. A throw from check discards
// what was decoded so far.
std::vector<evidence::Position> decode_positions(const PositionEvent* records, std::size_t count,
                                                 const std::function<void()>& check) {
    std::vector<evidence::Position> out;
    out.reserve(count);
    // Equal vectors share one decoded value, up to the cache's size.
    std::map<std::string, evidence::Vector6> vectors;
    // The key is the 24 raw bytes, not the float values: 0.0 and -0.0 stay distinct, and a NaN,
    // which would break an ordering by value, is matched by its bits.
    const auto vector = [&vectors](const float (&raw)[6]) {
        std::string key(reinterpret_cast<const char*>(raw), sizeof raw);
        auto hit = vectors.find(key);
        if (hit != vectors.end()) return hit->second;
        evidence::Vector6 v(raw, raw + 6);
        // After 8192 different vectors nothing is added or evicted; a new one is decoded at each
        // use, with the same result and bounded memory.
        if (vectors.size() < 8192) vectors.emplace(std::move(key), v);
        return v;
    };
    for (std::size_t i = 0; i < count; ++i) {
        check();
        const PositionEvent& r = records[i];
        evidence::Position p;
        p.id = r.id;
        p.op = r.op;
        p.scope = r.scope;
        p.object = r.object;
        p.active = r.active;
        p.binding = r.binding;
        p.render = r.render;
        p.first_glyph = r.first_glyph;
        p.glyph_count = r.glyph_count;
        p.params = vector(r.params);
        p.before = vector(r.before);
        p.after = vector(r.after);
        p.line_before = vector(r.line_before);
        p.line_after = vector(r.line_after);
        p.ctm = vector(r.ctm);
        p.size = r.size;
        p.scale = r.scale;
        p.char_gap = r.char_gap;
        p.word_gap = r.word_gap;
        p.leading = r.leading;
        p.rise = r.rise;
        // INKWALKER_NONE marks a record without a resource; leaving the optional empty keeps the
        // marker from being taken for a resource number.
        if (r.resource != INKWALKER_NONE) p.resource = r.resource;
        out.push_back(std::move(p));
    }
    return out;
}

// The boxes are strict and the rotation is lenient: a box that is no array of numbers throws
// std::range_error, while a rotation that is no number counts as 0.
evidence::PageFacts page_facts(Document& doc, const PdfPageObject& page) {
    evidence::PageFacts facts;
    facts.object_number = page.pageid;
    const Object& media = dict_get(*page.attrs, "MediaBox");
    facts.media_box = box_numbers(doc, media);
    // The fallback depends on the key being absent. A CropBox that is present but malformed throws
    // and is not replaced by the media box.
    facts.crop_box = page.attrs->count("CropBox") ? box_numbers(doc, dict_get(*page.attrs, "CropBox")) : facts.media_box;
    const Object rotate = doc.resolve(dict_get(*page.attrs, "Rotate"));
    // The number is passed on as written, without reduction to 0..359: -90 stays -90 and 450 stays
    // 450.
    facts.rotation = rotate.is_number() ? number_of(rotate) : evidence::Number(std::int64_t{0});
    return facts;
}

}  // namespace glyphyard::adapter

// The interpreter session: engine, cancellation, failure mapping, font
// admission with its font packet, and the text of every glyph.
#include <algorithm>
#include <cmath>
#include <set>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/hardening.h"
#include "app/leafmill/text.h"

namespace glyphyard::adapter {

using namespace leafmill::pdf;

namespace {

// font() tests this before it adds a font, so a session registers at most 4096 distinct fonts and
// refuses the next one; fonts already in the cache are still returned.
inline constexpr std::int64_t MAX_FONTS = 4096;
// The test is a strict greater-than, so a font with exactly 200000 width entries still passes.
inline constexpr std::size_t MAX_WIDTHS = 200000;

// Never returns null: a value that is neither a dictionary nor a stream gives a fresh empty
// dictionary. Callers can therefore look up keys at once, but they cannot tell a missing
// dictionary from an empty one.
DictPtr as_dict(Document& doc, const Object& o) {
    const Object v = doc.resolve(o);
    if (v.is_dict()) return v.as_dict();
    if (v.is_stream()) return v.as_stream()->attrs;
    return std::make_shared<Dict>();
}

// A value of another type gives the empty string, which equals none of the subtype names compared
// against below.
std::string name_of(Document& doc, const Object& o) {
    const Object v = doc.resolve(o);
    return v.is_name() ? v.as_name().text : std::string();
}

// The fallback covers an absent entry as well as one that resolves to something other than a
// number.
double real(Document& doc, const Object& o, double fallback) {
    const Object v = doc.resolve(o);
    return v.is_number() ? v.as_number() : fallback;
}

// The ToUnicode text of a code, without the parser's guesses.
std::optional<std::string> tounicode_value(const PdfFont& font, int cid) {
    if (auto it = font.to_unicode.find(cid); it != font.to_unicode.end()) return it->second;
    // Ranges are walked from last to first, so where two of them cover the same code the later one
    // wins. A range with an empty first text proves no mapping and is passed over.
    for (auto r = font.ranges.rbegin(); r != font.ranges.rend(); ++r) {
        if (cid < r->low || cid > r->high || r->first.empty()) continue;
        return font.to_unichr(cid);
    }
    return std::nullopt;
}

// A byte string read as ASCII, every byte above 127 becoming U+FFFD (as
// UTF-8); an absent entry is the empty text, any other value no string.
std::string ascii_or_replacement(Document& doc, const Object& o) {
    const Object v = doc.resolve(o);
    if (v.is_null()) return {};
    if (!v.is_string()) throw std::invalid_argument("character collection entry is no string");
    std::string out;
    // The bytes 41 E9 give "A" followed by the three bytes EF BF BD.
    for (const unsigned char c : v.as_string().bytes) out += c < 128 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
    return out;
}

// UTF-32 text should hold no code point from D800 to DFFF, both ends included; mapping() refuses
// text that does.
bool surrogate_in(const std::u32string& text) {
    return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; });
}

}  // namespace

// Each thread has its own pointer. check() ignores its argument and finds the session here, so the
// pointer must name the session at work on the calling thread.
thread_local Resources* Resources::running = nullptr;

// ---- lifecycle ----

Resources::Resources(Budget& budget, GuardedDocument& document, bool trace_on)
    : b(budget), doc(document), r(budget), cmaps(budget, true, &document), trace(trace_on) {
    r.document = &doc;
    // The callback captures this, so the session must stay at the same address for as long as the
    // store lives.
    if (trace) outline_store = std::make_unique<outline_evidence::Store>([this] { b.check(); }, &doc);
    handle = lib().engine_new();
    if (lib().engine_trace_config(handle, trace ? 100000u : 0u) != 0) {
        // A constructor that throws never reaches its own destructor, so close() would not run and
        // the handle has to be freed here.
        lib().engine_free(handle);
        throw std::runtime_error("position trace configuration rejected");
    }
}

Resources::~Resources() { close(); }

// May be called more than once: the flag lets the first call through alone, so an explicit close
// followed by the destructor frees the handle once.
void Resources::close() {
    if (_closed) return;
    _closed = true;
    lib().engine_free(handle);
    handle = nullptr;
}

// Returns 0 to go on and 1 to stop. An exception is caught and kept in pending instead of being
// thrown through the caller, and error() raises it again later. Without a running session the
// answer is also to stop.
std::int32_t Resources::check(void*) {
    Resources* self = running;
    if (!self) return 1;
    try {
        self->b.check();
        return 0;
    } catch (...) {
        self->pending = std::current_exception();
        return 1;
    }
}

// Turns an engine failure into an exception. A stored one comes first because it holds the real
// cause, of which the engine knows only that it was told to stop. Otherwise the reason text
// decides: exactly "timeout", then any text containing "limit", then everything else as an
// unsupported document.
void Resources::error() {
    if (pending) std::rethrow_exception(pending);
    std::size_t length = 0;
    const std::uint8_t* text = lib().engine_error(handle, &length);
    const std::string reason(reinterpret_cast<const char*>(text), length);
    if (!leafmill::text::to_u32_with_surrogates(reason)) throw std::domain_error("engine reason is not UTF-8");
    if (reason == "timeout") fail(Code::TIMEOUT, b.locator);
    if (reason.find("limit") != std::string::npos) fail(Code::RESOURCE_LIMIT, b.locator);
    fail(Code::UNSUPPORTED_PDF, b.locator);
}

// The first section that lists the object decides, in the order xrefs() gives them. For an object
// inside an object stream the field holds an index, not a generation, and PDF gives such objects
// generation 0. Direct objects and unlisted numbers also give 0.
std::int64_t Resources::generation(const Object& ref) {
    if (!ref.is_ref()) return 0;
    for (const XrefSection& section : doc.xrefs()) {
        auto it = section.entries.find(ref.as_ref().objid);
        if (it == section.entries.end()) continue;
        return it->second.in_object_stream ? 0 : it->second.genno_or_index;
    }
    return 0;
}

// ---- font admission ----

std::int64_t Resources::font(const Object& ref) {
    // 1. Cache.
    const Object resolved = doc.resolve(ref);
    if (!resolved.is_dict()) throw std::invalid_argument("font resource is not a dictionary");
    const DictPtr spec = resolved.as_dict();
    std::optional<std::int64_t> obj;
    // Object number 0 never names a usable object, so such a reference is treated like a direct
    // dictionary.
    if (ref.is_ref() && ref.as_ref().objid != 0) obj = ref.as_ref().objid;
    // An indirect font is known by its object number, a direct one by the address of its
    // dictionary. fontspec keeps the dictionary of each registered font, so that address cannot
    // pass to another font during the session.
    const FontKey key = obj ? FontKey{"ref", static_cast<std::uintptr_t>(*obj)}
                            : FontKey{"direct", reinterpret_cast<std::uintptr_t>(spec.get())};
    if (auto it = fontids.find(key); it != fontids.end()) return it->second;
    // 2-4. Refusals, budget, font count.
    const std::string subtype = name_of(doc, dict_get(*spec, "Subtype"));
    if (subtype == "Type3") fail(Code::UNSUPPORTED_PDF, b.locator);
    b.check();
    if (static_cast<std::int64_t>(fonts.size()) >= MAX_FONTS) fail(Code::RESOURCE_LIMIT, b.locator);
    // 5. Codes other than an identity map come from the code-map reader; the
    // parser then builds the font with an identity map of that direction.
    const Object encoding = doc.resolve(dict_get(*spec, "Encoding"));
    cmap_compat::MapPtr custom_map;
    DictPtr load_spec = spec;
    if (subtype == "Type0" && (encoding.is_stream() || (!encoding.is_name("Identity-H") && !encoding.is_name("Identity-V")))) {
        // A missing Encoding resolves to null, which is neither identity name, so it reaches this
        // branch and is refused here.
        if (!spec->count("Encoding")) throw std::out_of_range("composite font without Encoding");
        custom_map = cmaps.read(dict_get(*spec, "Encoding"), false);
        // The change is made on a copy, because the document's own dictionary must keep its
        // Encoding and ToUnicode: both are read from spec again below. ToUnicode is dropped from
        // the copy since it is keyed by the original codes, while under an identity encoding the
        // parser would look it up by CID.
        load_spec = std::make_shared<Dict>(*spec);
        (*load_spec)["Encoding"] = Object(leafmill::pdf::Name{custom_map->vertical ? "Identity-V" : "Identity-H"});
        load_spec->erase("ToUnicode");
    }
    const bool vertical = custom_map ? custom_map->vertical : encoding.is_name("Identity-V");
    // 6. A ToUnicode map that chains to a parent map is read by the code-map reader.
    const Object declared = doc.resolve(dict_get(*spec, "ToUnicode"));
    bool parent_unicode = false;
    if (declared.is_stream()) {
        const auto& stream = declared.as_stream();
        // The stream dictionary is asked first; the data is decoded and searched only if it has no
        // UseCMap entry. Any occurrence of the word in the data counts.
        parent_unicode = stream->attrs->count("UseCMap") != 0;
        if (!parent_unicode) parent_unicode = stream->get_data().find("usecmap") != std::string::npos;
        if (parent_unicode && !custom_map) {
            // Without a custom map load_spec may still be the document's own dictionary, so it is
            // copied before the key is removed. With a custom map the key has already gone.
            load_spec = std::make_shared<Dict>(*load_spec);
            load_spec->erase("ToUnicode");
        }
    }
    // 7. The parser's font object.
    const std::shared_ptr<PdfFont> pfont = r.get_font(obj, *load_spec);
    // The width dictionary, which for a composite font also holds the descriptor.
    DictPtr raw = spec;
    if (pfont->two_byte) {
        const Object descendants = doc.resolve(dict_get(*spec, "DescendantFonts"));
        if (!descendants.is_array() || descendants.as_array()->empty())
            throw std::invalid_argument("composite font without descendant");
        // From here on raw is the first descendant for a composite font and the font dictionary
        // itself for a simple one.
        raw = as_dict(doc, descendants.as_array()->front());
    }
    const DictPtr descriptor = as_dict(doc, dict_get(*raw, "FontDescriptor"));
    // 9. Embedded program.
    const bool embedded = descriptor->count("FontFile") || descriptor->count("FontFile2") || descriptor->count("FontFile3");
    // 10. A simple font without its program takes its face from the standard fonts.
    std::shared_ptr<const font_compat::SimpleFace> face;
    if (!embedded && !pfont->two_byte) {
        face = std::make_shared<const font_compat::SimpleFace>(*spec, b, &doc);
        // The recorded facts are replaced by a changed copy and not edited in place, so another
        // holder of the old record sees no change.
        auto known = std::make_shared<resource_base::FontFacts>(*r.facts.at(pfont.get()));
        known->known = true;
        r.facts[pfont.get()] = std::move(known);
        pfont->basefont = face->name;
    }
    // 12. An embedded sfnt program's style, from our own reading of its head
    // and OS/2 tables; with both keys the FontFile3 program's stays.
    for (const char* program_key : {"FontFile2", "FontFile3"}) {
        if (!descriptor->count(program_key)) continue;
        const Object program = doc.resolve(dict_get(*descriptor, program_key));
        if (!program.is_stream()) throw std::invalid_argument("font program is not a stream");
        const std::string data = program.as_stream()->get_data();
        // A FontFile3 stream counts only when its Subtype is OpenType. The other kinds hold bare
        // CFF data, which has no head or OS/2 table to read.
        if (std::string_view(program_key) != "FontFile2" &&
            name_of(doc, dict_get(*program.as_stream()->attrs, "Subtype")) != "OpenType")
            continue;
        auto fact = std::make_shared<resource_base::FontFacts>(*r.facts.at(pfont.get()));
        fact->style = std::make_shared<const leafmill::pdf::FontStyleEvidence>(hardening::sfnt_style(data));
        r.facts[pfont.get()] = std::move(fact);
    }
    // 13. Width count.
    if (pfont->widths.size() > MAX_WIDTHS) fail(Code::RESOURCE_LIMIT, b.locator);
    // 14. Code mode and the codes that get metrics.
    // 11. The custom map's codes, its ranges and the text of its CIDs.
    std::vector<std::array<std::int64_t, 3>> codes;
    std::vector<cmap_compat::Space> spaces;
    std::optional<std::map<std::int64_t, std::u32string>> custom_mapping;
    if (custom_map) {
        for (const auto& e : custom_map->codes.items())
            codes.push_back({e.key.width, e.key.code, std::get<std::int64_t>(e.value)});
        // The order is by code width, then code, then CID, so a one-byte code 0x20 comes before a
        // two-byte code 0x0005.
        std::sort(codes.begin(), codes.end());
        spaces = custom_map->spaces;
        // The table is created even if the font has no ToUnicode. It then stays empty, and
        // mapping() reports each CID of the font as unmapped instead of asking the parser.
        custom_mapping.emplace();
        if (spec->count("ToUnicode")) {
            const auto unicode = cmaps.read(dict_get(*spec, "ToUnicode"), true);
            std::map<std::uint32_t, std::u32string> numeric;
            for (const auto& e : unicode->codes.items()) numeric[e.key.code] = std::get<std::u32string>(e.value);
            auto entries = custom_map->codes.items();
            // Several codes may lead to one CID, and the last one written wins. Sorting by code
            // makes that the highest code that has a text: if codes 5 and 9 both give CID 3, with
            // texts "a" and "b", CID 3 reads "b". The stable sort keeps equal codes of different
            // widths in their listed order.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& x, const auto& y) { return x.key.code < y.key.code; });
            for (const auto& e : entries)
                if (auto t = numeric.find(e.key.code); t != numeric.end())
                    (*custom_mapping)[std::get<std::int64_t>(e.value)] = t->second;
        }
    }
    // Mode 1 stands for a simple font, 0 for a custom code map and 2 for a composite font with an
    // identity map. The set keeps CIDs unique and ascending, so each gets one metrics record.
    std::uint32_t mode = 1;
    std::set<std::int64_t> cids;
    if (custom_map) {
        mode = 0;
        for (const auto& [c, w] : pfont->widths) cids.insert(c);
        // CIDs that the code map reaches get a record even without a width entry of their own;
        // width() then supplies the default.
        for (const auto& c : codes) cids.insert(c[2]);
    } else if (!pfont->two_byte) {
        for (int c = 0; c < 256; ++c) cids.insert(c);
    } else {
        mode = 2;
        for (const auto& [c, w] : pfont->widths) cids.insert(c);
    }
    // A vertical font's W and DW are its horizontal advances; the parser's
    // widths of it are the vertical ones.
    std::map<int, double> horizontal;
    double dw = 0;
    if (vertical) {
        // The vertical metrics below come from the parser's font, so both readings of the
        // direction have to agree.
        if (!pfont->vertical) throw std::logic_error("vertical map without a vertical font object");
        horizontal = pfont->widths;
        dw = real(doc, dict_get(*raw, "DW"), 1000);
        for (const auto& [c, w] : pfont->vertical_widths) cids.insert(c);
        for (const auto& [c, w] : horizontal) cids.insert(c);
    }

    // Width rule.
    double default_width = vertical ? pfont->default_vertical_width : pfont->default_width;
    const bool has_descriptor_entry = spec->count("FontDescriptor") != 0;
    const DictPtr source_descriptor = as_dict(doc, dict_get(*spec, "FontDescriptor"));
    if (face && !source_descriptor->empty()) default_width = real(doc, dict_get(*source_descriptor, "MissingWidth"), 0);
    const Object widths = doc.resolve(dict_get(*raw, "Widths"));
    // The horizontal advance of a CID, from the first source that applies: the W and DW values of
    // a vertical font, the Widths array of a simple font, the standard face, and last the parser's
    // widths.
    const auto width = [&](std::int64_t cid) -> double {
        if (vertical) {
            auto it = horizontal.find(static_cast<int>(cid));
            return it == horizontal.end() ? dw : it->second;
        }
        if (!pfont->two_byte && !dict_get(*raw, "Widths").is_null()) {
            const std::int64_t first = static_cast<std::int64_t>(real(doc, dict_get(*raw, "FirstChar"), 0));
            // With FirstChar 32, code 65 reads entry 33, while code 31 gives -1 and so the default
            // width. Codes past the end of the array, or a Widths entry that is no array, get the
            // default as well.
            const std::int64_t i = cid - first;
            if (widths.is_array() && i >= 0 && i < static_cast<std::int64_t>(widths.as_array()->size())) {
                const Object v = doc.resolve((*widths.as_array())[static_cast<std::size_t>(i)]);
                if (!v.is_number() || !std::isfinite(v.as_number())) throw std::invalid_argument("width is no number");
                // The fraction is cut off, not rounded: 277.8 becomes 277.
                return static_cast<double>(static_cast<std::int64_t>(v.as_number()));
            }
            return default_width;
        }
        // at() throws for a code the face has no width for, so the face must cover all 256 codes
        // when the font has no Widths entry.
        if (face) return face->widths.at(static_cast<int>(cid));
        auto it = pfont->widths.find(static_cast<int>(cid));
        return it == pfont->widths.end() ? pfont->default_width : it->second;
    };
    std::string metrics;
    std::int64_t count = 0;
    for (std::int64_t cid : cids) {
        b.check();
        const double w = width(cid);
        if (vertical) {
            const auto disp = pfont->displacements.find(static_cast<int>(cid));
            const auto vw = pfont->vertical_widths.find(static_cast<int>(cid));
            // Without an explicit origin the glyph is centred on the vertical line: a horizontal
            // width of 1000 gives 500. The same applies when a displacement exists but leaves vx
            // open.
            const double vx = disp == pfont->displacements.end() || !disp->second.vx ? w / 2 : *disp->second.vx;
            const double vy = disp == pfont->displacements.end() ? pfont->default_vy : disp->second.vy;
            metrics += u(cid) + f(w) + f(vx) + f(vy) +
                       f(vw == pfont->vertical_widths.end() ? pfont->default_vertical_width : vw->second);
        } else {
            // Horizontal records fill the three vertical values with zeros, so that both
            // directions have the same record layout.
            metrics += u(cid) + f(w) + f(0.0) + f(0.0) + f(0.0);
        }
        ++count;
    }
    // Descent is made negative whatever sign the font file uses: 0.212 and -0.212 both become
    // -212. For a standard face a descriptor with entries overrides this, and a font without any
    // FontDescriptor entry takes the face's own value. An empty descriptor leaves the parser's
    // value standing.
    double descent = -std::fabs(pfont->descent * 1000.0);
    if (face && !source_descriptor->empty())
        descent = -std::fabs(real(doc, dict_get(*source_descriptor, "Descent"), 0));
    if (face && !has_descriptor_entry) descent = face->descent;
    // Both forms have seven header fields in the same order, the horizontal one padded with zeros.
    // Three lists follow, each after its count: metrics, codes and spaces. The order is the
    // engine's input format and cannot be changed on this side alone.
    std::string packet = vertical ? u(mode) + u(1) + f(descent) + f(dw) + f(dw / 2) + f(pfont->default_vy) + f(default_width)
                                  : u(mode) + u(0) + f(descent) + f(default_width) + f(0.0) + f(0.0) + f(0.0);
    packet += u(count) + metrics + u(static_cast<std::int64_t>(codes.size()));
    for (const auto& c : codes) packet += u(c[0]) + u(c[1]) + u(c[2]);
    packet += u(static_cast<std::int64_t>(spaces.size()));
    for (const auto& sp : spaces) packet += u(sp.width) + u(sp.lo) + u(sp.hi);
    const std::int32_t idx =
        lib().engine_font(handle, reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    if (idx < 0) error();
    // Registration.
    if (idx != static_cast<std::int32_t>(fonts.size())) throw std::logic_error("font index out of step");
    // A composite font without its program and without text of its own reads
    // its CIDs through its collection's reference UCS2 map when the profile
    // admits one, else through the glyph order.
    if (!custom_map && pfont->two_byte && !embedded && !spec->count("ToUnicode")) {
        const DictPtr info = as_dict(doc, dict_get(*raw, "CIDSystemInfo"));
        // The two entries are joined with a hyphen, so a Registry of "R" and an Ordering of "O"
        // look for the map "R-O-UCS2".
        const std::string collection = ascii_or_replacement(doc, dict_get(*info, "Registry")) + "-" +
                                       ascii_or_replacement(doc, dict_get(*info, "Ordering"));
        if (cmaps.reference_available(collection + "-UCS2")) {
            const auto reference = cmaps.read(Object(leafmill::pdf::Name{collection + "-UCS2"}), true);
            std::map<std::int64_t, std::u32string> table;
            for (const auto& e : reference->codes.items()) table[e.key.code] = std::get<std::u32string>(e.value);
            custom[idx] = std::move(table);
        } else {
            custom[idx] = glyph_order_table();
        }
    }
    // Unicode tables: a chained ToUnicode map, or the custom map's CID texts.
    if (!custom_map && parent_unicode) {
        const auto unicode = cmaps.read(dict_get(*spec, "ToUnicode"), true);
        std::map<std::int64_t, std::u32string> table;
        for (const auto& e : unicode->codes.items()) table[e.key.code] = std::get<std::u32string>(e.value);
        // A standard face keeps its chained table apart, because mapping() looks in custom first
        // and stops there. In custom, the table would cut off the face's own text for the codes it
        // lacks.
        if (face) simple_unicode[idx] = std::move(table);
        else custom[idx] = std::move(table);
    }
    if (custom_mapping) custom[idx] = std::move(*custom_mapping);
    if (face) simple[idx] = face;
    fonts.push_back(pfont);
    fontspec.push_back(spec);
    // The cache entry is written last, so a font whose registration threw is never found by a
    // later call.
    fontids[key] = idx;
    return idx;
}

// ---- glyph text ----

std::pair<std::u32string, std::string> Resources::mapping(std::int64_t fi, std::uint32_t cid) {
    // Only finished results are cached; a refused text throws before the insertion and is refused
    // again at the next call.
    const auto cache_key = std::make_pair(fi, cid);
    if (auto it = maps.find(cache_key); it != maps.end()) return it->second;
    const PdfFont& pfont = *fonts.at(static_cast<std::size_t>(fi));
    const auto fact = r.facts.at(&pfont);
    std::pair<std::u32string, std::string> result;
    // A custom table is final: a CID it lacks becomes U+FFFD with the label "unmapped", and
    // neither the face nor the parser's encoding is tried.
    if (auto table = custom.find(fi); table != custom.end()) {
        auto hit = table->second.find(cid);
        result = hit == table->second.end() ? std::make_pair(std::u32string(1, U'\uFFFD'), std::string("unmapped"))
                                            : std::make_pair(hit->second, std::string("to_unicode"));
        if (result.first.empty() || surrogate_in(result.first)) fail(Code::UNSUPPORTED_PDF, b.locator);
    } else if (auto sf = simple.find(fi); sf != simple.end()) {
        // A standard face: the font's ToUnicode map first, else the face's own text.
        std::optional<std::string> tu = tounicode_value(pfont, static_cast<int>(cid));
        if (!tu)
            if (auto table = simple_unicode.find(fi); table != simple_unicode.end())
                if (auto hit = table->second.find(cid); hit != table->second.end())
                    tu = leafmill::text::to_utf8(hit->second);
        if (tu) {
            const auto decoded = leafmill::text::to_u32_with_surrogates(*tu);
            if (!decoded) fail(Code::UNSUPPORTED_PDF, b.locator);
            result = {*decoded, "to_unicode"};
        } else {
            auto hit = sf->second->unicode.find(static_cast<int>(cid));
            result = {hit == sf->second->unicode.end() ? std::u32string(1, U'\uFFFD') : hit->second, "font_fallback"};
        }
        if (result.first.empty() || surrogate_in(result.first)) fail(Code::UNSUPPORTED_PDF, b.locator);
    } else {
        // The parser's text of a code: its ToUnicode map, else its encoding.
        std::optional<std::string> text = tounicode_value(pfont, static_cast<int>(cid));
        const auto by_encoding = pfont.encoding.find(static_cast<int>(cid));
        if (!text && by_encoding != pfont.encoding.end()) text = by_encoding->second;
        if (!text) {
            std::string label = "unmapped";
            // BaseFont is read from the source dictionary, since admission may have replaced the
            // name on the parser's font object.
            if (fact->known && !pfont.two_byte &&
                standard_metrics(name_of(doc, dict_get(*fontspec.at(static_cast<std::size_t>(fi)), "BaseFont"))))
                label = "font_fallback";
            result = {std::u32string(1, U'\uFFFD'), label};
        } else {
            const auto decoded = leafmill::text::to_u32_with_surrogates(*text);
            if (!decoded) throw ValueError("INVALID_UNICODE");
            // The label must follow from where the text came from, so the text is compared with
            // its possible sources again. Text from the ToUnicode lookup is labelled "to_unicode"
            // only if the font really has such a map. Text from the encoding is accepted only for
            // a font whose facts are known, and anything else is an error.
            const auto tu = tounicode_value(pfont, static_cast<int>(cid));
            if (tu && *tu == *text) {
                result = {*decoded, fact->has_tounicode ? "to_unicode" : "font_fallback"};
            } else if (fact->known && by_encoding != pfont.encoding.end() && by_encoding->second == *text) {
                result = {*decoded, "font_fallback"};
            } else {
                throw ValueError("UNICODE_MAPPING_PROOF");
            }
            if (surrogate_in(result.first)) throw ValueError("INVALID_UNICODE");
        }
    }
    maps.emplace(cache_key, result);
    return result;
}

}  // namespace glyphyard::adapter

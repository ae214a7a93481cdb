// One page: its resource scopes packed into the page packet, the engine's
// run, and the events decoded into glyph records and image observations.
#include <chrono>
#include <cmath>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/hardening.h"
#include "app/glyphyard/marked_content.h"
#include "app/glyphyard/object_access.h"
#include "app/glyphyard/solid_color.h"
#include "app/leafmill/text.h"

namespace glyphyard::adapter {

using namespace leafmill::pdf;

namespace {

// Ceilings for the preparation of one page. All nested scopes of the page share one
// PreparationBudget, so these bound their sum; the packet ceiling is 64 MiB.
inline constexpr std::int64_t MAX_SCOPES = 4096, MAX_BINDINGS = 65536, MAX_PACKET_BYTES = 67108864;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A base name cut to 31 UTF-8 bytes; a character cut in two becomes U+FFFD.
std::string cut_name(const std::string& name) {
    if (name.size() <= 31) return name;
    // name[31] is the first byte to drop. If it is a continuation byte, the cut moves back to the
    // start of its character. With 30 ASCII bytes and one two-byte character, end goes from 31 to
    // 30 and the marker is appended, so the result can be longer than 31 bytes (here 33).
    std::size_t end = 31;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    std::string out = name.substr(0, end);
    if (end < 31) out += "\xEF\xBF\xBD";
    return out;
}

// Indexed by an event's op, so the order is part of the contract with the engine. The page method
// rejects an op above 3 before it reads this table.
const char* const OPERATORS[] = {"Tj", "TJ", "'", "\""};

}  // namespace

// Scratch state for one page, shared by the recursive scope calls and dropped when the page is
// done.
struct Resources::PageWork {
    explicit PageWork(Budget& budget) : prep(budget) {}
    // Finished scope packets by scope number. A slot is empty from the moment its number is given
    // out until its scope is complete.
    std::vector<std::optional<std::string>> scopes;
    // The key joins the path of object numbers with the address of the resource dictionary, so one
    // dictionary reached by two paths makes two scopes, and the same form under two names in one
    // scope makes one.
    std::map<std::pair<std::vector<std::int64_t>, const Dict*>, std::int64_t> cache;
    hardening::PreparationBudget prep;
};

// Packs one resource scope, and through recursion the scopes of its forms, and returns the scope's
// number. The fonts, graphics states and structure objects it meets are also recorded in members
// of Resources, which the page method and the parse read later.
std::int64_t Resources::scope(PageWork& work, const Object& resources, const std::vector<Object>& contents,
                              const std::vector<std::int64_t>& path,
                              const std::map<std::int64_t, std::int64_t>& ancestors) {
    b.check();
    // The path starts with the page itself, so a page is at depth 0 and a form drawn directly on
    // it at depth 1.
    b.limit("max_figure_depth", static_cast<std::int64_t>(path.size()) - 1);
    const Object resolved = doc.resolve(resources);
    // Resources that do not resolve to a dictionary count as empty, so the content is still
    // packed.
    const DictPtr res = resolved.is_dict() ? resolved.as_dict() : std::make_shared<Dict>();
    const auto key = std::make_pair(path, res.get());
    if (auto it = work.cache.find(key); it != work.cache.end()) return it->second;
    auto& prep = work.prep;
    // Costs are charged before the matching bytes are built, so a page over its limit stops early.
    // A cached scope has returned above and is not charged twice.
    prep.add("scopes", 1, MAX_SCOPES);
    prep.add("packet_bytes", 16, MAX_PACKET_BYTES);
    // The number is taken before any form is visited. Nested scopes therefore get higher numbers,
    // and a form can refer back to this scope while it is still unfinished.
    const auto sid = static_cast<std::int64_t>(work.scopes.size());
    work.scopes.emplace_back();
    work.cache[key] = sid;
    // A missing category, or one that is not a dictionary, reads as empty and adds no entries.
    const auto entries = [&](const char* name) {
        const Object v = doc.resolve(dict_get(*res, name));
        return v.is_dict() ? *v.as_dict() : Dict{};
    };

    // Font bindings.
    std::string fonts_part;
    std::int64_t font_count = 0;
    for (const auto& [name, ref] : entries("Font")) {
        prep.add("bindings", 1, MAX_BINDINGS);
        prep.add("packet_bytes", 12 + static_cast<std::int64_t>(name.size()), MAX_PACKET_BYTES);
        const Object fd = doc.resolve(ref);
        const bool type3 = fd.is_dict() && doc.resolve(dict_get(*fd.as_dict(), "Subtype")).is_name("Type3");
        // 4294967295 is the largest 32-bit value and marks a Type3 font, which gets no font index.
        std::int64_t fi = 4294967295LL;
        if (type3) {
            // The empty entry keeps binding numbers in step with the packet. The page method
            // throws if a glyph event names such an entry.
            binding.emplace_back();
        } else {
            fi = font(ref);
            const auto& pfont = fonts[static_cast<std::size_t>(fi)];
            const auto& fact = r.facts.at(pfont.get());
            binding.push_back(FontBinding{fi, path, name, fact->obj, generation(ref), cut_name(pfont->basefont),
                                          fact->style});
        }
        // The last number is the index of the binding just added. The engine's glyph events carry
        // it back, and the page method uses it to find the font again.
        fonts_part += blob(namebytes(name)) + u(fi) + u(static_cast<std::int64_t>(binding.size()) - 1);
        ++font_count;
    }

    // XObjects.
    std::string xobjects_part;
    std::int64_t xobject_count = 0;
    for (const auto& [name, ref] : entries("XObject")) {
        const Object value = doc.resolve(ref);
        const StreamPtr stream = value.is_stream() ? value.as_stream() : nullptr;
        const std::string kind = stream ? name_text(doc.resolve(stream->get("Subtype"))) : std::string();
        const std::int64_t obj = stream && stream->objid ? *stream->objid : 0;
        prep.add("packet_bytes", (kind == "Form" ? 36 : 20) + static_cast<std::int64_t>(name.size()), MAX_PACKET_BYTES);
        if (kind == "Form") {
            // Forms are told apart by object number, both in the path and among the ancestors. A
            // direct stream has none, so recursion through it could not be detected.
            if (obj == 0) throw ValueError("FORM_DIRECT_UNSUPPORTED");
            std::int64_t child;
            // A form that is already being packed higher up points back to that scope instead of
            // being entered again, which ends the recursion. If form 7 has scope 1 and names
            // itself, the child is 1.
            if (auto a = ancestors.find(obj); a != ancestors.end()) {
                child = a->second;
            } else {
                auto child_path = path;
                child_path.push_back(obj);
                auto child_ancestors = ancestors;
                // This is the number the nested call will take, because its first new slot goes at
                // the current end. Nothing may add a scope between this line and that call. On a
                // cache hit the guess goes unused.
                child_ancestors[obj] = static_cast<std::int64_t>(work.scopes.size());
                // A form without its own resources uses those of the scope that names it.
                const Object child_resources = stream->get("Resources").is_null() ? Object(res) : stream->get("Resources");
                child = scope(work, child_resources, {value}, child_path, child_ancestors);
            }
            // The identity matrix applies when Matrix is absent or not an array.
            std::vector<double> matrix{1, 0, 0, 1, 0, 0};
            const Object m = doc.resolve(stream->get("Matrix"));
            if (m.is_array()) {
                matrix.clear();
                for (const Object& e : *m.as_array()) {
                    const Object v = doc.resolve(e);
                    if (!v.is_number()) throw std::invalid_argument("form matrix value is no number");
                    matrix.push_back(v.as_number());
                }
            }
            // The number after the name tells the two entry kinds apart: 0 for a form, followed by
            // scope and matrix, and 1 for an image, followed by width, height and object number. A
            // direct image has object number 0.
            xobjects_part += blob(namebytes(name)) + u(0) + u(child) + mat(matrix);
        } else if (kind == "Image") {
            const Object w = doc.resolve(stream->get("Width")), h = doc.resolve(stream->get("Height"));
            if (!w.is_number() || !h.is_number()) throw std::invalid_argument("image size is no number");
            xobjects_part += blob(namebytes(name)) + u(1) + u(static_cast<std::int64_t>(w.as_number())) +
                             u(static_cast<std::int64_t>(h.as_number())) + u(obj);
        } else {
            // Also reached by an entry that is not a stream, since its kind is the empty string.
            throw ValueError("XOBJECT_SUBTYPE_UNSUPPORTED");
        }
        ++xobject_count;
    }

    // Graphics states: the facts are evidence and are only read while tracing.
    std::string gs_part;
    std::int64_t gs_count = 0;
    for (const auto& [name, value] : entries("ExtGState")) {
        prep.add("packet_bytes", 12 + static_cast<std::int64_t>(name.size()), MAX_PACKET_BYTES);
        // The packet carries this index. Without tracing an empty entry is still added below, so
        // the numbers come out the same either way.
        const auto rid = static_cast<std::int64_t>(graphics_resources.size());
        if (trace)
            graphics_resources.push_back(traced_resource(doc, rid, sid, name, value, [this] { b.check(); }));
        else
            graphics_resources.emplace_back();
        const Object gs = doc.resolve(value);
        const bool font_flag = gs.is_dict() && gs.as_dict()->count("Font") != 0;
        gs_part += blob(namebytes(name)) + u(font_flag ? 1 : 0) + u(rid);
        ++gs_count;
    }

    // Colour spaces.
    std::string cs_part;
    std::int64_t cs_count = 0;
    const std::function<void()> check = [this] { b.check(); };
    const object_access::Resolver resolver = object_access::resolver_of(doc);
    for (const auto& [name, value] : entries("ColorSpace")) {
        prep.add("bindings", 1, MAX_BINDINGS);
        prep.add("packet_bytes", 8 + static_cast<std::int64_t>(name.size()), MAX_PACKET_BYTES);
        cs_part += blob(namebytes(name)) + u(solid_color::components(value, resolver, check));
        ++cs_count;
    }

    // Marked content.
    const Object properties = res->count("Properties") ? dict_get(*res, "Properties") : Object(std::make_shared<Dict>());
    const auto [safe, property_facts] = marked_content::properties(properties, resolver, check);
    const auto structure_facts = marked_content::structure_properties(properties, resolver, check);
    prep.add("packet_bytes", 8, MAX_PACKET_BYTES);
    std::string mc_part;
    for (const auto& [name, kind] : property_facts) {
        prep.add("bindings", 1, MAX_BINDINGS);
        prep.add("packet_bytes", 16 + static_cast<std::int64_t>(name.size()), MAX_PACKET_BYTES);
        // Used when the property has no structure fact. If several facts share the name, the last
        // one wins.
        std::pair<std::int64_t, std::int64_t> fact{0, 4};
        for (const auto& [n, pair] : structure_facts)
            if (n == name) fact = pair;
        mc_part += blob(namebytes(name)) + u(kind) + u(fact.first) + u(fact.second);
    }

    // Content.
    std::int64_t total = 0;
    std::string content;
    std::vector<std::int64_t> objects;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const Object s = doc.resolve(contents[i]);
        if (!s.is_stream()) throw std::invalid_argument("content is not a stream");
        const std::string& data = s.as_stream()->get_data();
        // The joining newline is counted too: streams of 10 and 20 bytes give 31. The limit is
        // tested before the bytes are appended.
        total += static_cast<std::int64_t>(data.size()) + (i > 0 ? 1 : 0);
        b.limit("max_decoded_bytes", total);
        // The separator stops the last token of one stream from running into the first token of
        // the next.
        if (i > 0) content += '\n';
        content += data;
        objects.push_back(s.as_stream()->objid.value_or(0));
    }
    // Object numbers of the content streams by scope, with 0 for a direct stream. The parse hands
    // this map to the structure audit after the page has run.
    structure_scopes[sid] = objects;
    prep.add("packet_bytes", total, MAX_PACKET_BYTES);

    // Each section is preceded by its count, which is known only once the section is built; hence
    // the separate strings joined here. The section order has to match what the engine reads.
    std::string packet = blob(content);
    packet += u(font_count) + fonts_part;
    packet += u(xobject_count) + xobjects_part;
    packet += u(gs_count) + gs_part;
    packet += u(cs_count) + cs_part;
    packet += u(safe ? 1 : 0);
    packet += u(static_cast<std::int64_t>(property_facts.size())) + mc_part;
    // The slot is reached by its number, not by a reference kept from above, because nested calls
    // may have grown the vector and moved its elements.
    work.scopes[static_cast<std::size_t>(sid)] = std::move(packet);
    return sid;
}

// Runs one page: packs its scopes, calls the engine, then turns the events into glyphs and images.
// Positions, outlines, graphics resources and structure scopes stay in members, so the caller must
// read them before the next call replaces them.
PageResult Resources::page(const PdfPageObject& page_object) {
    PageWork work(b);
    // Binding and graphics resource numbers are indexes that start at 0 on each page, so the
    // previous page's entries must go first.
    structure_scopes.clear();
    binding.clear();
    graphics_resources.clear();
    const auto resources_start = std::chrono::steady_clock::now();
    const Object resources = page_object.resources.is_null() ? Object(std::make_shared<Dict>()) : page_object.resources;
    // The page's own scope gets number 0, as the ancestor map already states.
    scope(work, resources, page_object.contents, {page_object.pageid}, {{page_object.pageid, 0}});
    // Media box as the page object gives it.
    const Object box_value = doc.resolve(dict_get(*page_object.attrs, "MediaBox"));
    if (!box_value.is_array() || box_value.as_array()->size() != 4) throw std::range_error("media box needs four numbers");
    std::array<double, 4> mb{};
    for (std::size_t i = 0; i < 4; ++i) {
        const Object v = doc.resolve((*box_value.as_array())[i]);
        if (!v.is_number()) throw std::range_error("media box value is no number");
        // The same rounding as in the parse's box_of, so the transform and the stored media box
        // start from equal values.
        mb[i] = resource_base::binary32(v.as_number());
    }
    const auto [x0, y0, x1, y1] = mb;
    const Object rot = doc.resolve(dict_get(*page_object.attrs, "Rotate"));
    const auto rotation_raw = rot.is_number() ? static_cast<std::int64_t>(rot.as_number()) : 0;
    // The second remainder brings negative angles into 0 to 359: -90 becomes 270, and 450 becomes
    // 90.
    const std::int64_t rotation = ((rotation_raw % 360) + 360) % 360;
    std::vector<double> m;
    // Each matrix moves the rotated box to the origin. For a box 0 0 600 800 turned by 90, x' = y
    // - y0 and y' = x1 - x, so (0, 0) goes to (0, 600) and (600, 800) to (800, 0). Angles that are
    // not multiples of 90 throw.
    switch (rotation) {
        case 0: m = {1, 0, 0, 1, -x0, -y0}; break;
        case 90: m = {0, -1, 1, 0, -y0, x1}; break;
        case 180: m = {-1, 0, 0, -1, x1, y1}; break;
        case 270: m = {0, 1, -1, 0, y1, -x0}; break;
        default: throw std::out_of_range("page rotation");
    }
    std::string packet = mat(m) + u(static_cast<std::int64_t>(work.scopes.size()));
    // Scopes follow in number order, because forms refer to them by position. The outermost call
    // has returned, so each slot is filled by now.
    for (const auto& s : work.scopes) packet += *s;
    STATS["resources_seconds"] += seconds_since(resources_start);

    b.check();
    const auto& limits = b.options.limits;
    // What is left of the whole document's time, not a fresh allowance for this page.
    const double remaining = limits.timeout_seconds() - (monotonic_seconds() - b.started);
    // The tightest of the page limit, the rest of the document limit and a fixed ceiling. With
    // 1000 per page and 300 left in the document, the engine may report 300. A negative rest is
    // raised to 0 at the call.
    const std::int64_t glyph_cap =
        std::min({limits.max_page_glyphs(), limits.max_total_glyphs() - b.total_glyphs, std::int64_t{2000000}});
    // Images are events too and count as layout nodes, so the event ceiling adds that limit to the
    // glyph limit.
    const std::int64_t event_cap = std::min(limits.max_page_glyphs() + limits.max_layout_nodes(), std::int64_t{2100000});
    const auto native_start = std::chrono::steady_clock::now();
    Resources* previous = running;
    // Names the object in charge for the length of the engine call. The earlier value is put back
    // before the result code is examined, so an engine error does not leave this one behind.
    running = this;
    const std::int32_t rc = lib().engine_page(handle, reinterpret_cast<const std::uint8_t*>(packet.data()),
                                              packet.size(), remaining, static_cast<std::uint32_t>(std::max<std::int64_t>(glyph_cap, 0)),
                                              static_cast<std::uint32_t>(event_cap), &Resources::check, nullptr);
    running = previous;
    STATS["native_seconds"] += seconds_since(native_start);
    if (rc < 0) error();

    std::size_t count = 0;
    const Event* events = lib().engine_events(handle, &count);
    PageResult out;
    std::set<std::vector<std::int64_t>> invocations;
    const auto events_start = std::chrono::steady_clock::now();
    glyph_positions.clear();
    outlines.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const Event& e = events[i];
        b.check();
        // Kind 1 is an image. Its code and cid fields hold the size, and its binding holds the
        // object number, where 0 means none.
        if (e.kind == 1) {
            b.node();
            out.images.push_back(ImageObservation{{e.bbox[0], e.bbox[1], e.bbox[2], e.bbox[3]},
                                                  {e.code, e.cid},
                                                  e.binding == 0 ? std::nullopt : std::optional<std::int64_t>(e.binding)});
            continue;
        }
        const auto& entry = binding.at(e.binding);
        // The empty entry belongs to a Type3 font, which has no record to describe a glyph with.
        if (!entry) throw std::logic_error("glyph of a font binding without a font");
        const FontBinding& fb = *entry;
        auto [text, label] = mapping(fb.fi, e.cid);
        if (e.end < e.start) throw std::range_error("glyph byte range");
        const std::uint32_t width = e.end - e.start;
        // The raw value must fit in the stated byte count: one byte with raw 0x141 leaves 1 after
        // the shift and throws.
        if (width < 4 && (static_cast<std::uint64_t>(e.raw) >> (8 * width)) != 0) throw std::range_error("glyph code bytes");
        std::string encoded(width, '\0');
        // Bytes are written from the last to the first, so two bytes with raw 0x0041 become 00 41.
        // Positions beyond the four bytes of raw are filled with zero.
        for (std::uint32_t k = 0; k < width; ++k)
            encoded[width - 1 - k] = k < 4 ? static_cast<char>((e.raw >> (8 * k)) & 0xFF) : '\0';
        // At most 32 path entries are read, even if the reported depth is greater.
        std::vector<std::int64_t> invocation(e.path, e.path + std::min<std::uint32_t>(e.depth, 32));
        invocation = *invocations.insert(std::move(invocation)).first;
        // Counted before the limits are tested, so the glyph that crosses a limit is the one that
        // stops the page. The total runs on across pages; the page count is reset by the parse.
        b.page_glyphs += 1;
        b.total_glyphs += 1;
        b.text_codepoints += static_cast<std::int64_t>(text.size());
        b.limit("max_page_glyphs", b.page_glyphs);
        b.limit("max_total_glyphs", b.total_glyphs);
        b.limit("max_text_codepoints", b.text_codepoints);
        if (label == "unmapped") ++out.unmapped;
        // Guards the index into OPERATORS below.
        if (e.op > 3) throw std::out_of_range("showing operator");
        Glyph g;
        g.ordinal = static_cast<std::int64_t>(out.glyphs.size());
        g.invocation = std::move(invocation);
        g.show = e.show;
        g.operand = e.operand;
        g.byte_start = e.start;
        g.byte_end = e.end;
        g.encoded = std::move(encoded);
        g.charcode = static_cast<std::int32_t>(e.code);
        g.cid = e.cid;
        g.gid = -1;
        g.text = std::move(text);
        g.mapping = std::move(label);
        g.resource_path = fb.path;
        g.resource_name = leafmill::text::to_u32(fb.name);
        g.font_object = fb.obj;
        g.font_generation = fb.gen;
        g.font_name = leafmill::text::to_u32(fb.fontname);
        g.nominal_size = e.size;
        g.matrix = {e.matrix[0], e.matrix[1], e.matrix[2], e.matrix[3], e.matrix[4], e.matrix[5]};
        g.bbox = {e.bbox[0], e.bbox[1], e.bbox[2], e.bbox[3]};
        g.advance = e.advance;
        g.wmode = e.vertical;
        g.render = e.render;
        g.op = OPERATORS[e.op];
        g.style = fb.style ? fb.style : unknown_font_style();
        if (trace) {
            if (!outline_store) throw std::logic_error("tracing without an outline store");
            // One position and one outline are added per glyph, in the same order as the glyph
            // list, so equal indexes belong together. Images add neither.
            glyph_positions.push_back(e.trace_id);
            const auto& font = *fonts.at(static_cast<std::size_t>(fb.fi));
            // A simple font's glyph is found by its code, a composite one's by its CID.
            const std::int64_t key = font.subtype == "Type0" ? std::int64_t{e.cid} : std::int64_t{e.code};
            outlines.push_back(outline_store->glyph(fb.fi, *fontspec.at(static_cast<std::size_t>(fb.fi)), font, key,
                                                    std::vector<double>(g.matrix.begin(), g.matrix.end())));
        }
        out.glyphs.push_back(std::move(g));
    }
    // Cleared even without tracing, so that positions from an earlier page cannot be taken for
    // this one's.
    positions.clear();
    if (trace) {
        std::size_t records = 0;
        const PositionEvent* trace_records = lib().engine_positions(handle, &records);
        positions = decode_positions(trace_records, records, [this] { b.check(); });
    }
    STATS["events_seconds"] += seconds_since(events_start);
    STATS["events"] += static_cast<double>(count);
    STATS["pages"] += 1;
    if (CAPTURE) CAPTURE(page_object, out.glyphs, out.images);
    const double w = x1 - x0, h = y1 - y0;
    // A quarter turn swaps the sides: a 600 by 800 page turned by 90 gets the box 0 0 800 600,
    // matching the transform above.
    out.box = rotation % 180 == 0 ? std::array<double, 4>{0, 0, w, h} : std::array<double, 4>{0, 0, h, w};
    return out;
}

}  // namespace glyphyard::adapter

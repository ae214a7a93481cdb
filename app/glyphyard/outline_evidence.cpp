/*
 * Computes bounding boxes of TrueType glyphs from the raw bytes of embedded font programs and maps
 * them into page space. Store::glyph prepares the font through prepare, turns the CID into a glyph
 * id, asks the font's Reader for the em box and applies the glyph matrix. The Reader constructor
 * validates the table layout that later glyph visits index into without checking again. Refusals
 * travel as exceptions inside and become status words at Reader::bounds and Store::prepare.
 * Readers made by a Store bill their work back to it, so one point budget covers the whole
 * document.
 */
#include "app/glyphyard/outline_evidence.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/pdf_document.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace glyphyard::outline_evidence {

std::uint32_t read_u16(std::string_view view, std::size_t offset) {
    // Comparing the remaining size, rather than offset + 2, keeps a huge offset from wrapping
    // around and passing.
    if (offset > view.size() || view.size() - offset < 2) throw MalformedData("read past the end of a table");
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(view[offset])) << 8) |
           static_cast<unsigned char>(view[offset + 1]);
}

std::int32_t read_i16(std::string_view view, std::size_t offset) {
    const std::uint32_t v = read_u16(view, offset);
    // Two's complement by hand: 0xFFFE is 65534, minus 65536 gives -2.
    return v >= 0x8000 ? static_cast<std::int32_t>(v) - 0x10000 : static_cast<std::int32_t>(v);
}

std::uint32_t read_u32(std::string_view view, std::size_t offset) {
    if (offset > view.size() || view.size() - offset < 4) throw MalformedData("read past the end of a table");
    return (read_u16(view, offset) << 16) | read_u16(view, offset + 2);
}

std::uint32_t Reader::u16(std::size_t offset) const { return read_u16(*data, offset); }

// Checks run from the header to the directory to the single tables, since each stage reads
// positions the one before has bounded. The views kept in glyf and cmap point into *data, so the
// buffer must stay unchanged for as long as the Reader lives.
Reader::Reader(std::shared_ptr<const std::string> program, Check check_fn, Charge charge_fn)
    : data(std::move(program)), check(std::move(check_fn)), charge(std::move(charge_fn)) {
    check();
    const std::string_view all(*data);
    if (all.size() > MAX_PROGRAM_BYTES) throw Unsupported("program_limit");
    if (all.size() < 4 || (all.substr(0, 4) != std::string_view("\x00\x01\x00\x00", 4) && all.substr(0, 4) != "true"))
        throw Unsupported("unsupported_sfnt");
    const std::uint32_t count = u16(4);
    // The directory is a 12-byte header plus 16 bytes per table, so 10 tables need at least 172
    // bytes. The 64-bit arithmetic keeps the sum from wrapping.
    if (count < 1 || count > MAX_TABLES || 12 + 16 * static_cast<std::uint64_t>(count) > all.size())
        throw Unsupported("table_limit");
    std::map<std::string, std::string_view> tables;
    for (std::uint32_t i = 0; i < count; ++i) {
        check();
        const std::size_t at = 12 + 16 * static_cast<std::size_t>(i);
        const std::string tag(all.substr(at, 4));
        const std::uint64_t offset = read_u32(all, at + 8);
        const std::uint64_t length = read_u32(all, at + 12);
        // Both fields are 32-bit values widened to 64 bits, so their sum cannot overflow. A
        // repeated tag is refused because it would leave open which table counts.
        if (tables.count(tag) || offset + length > all.size()) throw Unsupported("invalid_tables");
        tables.emplace(tag, all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
    // These tables mark variable, CFF, colour or bitmap fonts, for which the plain glyf outline
    // may not be what is drawn.
    for (const char* refused : {"fvar", "CFF ", "CFF2", "COLR", "CBDT", "sbix", "SVG "})
        if (tables.count(refused)) throw Unsupported("unsupported_outline_format");
    auto table = [&](const char* tag) {
        auto it = tables.find(tag);
        if (it == tables.end()) throw MalformedData(std::string("no ") + tag + " table");
        return it->second;
    };
    const std::string_view head = table("head");
    const std::string_view maxp = table("maxp");
    const std::string_view loca = table("loca");
    glyf = table("glyf");
    // The furthest fields read below are the two bytes at offset 50 of head and at offset 4 of
    // maxp, hence 52 and 6.
    if (head.size() < 52 || maxp.size() < 6) throw MalformedData("short head or maxp table");
    upem = read_u16(head, 18);
    const std::int32_t format = read_i16(head, 50);
    const std::uint32_t glyphs = read_u16(maxp, 4);
    if (upem < 16 || upem > 16384 || (format != 0 && format != 1) || glyphs == 0)
        throw Unsupported("invalid_font_metrics");
    const std::size_t entry = format == 0 ? 2 : 4;
    // There is one entry more than there are glyphs, because a glyph's end is the next glyph's
    // start.
    if (loca.size() < (static_cast<std::size_t>(glyphs) + 1) * entry) throw Unsupported("invalid_loca");
    offsets.reserve(glyphs + 1);
    for (std::size_t g = 0; g <= glyphs; ++g)
        offsets.push_back(format == 0 ? 2 * static_cast<std::uint64_t>(read_u16(loca, g * 2))
                                      : static_cast<std::uint64_t>(read_u32(loca, g * 4)));
    // Non-decreasing offsets whose last one lies within glyf put all glyph ranges inside the
    // table, which _bounds relies on when it slices without a check of its own.
    for (std::size_t g = 0; g + 1 < offsets.size(); ++g)
        if (offsets[g] > offsets[g + 1]) throw Unsupported("invalid_loca");
    if (offsets.back() > glyf.size()) throw Unsupported("invalid_loca");
    sha = leafmill::sha256_hex(all);
    // The cmap is optional here, as Type0 fonts don't use it. Without one the view stays empty,
    // and symbolic_map fails on its first read.
    if (auto it = tables.find("cmap"); it != tables.end()) cmap = it->second;
}

// Accepts a cmap holding a single subtable, for platform 1 and encoding 0, so there is never a
// choice between competing maps. The ids are not compared with the glyph count here; bounds
// refuses those out of range.
std::vector<std::uint32_t> Reader::symbolic_map() const {
    const std::uint32_t version = read_u16(cmap, 0);
    const std::uint32_t count = read_u16(cmap, 2);
    if (version != 0 || count < 1 || count > MAX_TABLES || 4 + 8 * static_cast<std::uint64_t>(count) > cmap.size())
        throw Unsupported("unsupported_symbolic_cmap");
    struct Record {
        std::uint32_t platform, encoding, offset;
    };
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < count; ++i)
        records.push_back({read_u16(cmap, 4 + 8 * i), read_u16(cmap, 6 + 8 * i), read_u32(cmap, 8 + 8 * i)});
    if (records.size() != 1 || records[0].platform != 1 || records[0].encoding != 0)
        throw Unsupported("ambiguous_symbolic_cmap");
    const std::size_t start = records[0].offset;
    if (start > cmap.size() || cmap.size() - start < 6) throw MalformedData("cmap subtable header past the end");
    const std::uint32_t format = read_u16(cmap, start);
    const std::uint32_t length = read_u16(cmap, start + 2);
    (void)read_u16(cmap, start + 4);  // language
    // The subtable has to start behind the record list, at byte 12 or later for one record, and
    // end inside the table.
    if (start < 4 + 8 * static_cast<std::uint64_t>(count) || start + length > cmap.size())
        throw Unsupported("invalid_symbolic_cmap");
    const std::string_view sub = cmap.substr(start, length);
    std::vector<std::uint32_t> ids(256, 0);
    // Format 0 is a 6-byte header followed by one byte per code, 262 bytes in all.
    if (format == 0 && length == 262) {
        for (std::size_t c = 0; c < 256; ++c) ids[c] = static_cast<unsigned char>(sub[6 + c]);
        return ids;
    }
    if (format == 6 && length >= 10) {
        const std::uint32_t first = read_u16(sub, 6);
        const std::uint32_t n = read_u16(sub, 8);
        // Format 6 covers a run of codes: first 32 with n 3 needs length 16 and fills codes 32 to
        // 34. The limit of 256 keeps the writes inside ids.
        if (first + n <= 256 && length == 10 + 2 * n) {
            for (std::uint32_t k = 0; k < n; ++k) ids[first + k] = read_u16(sub, 10 + 2 * k);
            return ids;
        }
    }
    throw Unsupported("unsupported_symbolic_cmap");
}

// Answers from the cache first, so glyphs already measured stay available once the cache is full.
// Results of a visit are cached, failures included; the early returns for a full cache and an id
// out of range are not.
GlyphBounds Reader::bounds(std::int64_t gid) {
    check();
    if (gid >= 0 && gid <= 0xFFFFFFFFLL)
        if (auto it = cache.find(static_cast<std::uint32_t>(gid)); it != cache.end()) return it->second;
    if (cache.size() >= MAX_CACHED_GLYPHS) return {"glyph_cache_limit", std::nullopt};
    // Glyph 0 counts as missing. offsets has one more entry than there are glyphs, so with 101
    // offsets the accepted ids run from 1 to 99.
    if (!(0 < gid && gid < static_cast<std::int64_t>(offsets.size()) - 1)) return {"missing_gid", std::nullopt};
    GlyphBounds result;
    try {
        // One counter is shared by the whole component tree, so a glyph that reuses the same parts
        // many times still meets the visit limit.
        std::int64_t nodes = 0;
        result = _bounds(gid, {}, nodes);
    } catch (const Unsupported& e) {
        result = {e.what(), std::nullopt};
    } catch (const MalformedData&) {
        result = {"malformed_outline", std::nullopt};
    }
    cache.emplace(static_cast<std::uint32_t>(gid), result);
    return result;
}

// Measures a simple glyph directly and hands a composite to _composite, which calls back here for
// its components. path holds the composite ancestors of this visit, not all glyphs seen, so two
// siblings may use the same component while a glyph containing itself is refused.
GlyphBounds Reader::_bounds(std::int64_t gid, const std::vector<std::int64_t>& path, std::int64_t& nodes) {
    check();
    if (std::find(path.begin(), path.end(), gid) != path.end()) throw Unsupported("composite_cycle");
    if (path.size() > MAX_COMPOSITE_DEPTH) throw Unsupported("composite_depth_limit");
    if (!(0 < gid && gid < static_cast<std::int64_t>(offsets.size()) - 1)) throw Unsupported("missing_component");
    if (++nodes > MAX_GLYPH_VISITS) throw Unsupported("composite_node_limit");
    const std::size_t start = static_cast<std::size_t>(offsets[static_cast<std::size_t>(gid)]);
    const std::size_t end = static_cast<std::size_t>(offsets[static_cast<std::size_t>(gid) + 1]);
    const std::string_view g = glyf.substr(start, end - start);
    // Equal neighbouring offsets are the normal form of a glyph without an outline, such as a
    // space, so this is a status and not an error.
    if (g.empty()) return {"empty_outline", std::nullopt};
    if (g.size() < 10) throw Unsupported("malformed_outline");
    const std::int32_t contours = read_i16(g, 0);
    if (contours < 0) {
        if (contours != -1) throw Unsupported("invalid_composite");
        std::vector<std::int64_t> below = path;
        // The copy gains this glyph before the descent, which lets a component that refers back to
        // it be found as a cycle.
        below.push_back(gid);
        return _composite(g, below, nodes);
    }
    if (contours == 0) return {"empty_outline", std::nullopt};
    if (contours > MAX_CONTOURS) throw Unsupported("contour_limit");
    std::vector<std::uint32_t> ends(static_cast<std::size_t>(contours));
    for (std::size_t k = 0; k < ends.size(); ++k) ends[k] = read_u16(g, 10 + 2 * k);
    for (std::size_t k = 0; k + 1 < ends.size(); ++k)
        if (ends[k] >= ends[k + 1]) throw Unsupported("invalid_contours");
    // The end indices are strictly rising, so the last one gives the point count: ends 3 and 7
    // mean 8 points.
    const std::int64_t points = static_cast<std::int64_t>(ends.back()) + 1;
    if (points > MAX_POINTS) throw Unsupported("point_limit");
    // Billed before any point is decoded, so an exhausted budget stops the work before it starts.
    charge(points);
    std::size_t pos = 10 + 2 * static_cast<std::size_t>(contours);
    const std::uint32_t instructions = read_u16(g, pos);
    // The instructions are skipped, not run, so the box describes the outline as stored, without
    // hinting.
    pos += 2 + instructions;
    if (pos > g.size()) throw Unsupported("invalid_instructions");
    std::vector<unsigned char> flags;
    flags.reserve(static_cast<std::size_t>(points));
    auto byte_at = [&](std::size_t at) {
        if (at >= g.size()) throw MalformedData("glyph data past its end");
        return static_cast<unsigned char>(g[at]);
    };
    while (static_cast<std::int64_t>(flags.size()) < points) {
        check();
        const unsigned char flag = byte_at(pos++);
        if (flag & 192) throw Unsupported("unsupported_glyph_flags");
        std::int64_t repeat = 1;
        // Bit 8 says that the next byte counts further copies: flag 9 followed by 3 yields four
        // flags. The repeat may not run past the point count, since the coordinate loops take one
        // flag per point.
        if (flag & 8) repeat += byte_at(pos++);
        if (static_cast<std::int64_t>(flags.size()) + repeat > points) throw Unsupported("invalid_flag_repeat");
        flags.insert(flags.end(), static_cast<std::size_t>(repeat), flag);
    }
    std::int64_t lo[2] = {0, 0}, hi[2] = {0, 0};
    // All x deltas come before all y deltas, so the axes must be read in this order with pos
    // running on between them.
    for (int axis = 0; axis < 2; ++axis) {
        const unsigned char short_bit = axis == 0 ? 2 : 4;
        const unsigned char same_bit = axis == 0 ? 16 : 32;
        std::int64_t value = 0;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (i % 128 == 0) check();
            const unsigned char flag = flags[i];
            // The same bit has two meanings. With the short bit it is the sign of a one-byte
            // delta; without it, it means the coordinate is unchanged and takes no bytes. For x,
            // flag 0x12 and byte 5 add 5, flag 0x02 and byte 5 subtract 5, flag 0x10 adds nothing,
            // and flag 0 reads a signed 16-bit delta.
            if (flag & short_bit) {
                const std::int64_t d = byte_at(pos++);
                value += (flag & same_bit) ? d : -d;
            } else if (!(flag & same_bit)) {
                value += read_i16(g, pos);
                pos += 2;
            }
            if (value < -32768 || value > 32767) throw Unsupported("coordinate_range");
            // The first point sets both limits, so the initial zeros never enter the box.
            // Off-curve points count too; a quadratic curve stays within the hull of its control
            // points, so the box encloses the outline but may be larger than it.
            if (i == 0 || value < lo[axis]) lo[axis] = value;
            if (i == 0 || value > hi[axis]) hi[axis] = value;
        }
    }
    const double u = static_cast<double>(upem);
    return {"control_hull", std::array<double, 4>{static_cast<double>(lo[0]) / u, static_cast<double>(lo[1]) / u,
                                                  static_cast<double>(hi[0]) / u, static_cast<double>(hi[1]) / u}};
}

// Walks the component records that follow the 10-byte glyph header, places each component's box
// with its transform and returns the union. A component that fails refuses the whole composite, so
// no partial box is returned.
GlyphBounds Reader::_composite(std::string_view data, const std::vector<std::int64_t>& path, std::int64_t& nodes) {
    std::size_t pos = 10;
    std::vector<std::array<double, 4>> hulls;
    bool instructions = false;
    const double u = static_cast<double>(upem);
    for (;;) {
        check();
        const std::uint32_t flags = read_u16(data, pos);
        const std::uint32_t glyph = read_u16(data, pos + 2);
        pos += 4;
        // Bit 2 marks the arguments as x and y offsets; without it they are point numbers, which a
        // box cannot resolve. Setting both bits of 0x1800 would ask for scaled and unscaled
        // offsets at once.
        if ((flags & 0xE010) || !(flags & 2) || (flags & 0x1800) == 0x1800)
            throw Unsupported("unsupported_component_flags");
        int forms = 0;
        std::uint32_t form = 0;
        // The three bits announce one, two or four transform numbers, and at most one may be set
        // because it decides how many bytes follow.
        for (std::uint32_t bit : {8u, 64u, 128u})
            if (flags & bit) {
                ++forms;
                form = bit;
            }
        if (forms > 1) throw Unsupported("conflicting_component_transform");
        std::int32_t dx = 0, dy = 0;
        if (flags & 1) {
            dx = read_i16(data, pos);
            dy = read_i16(data, pos + 2);
            pos += 4;
        } else {
            if (pos + 2 > data.size()) throw MalformedData("component offsets past the end");
            dx = static_cast<signed char>(data[pos]);
            dy = static_cast<signed char>(data[pos + 1]);
            pos += 2;
        }
        double xx = 1.0, xy = 0.0, yx = 0.0, yy = 1.0;
        const int count = form == 8 ? 1 : form == 64 ? 2 : form == 128 ? 4 : 0;
        double v[4] = {0, 0, 0, 0};
        // The numbers have 14 fraction bits: 0x4000 reads as 1.0 and 0x2000 as 0.5.
        for (int k = 0; k < count; ++k) v[k] = static_cast<double>(read_i16(data, pos + 2 * k)) / 16384.0;
        pos += 2 * static_cast<std::size_t>(count);
        if (form == 8) xx = yy = v[0];
        else if (form == 64) xx = v[0], yy = v[1];
        else if (form == 128) xx = v[0], xy = v[1], yx = v[2], yy = v[3];
        const bool identity = xx == 1.0 && xy == 0.0 && yx == 0.0 && yy == 1.0;
        // With a real transform and a non-zero offset, the result depends on whether the offset is
        // scaled too. Unless one of the 0x1800 bits settles that, the glyph is refused instead of
        // guessed at.
        if (!identity && (dx != 0 || dy != 0) && !(flags & 0x1800)) throw Unsupported("ambiguous_component_offset");
        double xoff = static_cast<double>(dx) / u, yoff = static_cast<double>(dy) / u;
        // A scaled offset goes through the component's matrix: with scale 0.5, an offset of 100
        // units moves the part by 50. The saved x0 and y0 keep the second line from using the x
        // already changed.
        if (flags & 2048) {
            const double x0 = xoff, y0 = yoff;
            xoff = xx * x0 + yx * y0;
            yoff = xy * x0 + yy * y0;
        }
        // Each component costs one point on top of the points of its own outline, so composites of
        // empty parts also use up the budget.
        charge(1);
        const GlyphBounds part = _bounds(glyph, path, nodes);
        if (part.status != "control_hull" && part.status != "composite_control_hull" &&
            part.status != "empty_outline" && part.status != "composite_empty_outline")
            throw Unsupported(part.status);
        // An empty component adds no box, but its record has been read, so the loop goes on with
        // the next.
        if (part.bounds) {
            const auto& b = *part.bounds;
            // All four corners are transformed, since rotation or a negative scale can make any of
            // them the new extreme. Under rotation or skew the result can be wider than the part's
            // transformed points.
            const std::array<std::array<double, 2>, 4> corners = {{{b[0], b[1]}, {b[0], b[3]}, {b[2], b[1]}, {b[2], b[3]}}};
            std::array<double, 4> box{};
            for (std::size_t k = 0; k < 4; ++k) {
                const double x = (xx * corners[k][0] + yx * corners[k][1]) + xoff;
                const double y = (xy * corners[k][0] + yy * corners[k][1]) + yoff;
                if (k == 0 || x < box[0]) box[0] = x;
                if (k == 0 || y < box[1]) box[1] = y;
                if (k == 0 || x > box[2]) box[2] = x;
                if (k == 0 || y > box[3]) box[3] = y;
            }
            for (double value : box) {
                // The box is in em units, so it is scaled back to font units for the same 16-bit
                // range that simple glyphs must keep.
                const double scaled = value * u;
                if (!std::isfinite(value) || scaled < -32768 || scaled > 32767)
                    throw Unsupported("component_coordinate_range");
            }
            hulls.push_back(box);
        }
        if (flags & 256) instructions = true;
        // Bit 32 announces another component record. The instruction length, if any, comes after
        // the last one, so it can be checked only once the loop ends.
        if (!(flags & 32)) break;
    }
    if (instructions) {
        const std::uint32_t length = read_u16(data, pos);
        if (pos + 2 + length > data.size()) throw Unsupported("invalid_instructions");
    }
    if (hulls.empty()) return {"composite_empty_outline", std::nullopt};
    std::array<double, 4> out = hulls.front();
    for (const auto& h : hulls) {
        if (h[0] < out[0]) out[0] = h[0];
        if (h[1] < out[1]) out[1] = h[1];
        if (h[2] > out[2]) out[2] = h[2];
        if (h[3] > out[3]) out[3] = h[3];
    }
    return {"composite_control_hull", out};
}

// ---- outline store ----

Store::Store(std::function<void()> check, leafmill::pdf::Document* document)
    : _check(std::move(check)), _document(document) {}

// The sum is tested before it is stored, so a refused charge leaves points as it was. At 1999990
// points a charge of 10 still passes, and one of 20 is refused.
void Store::charge(std::int64_t n) {
    _check();
    if (points + n > MAX_DOCUMENT_POINTS) throw Unsupported("document_point_limit");
    points += n;
}

// Results are kept by fi alone, refusals included, and spec and font are ignored on later calls,
// so an fi must stand for the same font throughout. The font limit is tested after the lookup and
// not stored, leaving fonts already prepared usable.
Store::Entry Store::prepare(std::int64_t fi, const leafmill::pdf::Dict& spec, const leafmill::pdf::PdfFont& font) {
    using leafmill::pdf::Object;
    _check();
    if (auto it = fonts.find(fi); it != fonts.end()) return it->second;
    if (fonts.size() >= MAX_DOCUMENT_FONTS) return {"font_count_limit", nullptr, {}};
    // Without a document a reference stays unresolved and then fails the type checks below, which
    // ends in a refusal status.
    auto resolve = [&](const Object& o) { return o.is_ref() && _document ? _document->resolve(o) : o; };
    static const leafmill::pdf::Dict EMPTY;
    const leafmill::pdf::Dict& desc = font.descriptor ? *font.descriptor : EMPTY;
    Entry entry;
    try {
        const std::string subtype = leafmill::pdf::name_text(leafmill::pdf::dict_get(spec, "Subtype"));
        leafmill::pdf::DictPtr descendant;
        const bool truetype = subtype == "TrueType";
        if (truetype) {
            const Object flags = resolve(leafmill::pdf::dict_get(desc, "Flags"));
            // Requires bit 4 set, bit 32 clear and no Encoding entry, so that the program's own
            // cmap is what maps codes: Flags 4 passes, 36 does not.
            if (!flags.is_int() || !(flags.as_int() & 4) || (flags.as_int() & 32) || spec.count("Encoding"))
                throw Unsupported("unsupported_symbolic_font");
        } else if (subtype == "Type0") {
            if (!spec.count("DescendantFonts")) throw MalformedData("no DescendantFonts");
            const Object list = resolve(leafmill::pdf::dict_get(spec, "DescendantFonts"));
            if (!list.is_array() || list.as_array()->empty()) throw MalformedData("no descendant font");
            const Object d = resolve(list.as_array()->front());
            if (!d.is_dict()) throw MalformedData("the descendant font is not a dictionary");
            descendant = d.as_dict();
            if (leafmill::pdf::name_text(leafmill::pdf::dict_get(*descendant, "Subtype")) != "CIDFontType2")
                throw Unsupported("unsupported_font");
        } else {
            throw Unsupported("unsupported_font");
        }
        const Object program = resolve(leafmill::pdf::dict_get(desc, "FontFile2"));
        if (!program.is_stream()) throw Unsupported("missing_embedded_program");
        GidMap map;
        if (!truetype) {
            const Object m = resolve(leafmill::pdf::dict_get(*descendant, "CIDToGIDMap"));
            // For Identity the map stays empty, which glyph reads as the CID being the glyph id.
            // Anything but that name or a stream is refused; identity is not assumed.
            if (m.is_name("Identity")) {
            } else if (m.is_stream()) {
                const std::string& data = m.as_stream()->get_data();
                // Each entry takes two bytes, so an odd length is refused, and the limit of 131072
                // bytes leaves room for 65536 CIDs.
                if (data.size() > MAX_CID_MAP_BYTES || data.size() % 2 != 0) throw Unsupported("invalid_cid_map");
                map = data;
            } else {
                throw Unsupported("missing_explicit_gid_map");
            }
        }
        const std::string& data = program.as_stream()->get_data();
        if (data.size() > MAX_PROGRAM_BYTES || bytes + data.size() > MAX_DOCUMENT_PROGRAM_BYTES)
            throw Unsupported("document_program_limit");
        // The charge callback holds this Store's address, so a Reader from an Entry must not
        // measure glyphs after the Store is gone. The class forbids copying, which keeps that
        // address right.
        auto reader = std::make_shared<Reader>(std::make_shared<const std::string>(data), _check,
                                               [this](std::int64_t n) { charge(n); });
        if (truetype) map = reader->symbolic_map();
        // Counted after the reader and its map have been built, so a refused program takes nothing
        // from the document's byte budget.
        bytes += data.size();
        entry = {"ready", std::move(reader), std::move(map)};
    } catch (const Unsupported& e) {
        entry = {e.what(), nullptr, {}};
    } catch (const MalformedData&) {
        entry = {"malformed_outline_program", nullptr, {}};
    }
    fonts.emplace(fi, entry);
    return entry;
}

// Fills the result step by step, so a failure keeps what was known by then: a prepared font leaves
// its digest and mapping in place even when the glyph is missing.
Outline Store::glyph(std::int64_t fi, const leafmill::pdf::Dict& spec, const leafmill::pdf::PdfFont& font,
                     std::int64_t cid, const std::vector<double>& matrix) {
    const Entry entry = prepare(fi, spec, font);
    Outline out;
    out.status = entry.status;
    if (!entry.reader) return out;
    out.program_sha256 = entry.reader->sha;
    auto missing = [&out] {
        out.status = "missing_gid";
        return out;
    };
    std::int64_t gid = cid;
    if (const auto* ids = std::get_if<std::vector<std::uint32_t>>(&entry.map)) {
        out.mapping = "symbolic_cmap";
        if (cid < 0 || cid >= static_cast<std::int64_t>(ids->size())) return missing();
        gid = (*ids)[static_cast<std::size_t>(cid)];
    } else if (const auto* bytes_map = std::get_if<std::string>(&entry.map)) {
        out.mapping = "cid_to_gid_stream";
        // Entry cid occupies bytes 2 * cid and 2 * cid + 1, so CID 3 needs a map of at least 8
        // bytes.
        if (cid < 0 || 2 * cid + 2 > static_cast<std::int64_t>(bytes_map->size()))
            return missing();
        gid = read_u16(*bytes_map, static_cast<std::size_t>(2 * cid));
    } else {
        out.mapping = "explicit_identity";
        if (cid < 0) return missing();
    }
    const GlyphBounds b = entry.reader->bounds(gid);
    out.status = b.status;
    // Recorded even if the glyph has no box. A CID mapped to glyph 0 therefore carries gid 0 with
    // the status missing_gid, while a CID outside the map has no gid at all.
    out.gid = gid;
    if (!b.bounds) return out;
    // Reached only for a glyph with a box. A matrix of the wrong size is the caller's error and
    // throws instead of becoming a status.
    if (matrix.size() != 6) throw std::invalid_argument("a glyph matrix has six numbers");
    const double a = matrix[0], bb = matrix[1], c = matrix[2], d = matrix[3], e = matrix[4], f = matrix[5];
    const auto& [x0, y0, x1, y1] = *b.bounds;
    const std::array<std::array<double, 2>, 4> corners = {{{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}}};
    std::array<double, 4> page{};
    for (std::size_t k = 0; k < 4; ++k) {
        // The matrix is applied in PDF order: with 12, 0, 0, 12, 100, 700 the corner (0.5, 0.25)
        // lands at (106, 703).
        const double x = (a * corners[k][0] + c * corners[k][1]) + e;
        const double y = (bb * corners[k][0] + d * corners[k][1]) + f;
        if (k == 0 || x < page[0]) page[0] = x;
        if (k == 0 || y < page[1]) page[1] = y;
        if (k == 0 || x > page[2]) page[2] = x;
        if (k == 0 || y > page[3]) page[3] = y;
    }
    bool finite = true;
    for (double v : page) finite = finite && std::isfinite(v);
    // A NaN corner compares false everywhere, so test the corners as well.
    for (const auto& corner : corners) {
        const double x = (a * corner[0] + c * corner[1]) + e, y = (bb * corner[0] + d * corner[1]) + f;
        finite = finite && std::isfinite(x) && std::isfinite(y);
    }
    if (!finite) {
        out.status = "invalid_transform";
        return out;
    }
    // Both boxes are written together after the finite test, so an invalid transform leaves them
    // both empty.
    out.em_bounds = {x0, y0, x1, y1};
    out.page_bounds = {page[0], page[1], page[2], page[3]};
    return out;
}

}  // namespace glyphyard::outline_evidence

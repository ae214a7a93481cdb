#include "app/glyphyard/outline_evidence.h"

#include "app/leafmill/digest.h"

#include <algorithm>
#include <array>

namespace glyphyard::outline_evidence {

std::uint32_t read_u16(std::string_view view, std::size_t offset) {
    if (offset > view.size() || view.size() - offset < 2) throw MalformedData("read past the end of a table");
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(view[offset])) << 8) |
           static_cast<unsigned char>(view[offset + 1]);
}

std::int32_t read_i16(std::string_view view, std::size_t offset) {
    const std::uint32_t v = read_u16(view, offset);
    return v >= 0x8000 ? static_cast<std::int32_t>(v) - 0x10000 : static_cast<std::int32_t>(v);
}

std::uint32_t read_u32(std::string_view view, std::size_t offset) {
    if (offset > view.size() || view.size() - offset < 4) throw MalformedData("read past the end of a table");
    return (read_u16(view, offset) << 16) | read_u16(view, offset + 2);
}

std::uint32_t Reader::u16(std::size_t offset) const { return read_u16(*data, offset); }

Reader::Reader(std::shared_ptr<const std::string> program, Check check_fn, Charge charge_fn)
    : data(std::move(program)), check(std::move(check_fn)), charge(std::move(charge_fn)) {
    check();
    const std::string_view all(*data);
    if (all.size() > MAX_PROGRAM_BYTES) throw Unsupported("program_limit");
    if (all.size() < 4 || (all.substr(0, 4) != std::string_view("\x00\x01\x00\x00", 4) && all.substr(0, 4) != "true"))
        throw Unsupported("unsupported_sfnt");
    const std::uint32_t count = u16(4);
    if (count < 1 || count > MAX_TABLES || 12 + 16 * static_cast<std::uint64_t>(count) > all.size())
        throw Unsupported("table_limit");
    std::map<std::string, std::string_view> tables;
    for (std::uint32_t i = 0; i < count; ++i) {
        check();
        const std::size_t at = 12 + 16 * static_cast<std::size_t>(i);
        const std::string tag(all.substr(at, 4));
        const std::uint64_t offset = read_u32(all, at + 8);
        const std::uint64_t length = read_u32(all, at + 12);
        if (tables.count(tag) || offset + length > all.size()) throw Unsupported("invalid_tables");
        tables.emplace(tag, all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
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
    if (head.size() < 52 || maxp.size() < 6) throw MalformedData("short head or maxp table");
    upem = read_u16(head, 18);
    const std::int32_t format = read_i16(head, 50);
    const std::uint32_t glyphs = read_u16(maxp, 4);
    if (upem < 16 || upem > 16384 || (format != 0 && format != 1) || glyphs == 0)
        throw Unsupported("invalid_font_metrics");
    const std::size_t entry = format == 0 ? 2 : 4;
    if (loca.size() < (static_cast<std::size_t>(glyphs) + 1) * entry) throw Unsupported("invalid_loca");
    offsets.reserve(glyphs + 1);
    for (std::size_t g = 0; g <= glyphs; ++g)
        offsets.push_back(format == 0 ? 2 * static_cast<std::uint64_t>(read_u16(loca, g * 2))
                                      : static_cast<std::uint64_t>(read_u32(loca, g * 4)));
    for (std::size_t g = 0; g + 1 < offsets.size(); ++g)
        if (offsets[g] > offsets[g + 1]) throw Unsupported("invalid_loca");
    if (offsets.back() > glyf.size()) throw Unsupported("invalid_loca");
    sha = leafmill::sha256_hex(all);
    if (auto it = tables.find("cmap"); it != tables.end()) cmap = it->second;
}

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
    if (start < 4 + 8 * static_cast<std::uint64_t>(count) || start + length > cmap.size())
        throw Unsupported("invalid_symbolic_cmap");
    const std::string_view sub = cmap.substr(start, length);
    std::vector<std::uint32_t> ids(256, 0);
    if (format == 0 && length == 262) {
        for (std::size_t c = 0; c < 256; ++c) ids[c] = static_cast<unsigned char>(sub[6 + c]);
        return ids;
    }
    if (format == 6 && length >= 10) {
        const std::uint32_t first = read_u16(sub, 6);
        const std::uint32_t n = read_u16(sub, 8);
        if (first + n <= 256 && length == 10 + 2 * n) {
            for (std::uint32_t k = 0; k < n; ++k) ids[first + k] = read_u16(sub, 10 + 2 * k);
            return ids;
        }
    }
    throw Unsupported("unsupported_symbolic_cmap");
}

}  // namespace glyphyard::outline_evidence

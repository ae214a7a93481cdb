/*
 * Turns a CMap, named or embedded as a stream, into an ordered table from character codes to CIDs
 * or Unicode text. Reader::read builds a cache key, takes the bytes from the stream or from a
 * catalogue file checked by its digest, splits them into tokens, copies in the parent maps it
 * reads by calling itself, then walks the definition blocks and settles the code spaces. The
 * cache, the entry total and the kept direct streams belong to the Reader, so its reads share
 * them. Unacceptable input ends in refuse(), while an unreadable data file raises
 * std::runtime_error.
 */
#include "app/glyphyard/cmap_compat.h"

#include "app/glyphyard/font_compat.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/object_parser.h"
#include "app/leafmill/pdf/pdf_document.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glyphyard::cmap_compat {

using leafmill::pdf::Code;
using leafmill::pdf::Object;

// ---- ordered codes ----

void OrderedCodes::set(CodeKey key, CodeValue value) {
    // An existing key keeps its slot, so overwriting a value does not move it in the order of
    // items().
    if (auto it = _index.find(key); it != _index.end()) {
        _entries[it->second]->value = std::move(value);
        return;
    }
    _index.emplace(key, _entries.size());
    _entries.push_back(Entry{key, std::move(value)});
}

void OrderedCodes::erase(CodeKey key) {
    auto it = _index.find(key);
    if (it == _index.end()) return;
    // The slot is emptied and not removed, since removal would shift the indices stored for later
    // keys. A key set again after an erase gets a new slot at the end.
    _entries[it->second].reset();
    _index.erase(it);
}

const CodeValue* OrderedCodes::find(CodeKey key) const {
    auto it = _index.find(key);
    return it == _index.end() ? nullptr : &_entries[it->second]->value;
}

std::vector<OrderedCodes::Entry> OrderedCodes::items() const {
    std::vector<Entry> out;
    out.reserve(_index.size());
    for (const auto& e : _entries)
        if (e) out.push_back(*e);
    return out;
}

// ---- catalogue ----

namespace {

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    return nlohmann::json::parse(buf.str());
}

}  // namespace

Catalogue Catalogue::load(const std::filesystem::path& backend_root) {
    Catalogue c;
    const auto here = backend_root / "app" / "glyphyard";
    c.data = here / "cmap-data";
    const auto manifest = read_json(c.data / "manifest.json");
    const auto profile = read_json(here / "reference-cmap-profile.json");
    c.resources = manifest.at("resources");
    c.available = profile.at("available");
    if (!c.resources.is_object() || !c.available.is_object())
        throw std::runtime_error("the CMap catalogue or reference profile is not an object");
    return c;
}

const Catalogue& Catalogue::installed() {
    // Loaded at the first call and kept from then on; if loading throws, the next call tries
    // again.
    static const Catalogue c = load(font_compat::data_folder().parent_path().parent_path());
    return c;
}

// ---- reader ----

namespace {

struct Token {
    Object object;
};

bool is_keyword(const Object& o, std::string_view text) { return o.is_keyword(text); }

// The name text of any value; never equal to a name for other values.
std::string name_text_of(const Object& o) {
    if (o.is_name()) return o.as_name().text;
    return "\x01<not a name>";
}

// Numbers are true unless zero; a value of any other kind except null counts as true, whatever it
// contains.
bool truth(const Object& o) {
    if (o.is_bool()) return std::get<bool>(o.value);
    if (o.is_int()) return o.as_int() != 0;
    if (o.is_real()) return o.as_number() != 0;
    return !o.is_null();
}

std::string hex_identity(const void* p) {
    std::ostringstream s;
    s << "memory:" << p;
    return s.str();
}

}  // namespace

Reader::Reader(leafmill::pdf::Budget& budget, bool reference_profile, leafmill::pdf::Document* document,
               const Catalogue* catalogue)
    : _b(budget), _reference_profile(reference_profile), _document(document), _catalogue(catalogue) {}

bool Reader::reference_available(const std::string& name) const {
    const auto& available = catalogue().available;
    const auto mark = available.find(name);
    return mark != available.end() && mark->is_boolean() && mark->get<bool>();
}

// The callers go on as if the refused condition cannot hold, for example by indexing tokens right
// after a bounds check, so this must not return.
void Reader::refuse(Code code) const { leafmill::pdf::fail(code, _b.locator); }

// The total runs over the whole life of the Reader and covers its maps together, inherited codes
// included, so many small maps can reach the limit as one large map does. Results from the cache
// add nothing.
void Reader::charge(std::int64_t n) {
    _total += n;
    if (_total > MAX_ENTRIES) refuse(Code::RESOURCE_LIMIT);
}

Object Reader::resolve(const Object& value) const {
    if (value.is_ref() && _document) return _document->resolve(value);
    return value;
}

const Catalogue& Reader::catalogue() const { return _catalogue ? *_catalogue : Catalogue::installed(); }

MapPtr Reader::read(const Object& value, bool unicode, const std::vector<MapKey>& ancestors) {
    _b.check();
    const Object resolved = resolve(value);

    // The object number recorded on the value passed in.
    std::int64_t objid = 0;
    if (value.is_ref()) objid = value.as_ref().objid;
    else if (value.is_stream() && value.as_stream()->objid) objid = *value.as_stream()->objid;

    MapKey key;
    key.unicode = unicode;
    if (resolved.is_name()) {
        key.kind = "name";
        key.identity = resolved.as_name().text;
    } else {
        key.kind = "object";
        // An object number comes first; a direct stream without one is known by its address; any
        // other direct value gets a fresh number and so never matches a cached or ancestor key.
        if (objid != 0) key.identity = std::to_string(objid);
        else if (resolved.is_stream()) key.identity = hex_identity(resolved.as_stream().get());
        else key.identity = "direct:" + std::to_string(_direct_values++);
    }

    // A map enters the cache only once it is finished, so a loop of parents would recurse without
    // end if the chain were not searched here. With A using B and B using A, the third call sees
    // the chain A, B, finds A in it and refuses.
    if (std::find(ancestors.begin(), ancestors.end(), key) != ancestors.end() || ancestors.size() >= MAX_ANCESTORS)
        refuse(Code::UNSUPPORTED_PDF);
    if (auto it = _cache.find(key); it != _cache.end()) return it->second;

    if (resolved.is_stream() && objid == 0) {
        if (_direct_sources.size() >= MAX_DIRECT_SOURCES) refuse(Code::RESOURCE_LIMIT);
        // An address identifies a stream only while that stream exists, so the stream is kept
        // beside its key; otherwise a new stream at the same address could be given the cached map
        // of the old one.
        _direct_sources.emplace(key, resolved.as_stream());
    }

    const bool external = !resolved.is_stream();
    leafmill::pdf::StreamPtr stream;
    if (external) {
        const std::string name = name_text_of(resolved);
        if (name == "Identity-H" || name == "Identity-V") {
            charge(65536);
            auto map = std::make_shared<Map>();
            for (std::uint32_t i = 0; i <= 0xFFFF; ++i) {
                if (i % 1024 == 0) _b.check();
                if (unicode) map->codes.set({2, i}, std::u32string(1, static_cast<char32_t>(i)));
                else map->codes.set({2, i}, static_cast<std::int64_t>(i));
            }
            map->spaces = {{2, 0, 0xFFFF}};
            map->vertical = name.back() == 'V';
            map->trusted_spaces = true;
            _cache.emplace(key, map);
            return map;
        }
        const Catalogue& cat = catalogue();
        const auto entry = cat.resources.find(name);
        if (_reference_profile) {
            const auto mark = cat.available.find(name);
            if (mark == cat.available.end() || !mark->is_boolean() || !mark->get<bool>())
                refuse(Code::UNSUPPORTED_PDF);
        }
        if (entry == cat.resources.end() || entry->at("unicode").get<bool>() != unicode)
            refuse(Code::UNSUPPORTED_PDF);
        const std::string expected = entry->at("sha256").get<std::string>();
        // Only names found in the catalogue reach this point, so a document cannot choose a path
        // of its own.
        const auto path = cat.data / name;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read the CMap data file " + path.string());
        std::string bytes;
        {
            std::array<char, 65536> chunk{};
            // The last short read sets the failure state yet still delivers bytes, hence the
            // gcount() test: 70000 bytes arrive as 65536, then 4464, then none.
            while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
                bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
                if (bytes.size() > MAX_DATA_FILE_BYTES) refuse(Code::UNSUPPORTED_PDF);
            }
            if (in.bad()) throw std::runtime_error("cannot read the CMap data file " + path.string());
        }
        if (leafmill::sha256_hex(bytes) != expected) refuse(Code::UNSUPPORTED_PDF);
        stream = std::make_shared<leafmill::pdf::Stream>(std::make_shared<leafmill::pdf::Dict>(), std::move(bytes));
    } else {
        stream = resolved.as_stream();
    }

    // Token list.
    std::vector<Object> tokens;
    {
        leafmill::pdf::PsTokenReader lexer(stream->get_data());
        for (;;) {
            _b.check();
            Object token;
            try {
                token = lexer.nexttoken().second;
            } catch (const leafmill::pdf::PdfEndOfInput&) {
                break;
            }
            tokens.push_back(std::move(token));
            if (static_cast<std::int64_t>(tokens.size()) > MAX_TOKENS) refuse(Code::RESOURCE_LIMIT);
        }
    }

    auto result = std::make_shared<Map>();
    std::vector<Object> parents;
    std::vector<Space> inherited_spaces;
    bool inherited_trusted = false;
    std::int64_t local_entries = 0;

    for (std::size_t p = 1; p < tokens.size(); ++p)
        if (is_keyword(tokens[p], "usecmap") && tokens[p - 1].is_name()) parents.push_back(tokens[p - 1]);
    const Object& use = stream->get("UseCMap");
    if (!use.is_null()) {
        const Object parent = resolve(use);
        if (!parent.is_name()) refuse(Code::UNSUPPORTED_PDF);
        parents = {parent};
    }

    std::vector<MapKey> chain = ancestors;
    chain.push_back(key);
    // Parents are read from last to first, so the first one named has the final say: its codes
    // overwrite equal keys, and its spaces and trust flag are the ones kept. The vertical flag is
    // not inherited.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
        MapPtr parent = read(*it, unicode, chain);
        charge(static_cast<std::int64_t>(parent->codes.size()));
        for (auto& e : parent->codes.items()) result->codes.set(e.key, std::move(e.value));
        inherited_spaces = parent->spaces;
        inherited_trusted = parent->trusted_spaces;
    }

    const Object& wmode = stream->get("WMode");
    if (!wmode.is_null()) result->vertical = truth(resolve(wmode));

    // Operator walk.
    std::size_t i = 0;
    const std::size_t n_tokens = tokens.size();
    auto get = [&]() -> const Object& {
        _b.check();
        if (i >= n_tokens) refuse(Code::MALFORMED_PDF);
        return tokens[i++];
    };
    // Reads the string as a big-endian number and keeps its width, because the hex strings 41 and
    // 0041 share the value 0x41 but are different codes.
    auto raw = [&](const Object& token) -> std::pair<int, std::uint32_t> {
        if (!token.is_string()) refuse(Code::MALFORMED_PDF);
        const std::string& b = token.as_string().bytes;
        if (b.empty() || b.size() > 4) refuse(Code::UNSUPPORTED_PDF);
        std::uint32_t v = 0;
        for (unsigned char c : b) v = (v << 8) | c;
        return {static_cast<int>(b.size()), v};
    };
    // Decodes big-endian UTF-16 and refuses a lone surrogate. The pair D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    auto text = [&](std::string_view b) -> std::u32string {
        if (b.empty() || b.size() % 2 != 0 || b.size() > MAX_TEXT_BYTES) refuse(Code::UNSUPPORTED_PDF);
        std::u32string out;
        for (std::size_t k = 0; k < b.size(); k += 2) {
            const char32_t u = (static_cast<unsigned char>(b[k]) << 8) | static_cast<unsigned char>(b[k + 1]);
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 3 >= b.size()) refuse(Code::UNSUPPORTED_PDF);
                const char32_t low =
                    (static_cast<unsigned char>(b[k + 2]) << 8) | static_cast<unsigned char>(b[k + 3]);
                if (low < 0xDC00 || low > 0xDFFF) refuse(Code::UNSUPPORTED_PDF);
                out += 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                k += 2;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                refuse(Code::UNSUPPORTED_PDF);
            } else {
                out += u;
            }
        }
        return out;
    };
    // Clears the code at all four widths first, so a new definition replaces an inherited or
    // earlier one even of another width: after hex 41 and then 0041, only the two-byte key
    // remains.
    auto insert = [&](CodeKey k, CodeValue v) {
        ++local_entries;
        charge(1);
        for (int w = 1; w <= 4; ++w) result->codes.erase({w, k.code});
        result->codes.set(k, std::move(v));
    };

    static const std::array<std::pair<std::string_view, std::string_view>, 5> BLOCKS = {{
        {"begincodespacerange", "endcodespacerange"},
        {"begincidchar", "endcidchar"},
        {"begincidrange", "endcidrange"},
        {"beginbfchar", "endbfchar"},
        {"beginbfrange", "endbfrange"},
    }};

    while (i < n_tokens) {
        const Object& token = get();
        if (token.is_name("WMode") && i + 1 < n_tokens && tokens[i].is_int()) {
            result->vertical = tokens[i].as_int() != 0;
        }
        if (!token.is_keyword()) continue;
        const auto block = std::find_if(BLOCKS.begin(), BLOCKS.end(),
                                        [&](const auto& b) { return b.first == token.as_keyword().text; });
        if (block == BLOCKS.end()) continue;
        const std::string_view kind = block->first;
        const bool ranged = kind == "begincodespacerange" || kind == "begincidrange" || kind == "beginbfrange";
        // i stands after the keyword, so the keyword is at i - 1 and the entry count at i - 2.
        if (i < 2 || !tokens[i - 2].is_int() || tokens[i - 2].as_int() < 0) refuse(Code::MALFORMED_PDF);
        const std::int64_t count = tokens[i - 2].as_int();
        if (count > MAX_ENTRIES) refuse(Code::RESOURCE_LIMIT);
        for (std::int64_t r = 0; r < count; ++r) {
            auto [n, lo] = raw(get());
            std::uint32_t hi = lo;
            if (ranged) {
                auto [en, h] = raw(get());
                if (en != n || h < lo) refuse(Code::MALFORMED_PDF);
                hi = h;
            }
            if (kind == "begincodespacerange") {
                result->spaces.push_back({n, lo, hi});
                if (result->spaces.size() > MAX_SPACES) refuse(Code::RESOURCE_LIMIT);
                continue;
            }
            // Worked out in 64 bits, since 00000000 to FFFFFFFF holds 4294967296 codes, one more
            // than the largest 32-bit number. The size is tested against what is left of the entry
            // limit before any code is inserted.
            const std::int64_t size = static_cast<std::int64_t>(hi) - lo + 1;
            if (size > MAX_ENTRIES - _total) refuse(Code::RESOURCE_LIMIT);
            const Object& target = get();
            if (kind == "begincidchar" || kind == "begincidrange") {
                if (unicode || !target.is_int() || target.as_int() < 0 ||
                    target.as_int() + size > (std::int64_t{1} << 31))
                    refuse(Code::UNSUPPORTED_PDF);
                for (std::int64_t off = 0; off < size; ++off)
                    insert({n, lo + static_cast<std::uint32_t>(off)}, target.as_int() + off);
                continue;
            }
            if (!unicode) refuse(Code::UNSUPPORTED_PDF);
            if (target.is_keyword("[")) {
                for (std::int64_t off = 0; off < size; ++off) {
                    const Object& t = get();
                    if (!t.is_string()) refuse(Code::UNSUPPORTED_PDF);
                    insert({n, lo + static_cast<std::uint32_t>(off)}, text(t.as_string().bytes));
                }
                if (!get().is_keyword("]")) refuse(Code::MALFORMED_PDF);
            } else if (target.is_string()) {
                std::string bytes = target.as_string().bytes;
                // One string serves the whole range and grows by one per code: a range of three
                // starting at 00FF gives 00FF, 0100 and 0101. text() checks each step, so a range
                // that runs into a lone surrogate is refused.
                for (std::int64_t off = 0; off < size; ++off) {
                    if (off > 0) {
                        // Big-endian increment; a carry out of the first byte does not fit.
                        std::size_t k = bytes.size();
                        bool carry = true;
                        while (carry && k > 0) {
                            --k;
                            const unsigned char c = static_cast<unsigned char>(bytes[k]);
                            bytes[k] = static_cast<char>(c + 1);
                            carry = c == 0xFF;
                        }
                        if (carry) refuse(Code::MALFORMED_PDF);
                    }
                    insert({n, lo + static_cast<std::uint32_t>(off)}, text(bytes));
                }
            } else {
                refuse(Code::MALFORMED_PDF);
            }
        }
        if (!get().is_keyword(block->second)) refuse(Code::MALFORMED_PDF);
    }

    // Noted before the fallback below fills the spaces, since the trust flag depends on what the
    // map itself declared.
    const bool declared_spaces = !result->spaces.empty();
    if (result->spaces.empty()) {
        // An embedded map with entries but no spaces is taken as two-byte; a catalogue map, or one
        // without entries, takes its parent's spaces.
        if (local_entries > 0 && !external) result->spaces = {{2, 0, 0xFFFF}};
        else result->spaces = inherited_spaces;
    }
    // Applied a second time because a WMode among the tokens may have changed the flag; the
    // dictionary wins.
    if (!wmode.is_null()) result->vertical = truth(resolve(wmode));
    if (!unicode && result->spaces.empty()) refuse(Code::UNSUPPORTED_PDF);
    // The flag passes through an embedded map just when that map declares no spaces and no entries
    // of its own.
    result->trusted_spaces = external || (!declared_spaces && local_entries == 0 && inherited_trusted);

    if (!result->trusted_spaces) {
        for (const Space& r : result->spaces) {
            _b.check();
            for (const Space& o : result->spaces) {
                // Cuts the wider range down to its leading bytes to see if a short code could also
                // begin a long one: 8140 to 9FFC becomes 81 to 9F, which clashes with 00 to 81 but
                // not with 00 to 80.
                if (r.width >= o.width) continue;
                const int s = 8 * (o.width - r.width);
                if (std::max(r.lo, o.lo >> s) <= std::min(r.hi, o.hi >> s)) refuse(Code::UNSUPPORTED_PDF);
            }
        }
    }

    if (!unicode) {
        std::vector<std::pair<std::uint32_t, std::int64_t>> numeric;
        std::map<std::uint32_t, std::size_t> at;
        for (const auto& e : result->codes.items()) {
            const std::int64_t cid = std::get<std::int64_t>(e.value);
            // Inherited codes can hold one number at two widths; the later value wins and the
            // first position stays.
            if (auto it = at.find(e.key.code); it != at.end()) {
                numeric[it->second].second = cid;
            } else {
                at.emplace(e.key.code, numeric.size());
                numeric.emplace_back(e.key.code, cid);
            }
        }
        OrderedCodes projected;
        for (const auto& [code, cid] : numeric) {
            _b.check();
            // Widths come from the spaces and not from the entry: number 0x41 defined as 0041
            // becomes a one-byte code if 00 to FF is the sole space. A number outside every space
            // is dropped, and one inside spaces of two widths is stored under both.
            for (const Space& r : result->spaces)
                if (r.lo <= code && code <= r.hi) projected.set({r.width, code}, cid);
            if (static_cast<std::int64_t>(projected.size()) > MAX_ENTRIES) refuse(Code::RESOURCE_LIMIT);
        }
        result->codes = std::move(projected);
    }

    _cache.emplace(key, result);
    return result;
}

}  // namespace glyphyard::cmap_compat

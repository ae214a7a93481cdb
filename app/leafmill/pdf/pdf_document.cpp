/*
 * Opening a file collects its cross-reference sections in the order they are followed, newest
 * first, and takes the catalog from the first trailer that names one. After that, a lookup goes
 * from `resolve` to `getobj`, which asks `find_entry` where the object lies and then parses it
 * from the file or cuts it out of a decoded object stream. Both routes can come back into
 * `getobj`, for the containing stream or an indirect length, so they share one depth counter.
 * `open` has to succeed before objects are looked up, since the section list is empty until then.
 */
#include "app/leafmill/pdf/pdf_document.h"

#include <algorithm>

namespace leafmill::pdf {

namespace {

// Depth counter of nested lookups, restored on every way out.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : _depth(depth) {
        // A constructor that throws gets no destructor call, so the increment has to be undone
        // here by hand. Without that, each refused lookup would leave the counter one too high and
        // later, shallower lookups would fail.
        if (++_depth > MAX_LOOKUP_DEPTH) {
            --_depth;
            throw PdfNestingError("object lookups nested too deep");
        }
    }
    ~DepthGuard() { --_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& _depth;
};

// `what` names the value in the error message. A real number is refused too, even one with no
// fraction.
std::int64_t int_of(const Object& o, const char* what) {
    if (!o.is_int()) throw PdfSyntaxError(std::string(what) + " is not an integer");
    return o.as_int();
}

}  // namespace

Document::Document(ObjectParser& parser, DocumentOptions options) : _parser(&parser), _options(std::move(options)) {
    // The parser gets a back pointer and the document keeps a plain one without owning it. The
    // parser must therefore outlive the document, whose destructor still writes to it.
    parser.set_document(this);
}

Document::~Document() {
    if (_parser) _parser->set_document(nullptr);
}

std::int64_t Document::find_startxref() {
    // The last "startxref" of the file, searched backwards a window at a time.
    ByteReader& reader = _parser->reader();
    constexpr std::int64_t WINDOW = 65536;
    constexpr std::string_view KEY = "startxref";
    std::int64_t end = reader.size();
    for (;;) {
        const std::int64_t from = std::max<std::int64_t>(0, end - WINDOW);
        reader.seek(from);
        const std::string window = reader.read(end - from);
        // Taking the last match in the window nearest the end gives the last one in the file,
        // which matters when updates were appended and earlier keywords remain.
        const auto at = window.rfind(KEY);
        if (at != std::string::npos) {
            _parser->seek(from + static_cast<std::int64_t>(at + KEY.size()));
            auto [pos, token] = _parser->nexttoken();
            return int_of(token, "startxref offset");
        }
        if (from == 0) throw PdfSyntaxError("startxref not found");
        // Overlap so that a keyword across the window edge is found.
        end = from + static_cast<std::int64_t>(KEY.size()) - 1;
    }
}

void Document::open() {
    // While this is set, `resolve_length` may answer that a length is not known yet. Sections are
    // appended straight to `_xrefs`, so objects listed by the sections read so far can already be
    // found.
    _reading_xrefs = true;
    read_xref_from(*_parser, find_startxref(), _xrefs);
    _reading_xrefs = false;
    for (const auto& x : _xrefs) {
        if (!x.trailer) continue;
        _trailers.push_back(x.trailer);
    }
    for (const auto& trailer : _trailers) {
        // This must come before the catalog is resolved, because that is the first object lookup.
        // The base version throws, so an encrypted file opens only with an override that returns.
        if (trailer->count("Encrypt")) _initialize_password(_options.password);
        if (trailer->count("Root")) {
            Object root = resolve(dict_get(*trailer, "Root"));
            if (!root.is_dict()) throw PdfSyntaxError("catalog is not a dictionary");
            _catalog = root.as_dict();
            break;
        }
    }
    if (!_catalog) throw PdfSyntaxError("no catalog");
}

// Appends the section at `start`, then recursively those it points to. The order of the list is
// the order of precedence, because `find_entry` stops at the first section that lists a number.
void Document::read_xref_from(ObjectParser& parser, std::int64_t start, std::vector<XrefSection>& xrefs) {
    parser.seek(start);
    auto [pos, token] = parser.nexttoken();
    XrefSection section;
    if (token.is_int()) {
        // The integer just read is the stream's object number, which `load_xref_stream` reads
        // again, so the parser goes back. For a table the keyword stays consumed.
        parser.seek(start);
        section = load_xref_stream(parser);
    } else if (token.is_keyword("xref")) {
        section = load_xref_table(parser);
    } else {
        throw PdfSyntaxError("no cross-reference section at the offset");
    }
    // This copy of the pointer keeps the dictionary alive for the references below: the section is
    // moved away, and the recursive calls may reallocate the vector.
    DictPtr trailer = section.trailer;
    xrefs.push_back(std::move(section));
    const Object& stm = dict_get(*trailer, "XRefStm");
    // The stream named by a hybrid file's table goes before the older sections, so its entries win
    // over theirs but not over the table's own.
    if (stm.is_int()) read_xref_from(parser, stm.as_int(), xrefs);
    const Object& prev = dict_get(*trailer, "Prev");
    if (prev.is_int()) read_xref_from(parser, prev.as_int(), xrefs);
}

// Expects the parser just after the `xref` keyword. A subsection header of `5 2` means that the
// next two entries describe objects 5 and 6.
XrefSection Document::load_xref_table(ObjectParser& parser) {
    XrefSection section;
    for (;;) {
        auto [pos, token] = parser.nexttoken();
        if (token.is_keyword("trailer")) break;
        const std::int64_t first = int_of(token, "cross-reference subsection start");
        const std::int64_t count = int_of(parser.nexttoken().second, "cross-reference subsection count");
        if (first < 0 || count < 0) throw PdfSyntaxError("negative cross-reference subsection");
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t offset = int_of(parser.nexttoken().second, "cross-reference offset");
            const std::int64_t gen = int_of(parser.nexttoken().second, "cross-reference generation");
            const Object kind = parser.nexttoken().second;
            if (kind.is_keyword("n")) {
                // If a number occurs twice within one section, the first entry is kept.
                section.entries.try_emplace(first + i, XrefEntry{false, offset, gen});
            } else if (!kind.is_keyword("f")) {
                throw PdfSyntaxError("cross-reference entry is neither n nor f");
            }
        }
    }
    auto [pos, trailer] = parser.nextobject();
    if (!trailer.is_dict()) throw PdfSyntaxError("trailer is not a dictionary");
    section.trailer = trailer.as_dict();
    return section;
}

XrefSection Document::load_xref_stream(ObjectParser& parser) {
    const std::int64_t objid = int_of(parser.nexttoken().second, "cross-reference stream number");
    const std::int64_t genno = int_of(parser.nexttoken().second, "cross-reference stream generation");
    if (!parser.nexttoken().second.is_keyword("obj")) throw PdfSyntaxError("cross-reference stream without obj");
    auto [pos, obj] = parser.nextobject();
    if (!obj.is_stream()) throw PdfSyntaxError("cross-reference stream is not a stream");
    StreamPtr stream = obj.as_stream();
    if (!stream->get("Type").is_name("XRef")) throw PdfSyntaxError("cross-reference stream of another type");
    stream->objid = objid;
    stream->genno = genno;
    const Object& w = stream->get("W");
    if (!w.is_array() || w.as_array()->size() != 3) throw PdfSyntaxError("cross-reference stream without W");
    std::int64_t widths[3];
    for (int i = 0; i < 3; ++i) {
        widths[i] = int_of((*w.as_array())[static_cast<std::size_t>(i)], "W entry");
        // A field is gathered in a 64-bit integer, so more than 8 bytes would not fit.
        if (widths[i] < 0 || widths[i] > 8) throw PdfSyntaxError("W entry out of range");
    }
    const std::int64_t size = int_of(stream->get("Size"), "Size");
    std::vector<std::int64_t> index;
    const Object& idx = stream->get("Index");
    if (idx.is_array()) {
        for (const auto& v : *idx.as_array()) index.push_back(int_of(v, "Index entry"));
        if (index.size() % 2) throw PdfSyntaxError("Index with an odd number of entries");
    } else {
        // Without an Index the entries are numbered from 0 up to Size.
        index = {0, size};
    }
    const std::string& data = stream->get_data();
    const std::size_t entry_size = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    // The read loop ends early when the data runs out, which entries of no width would never
    // cause.
    if (entry_size == 0) throw PdfSyntaxError("cross-reference entries of no width");
    XrefSection section;
    section.is_stream = true;
    section.trailer = stream->attrs;
    std::size_t at = 0;
    // Reads a big-endian number and advances the position. With widths 1, 2, 1 the bytes 01 03 E8
    // 00 give type 1, offset 3 * 256 + 232 = 1000 and generation 0. A width of 0 reads nothing and
    // gives 0.
    auto field = [&](std::size_t& p, std::int64_t width) {
        std::uint64_t v = 0;
        for (std::int64_t k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(data[p++]);
        return v;
    };
    for (std::size_t s = 0; s < index.size(); s += 2) {
        const std::int64_t first = index[s];
        const std::int64_t count = index[s + 1];
        if (first < 0 || count < 0) throw PdfSyntaxError("negative Index entry");
        // Data shorter than the declared count ends the loop without an error, and the entries
        // read so far are kept.
        for (std::int64_t i = 0; i < count && at + entry_size <= data.size(); ++i) {
            // When the type field has no width the format's default is type 1, an object stored
            // directly in the file.
            const std::uint64_t type = widths[0] ? field(at, widths[0]) : 1;
            const std::uint64_t f2 = field(at, widths[1]);
            const std::uint64_t f3 = field(at, widths[2]);
            // All three fields are consumed by now, so skipping an entry that would not fit a
            // signed integer leaves the next one aligned.
            if (f2 > static_cast<std::uint64_t>(INT64_MAX) || f3 > static_cast<std::uint64_t>(INT64_MAX)) continue;
            if (type == 1)
                section.entries.try_emplace(first + i, XrefEntry{false, static_cast<std::int64_t>(f2),
                                                                 static_cast<std::int64_t>(f3)});
            else if (type == 2)
                section.entries.try_emplace(first + i, XrefEntry{true, static_cast<std::int64_t>(f2),
                                                                 static_cast<std::int64_t>(f3)});
        }
    }
    return section;
}

void Document::_initialize_password(const std::string&) {
    throw PdfNotImplementedError("encrypted documents are not supported");
}

const XrefEntry* Document::find_entry(std::int64_t objid) const {
    for (const auto& x : _xrefs) {
        auto it = x.entries.find(objid);
        if (it != x.entries.end()) return &it->second;
    }
    return nullptr;
}

Object Document::getobj(std::int64_t objid) {
    if (_options.caching) {
        // A cached object costs no depth. Arrays, dictionaries and streams are held by shared
        // pointer, so a change made through one result shows in every later one.
        auto it = _cache.find(objid);
        if (it != _cache.end()) return it->second;
    }
    DepthGuard guard(_depth);
    const XrefEntry* entry = find_entry(objid);
    if (!entry) throw PdfObjectNotFound(objid);
    const XrefEntry e = *entry;
    Object obj = e.in_object_stream ? getobj_from_object_stream(e.offset_or_stream, e.genno_or_index, objid)
                                    : _getobj_parse(e.offset_or_stream, objid);
    if (obj.is_stream()) {
        obj.as_stream()->objid = objid;
        obj.as_stream()->genno = e.in_object_stream ? 0 : e.genno_or_index;
    }
    // Reached only on success; a failed lookup is not remembered and is tried again next time.
    if (_options.caching) _cache[objid] = obj;
    return obj;
}

Object Document::_getobj_parse(std::int64_t pos, std::int64_t objid) {
    _parser->seek(pos);
    const Object id = _parser->nexttoken().second;
    const Object gen = _parser->nexttoken().second;
    const Object kwd = _parser->nexttoken().second;
    // Comparing the number catches an offset that leads to another object. The generation only has
    // to be an integer.
    if (!id.is_int() || id.as_int() != objid || !gen.is_int() || !kwd.is_keyword("obj"))
        throw PdfSyntaxError("object header does not match object " + std::to_string(objid));
    return _parser->nextobject().second;
}

Object Document::getobj_from_object_stream(std::int64_t strmid, std::int64_t index, std::int64_t objid) {
    auto it = _object_streams.find(strmid);
    // The first object wanted from a stream builds the index for the whole stream; later ones
    // reuse it.
    if (it == _object_streams.end()) {
        Object s = getobj(strmid);
        if (!s.is_stream()) throw PdfSyntaxError("object stream is not a stream");
        StreamPtr stream = s.as_stream();
        if (!stream->get("Type").is_name("ObjStm")) throw PdfSyntaxError("object stream of another type");
        const std::int64_t n = int_of(stream->get("N"), "N");
        const std::int64_t first = int_of(stream->get("First"), "First");
        const std::string& data = stream->get_data();
        if (n < 0 || first < 0 || first > static_cast<std::int64_t>(data.size()))
            throw PdfSyntaxError("object stream header out of range");
        // The header parser sees only the bytes before First, so a count N that is too large
        // cannot make it read into the object bodies.
        ObjectParser header(std::make_unique<ByteReader>(std::string_view(data).substr(0, static_cast<std::size_t>(first))));
        ObjectStreamIndex entry{stream, first, {}};
        for (std::int64_t i = 0; i < n; ++i) {
            // The object number is read to check it and step past it; the object is chosen by
            // `index`.
            int_of(header.nexttoken().second, "object stream object number");
            entry.offsets.push_back(int_of(header.nexttoken().second, "object stream offset"));
        }
        it = _object_streams.emplace(strmid, std::move(entry)).first;
    }
    const ObjectStreamIndex& os = it->second;
    if (index < 0 || index >= static_cast<std::int64_t>(os.offsets.size()))
        throw PdfSyntaxError("object " + std::to_string(objid) + " outside its object stream");
    const std::string& data = *os.stream->data;
    ObjectParser body(std::make_unique<ByteReader>(data));
    // Offsets count from First. With First 11 and the header `11 0 12 25`, index 1 starts at byte
    // 11 + 25 = 36.
    body.seek(os.first + os.offsets[static_cast<std::size_t>(index)]);
    Object obj = body.nextobject().second;
    if (obj.is_stream()) throw PdfSyntaxError("stream inside an object stream");
    return obj;
}

Object Document::resolve(const Object& value) {
    Object v = value;
    for (int hops = 0; v.is_ref(); ++hops) {
        // A chain of 32 references is followed, and one more throws. This also ends a loop of
        // references.
        if (hops >= MAX_LOOKUP_DEPTH) throw PdfNestingError("reference chain too long");
        try {
            v = getobj(v.as_ref().objid);
        } catch (const PdfObjectNotFound&) {
            return Null{};
        }
    }
    return v;
}

std::optional<Object> Document::resolve_length(const Ref& ref) {
    // Once the sections are read, a missing length object gives a null object instead of none.
    if (_reading_xrefs && !find_entry(ref.objid)) return std::nullopt;
    return resolve(Object(ref));
}

}  // namespace leafmill::pdf

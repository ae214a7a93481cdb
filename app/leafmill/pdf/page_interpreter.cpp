#include "app/leafmill/pdf/page_interpreter.h"
#include "app/leafmill/pdf/glyph_names.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>

namespace leafmill::pdf {

Matrix mult_matrix(const Matrix& m1, const Matrix& m0) {
    const auto [a1, b1, c1, d1, e1, f1] = m1;
    const auto [a0, b0, c0, d0, e0, f0] = m0;
    return {a0 * a1 + c0 * b1,      b0 * a1 + d0 * b1,      a0 * c1 + c0 * d1,
            b0 * c1 + d0 * d1,      a0 * e1 + c0 * f1 + e0, b0 * e1 + d0 * f1 + f0};
}

namespace {

std::array<double, 2> apply(const Matrix& m, double x, double y) {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

void append_utf8(std::string& out, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf16_to_utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf16_of(const std::string& bytes) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
    return out;
}

int code_of(const std::string& bytes) {
    int v = 0;
    for (unsigned char c : bytes.substr(0, 4)) v = (v << 8) | c;
    return v;
}

// Bounds on what one font's metrics and character map may cost: width
// assignments from CID ranges, and code ranges kept (each glyph looks them up).
constexpr std::size_t MAX_WIDTH_ASSIGNMENTS = 1 << 20;
constexpr std::size_t MAX_CMAP_RANGES = 4096;

double number_or(const Object& o, double fallback) { return o.is_number() ? o.as_number() : fallback; }

// The mappings of a ToUnicode character map.
void read_to_unicode(PdfFont& font, const StreamPtr& stream) {
    ContentParser parser({stream});
    std::vector<Object> pending;
    enum { NONE, CHAR, RANGE } mode = NONE;
    try {
        for (;;) {
            Object o = parser.nextobject().second;
            if (o.is_keyword()) {
                const std::string& k = o.as_keyword().text;
                if (k == "beginbfchar") mode = CHAR;
                else if (k == "beginbfrange") mode = RANGE;
                else if (k == "endbfchar" || k == "endbfrange") mode = NONE;
                pending.clear();
                continue;
            }
            if (mode == NONE) continue;
            pending.push_back(std::move(o));
            if (mode == CHAR && pending.size() == 2) {
                if (pending[0].is_string() && pending[1].is_string())
                    font.to_unicode[code_of(pending[0].as_string().bytes)] =
                        utf16_to_utf8(utf16_of(pending[1].as_string().bytes));
                pending.clear();
            } else if (mode == RANGE && pending.size() == 3) {
                if (pending[0].is_string() && pending[1].is_string()) {
                    const int low = code_of(pending[0].as_string().bytes);
                    const int high = code_of(pending[1].as_string().bytes);
                    if (pending[2].is_string() && low <= high && font.ranges.size() < MAX_CMAP_RANGES) {
                        font.ranges.push_back({low, high, utf16_of(pending[2].as_string().bytes)});
                    } else if (pending[2].is_array()) {
                        const Array& dst = *pending[2].as_array();
                        for (int c = low; c <= high && static_cast<std::size_t>(c - low) < dst.size(); ++c)
                            if (dst[static_cast<std::size_t>(c - low)].is_string())
                                font.to_unicode[c] = utf16_to_utf8(utf16_of(dst[static_cast<std::size_t>(c - low)].as_string().bytes));
                    }
                }
                pending.clear();
            }
        }
    } catch (const PdfEndOfInput&) {
    }
}

}  // namespace

// ---- fonts ----

std::vector<int> PdfFont::decode(const std::string& bytes) const {
    std::vector<int> out;
    if (two_byte) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
    } else {
        for (unsigned char c : bytes) out.push_back(c);
    }
    return out;
}

std::optional<std::string> PdfFont::to_unichr(int cid) const {
    if (auto it = to_unicode.find(cid); it != to_unicode.end()) return it->second;
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
        if (cid < r->low || cid > r->high || r->first.empty()) continue;
        std::u16string s = r->first;
        s.back() = static_cast<char16_t>(s.back() + (cid - r->low));
        return utf16_to_utf8(s);
    }
    // Without a character map, printable ASCII codes of simple fonts read as themselves.
    if (!two_byte && to_unicode.empty() && ranges.empty() && cid >= 32 && cid < 127) return std::string(1, static_cast<char>(cid));
    return std::nullopt;
}

double PdfFont::char_width(int cid) const {
    auto it = widths.find(cid);
    return (it == widths.end() ? default_width : it->second) * width_scale;
}

std::shared_ptr<PdfFont> ResourceManager::cached_font(std::int64_t objid) const {
    auto it = _cached_fonts.find(objid);
    return it == _cached_fonts.end() ? nullptr : it->second;
}

namespace {

// W2 and DW2 of a descendant font: `c [w1y v1x v1y ...]` lists and
// `first last w1y v1x v1y` ranges, under the same assignment budget as W.
template <class Resolve>
void read_vertical_metrics(PdfFont& font, const Dict& descendant, const Resolve& resolve) {
    const Object dw2 = resolve(dict_get(descendant, "DW2"));
    if (dw2.is_array() && dw2.as_array()->size() == 2) {
        font.default_vy = number_or(resolve((*dw2.as_array())[0]), 880);
        font.default_vertical_width = number_or(resolve((*dw2.as_array())[1]), -1000);
    }
    const auto assign = [&](std::int64_t cid, const Object& w1y, const Object& vx, const Object& vy) {
        if (cid < 0 || cid > 0xFFFF) return;
        font.vertical_widths[static_cast<int>(cid)] = number_or(resolve(w1y), font.default_vertical_width);
        font.displacements[static_cast<int>(cid)] = {number_or(resolve(vx), 0), number_or(resolve(vy), font.default_vy)};
    };
    const Object w2 = resolve(dict_get(descendant, "W2"));
    if (!w2.is_array()) return;
    const Array& a = *w2.as_array();
    std::size_t assignments = 0;
    for (std::size_t i = 0; i + 1 < a.size();) {
        const Object first = resolve(a[i]);
        const Object next = resolve(a[i + 1]);
        if (!first.is_int()) break;
        if (next.is_array()) {
            const Array& triples = *next.as_array();
            std::int64_t c = first.as_int();
            for (std::size_t k = 0; k + 2 < triples.size() && assignments < MAX_WIDTH_ASSIGNMENTS; k += 3, ++c, ++assignments)
                assign(c, triples[k], triples[k + 1], triples[k + 2]);
            i += 2;
        } else if (i + 4 < a.size() && next.is_int()) {
            const auto high = std::min<std::int64_t>(next.as_int(), 0xFFFF);
            for (auto c = first.as_int(); c <= high && c >= 0 && assignments < MAX_WIDTH_ASSIGNMENTS; ++c, ++assignments)
                assign(c, a[i + 2], a[i + 3], a[i + 4]);
            i += 5;
        } else {
            break;
        }
    }
}

}  // namespace

std::shared_ptr<PdfFont> ResourceManager::get_font(std::optional<std::int64_t> objid, const Dict& spec) {
    if (objid && *objid)
        if (auto cached = cached_font(*objid)) return cached;
    auto resolve = [this](const Object& o) { return document ? document->resolve(o) : o; };
    auto font = std::make_shared<PdfFont>();
    font->subtype = name_text(dict_get(spec, "Subtype"));
    font->basefont = name_text(resolve(dict_get(spec, "BaseFont")));
    const Dict* metrics = &spec;
    DictPtr descendant;
    if (font->subtype == "Type0") {
        font->two_byte = true;
        font->default_width = 1000;
        const Object desc = resolve(dict_get(spec, "DescendantFonts"));
        if (desc.is_array() && !desc.as_array()->empty()) {
            const Object d = resolve(desc.as_array()->front());
            if (d.is_dict()) descendant = d.as_dict();
        }
        if (descendant) {
            metrics = descendant.get();
            font->default_width = number_or(resolve(dict_get(*descendant, "DW")), 1000);
            const Object w = resolve(dict_get(*descendant, "W"));
            std::size_t assignments = 0;
            if (w.is_array()) {
                const Array& a = *w.as_array();
                for (std::size_t i = 0; i + 1 < a.size();) {
                    const Object first = resolve(a[i]);
                    const Object next = resolve(a[i + 1]);
                    if (!first.is_int()) break;
                    if (next.is_array()) {
                        int c = static_cast<int>(first.as_int());
                        for (const auto& v : *next.as_array()) font->widths[c++] = number_or(resolve(v), font->default_width);
                        i += 2;
                    } else if (i + 2 < a.size() && next.is_int()) {
                        const double width = number_or(resolve(a[i + 2]), font->default_width);
                        // A range wider than any code space is cut to it, and
                        // ranges past the assignment budget are ignored.
                        const auto high = std::min<std::int64_t>(next.as_int(), 0xFFFF);
                        for (auto c = first.as_int(); c <= high && c >= 0 && assignments < MAX_WIDTH_ASSIGNMENTS; ++c, ++assignments)
                            font->widths[static_cast<int>(c)] = width;
                        i += 3;
                    } else {
                        break;
                    }
                }
            }
        }
        const Object encoding = resolve(dict_get(spec, "Encoding"));
        if (encoding.is_name()) {
            const std::string& map_name = encoding.as_name().text;
            font->vertical = map_name.size() > 2 && map_name.compare(map_name.size() - 2, 2, "-V") == 0;
        } else if (encoding.is_stream()) {
            const Object wmode = resolve(dict_get(*encoding.as_stream()->attrs, "WMode"));
            font->vertical = wmode.is_int() && wmode.as_int() == 1;
        }
        if (font->vertical && descendant) read_vertical_metrics(*font, *descendant, resolve);
    } else {
        const std::int64_t first = static_cast<std::int64_t>(number_or(resolve(dict_get(spec, "FirstChar")), 0));
        const Object w = resolve(dict_get(spec, "Widths"));
        if (w.is_array()) {
            std::int64_t c = first;
            for (const auto& v : *w.as_array()) {
                if (c >= 0 && c <= 0xFFFF) font->widths[static_cast<int>(c)] = number_or(resolve(v), 0);
                ++c;
            }
        }
        const Object enc = resolve(dict_get(spec, "Encoding"));
        if (enc.is_name() || enc.is_dict()) {
            std::string base = "StandardEncoding";
            if (enc.is_name()) base = enc.as_name().text;
            else if (const Object b = resolve(dict_get(*enc.as_dict(), "BaseEncoding")); b.is_name()) base = b.as_name().text;
            const auto table = base_encoding(base);
            font->encoding_known = !table.empty();
            for (const auto& [code, t] : table) font->encoding[code] = leafmill::text::to_utf8(t);
            const Object differences = enc.is_dict() ? resolve(dict_get(*enc.as_dict(), "Differences")) : Object();
            if (differences.is_array()) {
                std::int64_t code = -1;
                for (const Object& item : *differences.as_array()) {
                    const Object v = resolve(item);
                    if (v.is_int()) {
                        code = v.as_int();
                    } else if (v.is_name() && code >= 0 && code <= 255) {
                        try {
                            font->encoding[static_cast<int>(code)] = leafmill::text::to_utf8(glyph_name_text(v.as_name().text));
                        } catch (const std::out_of_range&) {
                            font->encoding.erase(static_cast<int>(code));
                            font->encoding_known = false;
                        }
                        ++code;
                    }
                }
            }
        }
        if (font->subtype == "Type3") {
            const Object fm = resolve(dict_get(spec, "FontMatrix"));
            if (fm.is_array() && !fm.as_array()->empty()) font->width_scale = number_or(resolve(fm.as_array()->front()), 0.001);
        }
    }
    const Object descriptor = resolve(dict_get(*metrics, "FontDescriptor"));
    if (descriptor.is_dict()) {
        font->descriptor = descriptor.as_dict();
        font->descent = number_or(resolve(dict_get(*descriptor.as_dict(), "Descent")), 0) * 0.001;
        if (font->default_width == 0)
            font->default_width = number_or(resolve(dict_get(*descriptor.as_dict(), "MissingWidth")), 0);
    }
    const Object tounicode = resolve(dict_get(spec, "ToUnicode"));
    if (tounicode.is_stream()) read_to_unicode(*font, tounicode.as_stream());
    if (objid && *objid) _cached_fonts[*objid] = font;
    return font;
}

// ---- page aggregator ----

PageAggregator::PageAggregator(ResourceManager& resources, LayoutParams params) : resources(resources), params(params) {}

void PageAggregator::begin_page(std::int64_t pageid, const std::array<double, 4>& mediabox) {
    _page = std::make_shared<LayoutPageRoot>();
    _page->pageid = pageid;
    _page->bbox = mediabox;
    _cur = _page;
    _stack.clear();
}

std::shared_ptr<LayoutPageRoot> PageAggregator::end_page() {
    auto page = std::move(_page);
    _cur.reset();
    _stack.clear();
    return page;
}

void PageAggregator::begin_figure(const std::string& name, const std::array<double, 4>& bbox, const Matrix& matrix) {
    auto figure = std::make_shared<LayoutFigure>();
    figure->name = name;
    figure->matrix = matrix;
    figure->bbox = bbox;
    _stack.push_back(_cur);
    _cur->children.push_back(figure);
    _cur = figure;
}

void PageAggregator::end_figure() {
    if (_stack.empty()) return;
    _cur = _stack.back();
    _stack.pop_back();
}

void PageAggregator::paint_path(const GraphicState&, bool stroke, bool fill, bool evenodd,
                                const std::vector<PathSegment>& path) {
    auto curve = std::make_shared<LayoutCurve>();
    curve->stroke = stroke;
    curve->fill = fill;
    curve->evenodd = evenodd;
    curve->path = path;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& seg : path)
        for (std::size_t i = 0; i + 1 < seg.points.size(); i += 2) {
            x0 = std::min(x0, seg.points[i]);
            x1 = std::max(x1, seg.points[i]);
            y0 = std::min(y0, seg.points[i + 1]);
            y1 = std::max(y1, seg.points[i + 1]);
        }
    if (x0 <= x1) curve->bbox = {x0, y0, x1, y1};
    _cur->children.push_back(std::move(curve));
}

std::string PageAggregator::handle_undefined_char(const PdfFont&, int) { return "\xEF\xBF\xBD"; }

double PageAggregator::render_char(const Matrix& matrix, const PdfFont& font, double fontsize, double scaling,
                                   double rise, int cid, const Object&, const GraphicState&) {
    auto text = font.to_unichr(cid);
    auto ch = std::make_shared<LayoutChar>();
    ch->text = text ? *text : handle_undefined_char(font, cid);
    ch->fontname = font.basefont;
    ch->fontsize = fontsize;
    ch->matrix = matrix;
    const double adv = font.char_width(cid) * fontsize * scaling;
    ch->adv = adv;
    const double descent = font.descent * fontsize;
    const auto p0 = apply(matrix, 0, descent + rise);
    const auto p1 = apply(matrix, adv, descent + rise + fontsize);
    ch->bbox = {std::min(p0[0], p1[0]), std::min(p0[1], p1[1]), std::max(p0[0], p1[0]), std::max(p0[1], p1[1])};
    ch->size = ch->bbox[3] - ch->bbox[1];
    _cur->children.push_back(std::move(ch));
    return adv;
}

void PageAggregator::render_image(const std::string& name, const StreamPtr& stream) {
    auto image = std::make_shared<LayoutImage>();
    image->name = name;
    image->stream = stream;
    _cur->children.push_back(std::move(image));
}

// ---- page interpreter ----

PageInterpreter::PageInterpreter(ResourceManager& resources, PageAggregator& device)
    : rsrcmgr(resources), device(device) {
    build_handlers();
}

std::unique_ptr<PageInterpreter> PageInterpreter::dup() const {
    auto copy = std::make_unique<PageInterpreter>(rsrcmgr, device);
    return copy;
}

const PageInterpreter::Handler* PageInterpreter::find_handler(const std::string& name) const {
    auto it = _handlers.find(name);
    return it == _handlers.end() ? nullptr : &it->second;
}

void PageInterpreter::init_resources(const Object& resources) {
    fontmap.clear();
    xobjmap.clear();
    const Object res = resolve(resources);
    if (!res.is_dict()) return;
    const Object fonts = resolve(dict_get(*res.as_dict(), "Font"));
    if (fonts.is_dict()) {
        for (const auto& [name, entry] : *fonts.as_dict()) {
            const Object spec = resolve(entry);
            if (!spec.is_dict()) continue;
            std::optional<std::int64_t> objid;
            if (entry.is_ref()) objid = entry.as_ref().objid;
            fontmap[name] = rsrcmgr.get_font(objid, *spec.as_dict());
        }
    }
    const Object xobjects = resolve(dict_get(*res.as_dict(), "XObject"));
    if (xobjects.is_dict())
        for (const auto& [name, entry] : *xobjects.as_dict()) xobjmap[name] = entry;
}

void PageInterpreter::process_page(const PdfPageObject& page) {
    document = page.document;
    rsrcmgr.document = page.document;
    std::array<double, 4> box{0, 0, 0, 0};
    const Object media = resolve(dict_get(*page.attrs, "MediaBox"));
    if (media.is_array() && media.as_array()->size() == 4)
        for (std::size_t i = 0; i < 4; ++i) box[i] = number_or(resolve((*media.as_array())[i]), 0);
    device.begin_page(page.pageid, box);
    render_contents(page.resources, page.contents, {1, 0, 0, 1, -box[0], -box[1]});
}

void PageInterpreter::render_contents(const Object& resources, const std::vector<Object>& streams, const Matrix& m) {
    init_resources(resources);
    ctm = m;
    textstate = TextState{};
    graphicstate = GraphicState{};
    gstack.clear();
    argstack.clear();
    curpath.clear();
    execute(streams);
}

void PageInterpreter::execute(const std::vector<Object>& streams) {
    std::vector<StreamPtr> resolved;
    stream_ids.clear();
    for (const auto& s : streams) {
        const Object o = resolve(s);
        if (!o.is_stream()) continue;
        // A form that contains itself, or nests too deep, is not run again.
        if (parent_stream_ids.size() > MAX_FORM_NESTING) return;
        if (o.as_stream()->objid && parent_stream_ids.count(*o.as_stream()->objid)) continue;
        resolved.push_back(o.as_stream());
        if (o.as_stream()->objid) stream_ids.insert(*o.as_stream()->objid);
    }
    std::unique_ptr<ContentParser> parser;
    try {
        parser = std::make_unique<ContentParser>(resolved);
    } catch (const PdfEndOfInput&) {
        return;
    }
    for (;;) {
        std::optional<Object> next = parser->next_or_end();
        if (!next) return;
        Object& obj = *next;
        if (!obj.is_keyword()) {
            argstack.push_back(std::move(obj));
            continue;
        }
        std::string name = "do_";
        for (char c : obj.as_keyword().text) {
            if (c == '*') name += "_a";
            else if (c == '"') name += "_w";
            else if (c == '\'') name += "_q";
            else name += c;
        }
        const Handler* h = find_handler(name);
        if (!h) {
            argstack.clear();
            continue;
        }
        if (argstack.size() < h->nargs) {
            argstack.clear();
            continue;
        }
        std::vector<Object> args(argstack.end() - static_cast<std::ptrdiff_t>(h->nargs), argstack.end());
        argstack.resize(argstack.size() - h->nargs);
        h->call(args);
    }
}

void PageInterpreter::do_Tf(const Object& fontid, const Object& fontsize) {
    auto it = fontmap.find(name_text(fontid));
    textstate.font = it == fontmap.end() ? nullptr : it->second;
    textstate.fontsize = number_or(fontsize, 0);
}

void PageInterpreter::do_Do(const Object& xobjid) {
    const std::string name = name_text(xobjid);
    auto it = xobjmap.find(name);
    if (it == xobjmap.end()) return;
    const Object x = resolve(it->second);
    if (!x.is_stream()) return;
    const StreamPtr& stream = x.as_stream();
    const Object subtype = stream->get("Subtype");
    if (subtype.is_name("Form") && stream->attrs->count("BBox")) {
        auto nested = dup();
        nested->document = document;
        nested->parent_stream_ids = parent_stream_ids;
        nested->parent_stream_ids.insert(stream_ids.begin(), stream_ids.end());
        Matrix matrix = IDENTITY_MATRIX;
        const Object m = resolve(stream->get("Matrix"));
        if (m.is_array() && m.as_array()->size() == 6)
            for (std::size_t i = 0; i < 6; ++i) matrix[i] = number_or(resolve((*m.as_array())[i]), matrix[i]);
        std::array<double, 4> bbox{0, 0, 0, 0};
        const Object b = resolve(stream->get("BBox"));
        if (b.is_array() && b.as_array()->size() == 4)
            for (std::size_t i = 0; i < 4; ++i) bbox[i] = number_or(resolve((*b.as_array())[i]), 0);
        Object resources = stream->get("Resources");
        if (resources.is_null() || (resources.is_dict() && resources.as_dict()->empty())) {
            // A form without resources uses those of the level that draws it.
            nested->fontmap = fontmap;
            nested->xobjmap = xobjmap;
        }
        device.begin_figure(name, bbox, matrix);
        const Matrix form_ctm = mult_matrix(matrix, ctm);
        if (resources.is_null() || (resources.is_dict() && resources.as_dict()->empty())) {
            nested->ctm = form_ctm;
            nested->execute({x});
        } else {
            nested->render_contents(resources, {x}, form_ctm);
        }
        device.end_figure();
    } else if (subtype.is_name("Image")) {
        device.render_image(name, stream);
    }
}

void PageInterpreter::render_string(const std::vector<Object>& seq) {
    if (!textstate.font) return;
    const PdfFont& font = *textstate.font;
    const Matrix matrix = mult_matrix(textstate.matrix, ctm);
    const double scaling = textstate.scaling * 0.01;
    const double charspace = textstate.charspace * scaling;
    const double wordspace = textstate.wordspace * scaling;
    const double dxscale = 0.001 * textstate.fontsize * scaling;
    double x = textstate.linematrix[0];
    const double y = textstate.linematrix[1];
    bool needcharspace = false;
    for (const auto& obj : seq) {
        if (obj.is_number()) {
            x -= obj.as_number() * dxscale;
            needcharspace = true;
            continue;
        }
        if (!obj.is_string()) continue;
        for (int cid : font.decode(obj.as_string().bytes)) {
            if (needcharspace) x += charspace;
            Matrix m = matrix;
            m[4] = matrix[0] * x + matrix[2] * y + matrix[4];
            m[5] = matrix[1] * x + matrix[3] * y + matrix[5];
            x += device.render_char(m, font, textstate.fontsize, scaling, textstate.rise, cid, ncs, graphicstate);
            if (cid == 32 && wordspace != 0) x += wordspace;
            needcharspace = true;
        }
    }
    textstate.linematrix = {x, y};
}

void PageInterpreter::paint(bool stroke, bool fill, bool evenodd) {
    device.paint_path(graphicstate, stroke, fill, evenodd, curpath);
    curpath.clear();
}

void PageInterpreter::build_handlers() {
    auto num = [](const Object& o) { return number_or(o, 0); };
    auto add = [this](const std::string& name, std::size_t nargs, std::function<void(std::vector<Object>&)> f) {
        _handlers[name] = Handler{std::move(f), nargs};
    };
    auto none = [](std::vector<Object>&) {};
    // Graphics state.
    add("do_q", 0, [this](auto&) { gstack.push_back({ctm, textstate, graphicstate}); });
    add("do_Q", 0, [this](auto&) {
        if (gstack.empty()) return;
        ctm = gstack.back().ctm;
        textstate = gstack.back().textstate;
        graphicstate = gstack.back().graphicstate;
        gstack.pop_back();
    });
    add("do_cm", 6, [this, num](auto& a) {
        ctm = mult_matrix({num(a[0]), num(a[1]), num(a[2]), num(a[3]), num(a[4]), num(a[5])}, ctm);
    });
    add("do_w", 1, [this, num](auto& a) { graphicstate.linewidth = num(a[0]); });
    for (const char* n : {"do_J", "do_j", "do_M", "do_ri", "do_i", "do_gs", "do_CS", "do_G", "do_MP", "do_BMC"})
        add(n, 1, none);
    add("do_cs", 1, [this](auto& a) { ncs = a[0]; });
    add("do_g", 1, [this](auto& a) { graphicstate.ncolor = a[0]; });
    add("do_d", 2, none);
    add("do_DP", 2, none);
    add("do_BDC", 2, none);
    add("do_RG", 3, none);
    add("do_rg", 3, [this](auto& a) { graphicstate.ncolor = a[0]; });
    add("do_K", 4, none);
    add("do_k", 4, [this](auto& a) { graphicstate.ncolor = a[0]; });
    add("do_d0", 2, none);
    add("do_d1", 6, none);
    // Colour operators with variable operands take none and leave the stack.
    for (const char* n : {"do_SC", "do_SCN", "do_sc", "do_scn", "do_EMC", "do_BX", "do_EX", "do_BT", "do_ET"})
        add(n, 0, none);
    // The content parser hands an inline image over as a stream before EI.
    add("do_EI", 1, [this](auto& a) {
        if (a[0].is_stream()) device.render_image("", a[0].as_stream());
    });
    add("do_sh", 1, none);
    // Paths.
    add("do_m", 2, [this, num](auto& a) { curpath.push_back({'m', {num(a[0]), num(a[1])}}); });
    add("do_l", 2, [this, num](auto& a) { curpath.push_back({'l', {num(a[0]), num(a[1])}}); });
    add("do_c", 6, [this, num](auto& a) {
        curpath.push_back({'c', {num(a[0]), num(a[1]), num(a[2]), num(a[3]), num(a[4]), num(a[5])}});
    });
    add("do_v", 4, [this, num](auto& a) { curpath.push_back({'v', {num(a[0]), num(a[1]), num(a[2]), num(a[3])}}); });
    add("do_y", 4, [this, num](auto& a) { curpath.push_back({'y', {num(a[0]), num(a[1]), num(a[2]), num(a[3])}}); });
    add("do_h", 0, [this](auto&) { curpath.push_back({'h', {}}); });
    add("do_re", 4, [this, num](auto& a) {
        const double x = num(a[0]), y = num(a[1]), w = num(a[2]), h = num(a[3]);
        curpath.push_back({'m', {x, y}});
        curpath.push_back({'l', {x + w, y}});
        curpath.push_back({'l', {x + w, y + h}});
        curpath.push_back({'l', {x, y + h}});
        curpath.push_back({'h', {}});
    });
    add("do_S", 0, [this](auto&) { paint(true, false, false); });
    add("do_s", 0, [this](auto&) { curpath.push_back({'h', {}}); paint(true, false, false); });
    add("do_f", 0, [this](auto&) { paint(false, true, false); });
    add("do_F", 0, [this](auto&) { paint(false, true, false); });
    add("do_f_a", 0, [this](auto&) { paint(false, true, true); });
    add("do_B", 0, [this](auto&) { paint(true, true, false); });
    add("do_B_a", 0, [this](auto&) { paint(true, true, true); });
    add("do_b", 0, [this](auto&) { curpath.push_back({'h', {}}); paint(true, true, false); });
    add("do_b_a", 0, [this](auto&) { curpath.push_back({'h', {}}); paint(true, true, true); });
    add("do_n", 0, [this](auto&) { curpath.clear(); });
    add("do_W", 0, none);
    add("do_W_a", 0, none);
    // Text.
    add("do_Tc", 1, [this, num](auto& a) { textstate.charspace = num(a[0]); });
    add("do_Tw", 1, [this, num](auto& a) { textstate.wordspace = num(a[0]); });
    add("do_Tz", 1, [this, num](auto& a) { textstate.scaling = num(a[0]); });
    add("do_TL", 1, [this, num](auto& a) { textstate.leading = -num(a[0]); });
    add("do_Tr", 1, [this, num](auto& a) { textstate.render = static_cast<int>(num(a[0])); });
    add("do_Ts", 1, [this, num](auto& a) { textstate.rise = num(a[0]); });
    add("do_Tf", 2, [this](auto& a) { do_Tf(a[0], a[1]); });
    add("do_Td", 2, [this, num](auto& a) {
        const double tx = num(a[0]), ty = num(a[1]);
        auto& m = textstate.matrix;
        m = {m[0], m[1], m[2], m[3], tx * m[0] + ty * m[2] + m[4], tx * m[1] + ty * m[3] + m[5]};
        textstate.linematrix = {0, 0};
    });
    add("do_TD", 2, [this, num](auto& a) {
        const double tx = num(a[0]), ty = num(a[1]);
        auto& m = textstate.matrix;
        m = {m[0], m[1], m[2], m[3], tx * m[0] + ty * m[2] + m[4], tx * m[1] + ty * m[3] + m[5]};
        textstate.leading = ty;
        textstate.linematrix = {0, 0};
    });
    add("do_Tm", 6, [this, num](auto& a) {
        textstate.matrix = {num(a[0]), num(a[1]), num(a[2]), num(a[3]), num(a[4]), num(a[5])};
        textstate.linematrix = {0, 0};
    });
    auto next_line = [this]() {
        auto& m = textstate.matrix;
        m = {m[0], m[1], m[2], m[3], textstate.leading * m[2] + m[4], textstate.leading * m[3] + m[5]};
        textstate.linematrix = {0, 0};
    };
    add("do_T_a", 0, [next_line](auto&) { next_line(); });
    add("do_Tj", 1, [this](auto& a) { render_string({a[0]}); });
    add("do_TJ", 1, [this](auto& a) {
        if (a[0].is_array()) render_string(*a[0].as_array());
    });
    add("do__q", 1, [this, next_line](auto& a) {
        next_line();
        render_string({a[0]});
    });
    add("do__w", 3, [this, num, next_line](auto& a) {
        textstate.wordspace = num(a[0]);
        textstate.charspace = num(a[1]);
        next_line();
        render_string({a[2]});
    });
    add("do_Do", 1, [this](auto& a) { do_Do(a[0]); });
}

}  // namespace leafmill::pdf

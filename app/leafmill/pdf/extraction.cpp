/*
 * Bounds the work of a PDF parse by charging input, decoding, object lookups, fonts, glyphs,
 * layout and content operators to the Budget given to each guarded object. Bytes enter through
 * GuardedParser, whose push turns streams into BoundedStreams before GuardedDocument or the
 * interpreter can use them. GuardedInterpreter then drives the GuardedAggregator and finds its
 * budget through that device. Most overrides check or charge first and call their base class
 * afterwards, so an excess or a malformed construct stops the parse before the costly step. Parser
 * warnings take a side path: the log filter counts them into the thread's active budget, which
 * must be set while the parse runs.
 */
#include "app/leafmill/pdf/extraction.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>

namespace leafmill::pdf {

// ---- active budget ----

namespace {
// Each thread has its own slot, so parses on different threads do not count warnings into each
// other's budget. Null means that no guarded parse is active here.
thread_local Budget* active_budget = nullptr;
}  // namespace

Budget* ActiveBudgetSlot::get() const { return active_budget; }

// The returned token is the budget that was active before, so nested scopes must be reset in
// reverse order of their sets.
ActiveBudgetSlot::Token ActiveBudgetSlot::set(Budget* budget) {
    Budget* previous = active_budget;
    active_budget = budget;
    return previous;
}

void ActiveBudgetSlot::reset(Token token) { active_budget = token; }

// ---- parser log containment ----

bool PrivateParserLogs::filter(const LogRecord& record) {
    // Without an active budget the record passes through unchanged. With one it is withheld,
    // whatever its level, and leaves at most a count behind.
    Budget* budget = ACTIVE_BUDGET.get();
    if (!budget) return true;
    if (record.level >= LOG_WARNING) ++budget->warnings;
    return false;
}

void install_private_parser_logs() {
    static std::once_flag once;
    // Registration comes before the snapshot because a logger missing from the snapshot would get
    // no filter. Running this twice would attach a second filter to the same loggers.
    std::call_once(once, [] {
        register_parser_loggers();
        const std::string prefix = std::string(PARSER_LOG_PACKAGE) + ".";
        for (auto& [name, logger] : parser_logger_snapshot())
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                logger->add_filter(std::make_shared<PrivateParserLogs>());
    });
}

namespace {
// Installed when the library starts, before any parse can run.
const bool PARSER_LOGS_INSTALLED = (install_private_parser_logs(), true);
}  // namespace

// ---- bounded input ----

std::string CheckedBytesIO::read(std::int64_t size) {
    budget.check();
    return ByteReader::read(size);
}

// ---- bounded stream decoding ----

namespace {

// The six white-space bytes of PDF. Unlike std::isspace this includes NUL and leaves out the
// vertical tab.
bool is_white(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

std::int64_t length_of(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

}  // namespace

// Inflates into a buffer that grows on demand. Returns only when zlib reports the end of the
// stream; bytes after that end are ignored.
std::string bounded_inflate(std::string_view data, std::int64_t maximum, Budget& budget) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw FlateError("inflater could not start");
    // Releases zlib's state on every exit, including the throws below.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    // Output is cut at maximum + 1 bytes, so the cap is seen without
    // producing more than that.
    const std::size_t out_limit = static_cast<std::size_t>(maximum) + 1;
    std::string out;
    // The first guess is four times the input, at least 4096 bytes, and later rounds double it up
    // to the cap. With 1000 input bytes and a maximum of 10000 the buffer goes 4096, 8192, 10001.
    out.resize(std::min<std::size_t>(out_limit, std::max<std::size_t>(data.size() * 4, 4096)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    std::size_t in_left = data.size();
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (produced == out.size()) {
            if (out.size() >= out_limit) break;
            out.resize(std::min(out_limit, out.size() * 2));
        }
        // zlib counts in uInt, which can be narrower than size_t, so large buffers are handed over
        // in slices. next_in advances by itself between calls, but next_out is set again each
        // round because resize may move the buffer.
        const std::size_t in_chunk = std::min<std::size_t>(in_left, std::numeric_limits<uInt>::max());
        const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        z.avail_in = static_cast<uInt>(in_chunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out_chunk);
        rc = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        produced += out_chunk - z.avail_out;
        // Z_BUF_ERROR means that no progress was possible. With no input left and room in the
        // output, the data is truncated; otherwise the loop goes on with more room or the next
        // slice.
        if (rc == Z_BUF_ERROR && in_left == 0 && z.avail_out != 0) break;  // input ended early
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    // No preset dictionary is ever supplied, so a stream asking for one cannot continue. zlib may
    // leave msg null, hence the fallback text.
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
        throw FlateError(z.msg ? z.msg : "corrupt Flate data");
    out.resize(produced);
    budget.limit("max_stream_bytes", length_of(out));
    if (rc != Z_STREAM_END && produced >= out_limit && in_left > 0) budget.limit("max_stream_bytes", maximum + 1);
    // Output without a proper end of stream is refused, not returned as a partial result.
    if (rc != Z_STREAM_END) fail(Code::MALFORMED_PDF, budget.locator);
    return out;
}

// Turns five base-85 digits into four bytes, high byte first: "87cUR" has digits 23, 22, 66, 52,
// 49, which make 0x48656C6C, or "Hell".
std::string decode_ascii85(std::string_view data) {
    while (!data.empty() && is_white(static_cast<unsigned char>(data.back()))) data.remove_suffix(1);
    if (data.size() < 2 || data.substr(data.size() - 2) != "~>") throw std::invalid_argument("base-85 data without ~>");
    data.remove_suffix(2);
    if (data.size() >= 2 && data.substr(0, 2) == "<~") data.remove_prefix(2);
    std::string out;
    out.reserve(data.size());
    // Five digits can reach 85^5 - 1 = 4437053124, which is more than 32 bits hold. The wider type
    // keeps the excess visible, so emit can reject it instead of wrapping.
    std::uint64_t group = 0;
    int n = 0;
    auto emit = [&](int bytes) {
        if (group > 0xFFFFFFFFull) throw std::invalid_argument("base-85 group out of range");
        for (int k = 0; k < bytes; ++k) out += static_cast<char>((group >> (24 - 8 * k)) & 0xFF);
    };
    for (unsigned char c : data) {
        if (is_white(c)) continue;
        // Shorthand for four zero bytes, valid only between groups, when no digit is pending.
        if (c == 'z') {
            if (n != 0) throw std::invalid_argument("base-85 z inside a group");
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') throw std::invalid_argument("invalid base-85 byte");
        group = group * 85 + (c - '!');
        if (++n == 5) {
            emit(4);
            group = 0;
            n = 0;
        }
    }
    if (n > 0) {
        const int digits = n;
        // A short last group of n digits gives n - 1 bytes. Padding with the highest digit makes
        // up for the digits cut off: "5l" becomes 1090685999, whose top byte is 65, "A", while
        // padding with zeros would give 64. A single leftover digit yields no byte.
        for (; n < 5; ++n) group = group * 85 + 84;
        emit(digits - 1);
    }
    return out;
}

// The first ">" ends the data, and only white space may follow it.
std::string decode_ascii_hex(std::string_view data, const Budget& budget) {
    const auto marker = data.find('>');
    if (marker == std::string_view::npos) fail(Code::MALFORMED_PDF, budget.locator);
    for (unsigned char c : data.substr(marker + 1))
        if (!is_white(c)) fail(Code::MALFORMED_PDF, budget.locator);
    std::string digits;
    for (unsigned char c : data.substr(0, marker)) {
        if (is_white(c)) continue;
        if (!std::isxdigit(c)) fail(Code::MALFORMED_PDF, budget.locator);
        digits += static_cast<char>(c);
    }
    // A missing last digit counts as zero: "41 7>" decodes as 41 70.
    if (digits.size() % 2) digits += '0';
    std::string out;
    out.reserve(digits.size() / 2);
    // Relies on the isxdigit check above; other characters would give meaningless values.
    auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    for (std::size_t i = 0; i < digits.size(); i += 2) out += static_cast<char>(value(digits[i]) * 16 + value(digits[i + 1]));
    return out;
}

BoundedStream::BoundedStream(const Stream& stream, Budget& budget)
    : Stream(stream.attrs, stream.rawdata, false), budget(budget) {
    // decode drops the raw bytes when it succeeds, so a stream that has already been decoded
    // cannot be wrapped either.
    if (!stream.rawdata || stream.decipher) fail(Code::UNSUPPORTED_PDF, budget.locator);
    // Carried over because the base constructor is not given them, and GuardedInterpreter::execute
    // refuses a stream without an object number.
    objid = stream.objid;
    genno = stream.genno;
}

namespace {

// A plain positive integer parameter, or MALFORMED_PDF.
std::int64_t predictor_parameter(const Dict& params, const char* key, std::int64_t fallback, const Budget& budget) {
    // An absent or null entry gives the fallback. Zero and negative values are refused, so the row
    // product below has positive factors.
    const Object& v = dict_get(params, key);
    if (v.is_null()) return fallback;
    if (!v.is_int() || v.as_int() <= 0) fail(Code::MALFORMED_PDF, budget.locator);
    return v.as_int();
}

// Undoes the predictor of one filter stage, or returns the data as it came when there is none.
std::string run_predictor(const Object& parameters, std::string data, Budget& budget) {
    if (parameters.is_null()) return data;
    if (!parameters.is_dict()) fail(Code::MALFORMED_PDF, budget.locator);
    const Dict& params = *parameters.as_dict();
    if (params.empty()) return data;
    const Object& p = dict_get(params, "Predictor");
    // Predictor 1 means no prediction. Returning here, or when the entry is absent, leaves Colors,
    // Columns and BitsPerComponent unread, so bad values in them do not fail the stream.
    if (p.is_number() && p.as_number() == 1) return data;
    if (p.is_null()) return data;
    const std::int64_t predictor = predictor_parameter(params, "Predictor", 1, budget);
    const std::int64_t colors = predictor_parameter(params, "Colors", 1, budget);
    const std::int64_t columns = predictor_parameter(params, "Columns", 1, budget);
    const std::int64_t bits = predictor_parameter(params, "BitsPerComponent", 8, budget);
    // The row size, with overflow read as "too large".
    std::int64_t row = 0;
    if (__builtin_mul_overflow(colors, columns, &row) || __builtin_mul_overflow(row, bits, &row))
        row = std::numeric_limits<std::int64_t>::max();
    // Checked before a predictor runs, because these numbers come from the document and not from
    // the data's real length. The product is in bits: 3 colors, 1000 columns and 8 bits give
    // 24000.
    budget.limit("max_stream_bytes", row);
    if (predictor == 2 && bits == 8) return apply_tiff_predictor(colors, columns, bits, data);
    if (predictor >= 10 && predictor <= 15 && (bits == 1 || bits == 8))
        return apply_png_predictor(predictor, colors, columns, bits, data);
    fail(Code::UNSUPPORTED_PDF, budget.locator);
}

}  // namespace

// Runs the filters in their listed order, each on the output of the one before. Every stage is
// charged, not just the last: without predictors, 1000 raw bytes that become 800 and then 3000 add
// 3800 to decoded_bytes.
void BoundedStream::decode() {
    if (!rawdata) fail(Code::MALFORMED_PDF, budget.locator);
    std::string data = *rawdata;
    const std::int64_t maximum = budget.options.limits.max_stream_bytes();
    budget.limit("max_stream_bytes", length_of(data));
    const auto filters = get_filters();
    for (const auto& stage : filters) {
        budget.check();
        const std::string name = name_text(stage.name);
        if (name == "FlateDecode" || name == "Fl") {
            data = bounded_inflate(data, maximum, budget);
        } else if (name == "ASCII85Decode" || name == "A85") {
            // A "z" grows into four bytes, three more than itself, so this sum bounds the output
            // before decoding: "zz~>" is charged as 10 and yields 8.
            const auto zs = std::count(data.begin(), data.end(), 'z');
            budget.limit("max_stream_bytes", length_of(data) + 3 * static_cast<std::int64_t>(zs));
            data = decode_ascii85(data);
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            data = decode_ascii_hex(data, budget);
        } else {
            fail(Code::UNSUPPORTED_PDF, budget.locator);
        }
        budget.limit("max_stream_bytes", length_of(data));
        data = run_predictor(stage.parameters, std::move(data), budget);
        budget.decoded_bytes += length_of(data);
        budget.limit("max_decoded_bytes", budget.decoded_bytes);
    }
    // The loop charges nothing when there are no filters, so the plain bytes are counted here.
    if (filters.empty()) {
        budget.decoded_bytes += length_of(*rawdata);
        budget.limit("max_decoded_bytes", budget.decoded_bytes);
    }
    // Reached only when every stage has passed, so a failure leaves the raw bytes in place. Once
    // they are reset, a second decode fails with MALFORMED_PDF.
    this->data = std::move(data);
    rawdata.reset();
}

// ---- guarded parser and document ----

GuardedParser::GuardedParser(std::string_view data, Budget& budget)
    : ObjectParser(std::make_unique<CheckedBytesIO>(data, budget)), budget(budget) {}

void GuardedParser::push(std::vector<Positioned> batch) {
    budget.check();
    // Replaced before the base class sees the batch, so whatever takes objects from the parser
    // later gets the bounded kind.
    for (auto& [pos, obj] : batch)
        if (obj.is_stream()) obj = StreamPtr(std::make_shared<BoundedStream>(*obj.as_stream(), budget));
    ObjectParser::push(std::move(batch));
}

GuardedDocument::GuardedDocument(GuardedParser& parser, Budget& budget)
    : Document(parser, DocumentOptions{"", true, false}), budget(budget) {
    // Opened here and not from the base constructor: until that has finished, virtual calls would
    // miss the overrides below, and budget and _xref_offsets would not exist yet.
    open();
}

void GuardedDocument::read_xref_from(ObjectParser& parser, std::int64_t start, std::vector<XrefSection>& xrefs) {
    budget.check();
    // Meeting an offset twice means that the chain of sections loops. The size of the same set
    // bounds a long chain without repeats.
    if (start < 0 || _xref_offsets.count(start)) fail(Code::MALFORMED_PDF);
    _xref_offsets.insert(start);
    budget.limit("max_object_visits", static_cast<std::int64_t>(_xref_offsets.size()));
    parser.seek(start);
    const Object token = parser.nexttoken().second;
    // A section starts with the word "xref" or, when it is a cross-reference stream, with that
    // object's number.
    if (!token.is_keyword("xref") && !token.is_int()) fail(Code::MALFORMED_PDF);
    Document::read_xref_from(parser, start, xrefs);
}

// Reads the "12 0 obj" header first and compares its number with the one asked for. A wrong offset
// thus fails instead of delivering another object under this number. The base class then parses
// from the same position.
Object GuardedDocument::_getobj_parse(std::int64_t pos, std::int64_t objid) {
    if (!_parser) throw std::logic_error("document without parser");
    _parser->seek(pos);
    const Object id = _parser->nexttoken().second;
    const Object gen = _parser->nexttoken().second;
    const Object kwd = _parser->nexttoken().second;
    if (!id.is_int() || id.as_int() != objid || !gen.is_int() || !kwd.is_keyword("obj"))
        fail(Code::MALFORMED_PDF, budget.locator);
    return Document::_getobj_parse(pos, objid);
}

void GuardedDocument::_initialize_password(const std::string&) { fail(Code::ENCRYPTED_PDF); }

Object GuardedDocument::getobj(std::int64_t objid) {
    // Counted before the cache can answer, so a small set of objects that keep referring to each
    // other still runs into the limit.
    ++budget.object_visits;
    budget.limit("max_object_visits", budget.object_visits);
    return Document::getobj(objid);
}

// ---- guarded fonts and glyphs ----

std::shared_ptr<PdfFont> GuardedResources::get_font(std::optional<std::int64_t> objid, const Dict& spec) {
    budget.check();
    const Object& subtype = dict_get(spec, "Subtype");
    if (!subtype.is_name()) fail(Code::MALFORMED_PDF, budget.locator);
    bool admitted = false;
    for (const char* name : ADMITTED_FONT_SUBTYPES) admitted = admitted || subtype.as_name().text == name;
    if (!admitted) fail(Code::UNSUPPORTED_PDF, budget.locator);
    // A font without an object number, or with number 0, has no key to remember its warnings
    // under, so it goes through the full load path.
    const bool keyed = objid && *objid != 0;
    if (keyed && has_cached_font(*objid)) {
        auto it = _font_warnings.find(*objid);
        budget.warnings += it == _font_warnings.end() ? 0 : it->second;
        return cached_font(*objid);
    }
    // The log filter raises this counter during the load, so the difference is what this font
    // caused: from 3 to 5 stores 2, and a later cached request adds 2 again. This holds only while
    // this budget is the thread's active one.
    const std::int64_t before = budget.warnings;
    auto font = ResourceManager::get_font(objid, spec);
    if (keyed) _font_warnings[*objid] = budget.warnings - before;
    return font;
}

LayoutParams GuardedAggregator::layout_params() {
    LayoutParams p;
    p.line_overlap = 0.5;
    p.char_margin = 2.0;
    p.line_margin = 0.5;
    p.word_margin = 0.1;
    p.boxes_flow = std::nullopt;
    p.detect_vertical = true;
    p.all_texts = true;
    return p;
}

GuardedAggregator::GuardedAggregator(Budget& budget, GuardedResources& resources)
    : PageAggregator(resources, layout_params()), budget(budget) {}

// Gives U+FFFD as the text and leaves a flag, by which render_char learns that the font had no
// mapping.
std::string GuardedAggregator::handle_undefined_char(const PdfFont&, int) {
    _unknown = true;
    return "\xEF\xBF\xBD";
}

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the three bytes of U+FFFD
// count as one.
std::int64_t code_points(const std::string& utf8) {
    std::int64_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Charges the glyph and checks its geometry before the base class places it, then reads the new
// character back to count its text and record its facts.
double GuardedAggregator::render_char(const Matrix& matrix, const PdfFont& font, double fontsize, double scaling,
                                      double rise, int cid, const Object& ncs, const GraphicState& graphicstate) {
    ++budget.page_glyphs;
    ++budget.total_glyphs;
    budget.limit("max_page_glyphs", budget.page_glyphs);
    budget.limit("max_total_glyphs", budget.total_glyphs);
    budget.node();
    for (double v : matrix)
        if (!std::isfinite(v)) fail(Code::MALFORMED_PDF, budget.locator);
    if (!std::isfinite(fontsize) || !std::isfinite(scaling) || !std::isfinite(rise)) fail(Code::MALFORMED_PDF, budget.locator);
    // Cleared just before the base call, which may set it through handle_undefined_char; otherwise
    // one unmapped glyph would mark those after it.
    _unknown = false;
    const double advance = PageAggregator::render_char(matrix, font, fontsize, scaling, rise, cid, ncs, graphicstate);
    auto& children = current().children;
    // The base call is expected to append the glyph's character to the current container, so the
    // last child is the one just made.
    const auto* ch = children.empty() ? nullptr : dynamic_cast<const LayoutChar*>(children.back().get());
    if (!ch) throw std::logic_error("the glyph made no layout character");
    budget.text_codepoints += code_points(ch->text);
    budget.limit("max_text_codepoints", budget.text_codepoints);
    // Text can also be unknown without the callback: the font may itself map to U+FFFD or to
    // nothing.
    const bool unknown = _unknown || ch->text.find("\xEF\xBF\xBD") != std::string::npos || ch->text.empty();
    if (unknown) ++unmapped;
    // The counter was raised on entry, so the ordinal starts at 0. The key is the character's
    // address and is meaningful only while the layout holding it lives.
    glyph_facts[ch] = GlyphFacts{budget.page_glyphs - 1, fontsize, unknown};
    return advance;
}

void GuardedAggregator::begin_figure(const std::string& name, const std::array<double, 4>& bbox, const Matrix& matrix) {
    // The figure is not on the stack yet, so one is added for it.
    budget.limit("max_figure_depth", static_cast<std::int64_t>(stack_size()) + 1);
    budget.node();
    PageAggregator::begin_figure(name, bbox, matrix);
}

void GuardedAggregator::paint_path(const GraphicState& gstate, bool stroke, bool fill, bool evenodd,
                                   const std::vector<PathSegment>& path) {
    // One node per path, however many segments it has; execute caps the length of the path itself.
    budget.node();
    PageAggregator::paint_path(gstate, stroke, fill, evenodd, path);
}

// ---- guarded content interpreter ----

Budget& GuardedInterpreter::budget() const {
    // The base class holds the device by its general type, so the cast finds the budget. A
    // different device is a programming error, not a fault of the document.
    auto* guarded = dynamic_cast<GuardedAggregator*>(&device);
    if (!guarded) throw std::logic_error("a guarded interpreter needs a guarded aggregator");
    return guarded->budget;
}

// Copies must be guarded too, or nested content would run without these checks. They share the
// device and so the same budget.
std::unique_ptr<PageInterpreter> GuardedInterpreter::dup() const {
    return std::make_unique<GuardedInterpreter>(rsrcmgr, device);
}

// Collects operands on argstack until an operator arrives, then hands the handler its operands and
// checks the sizes it may have changed.
void GuardedInterpreter::execute(const std::vector<Object>& streams) {
    Budget& b = budget();
    std::map<std::string, const Handler*> dispatch;
    stream_ids.clear();
    std::vector<StreamPtr> resolved;
    for (const auto& entry : streams) {
        const Object s = resolve(entry);
        // A stream that is also among the parents would run itself again without end. One without
        // an object number cannot be tracked that way, so it is refused as well.
        if (!s.is_stream() || !s.as_stream()->objid || parent_stream_ids.count(*s.as_stream()->objid))
            fail(Code::MALFORMED_PDF, b.locator);
        stream_ids.insert(*s.as_stream()->objid);
        resolved.push_back(s.as_stream());
    }
    std::unique_ptr<ContentParser> parser;
    try {
        parser = std::make_unique<ContentParser>(resolved);
    } catch (const PdfEndOfInput&) {
        // Content with nothing to parse is valid and draws nothing.
        return;
    }
    const auto layout_cap = [&b](std::size_t n) { b.limit("max_layout_nodes", static_cast<std::int64_t>(n)); };
    for (;;) {
        b.check();
        std::optional<Object> next = parser->next_or_end();
        if (!next) return;
        Object& obj = *next;
        if (!obj.is_keyword()) {
            argstack.push_back(std::move(obj));
            layout_cap(argstack.size());
            continue;
        }
        const std::string& op = obj.as_keyword().text;
        // Remembers the handler per operator text for this run, so the name is built and looked up
        // once for each distinct operator.
        auto it = dispatch.find(op);
        if (it == dispatch.end()) {
            std::string name = "do_" + op;
            auto replace_all = [&name](const std::string& from, const std::string& to) {
                // Operator signs become letters that a handler name can hold: "T*" gives "do_T_a"
                // and "'" gives "do__q". The search starts at 3 to pass over "do_".
                for (std::size_t at = name.find(from, 3); at != std::string::npos; at = name.find(from, at + to.size()))
                    name.replace(at, from.size(), to);
            };
            replace_all("*", "_a");
            replace_all("\"", "_w");
            replace_all("'", "_q");
            const Handler* h = find_handler(name);
            // An unknown operator ends the parse; skipping it could leave its operands for the
            // next one.
            if (!h) fail(Code::UNSUPPORTED_PDF, b.locator);
            it = dispatch.emplace(op, h).first;
        }
        const Handler& h = *it->second;
        std::vector<Object> args;
        if (h.nargs > 0) {
            // Takes the topmost operands in their written order: with 9 1 0 on the stack, a
            // handler for two gets 1 and 0, and 9 stays.
            const std::size_t take = std::min(h.nargs, argstack.size());
            args.assign(std::make_move_iterator(argstack.end() - static_cast<std::ptrdiff_t>(take)),
                        std::make_move_iterator(argstack.end()));
            argstack.resize(argstack.size() - take);
            if (take < h.nargs) fail(Code::MALFORMED_PDF, b.locator);
        }
        h.call(args);
        // Checked after each operator, since a single one can lengthen the path, the saved states
        // or the current container.
        layout_cap(curpath.size());
        layout_cap(gstack.size());
        layout_cap(device.current().children.size());
    }
}

void GuardedInterpreter::do_Tf(const Object& fontid, const Object& fontsize) {
    // A font name missing from the page's resources fails here, before the base class tries to
    // select it.
    if (!fontmap.count(name_text(fontid))) fail(Code::MALFORMED_PDF, budget().locator);
    PageInterpreter::do_Tf(fontid, fontsize);
}

// Validates the external object before the base class paints it: a form needs a BBox, an image
// needs Width and Height. Only their presence is tested here, not their values.
void GuardedInterpreter::do_Do(const Object& xobjid) {
    Budget& b = budget();
    auto it = xobjmap.find(name_text(xobjid));
    if (it == xobjmap.end()) fail(Code::MALFORMED_PDF, b.locator);
    // The resource entry may be an indirect reference, so it is resolved before its type is
    // tested.
    const Object x = resolve(it->second);
    if (!x.is_stream()) fail(Code::MALFORMED_PDF, b.locator);
    const Object& subtype = x.as_stream()->get("Subtype");
    const Dict& attrs = *x.as_stream()->attrs;
    if (subtype.is_name("Form")) {
        if (!attrs.count("BBox")) fail(Code::MALFORMED_PDF, b.locator);
    } else if (subtype.is_name("Image")) {
        if (!attrs.count("Width") || !attrs.count("Height")) fail(Code::MALFORMED_PDF, b.locator);
    } else {
        fail(Code::UNSUPPORTED_PDF, b.locator);
    }
    PageInterpreter::do_Do(xobjid);
}

}  // namespace leafmill::pdf

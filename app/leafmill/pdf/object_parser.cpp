#include "app/leafmill/pdf/object_parser.h"

#include "app/leafmill/log.h"
#include "app/leafmill/pdf/pdf_document.h"

#include <charconv>
#include <mutex>

namespace leafmill::pdf {

// ---- parser logs ----

namespace {

struct LoggerRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::unique_ptr<ParserLogger>>> loggers;
};

LoggerRegistry& registry() {
    static LoggerRegistry r;
    return r;
}

log::Level engine_level(int level) {
    if (level >= LOG_ERROR) return log::Level::Error;
    if (level >= LOG_WARNING) return log::Level::Warning;
    if (level >= LOG_INFO) return log::Level::Info;
    return log::Level::Debug;
}

// Plain literals: the loggers are registered during static initialisation.
constexpr const char* LEXER_LOGGER = "pdfobjects.lexer";
constexpr const char* PARSER_LOGGER = "pdfobjects.parser";

}  // namespace

void ParserLogger::log(int level, std::string_view message) {
    const LogRecord record{level, _name, message};
    for (const auto& f : _filters)
        if (!f->filter(record)) return;
    log::write(engine_level(level), _name, message);
}

ParserLogger& parser_logger(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [n, l] : r.loggers)
        if (n == name) return *l;
    r.loggers.emplace_back(name, std::make_unique<ParserLogger>(name));
    return *r.loggers.back().second;
}

std::vector<std::pair<std::string, ParserLogger*>> parser_logger_snapshot() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::pair<std::string, ParserLogger*>> out;
    for (auto& [n, l] : r.loggers) out.emplace_back(n, l.get());
    return out;
}

void register_parser_loggers() {
    parser_logger(LEXER_LOGGER);
    parser_logger(PARSER_LOGGER);
    parser_logger(DOCUMENT_LOGGER);
}

// ---- byte reader ----

std::string ByteReader::read(std::int64_t size) {
    const std::int64_t total = static_cast<std::int64_t>(_data.size());
    if (_pos >= total) return {};
    std::int64_t n = total - _pos;
    if (size >= 0 && size < n) n = size;
    std::string out(_data.substr(static_cast<std::size_t>(_pos), static_cast<std::size_t>(n)));
    _pos += n;
    return out;
}

// ---- tokeniser ----

namespace {

bool is_white(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delim(int c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Integer, real, or nothing when the text is not a PDF number.
std::optional<Object> parse_number(const std::string& t) {
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    std::size_t digits = 0, dots = 0;
    for (std::size_t k = i; k < t.size(); ++k) {
        if (t[k] >= '0' && t[k] <= '9') ++digits;
        else if (t[k] == '.') ++dots;
        else return std::nullopt;
    }
    if (digits == 0 || dots > 1) return std::nullopt;
    const char* b = t.data() + i;
    const char* e = t.data() + t.size();
    if (dots == 0) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(b, e, v);
        if (ec == std::errc() && p == e) return Object(negative ? -v : v);
    }
    double d = 0;
    auto [p, ec] = std::from_chars(b, e, d, std::chars_format::fixed);
    if (ec != std::errc() || p != e) return std::nullopt;
    return Object(negative ? -d : d);
}

}  // namespace

int StackParser::peekc() {
    if (_charpos >= _buf.size() && !fillbuf()) return -1;
    return static_cast<unsigned char>(_buf[_charpos]);
}

int StackParser::getc() {
    const int c = peekc();
    if (c >= 0) ++_charpos;
    return c;
}

Positioned StackParser::nexttoken() {
    for (;;) {
        int c = peekc();
        if (c < 0) throw PdfEndOfInput();
        if (is_white(c)) {
            ++_charpos;
            continue;
        }
        if (c == '%') {
            while (c >= 0 && c != '\n' && c != '\r') c = getc();
            continue;
        }
        const std::int64_t pos = position();
        ++_charpos;
        switch (c) {
            case '(': return {pos, read_literal_string()};
            case '/': return {pos, read_name()};
            case '[': return {pos, Keyword{"["}};
            case ']': return {pos, Keyword{"]"}};
            case '{': return {pos, Keyword{"{"}};
            case '}': return {pos, Keyword{"}"}};
            case '<':
                if (peekc() == '<') {
                    ++_charpos;
                    return {pos, Keyword{"<<"}};
                }
                return {pos, read_hex_string()};
            case '>':
                if (peekc() == '>') {
                    ++_charpos;
                    return {pos, Keyword{">>"}};
                }
                throw PdfSyntaxError("stray '>'");
            case ')': throw PdfSyntaxError("stray ')'");
            default: return {pos, read_regular(c)};
        }
    }
}

Object StackParser::read_literal_string() {
    std::string out;
    int depth = 1;
    for (;;) {
        int c = getc();
        if (c < 0) throw PdfEndOfInput();
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) break;
        } else if (c == '\\') {
            c = getc();
            if (c < 0) throw PdfEndOfInput();
            switch (c) {
                case 'n': out += '\n'; continue;
                case 'r': out += '\r'; continue;
                case 't': out += '\t'; continue;
                case 'b': out += '\b'; continue;
                case 'f': out += '\f'; continue;
                case '\r':
                    if (peekc() == '\n') ++_charpos;
                    continue;
                case '\n': continue;
                default:
                    if (c >= '0' && c <= '7') {
                        int v = c - '0';
                        for (int k = 0; k < 2 && peekc() >= '0' && peekc() <= '7'; ++k) v = v * 8 + (getc() - '0');
                        out += static_cast<char>(v & 0xFF);
                    } else {
                        out += static_cast<char>(c);
                    }
                    continue;
            }
        }
        out += static_cast<char>(c);
    }
    return String{std::move(out)};
}

Object StackParser::read_hex_string() {
    std::string out;
    int high = -1;
    for (;;) {
        const int c = getc();
        if (c < 0) throw PdfEndOfInput();
        if (c == '>') break;
        if (is_white(c)) continue;
        const int v = hex_value(c);
        if (v < 0) throw PdfSyntaxError("invalid hexadecimal string");
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0) out += static_cast<char>(high * 16);
    return String{std::move(out)};
}

Object StackParser::read_name() {
    std::string out;
    for (;;) {
        int c = peekc();
        if (c < 0 || is_white(c) || is_delim(c)) break;
        ++_charpos;
        if (c == '#') {
            const int h1 = hex_value(peekc());
            if (h1 >= 0) {
                ++_charpos;
                const int h2 = hex_value(peekc());
                if (h2 >= 0) {
                    ++_charpos;
                    c = h1 * 16 + h2;
                } else {
                    c = h1;
                }
            }
        }
        out += static_cast<char>(c);
    }
    return Name{std::move(out)};
}

Object StackParser::read_regular(int first) {
    std::string t(1, static_cast<char>(first));
    for (;;) {
        const int c = peekc();
        if (c < 0 || is_white(c) || is_delim(c)) break;
        ++_charpos;
        t += static_cast<char>(c);
    }
    if (auto n = parse_number(t)) return *n;
    if (t == "true") return true;
    if (t == "false") return false;
    return Keyword{std::move(t)};
}

// ---- stack parser ----

void StackParser::push(std::vector<Positioned> batch) {
    for (auto& p : batch) _curstack.push_back(std::move(p));
}

std::vector<Positioned> StackParser::pop(std::size_t n) {
    if (n > _curstack.size()) n = _curstack.size();
    std::vector<Positioned> out(std::make_move_iterator(_curstack.end() - static_cast<std::ptrdiff_t>(n)),
                                std::make_move_iterator(_curstack.end()));
    _curstack.resize(_curstack.size() - n);
    return out;
}

void StackParser::reset() {
    _curstack.clear();
    _context.clear();
    _results.clear();
    _next_result = 0;
}

void StackParser::do_keyword(std::int64_t pos, const Keyword& token) { push({{pos, token}}); }

Positioned StackParser::next_object_or_end() {
    while (_next_result >= _results.size()) {
        _results.clear();
        _next_result = 0;
        auto [pos, token] = nexttoken();
        if (!token.is_keyword()) {
            push({{pos, std::move(token)}});
        } else {
            const std::string& k = token.as_keyword().text;
            if (k == "[" || k == "<<" || k == "{") {
                if (_context.size() >= MAX_CONTAINER_DEPTH) throw PdfNestingError("containers nested too deep");
                _context.push_back({pos, k == "[" ? 'a' : (k == "<<" ? 'd' : 'p'), std::move(_curstack)});
                _curstack.clear();
            } else if (k == "]" || k == ">>" || k == "}") {
                const char kind = k == "]" ? 'a' : (k == ">>" ? 'd' : 'p');
                if (_context.empty() || _context.back().kind != kind)
                    throw PdfSyntaxError("unbalanced '" + k + "'");
                Frame frame = std::move(_context.back());
                _context.pop_back();
                std::vector<Positioned> items = std::move(_curstack);
                _curstack = std::move(frame.stack);
                if (kind == 'd') {
                    if (items.size() % 2) throw PdfSyntaxError("dictionary with an odd number of items");
                    auto dict = std::make_shared<Dict>();
                    for (std::size_t i = 0; i < items.size(); i += 2) {
                        if (!items[i].second.is_name()) throw PdfSyntaxError("dictionary key is not a name");
                        (*dict)[items[i].second.as_name().text] = std::move(items[i + 1].second);
                    }
                    push({{frame.pos, std::move(dict)}});
                } else {
                    auto array = std::make_shared<Array>();
                    array->reserve(items.size());
                    for (auto& it : items) array->push_back(std::move(it.second));
                    push({{frame.pos, std::move(array)}});
                }
            } else if (k == "null") {
                push({{pos, Null{}}});
            } else {
                do_keyword(pos, token.as_keyword());
            }
        }
        if (_context.empty()) flush();
    }
    return std::move(_results[_next_result++]);
}

Positioned StackParser::nextobject() {
    try {
        return next_object_or_end();
    } catch (const PdfEndOfInput&) {
        // Objects held back at the top level still count.
        if (!_context.empty() || _curstack.empty()) throw;
        for (auto& p : _curstack) _results.push_back(std::move(p));
        _curstack.clear();
        return std::move(_results[_next_result++]);
    }
}

void StackParser::flush() {
    for (auto& p : _curstack) _results.push_back(std::move(p));
    _curstack.clear();
}

// ---- object parser ----

ObjectParser::ObjectParser(std::unique_ptr<ByteReader> reader) : _reader(std::move(reader)) {}

void ObjectParser::flush() {
    // A dictionary may be the head of a stream, and one or two integers the
    // head of a reference: hold them until the next token says.
    std::size_t hold = 0;
    const std::size_t size = _curstack.size();
    if (size >= 1 && _curstack[size - 1].second.is_dict()) {
        hold = 1;
    } else if (size >= 1 && _curstack[size - 1].second.is_int()) {
        hold = (size >= 2 && _curstack[size - 2].second.is_int()) ? 2 : 1;
    }
    const std::size_t n = size - hold;
    for (std::size_t i = 0; i < n; ++i) _results.push_back(std::move(_curstack[i]));
    _curstack.erase(_curstack.begin(), _curstack.begin() + static_cast<std::ptrdiff_t>(n));
}

void ObjectParser::seek(std::int64_t pos) {
    _reader->seek(pos);
    _buf.clear();
    _charpos = 0;
    _bufpos = _reader->tell();
    reset();
}

bool ObjectParser::fillbuf() {
    _bufpos += static_cast<std::int64_t>(_buf.size());
    _reader->seek(_bufpos);
    _buf = _reader->read(4096);
    _charpos = 0;
    return !_buf.empty();
}

void ObjectParser::do_keyword(std::int64_t pos, const Keyword& token) {
    if (token.text == "R") {
        if (_curstack.size() < 2 || !_curstack[_curstack.size() - 2].second.is_int() ||
            !_curstack.back().second.is_int())
            throw PdfSyntaxError("reference without object and generation numbers");
        auto ids = pop(2);
        push({{ids[0].first, Ref{ids[0].second.as_int(), ids[1].second.as_int()}}});
    } else if (token.text == "stream") {
        read_stream(pos);
    } else {
        StackParser::do_keyword(pos, token);
    }
}

std::int64_t ObjectParser::find_forward(std::string_view pattern, std::int64_t from) {
    constexpr std::int64_t CHUNK = 65536;
    std::string window;
    std::int64_t window_start = from;
    _reader->seek(from);
    for (;;) {
        std::string chunk = _reader->read(CHUNK);
        if (chunk.empty()) return -1;
        window += chunk;
        const auto at = window.find(pattern);
        if (at != std::string::npos) return window_start + static_cast<std::int64_t>(at);
        const std::size_t keep = std::min(window.size(), pattern.size());
        window_start += static_cast<std::int64_t>(window.size() - keep);
        window.erase(0, window.size() - keep);
    }
}

void ObjectParser::read_stream(std::int64_t pos) {
    if (_curstack.empty() || !_curstack.back().second.is_dict()) throw PdfSyntaxError("stream without dictionary");
    auto [dict_pos, dict_obj] = std::move(pop(1).front());
    DictPtr dict = dict_obj.as_dict();
    // Data starts after the end of line that follows the keyword.
    if (peekc() == '\r') ++_charpos;
    if (peekc() == '\n') ++_charpos;
    const std::int64_t start = position();

    std::int64_t length = -1;
    Object declared = dict_get(*dict, "Length");
    // A length that lives in an object not known yet (a cross-reference
    // stream's, while the cross-reference data is read) is found by scanning
    // without complaint.
    bool unresolvable = false;
    if (declared.is_ref() && _document) {
        if (_length_depth >= 4) throw PdfNestingError("stream lengths nested too deep");
        // The lookup repositions this parser; keep our own state around it.
        auto saved_stack = std::move(_curstack);
        auto saved_context = std::move(_context);
        auto saved_results = std::move(_results);
        const auto saved_next = _next_result;
        ++_length_depth;
        try {
            auto value = _document->resolve_length(declared.as_ref());
            unresolvable = !value;
            declared = value ? *value : Object();
        } catch (...) {
            --_length_depth;
            throw;
        }
        --_length_depth;
        _curstack = std::move(saved_stack);
        _context = std::move(saved_context);
        _results = std::move(saved_results);
        _next_result = saved_next;
    }
    if (declared.is_int() && declared.as_int() >= 0) length = declared.as_int();

    std::string raw;
    std::int64_t end = -1;
    if (length >= 0 && length <= _reader->size() - start) {
        _reader->seek(start);
        raw = _reader->read(length);
        // The keyword must follow, possibly after white space.
        std::string tail = _reader->read(32);
        std::size_t k = 0;
        while (k < tail.size() && is_white(static_cast<unsigned char>(tail[k]))) ++k;
        if (tail.compare(k, 9, "endstream") == 0) end = start + length + static_cast<std::int64_t>(k) + 9;
    }
    if (end < 0) {
        // Length missing or wrong: the data runs to the keyword.
        const std::int64_t at = find_forward("endstream", start);
        if (at < 0) throw PdfSyntaxError("stream without endstream");
        if (!unresolvable) parser_logger(PARSER_LOGGER).warning("stream length does not match its data");
        _reader->seek(start);
        raw = _reader->read(at - start);
        if (!raw.empty() && raw.back() == '\n') raw.pop_back();
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        end = at + 9;
    }
    // Continue tokenising after the keyword.
    _reader->seek(end);
    _buf.clear();
    _charpos = 0;
    _bufpos = end;
    push({{dict_pos, std::make_shared<Stream>(std::move(dict), std::move(raw))}});
    (void)pos;
}

// ---- content parser ----

ContentParser::ContentParser(std::vector<StreamPtr> streams) : _streams(std::move(streams)) {
    if (!load_next()) throw PdfEndOfInput();
}

bool ContentParser::load_next() {
    while (_next < _streams.size()) {
        const StreamPtr& s = _streams[_next++];
        _bufpos += static_cast<std::int64_t>(_buf.size());
        // A stream boundary separates tokens.
        _buf = s->get_data();
        _buf += '\n';
        _charpos = 0;
        return true;
    }
    return false;
}

bool ContentParser::fillbuf() { return load_next(); }

bool PsTokenReader::fillbuf() {
    if (_loaded) return false;
    _loaded = true;
    _bufpos = 0;
    _buf = std::move(_data);
    _charpos = 0;
    return !_buf.empty();
}

std::optional<Object> ContentParser::next_or_end() {
    try {
        return nextobject().second;
    } catch (const PdfEndOfInput&) {
        return std::nullopt;
    }
}

void ContentParser::flush() {
    // The entries of an inline image's dictionary wait for its ID.
    if (_inline_start >= 0) return;
    StackParser::flush();
}

void ContentParser::do_keyword(std::int64_t pos, const Keyword& token) {
    if (token.text == "BI") {
        _inline_start = static_cast<std::int64_t>(_curstack.size());
        push({{pos, token}});
        return;
    }
    if (token.text != "ID" || _inline_start < 0 || _inline_start >= static_cast<std::int64_t>(_curstack.size())) {
        StackParser::do_keyword(pos, token);
        return;
    }
    auto items = pop(_curstack.size() - static_cast<std::size_t>(_inline_start) - 1);
    pop(1);  // the BI
    _inline_start = -1;
    auto dict = std::make_shared<Dict>();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].second.is_name()) (*dict)[items[i].second.as_name().text] = items[i + 1].second;
    // One white-space byte follows ID; the data runs to white space, EI and
    // a delimiter or white space.
    if (is_white(peekc())) ++_charpos;
    std::string data;
    for (;;) {
        const int c = getc();
        if (c < 0) throw PdfEndOfInput();
        data += static_cast<char>(c);
        const std::size_t n = data.size();
        if (n >= 3 && data[n - 2] == 'E' && data[n - 1] == 'I' && is_white(static_cast<unsigned char>(data[n - 3]))) {
            const int next = peekc();
            if (next < 0 || is_white(next) || is_delim(next)) {
                data.resize(n - 3);
                break;
            }
        }
    }
    auto stream = std::make_shared<Stream>(std::move(dict), std::move(data));
    push({{pos, std::move(stream)}, {pos, Keyword{"EI"}}});
}

}  // namespace leafmill::pdf

#include "app/leafmill/pdf/extraction.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

namespace leafmill::pdf {

// ---- active budget ----

namespace {
thread_local Budget* active_budget = nullptr;
}  // namespace

Budget* ActiveBudgetSlot::get() const { return active_budget; }

ActiveBudgetSlot::Token ActiveBudgetSlot::set(Budget* budget) {
    Budget* previous = active_budget;
    active_budget = budget;
    return previous;
}

void ActiveBudgetSlot::reset(Token token) { active_budget = token; }

// ---- parser log containment ----

bool PrivateParserLogs::filter(const LogRecord& record) {
    Budget* budget = ACTIVE_BUDGET.get();
    if (!budget) return true;
    if (record.level >= LOG_WARNING) ++budget->warnings;
    return false;
}

void install_private_parser_logs() {
    static std::once_flag once;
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

bool is_white(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

std::int64_t length_of(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

}  // namespace

std::string bounded_inflate(std::string_view data, std::int64_t maximum, Budget& budget) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw FlateError("inflater could not start");
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    // Output is cut at maximum + 1 bytes, so the cap is seen without
    // producing more than that.
    const std::size_t out_limit = static_cast<std::size_t>(maximum) + 1;
    std::string out;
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
        const std::size_t in_chunk = std::min<std::size_t>(in_left, std::numeric_limits<uInt>::max());
        const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        z.avail_in = static_cast<uInt>(in_chunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out_chunk);
        rc = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        produced += out_chunk - z.avail_out;
        if (rc == Z_BUF_ERROR && in_left == 0 && z.avail_out != 0) break;  // input ended early
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
        throw FlateError(z.msg ? z.msg : "corrupt Flate data");
    out.resize(produced);
    budget.limit("max_stream_bytes", length_of(out));
    if (rc != Z_STREAM_END && produced >= out_limit && in_left > 0) budget.limit("max_stream_bytes", maximum + 1);
    if (rc != Z_STREAM_END) fail(Code::MALFORMED_PDF, budget.locator);
    return out;
}

std::string decode_ascii85(std::string_view data) {
    while (!data.empty() && is_white(static_cast<unsigned char>(data.back()))) data.remove_suffix(1);
    if (data.size() < 2 || data.substr(data.size() - 2) != "~>") throw std::invalid_argument("base-85 data without ~>");
    data.remove_suffix(2);
    if (data.size() >= 2 && data.substr(0, 2) == "<~") data.remove_prefix(2);
    std::string out;
    out.reserve(data.size());
    std::uint64_t group = 0;
    int n = 0;
    auto emit = [&](int bytes) {
        if (group > 0xFFFFFFFFull) throw std::invalid_argument("base-85 group out of range");
        for (int k = 0; k < bytes; ++k) out += static_cast<char>((group >> (24 - 8 * k)) & 0xFF);
    };
    for (unsigned char c : data) {
        if (is_white(c)) continue;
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
        for (; n < 5; ++n) group = group * 85 + 84;
        emit(digits - 1);
    }
    return out;
}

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
    if (digits.size() % 2) digits += '0';
    std::string out;
    out.reserve(digits.size() / 2);
    auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    for (std::size_t i = 0; i < digits.size(); i += 2) out += static_cast<char>(value(digits[i]) * 16 + value(digits[i + 1]));
    return out;
}

BoundedStream::BoundedStream(const Stream& stream, Budget& budget)
    : Stream(stream.attrs, stream.rawdata, false), budget(budget) {
    if (!stream.rawdata || stream.decipher) fail(Code::UNSUPPORTED_PDF, budget.locator);
    objid = stream.objid;
    genno = stream.genno;
}

namespace {

// A plain positive integer parameter, or MALFORMED_PDF.
std::int64_t predictor_parameter(const Dict& params, const char* key, std::int64_t fallback, const Budget& budget) {
    const Object& v = dict_get(params, key);
    if (v.is_null()) return fallback;
    if (!v.is_int() || v.as_int() <= 0) fail(Code::MALFORMED_PDF, budget.locator);
    return v.as_int();
}

std::string run_predictor(const Object& parameters, std::string data, Budget& budget) {
    if (parameters.is_null()) return data;
    if (!parameters.is_dict()) fail(Code::MALFORMED_PDF, budget.locator);
    const Dict& params = *parameters.as_dict();
    if (params.empty()) return data;
    const Object& p = dict_get(params, "Predictor");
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
    budget.limit("max_stream_bytes", row);
    if (predictor == 2 && bits == 8) return apply_tiff_predictor(colors, columns, bits, data);
    if (predictor >= 10 && predictor <= 15 && (bits == 1 || bits == 8))
        return apply_png_predictor(predictor, colors, columns, bits, data);
    fail(Code::UNSUPPORTED_PDF, budget.locator);
}

}  // namespace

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
    if (filters.empty()) {
        budget.decoded_bytes += length_of(*rawdata);
        budget.limit("max_decoded_bytes", budget.decoded_bytes);
    }
    this->data = std::move(data);
    rawdata.reset();
}

// ---- guarded parser and document ----

GuardedParser::GuardedParser(std::string_view data, Budget& budget)
    : ObjectParser(std::make_unique<CheckedBytesIO>(data, budget)), budget(budget) {}

void GuardedParser::push(std::vector<Positioned> batch) {
    budget.check();
    for (auto& [pos, obj] : batch)
        if (obj.is_stream()) obj = StreamPtr(std::make_shared<BoundedStream>(*obj.as_stream(), budget));
    ObjectParser::push(std::move(batch));
}

GuardedDocument::GuardedDocument(GuardedParser& parser, Budget& budget)
    : Document(parser, DocumentOptions{"", true, false}), budget(budget) {
    open();
}

void GuardedDocument::read_xref_from(ObjectParser& parser, std::int64_t start, std::vector<XrefSection>& xrefs) {
    budget.check();
    if (start < 0 || _xref_offsets.count(start)) fail(Code::MALFORMED_PDF);
    _xref_offsets.insert(start);
    budget.limit("max_object_visits", static_cast<std::int64_t>(_xref_offsets.size()));
    parser.seek(start);
    const Object token = parser.nexttoken().second;
    if (!token.is_keyword("xref") && !token.is_int()) fail(Code::MALFORMED_PDF);
    Document::read_xref_from(parser, start, xrefs);
}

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
    ++budget.object_visits;
    budget.limit("max_object_visits", budget.object_visits);
    return Document::getobj(objid);
}

}  // namespace leafmill::pdf

// The tagged record encoding of the worker's output files.
#include "app/leafmill/pdf/mupdf_ipc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "app/leafmill/pdf/record_fields.h"
#include "app/utils/utf8.h"

namespace leafmill::pdf {

namespace {

// A checker's refusal; the reader turns every one into WORKER_PROTOCOL.
class Refusal : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Only the kind is set; record name, literals and members stay empty, which suits the kinds that
// check() tests by the value alone. The kinds that need more build their IpcType in their own
// factory.
IpcTypePtr make(IpcType::Kind kind) { return std::make_shared<const IpcType>(IpcType{kind, {}, {}, {}}); }

// Objects and arrays deeper than this are refused before they are parsed;
// the deepest record nests fewer than 20 levels.
constexpr int MAX_DEPTH = 64;

// Lookups through find_type take no lock, so registration has to be finished before any thread
// encodes or decodes a record.
struct Table {
    std::mutex mutex;  // guards registration only
    std::unordered_map<std::string, IpcRecordType> by_name;
};

// Declared ahead of its body because find_type needs it here, while the body needs model_types,
// whose builders need the helpers below.
Table& table();

// The pointer refers into the table. Entries are never removed and unordered_map keeps element
// addresses across a rehash, so it stays usable after later registrations. An unknown name gives
// null, which every caller has to test.
const IpcRecordType* find_type(std::string_view name) {
    auto& t = table();
    auto it = t.by_name.find(std::string(name));
    return it == t.by_name.end() ? nullptr : &it->second;
}

// ---- field access helpers for the builders ----

std::int64_t as_int(const GraphValue& v) { return std::get<std::int64_t>(v.value); }
// A field declared as a real may arrive as an integer, because check() passes integers through
// unchanged for that kind. A wire value 612 is therefore widened to 612.0 here; reading the double
// alternative directly would throw std::bad_variant_access.
double as_real(const GraphValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.value)) return static_cast<double>(*i);
    return std::get<double>(v.value);
}
const std::string& as_text(const GraphValue& v) { return std::get<std::string>(v.value); }
bool as_bool(const GraphValue& v) { return std::get<bool>(v.value); }
// Text is held as UTF-8 but some model fields take code points. Text that does not decode is
// refused like a wrong field type.
std::u32string as_u32(const GraphValue& v) {
    auto decoded = tarvo::utils::decode_utf8(as_text(v));
    if (!decoded) throw Refusal("invalid text");
    return *decoded;
}
// The cast to T is not tested here. It relies on check() having compared the record's type address
// with the one the field declares, so T must agree with the name given to R(...) in the same entry
// of model_types.
template <class T>
std::shared_ptr<const T> as_rec(const GraphValue& v) {
    return std::static_pointer_cast<const T>(std::get<std::shared_ptr<const Record>>(v.value));
}
// Null becomes an empty optional; otherwise the record's value is copied into the optional, so the
// result does not share the decoded object.
template <class T>
std::optional<T> opt_rec(const GraphValue& v) {
    if (v.kind() == ValueKind::null) return std::nullopt;
    return *as_rec<T>(v);
}
std::optional<std::int64_t> opt_int(const GraphValue& v) {
    return v.kind() == ValueKind::null ? std::nullopt : std::optional<std::int64_t>(as_int(v));
}
std::optional<double> opt_real(const GraphValue& v) {
    return v.kind() == ValueKind::null ? std::nullopt : std::optional<double>(as_real(v));
}
std::optional<bool> opt_bool(const GraphValue& v) {
    return v.kind() == ValueKind::null ? std::nullopt : std::optional<bool>(as_bool(v));
}
// The reference points into the tuple held by the value, so it must not outlive that value. Throws
// std::bad_variant_access when the value is no tuple.
const std::vector<GraphValue>& items(const GraphValue& v) { return *std::get<GraphTuple>(v.value); }
std::vector<std::int64_t> ints(const GraphValue& v) {
    std::vector<std::int64_t> out;
    for (const auto& i : items(v)) out.push_back(as_int(i));
    return out;
}
template <class T>
std::vector<std::shared_ptr<const T>> recs(const GraphValue& v) {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& i : items(v)) out.push_back(as_rec<T>(i));
    return out;
}
// Keeps the integer or real form instead of widening as as_real does, so a limit written as 100
// stays an integer and one written as 0.5 stays a real.
LimitDetails::Number number(const GraphValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.value)) return *i;
    return std::get<double>(v.value);
}

// Each entry pairs a field list with a builder that reads the values by position, so both must
// change together and must follow the order of the record's fields(), which is what the writer
// emits. The builders do no kind tests of their own because object() runs check() over every field
// first. Entries may come in any order: R(...) holds only a name, resolved when a value is
// checked.
std::vector<IpcRecordType> model_types() {
    using namespace std::string_literals;
    auto I = ipc_integer(), F = ipc_float(), S = ipc_text(), B = ipc_boolean();
    auto R = [](const char* n) { return ipc_record(n); };
    auto opt = [](IpcTypePtr t) { return ipc_optional(std::move(t)); };
    auto seq = [](IpcTypePtr t) { return ipc_sequence(std::move(t)); };
    auto lit = [](std::vector<GraphValue> v) { return ipc_literal(std::move(v)); };
    auto page_kind = lit({"text", "text_and_images", "image_only", "no_text"});
    auto status = lit({"text_layer_only", "partial", "no_extractable_text"});
    auto doc_kind = lit({"text_based", "mixed", "image_only", "no_text"});
    // Six entries exactly, since a tuple type fixes the length; the span builder below relies on
    // that when it indexes 0 to 5.
    auto matrix = ipc_tuple({F, F, F, F, F, F});
    using V = std::vector<GraphValue>;
    std::vector<IpcRecordType> out;
    out.push_back({&BBox::TYPE, {F, F, F, F}, [](const V& v) {
                       return std::make_shared<const BBox>(as_real(v[0]), as_real(v[1]), as_real(v[2]), as_real(v[3]));
                   }});
    out.push_back({&Point::TYPE, {F, F},
                   [](const V& v) { return std::make_shared<const Point>(as_real(v[0]), as_real(v[1])); }});
    out.push_back({&ParserDescriptor::TYPE, {S, S, S, S}, [](const V& v) {
                       return std::make_shared<const ParserDescriptor>(as_text(v[0]), as_text(v[1]), as_text(v[2]),
                                                                       as_text(v[3]));
                   }});
    out.push_back({&PdfSource::TYPE, {S, I, lit({"application/pdf"})}, [](const V& v) {
                       return std::make_shared<const PdfSource>(as_text(v[0]), as_int(v[1]), as_text(v[2]));
                   }});
    out.push_back({&PdfImage::TYPE, {S, R("PdfSourceLocator"), R("BBox"), I, I, opt(I)}, [](const V& v) {
                       return std::make_shared<const PdfImage>(as_text(v[0]), *as_rec<PdfSourceLocator>(v[1]),
                                                               *as_rec<BBox>(v[2]), as_int(v[3]), as_int(v[4]),
                                                               opt_int(v[5]));
                   }});
    // The spans are declared as PdfSpanV4 but handed to the line through their PdfSpan base. Only
    // the pointer type changes, so each element is still the complete decoded span.
    out.push_back({&PdfLine::TYPE,
                   {S, R("PdfSourceLocator"), I, R("BBox"), lit({"horizontal", "vertical", "ungrouped"}), S,
                    seq(R("PdfSpanV4"))},
                   [](const V& v) {
                       std::vector<std::shared_ptr<const PdfSpan>> spans;
                       for (const auto& s : items(v[6])) spans.push_back(as_rec<PdfSpan>(s));
                       return std::make_shared<const PdfLine>(as_text(v[0]), *as_rec<PdfSourceLocator>(v[1]),
                                                              as_int(v[2]), *as_rec<BBox>(v[3]), as_text(v[4]),
                                                              as_u32(v[5]), std::move(spans));
                   }});
    out.push_back({&PdfTextBlock::TYPE, {S, R("PdfSourceLocator"), I, R("BBox"), seq(R("PdfLine"))},
                   [](const V& v) {
                       return std::make_shared<const PdfTextBlock>(as_text(v[0]), *as_rec<PdfSourceLocator>(v[1]),
                                                                   as_int(v[2]), *as_rec<BBox>(v[3]),
                                                                   recs<PdfLine>(v[4]));
                   }});
    // The one record type that is written once per encoded text and then referred to by index;
    // Writer::record and Reader::object both single it out by this TYPE address.
    out.push_back({&FontResource::TYPE, {seq(I), S, I, I, S, F, R("FontStyleEvidence")}, [](const V& v) {
                       return std::make_shared<const FontResource>(ints(v[0]), as_text(v[1]), as_int(v[2]),
                                                                   as_int(v[3]), as_text(v[4]), as_real(v[5]),
                                                                   as_rec<FontStyleEvidence>(v[6]));
                   }});
    out.push_back({&FontStyleEvidence::TYPE,
                   {opt(B), opt(B), lit({"embedded_font_program", "standard14", "unknown"})}, [](const V& v) {
                       return std::make_shared<const FontStyleEvidence>(opt_bool(v[0]), opt_bool(v[1]), as_text(v[2]));
                   }});
    // Returns an existing instance instead of making a new one, so decoded spans point at the same
    // objects as spans built in this process. The explicit return type is needed because the
    // lambda returns a converted pointer.
    out.push_back({&FontStyleUsability::TYPE, {B, B}, [](const V& v) -> std::shared_ptr<const Record> {
                       // Only the shared instances exist; (true, false) has none.
                       for (const auto& e : font_style_usabilities())
                           if (e.bold == as_bool(v[0]) && e.italic == as_bool(v[1])) return e.usability;
                       throw Refusal("invalid usability");
                   }});
    out.push_back({&PageProvenanceV4::TYPE,
                   {page_kind, I, I, status, lit({"native_text"}), lit({"mupdf_source_sequential_2"})},
                   [](const V& v) {
                       return std::make_shared<const PageProvenanceV4>(as_text(v[0]), as_int(v[1]), as_int(v[2]),
                                                                       as_text(v[3]), as_text(v[4]), as_text(v[5]));
                   }});
    out.push_back({&PdfDocumentIRV4::TYPE,
                   {R("PdfSource"), seq(R("PdfPageV4")), doc_kind, status, seq(R("PdfDiagnostic")),
                    R("ParserDescriptor"), lit({"4"})},
                   [](const V& v) {
                       return std::make_shared<const PdfDocumentIRV4>(
                           *as_rec<PdfSource>(v[0]), recs<PdfPageV4>(v[1]), as_text(v[2]), as_text(v[3]),
                           recs<PdfDiagnostic>(v[4]), *as_rec<ParserDescriptor>(v[5]), as_text(v[6]));
                   }});
    out.push_back({&PdfPageV4::TYPE,
                   {S, R("PdfSourceLocator"), I, R("BBox"), R("BBox"), R("BBox"), I, seq(R("PdfTextBlock")),
                    seq(R("PdfImage")), R("PageProvenanceV4"), seq(R("PdfDiagnostic"))},
                   [](const V& v) {
                       return std::make_shared<const PdfPageV4>(
                           as_text(v[0]), *as_rec<PdfSourceLocator>(v[1]), as_int(v[2]), *as_rec<BBox>(v[3]),
                           *as_rec<BBox>(v[4]), *as_rec<BBox>(v[5]), as_int(v[6]), recs<PdfTextBlock>(v[7]),
                           recs<PdfImage>(v[8]), *as_rec<PageProvenanceV4>(v[9]), recs<PdfDiagnostic>(v[10]));
                   }});
    // Fields 0 to 11 belong to the PdfSpan base and 12 to 14 are added by the V4 type, so the
    // builder makes the base first and then moves it into the whole span.
    out.push_back({&PdfSpanV4::TYPE_V4,
                   {S, R("PdfSourceLocator"), S, I, I, opt(R("BBox")), opt(R("Point")), opt(matrix), opt(S),
                    opt(F), seq(I), lit({"native_text", "layout_separator"}), R("FontResource"), I,
                    R("FontStyleUsability")},
                   [](const V& v) {
                       std::optional<Matrix> m;
                       // The optional is filled only when a matrix was sent, so a missing matrix
                       // stays distinct from one made of zeros.
                       if (v[7].kind() != ValueKind::null) {
                           Matrix mm{};
                           for (std::size_t i = 0; i < 6; ++i) mm[i] = as_real(items(v[7])[i]);
                           m = mm;
                       }
                       std::optional<std::string> font_name;
                       if (v[8].kind() != ValueKind::null) font_name = as_text(v[8]);
                       PdfSpan base(as_text(v[0]), *as_rec<PdfSourceLocator>(v[1]), as_u32(v[2]), as_int(v[3]),
                                    as_int(v[4]), opt_rec<BBox>(v[5]), opt_rec<Point>(v[6]), m, font_name,
                                    opt_real(v[9]), ints(v[10]), as_text(v[11]));
                       return std::make_shared<const PdfSpanV4>(std::move(base), as_rec<FontResource>(v[12]),
                                                                as_int(v[13]), as_rec<FontStyleUsability>(v[14]));
                   }});
    out.push_back({&PdfSourceLocator::TYPE, {I, I, seq(I)}, [](const V& v) {
                       return std::make_shared<const PdfSourceLocator>(as_int(v[0]), as_int(v[1]), ints(v[2]));
                   }});
    // The integer type stands first in each union, so whole numbers are accepted as integers and
    // the real type is tried only for the rest.
    out.push_back({&LimitDetails::TYPE, {S, ipc_one_of({I, F}), ipc_one_of({I, F})}, [](const V& v) {
                       return std::make_shared<const LimitDetails>(as_text(v[0]), number(v[1]), number(v[2]));
                   }});
    out.push_back({&PdfDiagnostic::TYPE,
                   {ipc_code(), opt(R("PdfSourceLocator")), lit({"warning", "error"}), opt(R("LimitDetails"))},
                   [](const V& v) {
                       // By now check() has turned the text into a CodeValue, which is why the
                       // CodeValue alternative is read and not the string.
                       auto code = code_from_text(std::get<CodeValue>(v[0].value).text);
                       if (!code) throw Refusal("invalid code");
                       return std::make_shared<const PdfDiagnostic>(*code, opt_rec<PdfSourceLocator>(v[1]),
                                                                    as_text(v[2]), opt_rec<LimitDetails>(v[3]));
                   }});
    // The protocol number is a literal, so a header that carries another number, or 5.0 in place
    // of 5, is refused before the document is built.
    out.push_back({&ResultHeader::TYPE, {lit({RESULT_PROTOCOL}), I, R("PdfDocumentIRV4")}, [](const V& v) {
                       return std::make_shared<const ResultHeader>(as_int(v[0]), as_int(v[1]),
                                                                   as_rec<PdfDocumentIRV4>(v[2]));
                   }});
    return out;
}

// Built on first use, and the language makes that initialization happen once even with several
// threads. The table is never deleted, so it remains usable by code that runs while static objects
// are being destroyed.
Table& table() {
    static Table* t = [] {
        auto* made = new Table;
        for (auto& type : model_types()) made->by_name.emplace(type.type->name, std::move(type));
        return made;
    }();
    return *t;
}

// ---- checking ----

bool same_literal(const GraphValue& a, const GraphValue& b) {
    // The kind is compared first so that values of different JSON kinds never match: the text "4"
    // is not the integer 4, and true is not 1. Reals match no literal at all, since they fall to
    // the default case.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::integer: return std::get<std::int64_t>(a.value) == std::get<std::int64_t>(b.value);
        case ValueKind::text: return std::get<std::string>(a.value) == std::get<std::string>(b.value);
        case ValueKind::boolean: return std::get<bool>(a.value) == std::get<bool>(b.value);
        default: return false;
    }
}

// Returns the value to hand to the builder, which may differ from the input: a code field turns
// text into a CodeValue, and tuples are rebuilt so that such a change inside them is kept. Callers
// must therefore use the result and not the value they passed in. Every mismatch throws Refusal.
GraphValue check(const IpcType& type, const GraphValue& v) {
    using K = IpcType::Kind;
    switch (type.kind) {
        case K::one_of:
            // The first member that accepts the value wins, so order matters. For a union of
            // integer and real, 3 is taken as an integer, while 3.5 is refused by the first member
            // and taken by the second. Only Refusal moves on to the next member; other exceptions
            // leave the function.
            for (const auto& m : type.members) {
                try {
                    return check(*m, v);
                } catch (const Refusal&) {
                }
            }
            throw Refusal("invalid union");
        case K::literal:
            for (const auto& l : type.literals)
                if (same_literal(l, v)) return v;
            throw Refusal("invalid literal");
        case K::tuple:
        case K::sequence: {
            if (v.kind() != ValueKind::tuple) throw Refusal("invalid tuple");
            const auto& in = items(v);
            // A tuple type has one member per item, so the lengths must agree before members[i] is
            // read. A sequence has a single member used for every item and admits any length,
            // including none.
            if (type.kind == K::tuple && in.size() != type.members.size()) throw Refusal("invalid tuple length");
            std::vector<GraphValue> out;
            out.reserve(in.size());
            for (std::size_t i = 0; i < in.size(); ++i)
                out.push_back(check(type.kind == K::tuple ? *type.members[i] : *type.members[0], in[i]));
            return make_tuple(std::move(out));
        }
        case K::code:
            // On the wire a code is an ordinary string, so only the declared field type can tell
            // it from text. The text must name a known code.
            if (v.kind() == ValueKind::text && code_from_text(std::get<std::string>(v.value)))
                return CodeValue{std::get<std::string>(v.value)};
            throw Refusal("invalid code");
        case K::floating:
            // Whole numbers may stand in a real field. The value is not converted here; as_real
            // does that in the builder.
            if (v.kind() == ValueKind::integer) return v;
            if (v.kind() == ValueKind::floating && std::isfinite(std::get<double>(v.value))) return v;
            throw Refusal("invalid number");
        case K::integer:
            if (v.kind() == ValueKind::integer) return v;
            break;
        case K::text:
            if (v.kind() == ValueKind::text) return v;
            break;
        case K::boolean:
            if (v.kind() == ValueKind::boolean) return v;
            break;
        case K::null:
            if (v.kind() == ValueKind::null) return v;
            break;
        case K::bytes:
            if (v.kind() == ValueKind::bytes) return v;
            break;
        case K::record: {
            // Only the type is tested, by address and not by name, because the inner record's own
            // fields were checked when object() built it. A value that is no record, or a name not
            // registered, leaves one of the pointers null and is refused.
            const Record* r = v.record();
            const IpcRecordType* t = find_type(type.record);
            if (r && t && &r->record_type() == t->type) return v;
            break;
        }
    }
    throw Refusal("invalid field type");
}

// ---- reading ----

bool too_deep(std::string_view text) {
    // Runs over the raw text before the parser sees it, so that neither the parser nor the
    // recursive convert() meets deeper nesting. Brackets inside strings do not count, and an
    // escaped quote does not end a string. Whether the brackets match is left to the parser.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Sixty-four open brackets are still accepted; the sixty-fifth ends the scan.
            if (++depth > MAX_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Gives -1 for a character that is no hex digit; upper and lower case are both accepted.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A fixed set of six characters, so the answer does not depend on the locale as std::isspace does.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace may stand between bytes but not inside one: "0a 1B" gives the two bytes 10 and 27,
// while "0 a" is refused because the second character of the pair is a space. Empty text gives no
// bytes.
std::string from_hex(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (ascii_space(text[i])) {
            ++i;
            continue;
        }
        // An odd digit left at the end has no partner and is refused, which also keeps text[i + 1]
        // in range.
        if (i + 1 >= text.size()) throw Refusal("invalid hex");
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) throw Refusal("invalid hex");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Turns parsed JSON into graph values from the inside out: convert() handles plain values and
// arrays, object() the tagged forms, and each calls the other. One Reader serves one encoded text,
// so its font list starts empty just as the Writer's does.
struct Reader {
    // Fonts in the order they were completed; the position is the number that a later {"f":n}
    // refers to.
    std::vector<std::shared_ptr<const Record>> fonts;

    GraphValue convert(const nlohmann::json& j) {
        using T = nlohmann::json::value_t;
        switch (j.type()) {
            case T::null: return GraphValue();
            case T::boolean: return GraphValue(j.get<bool>());
            case T::number_integer: return GraphValue(j.get<std::int64_t>());
            case T::number_unsigned: {
                // The parser reports nonnegative integers as unsigned, so ordinary values such as
                // 5 come through here and are brought back to the signed type that integer fields
                // use.
                auto u = j.get<std::uint64_t>();
                // Beyond every integer field's width: only a real can take it.
                if (u > static_cast<std::uint64_t>(INT64_MAX)) return GraphValue(static_cast<double>(u));
                return GraphValue(static_cast<std::int64_t>(u));
            }
            case T::number_float: return GraphValue(j.get<double>());
            case T::string: return GraphValue(j.get<std::string>());
            case T::array: {
                std::vector<GraphValue> out;
                out.reserve(j.size());
                for (const auto& item : j) out.push_back(convert(item));
                return make_tuple(std::move(out));
            }
            case T::object: return object(j);
            default: throw Refusal("invalid value");
        }
    }

    GraphValue object(const nlohmann::json& j) {
        // Inner values first, in text order, so fonts are numbered as written.
        std::map<std::string, GraphValue> members;
        for (auto it = j.begin(); it != j.end(); ++it) members.emplace(it.key(), convert(it.value()));
        // Three shapes are admitted: {"b":hex} for bytes, {"f":n} for a font already read, and
        // {"t":name,"v":[...]} for a record. The member count is tested along with the key, so an
        // object with extra members is not taken for one of the short forms.
        if (members.size() == 1 && members.count("b") && members["b"].kind() == ValueKind::text)
            return BytesValue{from_hex(as_text(members["b"]))};
        // An index that is negative or past the fonts read so far falls through to the tag test
        // below, where a lone member is refused. A reference can thus only point backwards.
        if (members.size() == 1 && members.count("f") && members["f"].kind() == ValueKind::integer) {
            auto index = as_int(members["f"]);
            if (index >= 0 && static_cast<std::size_t>(index) < fonts.size())
                return fonts[static_cast<std::size_t>(index)];
        }
        if (members.size() != 2 || !members.count("t") || !members.count("v") ||
            members["t"].kind() != ValueKind::text)
            throw Refusal("invalid IPC tag");
        const IpcRecordType* type = find_type(as_text(members["t"]));
        if (!type) throw Refusal("unknown record");
        const GraphValue& v = members["v"];
        // The count must match exactly, because the loop below indexes both lists and the builders
        // read their positions without a bounds test.
        if (v.kind() != ValueKind::tuple || items(v).size() != type->fields.size())
            throw Refusal("invalid IPC fields");
        std::vector<GraphValue> checked;
        checked.reserve(type->fields.size());
        for (std::size_t i = 0; i < type->fields.size(); ++i) checked.push_back(check(*type->fields[i], items(v)[i]));
        // A builder may still refuse after every field has passed, for instance a usability pair
        // that has no shared instance.
        std::shared_ptr<const Record> record = type->build(checked);
        // Added only once built, whereas the writer numbers a font before writing its fields. Both
        // orders give the same numbers because no field of a FontResource holds another font.
        if (type->type == &FontResource::TYPE) fonts.push_back(record);
        return record;
    }
};

// ---- writing ----

void append_escape(std::string& out, unsigned unit) {
    static const char* digits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Appends one value tree to a single string, with value() and record() calling each other. A throw
// leaves partial text in out, which encode_record discards together with the Writer.
struct Writer {
    std::vector<std::shared_ptr<const Record>> fonts;
    std::string out;

    void value(const GraphValue& v) {
        switch (v.kind()) {
            case ValueKind::null: out += "null"; return;
            case ValueKind::boolean: out += std::get<bool>(v.value) ? "true" : "false"; return;
            case ValueKind::integer: out += std::to_string(std::get<std::int64_t>(v.value)); return;
            case ValueKind::floating: {
                double d = std::get<double>(v.value);
                // JSON has no form for infinities or NaN, and ipc_float_text requires a finite
                // value.
                if (!std::isfinite(d)) throw std::invalid_argument("non-finite float");
                out += ipc_float_text(d);
                return;
            }
            case ValueKind::text: out += ipc_string(std::get<std::string>(v.value)); return;
            // Written as a plain string with no tag; it becomes a code again only where check()
            // meets a field declared as ipc_code.
            case ValueKind::code: out += ipc_string(std::get<CodeValue>(v.value).text); return;
            // Lists and tuples share the array form, so a list that was written comes back as a
            // tuple. A null container is written as an empty array.
            case ValueKind::tuple:
            case ValueKind::list: {
                const std::vector<GraphValue>* in =
                    v.kind() == ValueKind::tuple ? v.items() : std::get<GraphList>(v.value).get();
                out += '[';
                if (in)
                    for (std::size_t i = 0; i < in->size(); ++i) {
                        if (i) out += ',';
                        value((*in)[i]);
                    }
                out += ']';
                return;
            }
            case ValueKind::bytes: {
                static const char* digits = "0123456789abcdef";
                out += "{\"b\":\"";
                for (unsigned char c : std::get<BytesValue>(v.value).bytes) {
                    out += digits[c >> 4];
                    out += digits[c & 0xF];
                }
                out += "\"}";
                return;
            }
            case ValueKind::record: record(*v.record(), std::get<std::shared_ptr<const Record>>(v.value)); return;
            // Sets have no wire form and fall through to the throw below.
            case ValueKind::set: break;
        }
        throw IpcUnsupportedType("unsupported IPC type");
    }

    // The holder is the owning pointer to the same record as r; it is needed so that the font list
    // can share ownership while the rest of the text is written.
    void record(const Record& r, const std::shared_ptr<const Record>& holder) {
        const IpcRecordType* type = find_type(r.record_type().name);
        // The name alone does not suffice: a record of another C++ type under the same name has a
        // different TYPE address and is refused, since the reader would rebuild it as the
        // registered type.
        if (!type || type->type != &r.record_type()) throw IpcUnsupportedType("unsupported IPC type");
        if (type->type == &FontResource::TYPE) {
            // When two spans carry the same font, the first writes the whole record and the second
            // only {"f":0}. The search is linear over the distinct fonts met so far in this text.
            for (std::size_t i = 0; i < fonts.size(); ++i)
                if (same_record(*fonts[i], r)) {
                    out += "{\"f\":" + std::to_string(i) + "}";
                    return;
                }
            fonts.push_back(holder);
        }
        out += "{\"t\":";
        out += ipc_string(r.record_type().name);
        out += ",\"v\":[";
        // The values are written as fields() gives them, without a check against the declared
        // types; that happens when the text is read.
        auto values = r.fields();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            value(values[i]);
        }
        out += "]}";
    }
};

}  // namespace

// The parameterless types are made once and shared, so every call hands out the same immutable
// object.
IpcTypePtr ipc_integer() { static auto t = make(IpcType::Kind::integer); return t; }
IpcTypePtr ipc_float() { static auto t = make(IpcType::Kind::floating); return t; }
IpcTypePtr ipc_text() { static auto t = make(IpcType::Kind::text); return t; }
IpcTypePtr ipc_boolean() { static auto t = make(IpcType::Kind::boolean); return t; }
IpcTypePtr ipc_null() { static auto t = make(IpcType::Kind::null); return t; }
IpcTypePtr ipc_bytes() { static auto t = make(IpcType::Kind::bytes); return t; }
IpcTypePtr ipc_code() { static auto t = make(IpcType::Kind::code); return t; }
// The name is not looked up here, so a type may refer to a record that is registered later, or to
// one that contains it.
IpcTypePtr ipc_record(std::string name) {
    return std::make_shared<const IpcType>(IpcType{IpcType::Kind::record, std::move(name), {}, {}});
}
IpcTypePtr ipc_literal(std::vector<GraphValue> values) {
    return std::make_shared<const IpcType>(IpcType{IpcType::Kind::literal, {}, std::move(values), {}});
}
IpcTypePtr ipc_one_of(std::vector<IpcTypePtr> members) {
    return std::make_shared<const IpcType>(IpcType{IpcType::Kind::one_of, {}, {}, std::move(members)});
}
// The given type is tried before null, following the order of one_of.
IpcTypePtr ipc_optional(IpcTypePtr type) { return ipc_one_of({std::move(type), ipc_null()}); }
IpcTypePtr ipc_tuple(std::vector<IpcTypePtr> items) {
    return std::make_shared<const IpcType>(IpcType{IpcType::Kind::tuple, {}, {}, std::move(items)});
}
IpcTypePtr ipc_sequence(IpcTypePtr item) {
    return std::make_shared<const IpcType>(IpcType{IpcType::Kind::sequence, {}, {}, {std::move(item)}});
}

// Types are added one by one, so when a duplicate name throws, those ahead of it in the vector
// stay registered. The built-in names are already present, because table() fills them in before it
// returns, and so cannot be replaced.
void register_ipc_record_types(std::vector<IpcRecordType> types) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (auto& type : types) {
        if (t.by_name.count(type.type->name)) throw std::logic_error("IPC record type registered twice");
        t.by_name.emplace(type.type->name, std::move(type));
    }
}

bool ipc_record_type_known(std::string_view name) { return find_type(name) != nullptr; }

// These names, the values returned by fields() and the entry in model_types must all keep the same
// order, because the wire carries positions and no field names.
const RecordType ResultHeader::TYPE{"_ResultHeader", true, {"protocol", "page_count", "document"}};
std::vector<GraphValue> ResultHeader::fields() const { return {protocol, page_count, document}; }

// Output is printable ASCII only. Since a line feed inside the text becomes \n, the one that
// encode_record appends is the only raw line feed in a record, which keeps each record on a single
// line.
std::string ipc_string(std::string_view utf8) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t i = 0, n = utf8.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    // DEL is escaped along with the control characters below 0x20, although JSON
                    // would admit it unescaped.
                    if (c < 0x20 || c == 0x7F)
                        append_escape(out, c);
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        // Model text may hold a lone surrogate in its three-byte form.
        std::size_t len = tarvo::utils::utf8_sequence_length(s + i, n - i, true, cp);
        // A length of zero means the bytes at this position form no valid sequence; the whole
        // string is refused and nothing is replaced or skipped.
        if (len == 0) throw IpcUnsupportedType("unsupported IPC type");
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_escape(out, 0xD800 + (cp >> 10));
            append_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_escape(out, cp);
        }
        i += len;
    }
    return out + "\"";
}

// Takes the shortest digits and the exponent from the scientific form, then places the decimal
// point itself. The result always contains a point or an exponent, so the reader's parser sees a
// real and not an integer.
std::string ipc_float_text(double value) {
    char buf[64];
    // Without a precision argument, std::to_chars gives the shortest digits that read back
    // exactly. These need at most 24 characters for a double, so the buffer cannot be too small.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // [-]d[.ddd]e[+-]xx
    bool negative = sci[0] == '-';
    // The sign is removed as text and not by comparing with zero, which is how -0.0 keeps its
    // minus: "-0e+00" leaves the digit 0 and ends as "-0.0".
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    // std::stoi accepts the leading plus and reads in base ten, so "+08" is 8.
    int exponent = std::stoi(sci.substr(e + 1));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out = negative ? "-" : "";
    // With d digits and exponent x there are three cases. 0.0001 has digit 1 and x = -4, so three
    // zeros go between "0." and the digit. 612 has d = 3 and x = 2, so all digits stand before the
    // point and ".0" follows. 1500.25 has digits 150025 and x = 3, so the point goes after the
    // fourth digit.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            out += digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                   digits.substr(static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out += digits.substr(0, 1);
    // A single digit gets no point, so 1e-05 is written without a fraction.
    if (digits.size() > 1) out += "." + digits.substr(1);
    // The longest text is five characters, such as "e-324", plus the terminating null.
    char exp[8];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
}

// Each call uses a new Writer, so font numbers never reach from one record into the next and every
// line can be decoded on its own.
std::string encode_record(const GraphValue& value) {
    Writer w;
    w.value(value);
    w.out += '\n';
    return std::move(w.out);
}

// The line feed left by encode_record may stay in the data, since the parser skips trailing
// whitespace; any other text after the value is an error. Depth is tested first because the steps
// after it recurse or allocate according to the nesting.
GraphValue decode_record(std::string_view data) {
    try {
        if (too_deep(data)) throw Refusal("too deep");
        auto j = nlohmann::json::parse(data.begin(), data.end());
        Reader r;
        return r.convert(j);
    } catch (const MuPdfProcessError&) {
        // Handlers are tried in order, so this one has to stay ahead of the general one for such
        // an error to keep its own code.
        throw;
    } catch (const std::exception&) {
        // Nothing of the lower failure is passed on.
    }
    throw MuPdfProcessError("WORKER_PROTOCOL");
}

}  // namespace leafmill::pdf

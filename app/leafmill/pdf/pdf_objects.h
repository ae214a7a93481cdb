#pragma once
// Values of our small PDF object parser: the object kinds of a PDF file, the
// stream object with its lazily decoded data, the parser's error kinds and
// the PNG and TIFF predictors. Nothing here charges a budget; the guarded
// layer does that by specialising the stream and the parsers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::pdf {

// General error of the object parser on damaged input.
class PdfParserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A feature the parser does not implement (a filter, an encryption handler).
class PdfNotImplementedError : public PdfParserError {
public:
    using PdfParserError::PdfParserError;
};
// Tokeniser and syntax errors.
class PdfSyntaxError : public PdfParserError {
public:
    using PdfParserError::PdfParserError;
};
// The end of the input (or of a content stream list) was reached.
class PdfEndOfInput : public PdfParserError {
public:
    PdfEndOfInput() : PdfParserError("unexpected end of input") {}
};
// Nesting of arrays, dictionaries, references or object streams beyond what
// the parser keeps on its stack.
class PdfNestingError : public PdfParserError {
public:
    using PdfParserError::PdfParserError;
};
// Corrupt Flate data, as the inflater reports it.
class FlateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Name {
    std::string text;
    bool operator==(const Name&) const = default;
};
struct Keyword {
    std::string text;
    bool operator==(const Keyword&) const = default;
};
// A string object: raw bytes.
struct String {
    std::string bytes;
    bool operator==(const String&) const = default;
};
struct Ref {
    std::int64_t objid = 0;
    std::int64_t genno = 0;
    bool operator==(const Ref&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

class Stream;
struct Object;
using Array = std::vector<Object>;
using Dict = std::map<std::string, Object>;
using ArrayPtr = std::shared_ptr<Array>;
using DictPtr = std::shared_ptr<Dict>;
using StreamPtr = std::shared_ptr<Stream>;

struct Object {
    using Value = std::variant<Null, bool, std::int64_t, double, String, Name, Keyword, ArrayPtr, DictPtr, Ref, StreamPtr>;
    Value value;

    Object() = default;
    template <class T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::decay_t<T>, Object>)
    Object(T&& v) : value(std::forward<T>(v)) {}
    Object(int v) : value(static_cast<std::int64_t>(v)) {}

    bool is_null() const { return std::holds_alternative<Null>(value); }
    bool is_bool() const { return std::holds_alternative<bool>(value); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(value); }
    bool is_real() const { return std::holds_alternative<double>(value); }
    bool is_number() const { return is_int() || is_real(); }
    bool is_string() const { return std::holds_alternative<String>(value); }
    bool is_name() const { return std::holds_alternative<Name>(value); }
    bool is_keyword() const { return std::holds_alternative<Keyword>(value); }
    bool is_array() const { return std::holds_alternative<ArrayPtr>(value); }
    bool is_dict() const { return std::holds_alternative<DictPtr>(value); }
    bool is_ref() const { return std::holds_alternative<Ref>(value); }
    bool is_stream() const { return std::holds_alternative<StreamPtr>(value); }

    std::int64_t as_int() const { return std::get<std::int64_t>(value); }
    double as_number() const { return is_int() ? static_cast<double>(as_int()) : std::get<double>(value); }
    const Name& as_name() const { return std::get<Name>(value); }
    const Keyword& as_keyword() const { return std::get<Keyword>(value); }
    const String& as_string() const { return std::get<String>(value); }
    const ArrayPtr& as_array() const { return std::get<ArrayPtr>(value); }
    const DictPtr& as_dict() const { return std::get<DictPtr>(value); }
    const Ref& as_ref() const { return std::get<Ref>(value); }
    const StreamPtr& as_stream() const { return std::get<StreamPtr>(value); }

    bool is_name(std::string_view text) const { return is_name() && as_name().text == text; }
    bool is_keyword(std::string_view text) const { return is_keyword() && as_keyword().text == text; }
};

// Entry of a dictionary, or null when absent.
const Object& dict_get(const Dict& dict, const std::string& key);

// One (filter name, parameters) pair of a stream, in the order of application.
struct FilterStage {
    Object name;        // a name object as written
    Object parameters;  // a dictionary, null, or what the file gave
};

// The name text of a filter (or any name) token; empty for other objects.
std::string name_text(const Object& token);

// A stream object. It is raw (rawdata present, data absent) until `decode`
// succeeds, then decoded. The dictionary is shared with every copy made of it.
class Stream {
public:
    Stream(DictPtr attrs, std::optional<std::string> rawdata, bool decipher = false)
        : attrs(std::move(attrs)), rawdata(std::move(rawdata)), decipher(decipher) {}
    virtual ~Stream() = default;

    DictPtr attrs;
    std::optional<std::string> rawdata;
    bool decipher;  // a decryption hook is set; the parser never sets one
    std::optional<std::string> data;
    std::optional<std::int64_t> objid;
    std::int64_t genno = 0;

    const Object& get(const std::string& key) const { return dict_get(*attrs, key); }
    // The ordered filter stages of the dictionary's Filter and DecodeParms.
    std::vector<FilterStage> get_filters() const;
    // The decoded data, decoding once when it is still absent.
    const std::string& get_data();
    // Plain streams decode only when they have no filters; the guarded
    // stream admits the bounded filters.
    virtual void decode();
};

// Reverse the TIFF predictor 2 (horizontal differencing) for 8-bit samples.
std::string apply_tiff_predictor(std::int64_t colors, std::int64_t columns, std::int64_t bits_per_component,
                                 std::string_view data);
// Reverse the PNG row filters; each row starts with its filter-type byte.
std::string apply_png_predictor(std::int64_t predictor, std::int64_t colors, std::int64_t columns,
                                std::int64_t bits_per_component, std::string_view data);

}  // namespace leafmill::pdf

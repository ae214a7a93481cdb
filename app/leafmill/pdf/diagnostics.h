#pragma once
// The findings vocabulary of PDF ingestion: a fixed catalogue of codes, each
// with one fixed message, the diagnostic record, the record of a breached
// limit, and the one error that ends an ingestion. Messages are never
// composed: whatever a stage knows beyond the code travels in the
// diagnostic's fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/leafmill/pdf/source_locator.h"
#include "app/leafmill/record_graph.h"

namespace leafmill::pdf {

// A text enumeration: each member's text is its own name.
enum class Code {
    INVALID_INPUT,
    MALFORMED_PDF,
    ENCRYPTED_PDF,
    UNSUPPORTED_PDF,
    RESOURCE_LIMIT,
    CANCELLED,
    TIMEOUT,
    READING_ORDER_UNVERIFIED,
    UNMAPPED_GLYPH,
    UNGROUPED_TEXT,
    IMAGE_CONTENT_NOT_EXTRACTED,
    IMAGE_ONLY_PAGE,
    NO_TEXT_PAGE,
    PARSER_WARNING,
    INTERACTIVE_CONTENT_IGNORED,
};

inline constexpr std::size_t CODE_COUNT = 15;

// Every code in catalogue order.
const std::array<Code, CODE_COUNT>& all_codes();
// The code's text, which is its own name.
std::string_view code_text(Code code);
// The code of that exact text; none outside the catalogue.
std::optional<Code> code_from_text(std::string_view text);
inline bool operator==(Code code, std::string_view text) { return code_text(code) == text; }
inline std::string to_string(Code code) { return std::string(code_text(code)); }

// Every code with its message, in catalogue order; the only wording any
// diagnostic has.
extern const std::array<std::pair<Code, std::string_view>, CODE_COUNT> MESSAGES;
std::string_view message_of(Code code);

// One breached resource limit. Nothing is checked when it is built.
struct LimitDetails final : Record {
    using Number = std::variant<std::int64_t, double>;
    LimitDetails(std::string name, Number maximum, Number observed)
        : name(std::move(name)), maximum(maximum), observed(observed) {}
    std::string name;  // the limit field's own name, e.g. "max_page_glyphs"
    Number maximum, observed;
    // Numbers compare by value, an integer equal to a real of the same value.
    bool operator==(const LimitDetails& o) const;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// One diagnostic. Nothing is checked when it is built, not even the
// severity ("warning" or "error"); the result-stream decoder and page
// validation refuse unusual values.
struct PdfDiagnostic final : Record {
    PdfDiagnostic(Code code, std::optional<PdfSourceLocator> source_locator = std::nullopt,
                  std::string severity = "warning", std::optional<LimitDetails> details = std::nullopt)
        : code(code), source_locator(std::move(source_locator)), severity(std::move(severity)),
          details(std::move(details)) {}
    Code code;
    std::optional<PdfSourceLocator> source_locator;
    std::string severity;
    std::optional<LimitDetails> details;
    // The catalogue message of the code; not a field.
    std::string_view message() const { return message_of(code); }
    bool operator==(const PdfDiagnostic&) const = default;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Ends an ingestion. Derived from the general error type only, so callers
// catch it apart from argument and runtime errors; its text is the
// catalogue message alone.
class PdfIngestionError : public std::exception {
public:
    explicit PdfIngestionError(PdfDiagnostic diagnostic);
    const char* what() const noexcept override { return _what.c_str(); }
    Code code() const { return _code; }
    const std::vector<PdfDiagnostic>& diagnostics() const { return _diagnostics; }

private:
    Code _code;
    std::vector<PdfDiagnostic> _diagnostics;
    std::string _what;
};

// Raises PdfIngestionError with one diagnostic of severity "error"; never
// returns. Nothing of an exception being handled is attached to it, so
// low-level parser failures do not leak through.
[[noreturn]] void fail(Code code, std::optional<PdfSourceLocator> locator = std::nullopt,
                       std::optional<LimitDetails> details = std::nullopt);

}  // namespace leafmill::pdf

template <>
struct std::hash<leafmill::pdf::LimitDetails> {
    std::size_t operator()(const leafmill::pdf::LimitDetails& d) const { return d.hash(); }
};
template <>
struct std::hash<leafmill::pdf::PdfDiagnostic> {
    std::size_t operator()(const leafmill::pdf::PdfDiagnostic& d) const { return d.hash(); }
};

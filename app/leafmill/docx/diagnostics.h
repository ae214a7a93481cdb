#pragma once
// The findings vocabulary of Word ingestion: diagnostic codes, the diagnostic
// record, and the one error type that ends a parse.
#include "app/leafmill/docx/source_locator.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace leafmill::docx {

enum class Code {
    UNSUPPORTED_LEGACY_DOC,
    INVALID_ZIP,
    CORRUPT_PACKAGE,
    RESOURCE_LIMIT,
    UNSAFE_ENTRY_NAME,
    DUPLICATE_ENTRY,
    MISSING_OPC_PART,
    MALFORMED_OPC,
    MALFORMED_RELATIONSHIP,
    MISSING_MAIN_DOCUMENT,
    MALFORMED_XML,
    UNSAFE_XML,
    UNSUPPORTED_PROFILE,
    CANCELLED,
    TIMEOUT,
    EXTERNAL_RELATIONSHIP_IGNORED,
    MAIN_PART_RELOCATED,
    MACRO_IGNORED,
    EMBEDDED_PAYLOAD_UNSUPPORTED,
    TABLE_FLATTENED,
    CONTENT_CONTROL_FLATTENED,
    TRACKED_CHANGE_PRESENT,
    TRACKED_CHANGE_AMBIGUOUS,
    COMMENT_PRESENT,
    HEADER_IGNORED,
    FOOTER_IGNORED,
    FOOTNOTE_REFERENCE,
    ENDNOTE_REFERENCE,
    FOOTNOTE_PART_IGNORED,
    ENDNOTE_PART_IGNORED,
    UNSUPPORTED_IMAGE,
    TEXTBOX_UNSUPPORTED,
    EQUATION_UNSUPPORTED,
    UNSUPPORTED_MARKUP,
    STYLE_REFERENCE_UNRESOLVED,
    NUMBERING_REFERENCE_UNRESOLVED,
    INVALID_DIRECT_SIGNAL,
};

inline constexpr std::size_t CODE_COUNT = 37;

// Every code in declaration order.
const std::array<Code, CODE_COUNT>& all_codes();
// The code's text, which is its own name.
std::string_view code_text(Code code);
std::optional<Code> code_from_text(std::string_view text);
inline bool operator==(Code code, std::string_view text) { return code_text(code) == text; }

enum class Severity { Info, Warning, Error };
// "info", "warning" or "error".
std::string_view severity_text(Severity severity);

// A limit or observed value: integers and reals compare by numeric value.
using Number = std::variant<std::int64_t, double>;
double number_value(const Number& n);

struct DiagnosticDetails {
    std::optional<std::string> feature = std::nullopt;
    std::optional<std::string> limit_name = std::nullopt;
    std::optional<Number> limit = std::nullopt;
    std::optional<Number> observed = std::nullopt;

    bool operator==(const DiagnosticDetails&) const = default;
};

struct IRDiagnostic {
    Severity severity;
    Code code;
    std::string message;
    std::vector<SourceLocator> source_refs = {};
    std::optional<std::string> part = std::nullopt;
    std::optional<DiagnosticDetails> details = std::nullopt;

    bool operator==(const IRDiagnostic&) const = default;
};

// Ends a Word parse; derived from the general error type only, so callers
// catch it apart from argument and runtime errors.
class DocxIngestionError : public std::exception {
public:
    explicit DocxIngestionError(IRDiagnostic diagnostic);
    const char* what() const noexcept override { return _what.c_str(); }
    const std::vector<IRDiagnostic>& diagnostics() const { return _diagnostics; }
    Code code() const { return _code; }

private:
    std::vector<IRDiagnostic> _diagnostics;
    Code _code;
    std::string _what;
};

// Optional arguments of fail, always given by name.
struct FailContext {
    std::optional<SourceLocator> source = std::nullopt;
    std::optional<std::string> part = std::nullopt;
    std::optional<DiagnosticDetails> details = std::nullopt;
};

// Raises DocxIngestionError with one error diagnostic; never returns.
[[noreturn]] void fail(Code code, std::string message, FailContext context = {});

}  // namespace leafmill::docx

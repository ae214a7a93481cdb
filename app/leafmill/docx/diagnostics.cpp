/*
 * Links diagnostic codes and severities to their fixed texts and raises the error that ends a
 * parse. fail builds one error record and throws it inside DocxIngestionError, whose constructor
 * uses code_text to put the code in front of the message. One table serves both directions, code
 * to text and text to code, so the two cannot drift apart.
 */
#include "app/leafmill/docx/diagnostics.h"

#include "app/leafmill/closed_codes.h"

namespace leafmill::docx {

namespace {
// Indexed by the numeric value of Code, so the order must match the enum exactly. An entry left
// out would still compile: later texts would shift and the last slot would be an empty view.
constexpr std::array<std::string_view, CODE_COUNT> CODE_TEXTS = {
    "UNSUPPORTED_LEGACY_DOC",
    "INVALID_ZIP",
    "CORRUPT_PACKAGE",
    "RESOURCE_LIMIT",
    "UNSAFE_ENTRY_NAME",
    "DUPLICATE_ENTRY",
    "MISSING_OPC_PART",
    "MALFORMED_OPC",
    "MALFORMED_RELATIONSHIP",
    "MISSING_MAIN_DOCUMENT",
    "MALFORMED_XML",
    "UNSAFE_XML",
    "UNSUPPORTED_PROFILE",
    "CANCELLED",
    "TIMEOUT",
    "EXTERNAL_RELATIONSHIP_IGNORED",
    "MAIN_PART_RELOCATED",
    "MACRO_IGNORED",
    "EMBEDDED_PAYLOAD_UNSUPPORTED",
    "TABLE_FLATTENED",
    "CONTENT_CONTROL_FLATTENED",
    "TRACKED_CHANGE_PRESENT",
    "TRACKED_CHANGE_AMBIGUOUS",
    "COMMENT_PRESENT",
    "HEADER_IGNORED",
    "FOOTER_IGNORED",
    "FOOTNOTE_REFERENCE",
    "ENDNOTE_REFERENCE",
    "FOOTNOTE_PART_IGNORED",
    "ENDNOTE_PART_IGNORED",
    "UNSUPPORTED_IMAGE",
    "TEXTBOX_UNSUPPORTED",
    "EQUATION_UNSUPPORTED",
    "UNSUPPORTED_MARKUP",
    "STYLE_REFERENCE_UNRESOLVED",
    "NUMBERING_REFERENCE_UNRESOLVED",
    "INVALID_DIRECT_SIGNAL",
};
}  // namespace

const std::array<Code, CODE_COUNT>& all_codes() {
    static const std::array<Code, CODE_COUNT> codes = every_code<Code, CODE_COUNT>();
    return codes;
}

std::string_view code_text(Code code) { return CODE_TEXTS.at(static_cast<std::size_t>(code)); }

std::optional<Code> code_from_text(std::string_view text) { return code_of_text<Code>(CODE_TEXTS, text); }

std::string_view severity_text(Severity severity) {
    switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
    }
    return "error";
}

double number_value(const Number& n) {
    return std::visit([](auto v) { return static_cast<double>(v); }, n);
}

// _what is built while diagnostic still holds its message; the move in the body runs after the
// initialisers, so it cannot empty the text too early.
DocxIngestionError::DocxIngestionError(IRDiagnostic diagnostic)
    : _code(diagnostic.code),
      _what(std::string(code_text(diagnostic.code)) + ": " + diagnostic.message) {
    _diagnostics.push_back(std::move(diagnostic));
}

void fail(Code code, std::string message, FailContext context) {
    IRDiagnostic d{Severity::Error, code, std::move(message)};
    if (context.source) d.source_refs.push_back(*context.source);
    // A named, non-empty part wins over the source's own part; with neither, d.part stays unset.
    if (context.part && !context.part->empty()) {
        d.part = context.part;
    } else if (context.source) {
        d.part = context.source->part;
    }
    d.details = std::move(context.details);
    throw DocxIngestionError(std::move(d));
}

}  // namespace leafmill::docx

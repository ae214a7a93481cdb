/*
 * Maps diagnostic codes to their texts and fixed messages, and gives the limit and diagnostic
 * records their equality, hashes and field views. Both tables are indexed by the numeric value of
 * a code, so their rows must keep the order of the enumeration. A stage that gives up calls fail,
 * which packs the code with its optional locator and limit into a diagnostic and throws it inside
 * the ingestion error.
 */
#include "app/leafmill/pdf/diagnostics.h"

#include "app/leafmill/closed_codes.h"

#include <functional>

namespace leafmill::pdf {

namespace {

// Row n holds the text of the code with value n: RESOURCE_LIMIT is 4, so its text is the fifth
// row. A row too few would still compile and leave an empty text at the end.
constexpr std::array<std::string_view, CODE_COUNT> CODE_TEXTS = {
    "INVALID_INPUT",
    "MALFORMED_PDF",
    "ENCRYPTED_PDF",
    "UNSUPPORTED_PDF",
    "RESOURCE_LIMIT",
    "CANCELLED",
    "TIMEOUT",
    "READING_ORDER_UNVERIFIED",
    "UNMAPPED_GLYPH",
    "UNGROUPED_TEXT",
    "IMAGE_CONTENT_NOT_EXTRACTED",
    "IMAGE_ONLY_PAGE",
    "NO_TEXT_PAGE",
    "PARSER_WARNING",
    "INTERACTIVE_CONTENT_IGNORED",
};

// Depends on order: the same values mixed in another sequence generally give another hash.
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

double as_double(const LimitDetails::Number& n) {
    return std::visit([](auto v) { return static_cast<double>(v); }, n);
}

bool same_number(const LimitDetails::Number& a, const LimitDetails::Number& b) {
    // Two integers compare exactly, because as doubles 9007199254740992 and 9007199254740993 would
    // come out equal. A mixed pair goes through double, so 10 equals 10.0.
    if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b))
        return std::get<std::int64_t>(a) == std::get<std::int64_t>(b);
    return as_double(a) == as_double(b);
}

// Hashed by numeric value, so equal numbers of either kind hash alike.
std::size_t number_hash(const LimitDetails::Number& n) {
    double d = as_double(n);
    // 0.0 and -0.0 compare equal, so both get the same fixed hash.
    return d == 0 ? 0 : std::hash<double>{}(d);
}

// Keeps the kind of the number, so an integer limit stays an integer in the field view.
GraphValue number(const LimitDetails::Number& n) {
    return std::holds_alternative<std::int64_t>(n) ? GraphValue(std::get<std::int64_t>(n))
                                                   : GraphValue(std::get<double>(n));
}

}  // namespace

// message_of picks a row by position and does not look at the code stored in it, so a row out of
// order would give a wrong message silently.
const std::array<std::pair<Code, std::string_view>, CODE_COUNT> MESSAGES = {{
    {Code::INVALID_INPUT, "Expected PDF bytes and a basename."},
    {Code::MALFORMED_PDF, "The PDF could not be parsed without repair."},
    {Code::ENCRYPTED_PDF, "Encrypted PDF is unsupported; provide an unencrypted copy."},
    {Code::UNSUPPORTED_PDF, "The PDF uses a feature outside the supported extraction profile."},
    {Code::RESOURCE_LIMIT, "PDF ingestion exceeded a configured resource limit."},
    {Code::CANCELLED, "PDF ingestion was cancelled."},
    {Code::TIMEOUT, "PDF ingestion exceeded its cooperative deadline."},
    {Code::READING_ORDER_UNVERIFIED, "Geometric enumeration does not establish reading order."},
    {Code::UNMAPPED_GLYPH, "Some glyphs could not be mapped reliably to Unicode."},
    {Code::UNGROUPED_TEXT, "Ungrouped text was preserved in a fallback geometric container."},
    {Code::IMAGE_CONTENT_NOT_EXTRACTED, "Image placements are recorded; image content was not read."},
    {Code::IMAGE_ONLY_PAGE, "Image content exists without extractable native text; OCR was not run."},
    {Code::NO_TEXT_PAGE, "No extractable native text was observed on this page."},
    {Code::PARSER_WARNING, "The PDF parser reported a possible extraction limitation."},
    {Code::INTERACTIVE_CONTENT_IGNORED, "Interactive or optional content is outside this extraction."},
}};

const std::array<Code, CODE_COUNT>& all_codes() {
    static const std::array<Code, CODE_COUNT> codes = every_code<Code, CODE_COUNT>();
    return codes;
}

// A value cast from outside the enumeration makes at() throw std::out_of_range instead of reading
// past the table.
std::string_view code_text(Code code) { return CODE_TEXTS.at(static_cast<std::size_t>(code)); }

std::optional<Code> code_from_text(std::string_view text) { return code_of_text<Code>(CODE_TEXTS, text); }

std::string_view message_of(Code code) { return MESSAGES.at(static_cast<std::size_t>(code)).second; }

const RecordType LimitDetails::TYPE{"LimitDetails", true, {"name", "maximum", "observed"}};
const RecordType PdfDiagnostic::TYPE{"PdfDiagnostic", true, {"code", "source_locator", "severity", "details"}};

bool LimitDetails::operator==(const LimitDetails& o) const {
    return name == o.name && same_number(maximum, o.maximum) && same_number(observed, o.observed);
}

std::size_t LimitDetails::hash() const {
    std::size_t h = std::hash<std::string>{}(name);
    mix(h, number_hash(maximum));
    mix(h, number_hash(observed));
    return h;
}

std::vector<GraphValue> LimitDetails::fields() const { return {name, number(maximum), number(observed)}; }

std::size_t PdfDiagnostic::hash() const {
    std::size_t h = static_cast<std::size_t>(code) + 1;
    // An absent locator or limit mixes in a fixed constant, so every diagnostic goes through the
    // same number of steps.
    mix(h, source_locator ? source_locator->hash() : 0x51ed27);
    mix(h, std::hash<std::string>{}(severity));
    mix(h, details ? details->hash() : 0x2545f491);
    return h;
}

// The code appears as its text, not its number. The locator and the limit are copied into new
// shared records on each call, and an absent one leaves a default GraphValue in its place.
std::vector<GraphValue> PdfDiagnostic::fields() const {
    GraphValue locator, limit;
    if (source_locator) locator = GraphValue(std::make_shared<const PdfSourceLocator>(*source_locator));
    if (details) limit = GraphValue(std::make_shared<const LimitDetails>(*details));
    return {CodeValue{std::string(code_text(code))}, locator, severity, limit};
}

// The message is copied into an owned string, which gives what() a terminated buffer that lives as
// long as the error.
PdfIngestionError::PdfIngestionError(PdfDiagnostic diagnostic)
    : _code(diagnostic.code), _diagnostics{diagnostic}, _what(message_of(diagnostic.code)) {}

void fail(Code code, std::optional<PdfSourceLocator> locator, std::optional<LimitDetails> details) {
    // The severity must be spelled out here, because the diagnostic's constructor defaults to
    // "warning".
    throw PdfIngestionError(PdfDiagnostic(code, std::move(locator), "error", std::move(details)));
}

}  // namespace leafmill::pdf

/*
 * Checks run in a fixed order and the first failure throws, so a caller sees one code and path
 * even when several tests would fail.
 */
#include "app/leafmill/docx_source_input.h"

#include "app/leafmill/text.h"

namespace leafmill {

namespace {

constexpr std::string_view COMPOUND_FILE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool ends_with(std::u32string_view s, std::u32string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

void check_docx_source(std::string_view source, std::string_view filename) {
    if (source.empty()) throw DocxSourceInputError(std::string(INVALID_SOURCE), "/source");
    // A name that is not UTF-8 is no text at all and is refused as unusable.
    if (!text::is_valid_utf8(filename)) throw DocxSourceInputError(std::string(INVALID_SOURCE), "/filename");
    const std::u32string name = text::to_u32(filename);
    bool usable = !name.empty() && name.size() <= MAX_SOURCE_NAME_CHARACTERS;
    for (char32_t c : name) usable = usable && c != U'/' && c != U'\\' && c >= 0x20;
    if (!usable) throw DocxSourceInputError(std::string(INVALID_SOURCE), "/filename");
    // Lowering the name lets "REPORT.DOCX" pass the suffix tests.
    const std::u32string lower = text::to_lower(name);
    // Either sign is enough: a file named "a.docx" with the legacy signature is refused here, also
    // under "/filename". A source shorter than the signature simply compares unequal, because
    // substr stops at its end.
    if (ends_with(lower, U".doc") || source.substr(0, COMPOUND_FILE.size()) == COMPOUND_FILE) {
        throw DocxSourceInputError(std::string(UNSUPPORTED_LEGACY_DOC), "/filename");
    }
    if (!ends_with(lower, U".docx")) throw DocxSourceInputError(std::string(INVALID_SOURCE), "/filename");
}

}  // namespace leafmill

#include "sheetgate/request_body.h"

#include "app/leafmill/text.h"

namespace sheetgate {

namespace {

enum class Encoding { Utf8, Utf16Be, Utf16Le, Utf32Be, Utf32Le };

[[noreturn]] void malformed() { throw PdfImportReviewError("MALFORMED_REQUEST"); }

unsigned char at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

// The encoding and the length of its byte order mark. JSON text starts with
// an ASCII character, so without a mark the zero bytes around the first one
// tell the width and the order.
std::pair<Encoding, std::size_t> detect(std::string_view b) {
    const auto starts = [&](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    if (starts("\x00\x00\xFE\xFF"sv)) return {Encoding::Utf32Be, 4};
    if (starts("\xFF\xFE\x00\x00"sv)) return {Encoding::Utf32Le, 4};
    if (starts("\xFE\xFF"sv)) return {Encoding::Utf16Be, 2};
    if (starts("\xFF\xFE"sv)) return {Encoding::Utf16Le, 2};
    if (starts("\xEF\xBB\xBF"sv)) return {Encoding::Utf8, 3};
    if (b.size() >= 4) {
        if (at(b, 0) == 0) return {at(b, 1) ? Encoding::Utf16Be : Encoding::Utf32Be, 0};
        if (at(b, 1) == 0) return {at(b, 2) || at(b, 3) ? Encoding::Utf16Le : Encoding::Utf32Le, 0};
    } else if (b.size() == 2) {
        if (at(b, 0) == 0) return {Encoding::Utf16Be, 0};
        if (at(b, 1) == 0) return {Encoding::Utf16Le, 0};
    }
    return {Encoding::Utf8, 0};
}

// UTF-16 or UTF-32 as UTF-8; a lone surrogate, a code point past U+10FFFF
// or a cut-off unit is malformed.
std::string wide_to_utf8(std::string_view b, Encoding encoding) {
    const bool wide32 = encoding == Encoding::Utf32Be || encoding == Encoding::Utf32Le;
    const bool big = encoding == Encoding::Utf16Be || encoding == Encoding::Utf32Be;
    const std::size_t width = wide32 ? 4 : 2;
    if (b.size() % width != 0) malformed();
    const auto unit = [&](std::size_t i) {
        char32_t value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t byte = big ? i + k : i + width - 1 - k;
            value = (value << 8) | at(b, byte);
        }
        return value;
    };
    std::u32string text;
    text.reserve(b.size() / width);
    for (std::size_t i = 0; i < b.size(); i += width) {
        char32_t cp = unit(i);
        if (!wide32 && cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 4 > b.size()) malformed();
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) malformed();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            malformed();
        }
        text.push_back(cp);
    }
    return leafmill::text::to_utf8(text);
}

}  // namespace

Json parse_request_body(std::string_view body) {
    const auto [encoding, mark] = detect(body);
    std::string decoded;
    std::string_view text = body.substr(mark);
    if (encoding != Encoding::Utf8) {
        decoded = wide_to_utf8(text, encoding);
        text = decoded;
    }
    const auto bounded = [](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_REQUEST_DEPTH) malformed();
        return true;
    };
    // The parser refuses text that is not UTF-8 as well as text that is not JSON.
    try {
        return Json::parse(text.begin(), text.end(), bounded);
    } catch (const Json::exception&) {
        malformed();
    }
}

}  // namespace sheetgate

/*
 * Builds the table of Latin glyph names with their codes in the standard, Mac Roman, Windows and
 * PDFDoc encodings. The standard encoding is written out here, the two code pages are decoded
 * through ICU and named from the installed aglfn list, and PDFDoc mixes both ways. build() then
 * turns these code-to-name maps round into one row per glyph name. The table is made on first use
 * and shared from then on.
 */
#include "app/leafmill/pdf/latin_encodings.h"

#include <unicode/ucnv.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace leafmill::pdf {
namespace {

using CodeNames = std::map<int, std::string>;

// ASCII printable names, shared by the four encodings apart from the quotes.
const std::array<std::string_view, 95> ASCII = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "colon", "semicolon", "less", "equal", "greater", "question", "at",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z",
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
    "t", "u", "v", "w", "x", "y", "z",
    "braceleft", "bar", "braceright", "asciitilde"};

// Starts from the ASCII names, where code c sits at index c - 0x20: 0x41 is index 33, "A". The two
// quote positions and the upper half are then set separately. Codes that are not listed, such as
// 0xB0, have no entry.
CodeNames standard_encoding() {
    CodeNames m;
    for (int c = 0x20; c <= 0x7E; ++c) m[c] = std::string(ASCII[c - 0x20]);
    m[0x27] = "quoteright";
    m[0x60] = "quoteleft";
    const std::pair<int, const char*> high[] = {
        {0xA1, "exclamdown"}, {0xA2, "cent"}, {0xA3, "sterling"}, {0xA4, "fraction"}, {0xA5, "yen"},
        {0xA6, "florin"}, {0xA7, "section"}, {0xA8, "currency"}, {0xA9, "quotesingle"},
        {0xAA, "quotedblleft"}, {0xAB, "guillemotleft"}, {0xAC, "guilsinglleft"}, {0xAD, "guilsinglright"},
        {0xAE, "fi"}, {0xAF, "fl"}, {0xB1, "endash"}, {0xB2, "dagger"}, {0xB3, "daggerdbl"},
        {0xB4, "periodcentered"}, {0xB6, "paragraph"}, {0xB7, "bullet"}, {0xB8, "quotesinglbase"},
        {0xB9, "quotedblbase"}, {0xBA, "quotedblright"}, {0xBB, "guillemotright"}, {0xBC, "ellipsis"},
        {0xBD, "perthousand"}, {0xBF, "questiondown"}, {0xC1, "grave"}, {0xC2, "acute"},
        {0xC3, "circumflex"}, {0xC4, "tilde"}, {0xC5, "macron"}, {0xC6, "breve"}, {0xC7, "dotaccent"},
        {0xC8, "dieresis"}, {0xCA, "ring"}, {0xCB, "cedilla"}, {0xCD, "hungarumlaut"}, {0xCE, "ogonek"},
        {0xCF, "caron"}, {0xD0, "emdash"}, {0xE1, "AE"}, {0xE3, "ordfeminine"}, {0xE8, "Lslash"},
        {0xE9, "Oslash"}, {0xEA, "OE"}, {0xEB, "ordmasculine"}, {0xF1, "ae"}, {0xF5, "dotlessi"},
        {0xF8, "lslash"}, {0xF9, "oslash"}, {0xFA, "oe"}, {0xFB, "germandbls"},
    };
    for (const auto& [c, n] : high) m[c] = n;
    return m;
}

// Unicode to the one name that aglfn gives it.
std::map<char32_t, std::string> preferred_names() {
    const char* path = "/usr/share/aglfn/aglfn.txt";
    std::ifstream in(path);
    // The list is required: without it the code pages could not be named, so the build stops
    // instead of returning a thin table.
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    std::map<char32_t, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto a = line.find(';');
        const auto b = line.find(';', a + 1);
        // With no semicolon at all, a + 1 wraps to 0 and the second search fails too, so testing
        // both after the searches is enough.
        if (a == std::string::npos || b == std::string::npos) continue;
        // A line "0041;A;LATIN CAPITAL LETTER A" maps U+0041 to "A". emplace() keeps the first
        // name if a code point occurs twice.
        out.emplace(static_cast<char32_t>(std::stoul(line.substr(0, a), nullptr, 16)), line.substr(a + 1, b - a - 1));
    }
    // The two ligatures of the standard set, which aglfn leaves to the full list.
    out.emplace(0xFB01, "fi");
    out.emplace(0xFB02, "fl");
    return out;
}

// Latin-1 supplement names from 0xA1, by code point.
CodeNames latin1_names(const std::map<char32_t, std::string>& names) {
    CodeNames m;
    // A code point without a name in the list is left out, so the result can have gaps.
    for (char32_t u = 0xA1; u <= 0xFF; ++u)
        if (auto it = names.find(u); it != names.end()) m[static_cast<int>(u)] = it->second;
    return m;
}

// Assembled from four ranges: ASCII, accents from 0x18, punctuation and extra letters from 0x80,
// and the Latin-1 supplement.
CodeNames pdfdoc_encoding(const std::map<char32_t, std::string>& names) {
    CodeNames m;
    for (int c = 0x20; c <= 0x7E; ++c) m[c] = std::string(ASCII[c - 0x20]);
    const char* low[] = {"breve", "caron", "circumflex", "dotaccent", "hungarumlaut", "ogonek", "ring", "tilde"};
    // Eight names fill 0x18 to 0x1F, so "breve" is 0x18 and "tilde" is 0x1F. The count in the loop
    // must match the array.
    for (int i = 0; i < 8; ++i) m[0x18 + i] = low[i];
    const char* mid[] = {"bullet", "dagger", "daggerdbl", "ellipsis", "emdash", "endash", "florin", "fraction",
                         "guilsinglleft", "guilsinglright", "minus", "perthousand", "quotedblbase", "quotedblleft",
                         "quotedblright", "quoteleft", "quoteright", "quotesinglbase", "trademark", "fi", "fl",
                         "Lslash", "OE", "Scaron", "Ydieresis", "Zcaron", "dotlessi", "lslash", "oe", "scaron",
                         "zcaron"};
    // The 31 names fill 0x80 to 0x9E, from "bullet" to "zcaron"; 0x9F stays without an entry.
    for (int i = 0; i < 31; ++i) m[0x80 + i] = mid[i];
    m[0xA0] = "Euro";
    // Works because codes from 0xA1 up equal their Unicode code points here. The names start above
    // 0xA0, so the Euro entry is not overwritten.
    for (const auto& [c, n] : latin1_names(names)) m[c] = n;
    m.erase(0xAD);  // soft hyphen: undefined
    return m;
}

// Decodes each byte on its own and names the resulting character. With windows-1252, byte 0x80
// becomes U+20AC and so "Euro".
CodeNames code_page(const char* converter, const std::map<char32_t, std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    // The deleter closes the converter on each way out, including an exception while the map is
    // filled.
    std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(converter, &status), ucnv_close);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("no ICU converter ") + converter);
    CodeNames m;
    for (int c = 0x20; c <= 0xFF; ++c) {
        const char byte = static_cast<char>(c);
        UChar out[4];
        status = U_ZERO_ERROR;
        // Clears state left by the previous byte, so each one is decoded as if it came first.
        ucnv_reset(cnv.get());
        const int32_t n = ucnv_toUChars(cnv.get(), out, 4, &byte, 1, &status);
        // Bytes that fail or do not give exactly one UTF-16 unit are skipped, which makes out[0] a
        // whole character below.
        if (U_FAILURE(status) || n != 1) continue;
        if (auto it = names.find(static_cast<char32_t>(out[0])); it != names.end()) m[c] = it->second;
    }
    return m;
}

std::vector<LatinRow> build() {
    const auto names = preferred_names();
    const CodeNames std_enc = standard_encoding();
    const CodeNames pdf_enc = pdfdoc_encoding(names);
    CodeNames win_enc = code_page("windows-1252", names);
    win_enc[0x27] = "quotesingle";
    win_enc[0x60] = "grave";
    CodeNames mac_enc = code_page("macintosh", names);
    mac_enc[0xDB] = "currency";  // the Mac Roman of the Latin set predates the euro

    // Mac Roman is left out of the set on purpose of membership: it supplies codes for names the
    // other three know, but names found only there, such as "notequal", get no row.
    std::set<std::string> latin;
    for (const CodeNames* e : {&std_enc, &pdf_enc, static_cast<const CodeNames*>(&win_enc)})
        for (const auto& [c, n] : *e) latin.insert(n);

    std::map<std::string, LatinRow> rows;
    // Fills one column of the rows. The maps run in ascending code order and a column already set
    // is kept, so a name with two codes in one encoding gets the lower. "quotesingle" ends with
    // 0xA9 in the standard column and 0x27 in the Windows and PDFDoc ones.
    auto put = [&](const CodeNames& enc, std::optional<int> LatinRow::*column) {
        for (const auto& [c, n] : enc) {
            if (!latin.count(n)) continue;
            LatinRow& row = rows[n];
            row.glyph = n;
            if (!(row.*column)) row.*column = c;
        }
    };
    put(std_enc, &LatinRow::std_code);
    put(mac_enc, &LatinRow::mac_code);
    put(win_enc, &LatinRow::win_code);
    put(pdf_enc, &LatinRow::pdf_code);
    std::vector<LatinRow> out;
    // The map hands the rows over sorted by glyph name in byte order, so capitals come before
    // small letters. A code that an encoding lacks stays empty in its column.
    for (auto& [n, row] : rows) out.push_back(std::move(row));
    return out;
}

}  // namespace

// Initialization of the local static is thread-safe and happens once, and the reference stays
// valid until the program ends. If build() throws, nothing is stored and the next call tries
// again.
const std::vector<LatinRow>& latin_character_set() {
    static const std::vector<LatinRow> rows = build();
    return rows;
}

}  // namespace leafmill::pdf

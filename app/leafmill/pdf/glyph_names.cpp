/*
 * Turns glyph names into Unicode text and builds the code tables of three base encodings. A name
 * is cut at its first period and split at underscores; each piece is looked up in the glyph list
 * first and only then read as a uni or u form. The list is loaded by the first piece that needs it
 * and then kept for the life of the process. base_encoding works from constants alone and needs no
 * list file.
 */
#include "app/leafmill/pdf/glyph_names.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace leafmill::pdf {
namespace {

using Table = std::unordered_map<std::string, std::u32string>;

// Accepts capitals only, as used for the uni and u forms: "uni00E9" passes, "uni00e9" does not
// unless the list itself has that name. An empty string is not a number.
bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return !s.empty();
}

// The codes in the list file may use either case, unlike those inside glyph names.
bool is_hex_any_case(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return !s.empty();
}

// Does no checking: any other character would be taken for a capital digit, so callers test the
// string first. They pass at most six digits, which fit in 24 bits. "20AC" grows as 0x2, 0x20,
// 0x20A, 0x20AC.
char32_t hex_value(std::string_view s) {
    char32_t v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
        else v |= static_cast<char32_t>(c - 'A' + 10);
    }
    return v;
}

Table load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the glyph list " + path.string());
    Table table;
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode can leave a carriage return at the end of the line, and it would otherwise
        // stick to the last code.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::u32string text;
        std::istringstream codes(line.substr(semi + 1));
        std::string code;
        bool ok = true;
        while (codes >> code) {
            // One unreadable code discards the whole entry, so a name never maps to part of its
            // text.
            if (!is_hex_any_case(code) || code.size() > 6) { ok = false; break; }
            text += hex_value(code);
        }
        // emplace keeps the first entry when a name occurs twice. A line "Aacute;00C1" stores the
        // single character U+00C1.
        if (ok && !text.empty()) table.emplace(line.substr(0, semi), std::move(text));
    }
    // A file without a usable entry is an error; otherwise names would quietly come back as not
    // found.
    if (table.empty()) throw std::runtime_error("empty glyph list " + path.string());
    return table;
}

const Table& table() {
    // Initialised once, even with several threads calling. If load throws, the variable stays
    // uninitialised and the next call tries to read the file again.
    static const Table t = load(GLYPH_LIST_PATH);
    return t;
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// One component: its text, or a failure.
GlyphText component(std::string_view part) {
    const auto& t = table();
    if (auto it = t.find(std::string(part)); it != t.end()) return {GlyphLookup::found, it->second};
    // Takes one or more groups of four digits: "uni00410301" gives the two characters U+0041 and
    // U+0301. A digit count that is no multiple of four falls through to not_found.
    if (part.size() > 3 && part.substr(0, 3) == "uni" && (part.size() - 3) % 4 == 0 && is_hex(part.substr(3))) {
        std::u32string text;
        for (std::size_t i = 3; i < part.size(); i += 4) {
            const char32_t c = hex_value(part.substr(i, 4));
            // Each group must stand for a character by itself; surrogate pairs are not joined, so
            // "uniD83DDE00" is a bad value. Text gathered from earlier groups is dropped.
            if (!is_scalar(c)) return {GlyphLookup::bad_value, {}};
            text += c;
        }
        return {GlyphLookup::found, text};
    }
    // The length limits mean four to six digits after the u, which always make one character:
    // "u1F600" gives U+1F600, while "u110000" is a bad value.
    if (part.size() >= 5 && part.size() <= 7 && part[0] == 'u' && is_hex(part.substr(1))) {
        const char32_t c = hex_value(part.substr(1));
        if (!is_scalar(c)) return {GlyphLookup::bad_value, {}};
        return {GlyphLookup::found, std::u32string(1, c)};
    }
    return {GlyphLookup::not_found, {}};
}

}  // namespace

GlyphText glyph_name_lookup(std::string_view name) {
    const auto dot = name.find('.');
    // Without a period, dot is npos and substr keeps the whole name.
    std::string_view base = name.substr(0, dot);
    // A name that starts with a period, such as ".notdef", has nothing left here and ends before
    // the list is needed.
    if (base.empty()) return {GlyphLookup::not_found, {}};
    std::u32string text;
    std::size_t start = 0;
    for (;;) {
        const auto us = base.find('_', start);
        std::string_view part = base.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start);
        // Catches a leading, trailing or doubled underscore, as in "f__i".
        if (part.empty()) return {GlyphLookup::not_found, {}};
        GlyphText one = component(part);
        // The first piece that fails decides the status for the whole name. When all succeed the
        // texts are joined in order: "f_i.alt" becomes "f" and "i", giving "fi".
        if (one.status != GlyphLookup::found) return one;
        text += one.text;
        if (us == std::string_view::npos) break;
        start = us + 1;
    }
    return {GlyphLookup::found, text};
}

std::u32string glyph_name_text(std::string_view name) {
    GlyphText found = glyph_name_lookup(name);
    // Unknown names and bad values end in the same exception; a caller that must tell them apart
    // uses glyph_name_lookup.
    if (found.status != GlyphLookup::found) throw std::out_of_range("glyph name without text");
    return std::move(found.text);
}

std::map<int, std::u32string> base_encoding(std::string_view name) {
    std::map<int, std::u32string> out;
    // A later put replaces an earlier one for the same code, so ranges are filled first and
    // exceptions follow.
    const auto put = [&](int code, char32_t c) { out[code] = std::u32string(1, c); };
    if (name == "StandardEncoding") {
        for (int c = 0x20; c < 0x7F; ++c) put(c, static_cast<char32_t>(c));
        // These two codes hold curly quotes in this encoding, so they must come after the ASCII
        // loop. The straight forms sit at 0xA9 and 0xC1 in the table below.
        put(0x27, 0x2019);
        put(0x60, 0x2018);
        const std::pair<int, char32_t> upper[] = {
            {0xA1, 0xA1},   {0xA2, 0xA2},   {0xA3, 0xA3},   {0xA4, 0x2044}, {0xA5, 0xA5},   {0xA6, 0x192},
            {0xA7, 0xA7},   {0xA8, 0xA4},   {0xA9, 0x27},   {0xAA, 0x201C}, {0xAB, 0xAB},   {0xAC, 0x2039},
            {0xAD, 0x203A}, {0xAE, 0xFB01}, {0xAF, 0xFB02}, {0xB1, 0x2013}, {0xB2, 0x2020}, {0xB3, 0x2021},
            {0xB4, 0xB7},   {0xB6, 0xB6},   {0xB7, 0x2022}, {0xB8, 0x201A}, {0xB9, 0x201E}, {0xBA, 0x201D},
            {0xBB, 0xBB},   {0xBC, 0x2026}, {0xBD, 0x2030}, {0xBF, 0xBF},   {0xC1, 0x60},   {0xC2, 0xB4},
            {0xC3, 0x2C6},  {0xC4, 0x2DC},  {0xC5, 0xAF},   {0xC6, 0x2D8},  {0xC7, 0x2D9},  {0xC8, 0xA8},
            {0xCA, 0x2DA},  {0xCB, 0xB8},   {0xCD, 0x2DD},  {0xCE, 0x2DB},  {0xCF, 0x2C7},  {0xD0, 0x2014},
            {0xE1, 0xC6},   {0xE3, 0xAA},   {0xE8, 0x141},  {0xE9, 0xD8},   {0xEA, 0x152},  {0xEB, 0xBA},
            {0xF1, 0xE6},   {0xF5, 0x131},  {0xF8, 0x142},  {0xF9, 0xF8},   {0xFA, 0x153},  {0xFB, 0xDF}};
        for (const auto& [code, c] : upper) put(code, c);
    } else if (name == "WinAnsiEncoding") {
        for (int c = 0x20; c < 0x7F; ++c) put(c, static_cast<char32_t>(c));
        // In this range code and character are the same number. The codes from 0x80 to 0x9F are
        // not, and come from the table below; those it does not list, such as 0x81, get no entry.
        for (int c = 0xA0; c <= 0xFF; ++c) put(c, static_cast<char32_t>(c));
        const std::pair<int, char32_t> windows[] = {
            {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x192},  {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020},
            {0x87, 0x2021}, {0x88, 0x2C6},  {0x89, 0x2030}, {0x8A, 0x160},  {0x8B, 0x2039}, {0x8C, 0x152},
            {0x8E, 0x17D},  {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
            {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x2DC},  {0x99, 0x2122}, {0x9A, 0x161},  {0x9B, 0x203A},
            {0x9C, 0x153},  {0x9E, 0x17E},  {0x9F, 0x178}};
        for (const auto& [code, c] : windows) put(code, c);
    } else if (name == "MacRomanEncoding") {
        for (int c = 0x20; c < 0x7F; ++c) put(c, static_cast<char32_t>(c));
        static const char32_t high[128] = {
            0xC4,   0xC5,   0xC7,   0xC9,   0xD1,   0xD6,   0xDC,   0xE1,   0xE0,   0xE2,   0xE4,   0xE3,   0xE5,
            0xE7,   0xE9,   0xE8,   0xEA,   0xEB,   0xED,   0xEC,   0xEE,   0xEF,   0xF1,   0xF3,   0xF2,   0xF4,
            0xF6,   0xF5,   0xFA,   0xF9,   0xFB,   0xFC,   0x2020, 0xB0,   0xA2,   0xA3,   0xA7,   0x2022, 0xB6,
            0xDF,   0xAE,   0xA9,   0x2122, 0xB4,   0xA8,   0x2260, 0xC6,   0xD8,   0x221E, 0xB1,   0x2264, 0x2265,
            0xA5,   0xB5,   0x2202, 0x2211, 0x220F, 0x3C0,  0x222B, 0xAA,   0xBA,   0x3A9,  0xE6,   0xF8,   0xBF,
            0xA1,   0xAC,   0x221A, 0x192,  0x2248, 0x2206, 0xAB,   0xBB,   0x2026, 0xA0,   0xC0,   0xC3,   0xD5,
            0x152,  0x153,  0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7,   0x25CA, 0xFF,   0x178,  0x2044,
            0xA4,   0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0xB7,   0x201A, 0x201E, 0x2030, 0xC2,   0xCA,   0xC1,
            0xCB,   0xC8,   0xCD,   0xCE,   0xCF,   0xCC,   0xD3,   0xD4,   0,      0xD2,   0xDA,   0xDB,   0xD9,
            0x131,  0x2C6,  0x2DC,  0xAF,   0x2D8,  0x2D9,  0x2DA,  0xB8,   0x2DD,  0x2DB,  0x2C7};
        // Index 0 stands for code 0x80. A zero marks a code without text: the one at index 112
        // leaves 0xF0 out of the map instead of mapping it to U+0000.
        for (int i = 0; i < 128; ++i)
            if (high[i]) put(0x80 + i, high[i]);
    }
    return out;
}

}  // namespace leafmill::pdf

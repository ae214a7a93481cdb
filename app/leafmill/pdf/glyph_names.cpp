#include "app/leafmill/pdf/glyph_names.h"

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace leafmill::pdf {

namespace {

const std::map<std::string, std::u32string, std::less<>>& glyph_list() {
    static std::once_flag once;
    static std::map<std::string, std::u32string, std::less<>> table;
    std::call_once(once, [] {
        std::ifstream in(GLYPH_LIST_PATH);
        if (!in) throw std::runtime_error(std::string("cannot read ") + GLYPH_LIST_PATH);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            const auto semi = line.find(';');
            if (semi == std::string::npos) continue;
            std::u32string text;
            std::size_t at = semi + 1;
            while (at < line.size()) {
                const auto end = line.find(' ', at);
                text += static_cast<char32_t>(std::stoul(line.substr(at, end - at), nullptr, 16));
                if (end == std::string::npos) break;
                at = end + 1;
            }
            table.emplace(line.substr(0, semi), std::move(text));
        }
    });
    return table;
}

bool hex_digits(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return !s.empty();
}

bool scalar(unsigned long v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

std::u32string component(std::string_view name) {
    const auto& table = glyph_list();
    if (auto it = table.find(name); it != table.end()) return it->second;
    if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0 && hex_digits(name.substr(3))) {
        std::u32string out;
        for (std::size_t at = 3; at < name.size(); at += 4) {
            const unsigned long v = std::stoul(std::string(name.substr(at, 4)), nullptr, 16);
            if (!scalar(v)) throw std::out_of_range("glyph name without text");
            out += static_cast<char32_t>(v);
        }
        return out;
    }
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && hex_digits(name.substr(1))) {
        const unsigned long v = std::stoul(std::string(name.substr(1)), nullptr, 16);
        if (scalar(v)) return std::u32string(1, static_cast<char32_t>(v));
    }
    throw std::out_of_range("glyph name without text");
}

}  // namespace

std::u32string glyph_name_text(std::string_view name) {
    name = name.substr(0, name.find('.'));
    if (name.empty()) throw std::out_of_range("glyph name without text");
    std::u32string out;
    std::size_t start = 0;
    for (;;) {
        const auto end = name.find('_', start);
        out += component(name.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::map<int, std::u32string> base_encoding(std::string_view name) {
    std::map<int, std::u32string> out;
    const auto put = [&](int code, char32_t c) { out[code] = std::u32string(1, c); };
    if (name == "StandardEncoding") {
        for (int c = 0x20; c < 0x7F; ++c) put(c, static_cast<char32_t>(c));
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
        for (int i = 0; i < 128; ++i)
            if (high[i]) put(0x80 + i, high[i]);
    }
    return out;
}

}  // namespace leafmill::pdf

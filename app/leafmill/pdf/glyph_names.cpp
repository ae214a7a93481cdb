#include "app/leafmill/pdf/glyph_names.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace leafmill::pdf {
namespace {

using Table = std::unordered_map<std::string, std::u32string>;

bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return !s.empty();
}

bool is_hex_any_case(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return !s.empty();
}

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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::u32string text;
        std::istringstream codes(line.substr(semi + 1));
        std::string code;
        bool ok = true;
        while (codes >> code) {
            if (!is_hex_any_case(code) || code.size() > 6) { ok = false; break; }
            text += hex_value(code);
        }
        if (ok && !text.empty()) table.emplace(line.substr(0, semi), std::move(text));
    }
    if (table.empty()) throw std::runtime_error("empty glyph list " + path.string());
    return table;
}

const Table& table() {
    static const Table t = load(GLYPH_LIST_PATH);
    return t;
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// One component: its text, or a failure.
GlyphText component(std::string_view part) {
    const auto& t = table();
    if (auto it = t.find(std::string(part)); it != t.end()) return {GlyphLookup::found, it->second};
    if (part.size() > 3 && part.substr(0, 3) == "uni" && (part.size() - 3) % 4 == 0 && is_hex(part.substr(3))) {
        std::u32string text;
        for (std::size_t i = 3; i < part.size(); i += 4) {
            const char32_t c = hex_value(part.substr(i, 4));
            if (!is_scalar(c)) return {GlyphLookup::bad_value, {}};
            text += c;
        }
        return {GlyphLookup::found, text};
    }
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
    std::string_view base = name.substr(0, dot);
    if (base.empty()) return {GlyphLookup::not_found, {}};
    std::u32string text;
    std::size_t start = 0;
    for (;;) {
        const auto us = base.find('_', start);
        std::string_view part = base.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start);
        if (part.empty()) return {GlyphLookup::not_found, {}};
        GlyphText one = component(part);
        if (one.status != GlyphLookup::found) return one;
        text += one.text;
        if (us == std::string_view::npos) break;
        start = us + 1;
    }
    return {GlyphLookup::found, text};
}

std::u32string glyph_name_text(std::string_view name) {
    GlyphText found = glyph_name_lookup(name);
    if (found.status != GlyphLookup::found) throw std::out_of_range("glyph name without text");
    return std::move(found.text);
}

}  // namespace leafmill::pdf

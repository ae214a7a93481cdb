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

}  // namespace leafmill::pdf

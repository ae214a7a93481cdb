/*
 * Groups paragraphs by style id in one pass, counting those with visible text and keeping the
 * first such text as a sample, then writes the groups out as JSON in map order.
 */
#include "app/leafmill/docx/style_options.h"

#include "app/leafmill/text.h"

#include <map>
#include <optional>

namespace leafmill::docx {

namespace {

bool collapse_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Turns each run of whitespace into one space and drops it at both ends. The space is written only
// when a later piece follows, so "  a \t b " gives "a b".
std::u32string collapse(const std::u32string& s) {
    std::u32string out;
    std::u32string piece;
    const auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out.push_back(U' ');
        out += piece;
        piece.clear();
    };
    for (char32_t c : s) {
        if (collapse_space(c)) {
            flush();
        } else {
            piece.push_back(c);
        }
    }
    flush();
    return out;
}

struct Entry {
    std::optional<std::string> name = std::nullopt;
    std::int64_t count = 0;
    std::optional<std::string> sample = std::nullopt;
};

}  // namespace

nlohmann::ordered_json style_options(const std::vector<IRParagraph>& paragraphs) {
    // Keyed by the id's code points so the order is by code point.
    std::map<std::u32string, std::pair<std::string, Entry>> entries;
    for (const auto& p : paragraphs) {
        if (!p.paragraph_style) continue;
        const std::string& id = p.paragraph_style->id;
        // Done before the blank test, so a style used only on blank paragraphs is still listed,
        // with count 0 and a null sample. The first paragraph with an id supplies the name;
        // try_emplace ignores later ones.
        auto [it, inserted] = entries.try_emplace(text::to_u32(id), id, Entry{p.paragraph_style->name});
        const std::u32string collapsed = collapse(text::to_u32(p.text));
        if (p.is_blank || collapsed.empty()) continue;
        Entry& e = it->second.second;
        ++e.count;
        // Cut while still in code points, so the limit cannot split a UTF-8 sequence.
        if (!e.sample) e.sample = text::to_utf8(collapsed.substr(0, SAMPLE_LIMIT));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& [key, value] : entries) {
        const auto& [id, e] = value;
        out.push_back({{"id", id},
                       {"name", e.name ? nlohmann::ordered_json(*e.name) : nlohmann::ordered_json(nullptr)},
                       {"paragraphCount", e.count},
                       {"sample", e.sample ? nlohmann::ordered_json(*e.sample) : nlohmann::ordered_json(nullptr)}});
    }
    return out;
}

}  // namespace leafmill::docx

/*
 * Rebuilds running text from recognised PDF pieces at three levels: spacing within a text, the
 * separator between wrapped lines, and the grouping of whole blocks. The first two share
 * `wide_script`, so a space is dropped next to such a character in both. Changes to spacing are
 * tallied in the caller's count maps, and grouping returns positions only, leaving the blocks
 * untouched.
 */
#include "app/leafmill/v11/joins.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::v11 {

// Looks up without inserting, so reading an absent key changes neither `entries()` nor equality.
std::int64_t CountMap::operator[](const std::string& key) const {
    const auto it = _counts.find(key);
    return it == _counts.end() ? 0 : it->second;
}

void CountMap::add(const std::string& key, std::int64_t n) { _counts[key] += n; }

void CountMap::add_characters(std::u32string_view text) {
    for (const char32_t c : text) add(text::to_utf8(std::u32string(1, c)));
}

// Hangul syllables (U+AC00 to U+D7A3) lie outside these ranges, so spaces between Korean words are
// kept.
bool wide_script(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

std::u32string pdf_plain_text(std::u32string_view text, CountMap& removed, CountMap& added) {
    const auto hws = [](char32_t c) { return HWS.count(c) > 0; };
    bool content = false;
    for (const char32_t c : text) content = content || !hws(c);
    // Text that is empty or all horizontal white space comes back unchanged and uncounted.
    if (!content) return std::u32string(text);
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!hws(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && hws(text[i])) ++i;
        const std::optional<char32_t> before = start > 0 ? std::optional<char32_t>(text[start - 1]) : std::nullopt;
        const std::optional<char32_t> after = i < text.size() ? std::optional<char32_t>(text[i]) : std::nullopt;
        const bool nothing = !before || *before == U'\n' || !after || *after == U'\n' || wide_script(*before) ||
                             wide_script(*after);
        // The whole run is counted as removed even if a space replaces it: "a", two spaces, "b"
        // gives two removed and one added.
        removed.add_characters(text.substr(start, i - start));
        if (!nothing) {
            added.add(" ");
            out.push_back(U' ');
        }
    }
    return out;
}

std::u32string reflow_separator(std::u32string_view before, std::u32string_view after) {
    if (before.empty() || after.empty()) return U"";
    const char32_t last = before.back();
    if (wide_script(last) || wide_script(after.front())) return U"";
    // After a hyphen or soft hyphen the rest of the word follows directly; the hyphen itself is
    // not removed here.
    if (last == U'-' || last == U'\u2010' || last == U'\u00AD') return U"";
    return U" ";
}

std::optional<std::string> _hint(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return text::to_utf8(canonical_text(text::to_u32(*value)));
}

std::vector<std::vector<std::int64_t>> pdf_coalescing_groups(const std::vector<DialogueJoinFacts>& facts) {
    std::vector<std::vector<std::int64_t>> groups;
    std::vector<std::int64_t> held;
    const DialogueJoinFacts* last = nullptr;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const DialogueJoinFacts& block = facts[i];
        const auto position = static_cast<std::int64_t>(i);
        // A mark after dialogue is held back and `last` stays on the speech, so the next block is
        // still compared with that speech.
        if (block.page_mark && last && last->block_type == "dialogue") {
            held.push_back(position);
            continue;
        }
        // An absent character blocks joining, but two absent hints agree. Sharing a page suffices
        // only while no mark is held; across a mark both blocks need the same occurrence.
        const bool joins = last && last->block_type == "dialogue" && block.block_type == "dialogue" &&
                           block.character && block.character == last->character &&
                           _hint(block.speaker_hint) == _hint(last->speaker_hint) &&
                           ((held.empty() && block.page && block.page == last->page) ||
                            (block.occurrence && block.occurrence == last->occurrence));
        if (joins) {
            groups.back().push_back(position);
        } else {
            // Held marks are released only once the speech ends, which keeps `groups.back()` the
            // speech's own group. Speech 0, mark 1, speech 2 of the same occurrence and an
            // unrelated block 3 give {0,2}, {1}, {3}.
            for (const std::int64_t h : held) groups.push_back({h});
            held.clear();
            groups.push_back({position});
        }
        last = &block;
    }
    // Releases marks still held when the input ends, so that no position is lost.
    for (const std::int64_t h : held) groups.push_back({h});
    return groups;
}

}  // namespace leafmill::v11

// Header shapes: the base of a speaker header, whole or read row by row.
#include "app/leafmill/pdf/geometric_units.h"

#include "app/leafmill/grammar.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::pdf::geometric_units {

// Takes the text before the first colon outside brackets as the base of a speaker header.
// header_base reads a whole text through the bracket-aware view, while Head reads pieces in order
// and keeps its bracket stack between them, so a header may run over several rows. Both require
// the same usable base.
const std::u32string& HWS_CHARS() { return geometric_rows::hws_chars(); }

namespace {

std::u32string trim_hws_chars(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && v11::is_hws(text[begin])) ++begin;
    while (end > begin && v11::is_hws(text[end - 1])) --end;
    return std::u32string(text.substr(begin, end - begin));
}

// A base must be non-empty, on one line, and hold a letter.
bool usable_base(const std::u32string& base) {
    if (base.empty() || base.find(U'\n') != std::u32string::npos) return false;
    for (char32_t c : base)
        if (v11::letter(c)) return true;
    return false;
}

}  // namespace

std::optional<std::u32string> header_base(const std::u32string& text) {
    const auto view = bracket_aware_speaker_view(text);
    if (!view) return std::nullopt;
    std::size_t colon = std::u32string::npos;
    for (std::size_t i = 0; i < view->text.size(); ++i) {
        if (v11::COLON.count(view->text[i])) {
            colon = i;
            break;
        }
    }
    if (colon == std::u32string::npos) return std::nullopt;
    auto base = trim_hws_chars(std::u32string_view(view->text).substr(0, colon));
    if (!usable_base(base)) return std::nullopt;
    return base;
}

bool masked_header_shape(const std::u32string& text) { return header_base(text).has_value(); }

std::optional<std::string> header_cause(const std::u32string& text) {
    if (!v11::inline_headers(text, "none").empty()) return "header";
    if (masked_header_shape(text)) return "header_shape";
    return std::nullopt;
}

// With round brackets tracked, feeding "Ann (to" and then "Bob): hi" gives the base "Ann", because
// the bracket stays open between calls. A closer that does not match the innermost opener breaks
// the head for good.
void Head::feed(std::u32string_view text) {
    if (broken) return;
    for (char32_t c : text) {
        if (auto open = OPENER_CLASS.find(c); open != OPENER_CLASS.end()) {
            stack.push_back(open->second);
            continue;
        }
        if (auto close = CLOSER_CLASS.find(c); close != CLOSER_CLASS.end()) {
            if (stack.empty() || stack.back() != close->second) {
                broken = true;
                return;
            }
            stack.pop_back();
            continue;
        }
        if (!stack.empty() || !visible) continue;
        if (v11::COLON.count(c)) {
            auto candidate = trim_hws_chars(*visible);
            // The first colon outside brackets settles the matter even when its base is unusable:
            // "12: Ann: hi" gives no base, since nothing is collected afterwards.
            visible.reset();
            if (usable_base(candidate)) base = std::move(candidate);
            continue;
        }
        visible->push_back(c);
    }
}

std::optional<std::u32string> Head::header_key() {
    // An open bracket only withholds the key until it closes, even if the base is already known.
    if (broken || !stack.empty() || !base) return std::nullopt;
    // The base cannot change once set, so the key is computed once.
    if (!key) key = v11::label_key(*base);
    return key;
}

}  // namespace leafmill::pdf::geometric_units

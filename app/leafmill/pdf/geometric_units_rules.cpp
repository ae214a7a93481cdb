// Segmentation rules of a profile, the tracker of a bracketed passage that
// opens a unit, and prefix forms.
#include "app/leafmill/pdf/geometric_units.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::pdf::geometric_units {

namespace {

// Turns the stage direction and cue rules of a profile into the tests that segmentation puts to a
// row. Rules sorts them by kind and converts their texts once; opener finds a bracketed passage at
// the start of a row, Brackets follows it to its close over later rows, and prefix_form tests
// leading words. Rules keeps pointers into the profile, so the profile must outlive it.
std::u32string_view strip_leading_hws(std::u32string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && v11::is_hws(text[begin])) ++begin;
    return text.substr(begin);
}

std::optional<std::string> class_of(const std::map<char32_t, std::string>& table, char32_t c) {
    auto it = table.find(c);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// --- Brackets ----------------------------------------------------------------

Brackets::Brackets(Opener opener_, std::u32string_view text) : opener(std::move(opener_)) {
    if (opener.kind == "custom") {
        // The caller matched the opening text at the very start; it never
        // counts as the closing text.
        feed(text.substr(std::min(text.size(), opener.value.size())));
    } else {
        feed(text);
    }
}

void Brackets::feed(std::u32string_view text) {
    // Once closed, a tracker never opens again, even if later text holds another opening bracket.
    if (closed) return;
    if (opener.kind == "custom") {
        std::u32string window = tail;
        window.append(text);
        closed = window.find(opener.close) != std::u32string::npos;
        // Kept so that a closing text split over two rows is still found.
        if (opener.close.size() > 1) {
            // One character less than the closing text is enough to catch a split. For "-->" two
            // are kept, so a row ending in "--" and a next one starting with ">" form the full
            // text in the window.
            const std::size_t keep = opener.close.size() - 1;
            tail = window.size() > keep ? window.substr(window.size() - keep) : window;
        } else {
            tail.clear();
        }
        return;
    }
    // Only brackets of the opener's own class count. The opener itself raises the depth to 1, so
    // "(a (b) c)" runs 1, 2, 1, 0 and closes at the last bracket, while a stray square bracket
    // inside changes nothing.
    const std::string tracked = text::to_utf8(opener.value);
    for (char32_t c : text) {
        if (class_of(v11::OPEN_CLASS, c) == tracked) {
            ++depth;
        } else if (class_of(v11::CLOSE_CLASS, c) == tracked) {
            --depth;
            if (depth == 0) {
                closed = true;
                return;
            }
        }
    }
}

// --- Prefix forms -------------------------------------------------------------

bool prefix_form(std::u32string_view unit, const std::vector<std::u32string>& values, std::string_view separator) {
    for (const auto& value : values) {
        // An empty value has no last character to test: it never passes.
        if (value.empty()) continue;
        if (unit.substr(0, value.size()) != value) continue;
        // A text equal to the value passes whatever the separator, as nothing follows that could
        // need one.
        if (unit.size() == value.size()) return true;
        const std::size_t offset = value.size();
        const char32_t last = value.back();
        const char32_t next = unit[offset];
        auto after_hws = [&]() -> std::optional<char32_t> {
            std::size_t i = offset;
            while (i < unit.size() && v11::is_hws(unit[i])) ++i;
            if (i >= unit.size()) return std::nullopt;
            return unit[i];
        };
        bool passes = false;
        if (separator == "NONE") {
            // Without a separator, a value must not end in the middle of a word: "SFX" matches
            // "SFX!" but not "SFXs". CJK characters are exempt, since words there are not set
            // apart by spaces.
            passes = !v11::letter_or_number(last) || !v11::letter_or_number(next) || v11::cjk(last) ||
                     v11::cjk(next);
        } else if (separator == "WHITESPACE") {
            passes = v11::is_hws(next);
        } else if (separator == "DASH") {
            const auto c = after_hws();
            passes = c && v11::DASH.count(*c);
        } else if (separator == "COLON") {
            const auto c = after_hws();
            passes = c && v11::COLON.count(*c);
        }
        // A failed value does not end the search. For "CUT TO: black" with COLON, "CUT" fails
        // because T follows the space, but a later value "CUT TO" still passes.
        if (passes) return true;
    }
    return false;
}

// --- Rules ---------------------------------------------------------------------

Rules::Rules(const v11::ImportProfile& profile, std::shared_ptr<const StyledRows> styled_) {
    for (const auto* list : {&profile.stage_direction, &profile.cue}) {
        for (const auto& rule : *list) {
            // Style rules are left out because styled rows arrive already marked in styled_ and
            // are answered by style_cause.
            if (std::holds_alternative<v11::StyleRule>(rule)) continue;
            rules.push_back(&rule);
        }
    }
    for (const auto* rule : rules) {
        if (const auto* d = std::get_if<v11::Delimiter>(rule)) {
            // delimiters and _custom grow together, as do prefixes and _prefix_values. opener and
            // prefix_row read each pair by one shared index, so an entry added to one list needs
            // its partner.
            delimiters.push_back(d);
            std::vector<std::pair<std::u32string, std::u32string>> pairs;
            for (const auto& pair : d->custom_delimiters) pairs.emplace_back(text::to_u32(pair.open), text::to_u32(pair.close));
            _custom.push_back(std::move(pairs));
        } else if (const auto* p = std::get_if<v11::Prefix>(rule)) {
            prefixes.push_back(p);
            std::vector<std::u32string> values;
            for (const auto& value : p->values) values.push_back(text::to_u32(value));
            _prefix_values.push_back(std::move(values));
        }
    }
    // An absent map becomes an empty one, so styled is never null and style_cause can look rows up
    // directly.
    styled = styled_ && !styled_->empty() ? std::move(styled_) : std::make_shared<const StyledRows>();
}

std::optional<std::string> Rules::style_cause(const Row& row) const {
    if (styled->count(&row)) return "style";
    return std::nullopt;
}

std::optional<std::string> Rules::classification_cause(const std::u32string& text) const {
    const v11::RuleFacts empty{};
    for (const auto* rule : rules)
        if (v11::rule_matches(*rule, text, empty)) return "classification";
    auto open = opener(text);
    if (!open) return std::nullopt;
    Brackets tracker(std::move(*open), strip_leading_hws(text));
    if (!tracker.closed) return "opener";
    return std::nullopt;
}

std::optional<Opener> Rules::opener(std::u32string_view text) const {
    const auto rest = strip_leading_hws(text);
    if (rest.empty()) return std::nullopt;
    // The first delimiter rule in profile order that fits decides, and within one rule the bracket
    // class is tried before the custom pairs.
    for (std::size_t i = 0; i < delimiters.size(); ++i) {
        if (auto cls = class_of(v11::OPEN_CLASS, rest.front())) {
            const auto& accepted = delimiters[i]->delimiters;
            // The closing text stays empty here because a class opener is closed by depth and not
            // by a text search.
            if (std::find(accepted.begin(), accepted.end(), *cls) != accepted.end())
                return Opener{"class", text::to_u32(*cls), U""};
        }
        for (const auto& [open, close] : _custom[i]) {
            if (rest.substr(0, open.size()) == open) return Opener{"custom", open, close};
        }
    }
    return std::nullopt;
}

bool Rules::prefix_row(std::u32string_view text) const {
    const auto trimmed = v11::trim_hws(text);
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        if (prefix_form(trimmed, _prefix_values[i], prefixes[i]->separator)) return true;
    return false;
}

}  // namespace leafmill::pdf::geometric_units

/*
 * Walks the text once with a stack of open quotations and brackets, whose size is the nesting
 * depth given to events. While a quotation is innermost, brackets, line breaks and single quotes
 * are plain text; only colons, quotation marks and backslash escapes matter. The first structural
 * problem stops the walk and sets the reason, with the events gathered so far kept. Callers should
 * therefore look at the reason before relying on the lists.
 */
#include "app/leafmill/v11/mixed_scan.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::v11::mixed_scan {

// The straight quotation mark is its own closer, so both table lookups accept it and the scan has
// to settle its meaning by context.
const std::vector<std::pair<char32_t, char32_t>> QUOTES = {
    {U'\u201C', U'\u201D'}, {U'\u300C', U'\u300D'}, {U'\u300E', U'\u300F'}, {U'\u00AB', U'\u00BB'}, {U'"', U'"'}};

const std::vector<std::pair<char32_t, char32_t>> BRACKETS = {
    {U'[', U']'},           {U'(', U')'},           {U'{', U'}'},           {U'\u3010', U'\u3011'},
    {U'\uFF08', U'\uFF09'}, {U'\uFF3B', U'\uFF3D'}, {U'\uFF5B', U'\uFF5D'}};

const Limits& default_limits() {
    static const Limits limits;
    return limits;
}

namespace {

constexpr std::int64_t CHECK_EVERY = 256;

std::optional<char32_t> closer_of(const std::vector<std::pair<char32_t, char32_t>>& table, char32_t opener) {
    for (const auto& [o, c] : table) {
        if (o == opener) return c;
    }
    return std::nullopt;
}

bool closes(const std::vector<std::pair<char32_t, char32_t>>& table, char32_t ch) {
    for (const auto& [o, c] : table) {
        if (c == ch) return true;
    }
    return false;
}

bool line_break(char32_t c) { return c == U'\r' || c == U'\n' || c == U'\u2028' || c == U'\u2029'; }
bool single_quote(char32_t c) { return c == U'\'' || c == U'\u2018' || c == U'\u2019'; }

struct Open {
    bool quote;
    char32_t closer;
    std::int64_t opener;
};

// Thrown by emit to leave the loop from any branch. It is the only type caught, so whatever the
// check callback throws still reaches the caller.
struct EventBudget {};

}  // namespace

Scan scan(std::u32string_view text, const Limits& limits, const Check& check) {
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    // A text of exactly the limit is still scanned; a longer one returns before the check is
    // called at all.
    if (length > limits.unit_codepoints) return Scan{{}, {}, {}, "unit_budget", std::nullopt};
    auto call_check = [&] {
        if (check) check();
    };
    std::vector<Open> stack;
    Scan out;
    bool escape = false;
    auto emit = [&](const char* kind, std::int64_t i, std::int64_t depth) {
        out.events.push_back(Event{kind, i, i + 1, depth});
        // Compared after the event is stored, so with a limit of 4096 it is the 4097th event that
        // ends the scan.
        if (static_cast<std::int64_t>(out.events.size()) > limits.unit_events) throw EventBudget{};
    };
    auto depth = [&] { return static_cast<std::int64_t>(stack.size()); };
    try {
        for (std::int64_t i = 0; i < length; ++i) {
            if (i % CHECK_EVERY == 0) call_check();
            const char32_t ch = text[static_cast<std::size_t>(i)];
            if (!stack.empty() && stack.back().quote) {
                // The code point after a backslash is skipped whatever it is. In "a\"b", counted
                // with its outer marks, the mark at 3 is ignored and the one at 5 closes.
                if (escape) {
                    escape = false;
                    continue;
                }
                if (ch == U'\\') {
                    escape = true;
                    continue;
                }
                if (ch == stack.back().closer) {
                    // Emitted before the pop, so an outer quotation opens at depth 0 and closes at
                    // depth 1; plan_unit relies on this difference.
                    emit("quote_close", i, depth());
                    stack.pop_back();
                } else if (COLON.count(ch)) {
                    emit("quoted_colon", i, depth());
                } else if (ch != U'"' && closer_of(QUOTES, ch)) {
                    emit("quote_open", i, depth());
                    stack.push_back(Open{true, *closer_of(QUOTES, ch), i});
                    // Repeated here because the `continue` below skips the depth test at the end
                    // of the loop.
                    if (depth() > limits.depth) {
                        out.reason = "nesting_budget";
                        break;
                    }
                } else if (ch != U'"' && closes(QUOTES, ch)) {
                    out.reason = "unbalanced_quote";
                    break;
                }
                continue;
            }
            // Openers are tested before closers; otherwise a straight mark outside a quotation
            // would be taken for a stray closer.
            if (auto closer = closer_of(QUOTES, ch)) {
                emit("quote_open", i, depth());
                stack.push_back(Open{true, *closer, i});
            } else if (closes(QUOTES, ch)) {
                out.reason = "unbalanced_quote";
                break;
            } else if (auto bracket_closer = closer_of(BRACKETS, ch)) {
                emit("bracket_open", i, depth());
                stack.push_back(Open{false, *bracket_closer, i});
            } else if (closes(BRACKETS, ch)) {
                // The closer must belong to the innermost bracket, and full-width and ASCII forms
                // do not pair: "[(])" fails at index 2.
                if (stack.empty() || stack.back().quote || stack.back().closer != ch) {
                    out.reason = "unbalanced_bracket";
                    break;
                }
                const Open removed = stack.back();
                // Popped before the event, so both ends of a bracket carry the same depth, unlike
                // quotations. For "[a]" both events have depth 0 and the top span is (0, 3).
                stack.pop_back();
                emit("bracket_close", i, depth());
                if (stack.empty()) out.top_brackets.emplace_back(removed.opener, i + 1);
            } else if (COLON.count(ch)) {
                emit(stack.empty() ? "top_colon" : "bracket_colon", i, depth());
                if (stack.empty()) out.top_colons.push_back(i);
            } else if (line_break(ch)) {
                emit("line_break", i, depth());
            } else if (single_quote(ch)) {
                // Accepted only between two letters, as in "don't"; at either end of the text, or
                // beside a blank or a digit, it stops the scan.
                const bool apostrophe = i > 0 && i < length - 1 &&
                                        text::is_letter(text[static_cast<std::size_t>(i - 1)]) &&
                                        text::is_letter(text[static_cast<std::size_t>(i + 1)]);
                if (!apostrophe) {
                    out.reason = "unsupported_single_quote";
                    break;
                }
            }
            if (depth() > limits.depth) {
                out.reason = "nesting_budget";
                break;
            }
        }
    } catch (const EventBudget&) {
        // Drops the partial lists and skips the final check, unlike the stops made with `break`.
        return Scan{{}, {}, {}, "event_budget", std::nullopt};
    }
    // The innermost open mark names the reason, while the outermost gives the position: "[a “b"
    // yields "unbalanced_quote" with incomplete_start 0. An earlier reason is kept, and
    // incomplete_start then stays empty.
    if (!out.reason && !stack.empty()) {
        out.reason = stack.back().quote ? "unbalanced_quote" : "unbalanced_bracket";
        out.incomplete_start = stack.front().opener;
    }
    call_check();
    return out;
}

}  // namespace leafmill::v11::mixed_scan

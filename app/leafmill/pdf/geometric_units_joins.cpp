// Pair facts, the textual and unit-state conditions of a join, and the
// start of a unit.
#include "app/leafmill/pdf/geometric_units.h"

namespace leafmill::pdf::geometric_units {

namespace {

// Decides whether row b may join the unit that ends in row a, and starts new units.
// common_conditions weighs the facts of the pair first, then the state of the unit, and returns
// the first cause that refuses the join, or none. start sets up the bracket and header trackers
// that these later decisions read.
std::int64_t length(const std::u32string& text) { return static_cast<std::int64_t>(text.size()); }

std::u32string_view without_leading_hws(std::u32string_view text) {
    const auto at = text.find_first_not_of(HWS_CHARS());
    return at == std::u32string_view::npos ? std::u32string_view{} : text.substr(at);
}

}  // namespace

PairFacts compute_facts(const Row& a, const Row& b, const Margins& margins, const Rules& rules,
                        const SeparateHeaders* separate) {
    const auto [soft, slack] = wrap_slack(a, b, margins);
    auto classification = rules.classification_cause(b.text);
    // Style is asked only when no text rule applies, so a row with both reports the text rule's
    // cause.
    if (!classification) classification = rules.style_cause(b);
    return {soft, slack, body_header(b, separate), std::move(classification)};
}

std::optional<Cause> Segmenter::header_of(std::u32string_view text) const {
    const std::u32string t(text);
    return separate ? separate->cause(t) : header_cause(t);
}

PairFacts Segmenter::facts(const Row& a, const Row& b) {
    if (const auto found = pair_facts.find({&a, &b}); found != pair_facts.end()) return found->second;
    // Only pairs across a page break get here; they are charged every time.
    budget.charge(length(b.text) * (static_cast<std::int64_t>(rules->rules.size()) + 2) + 1);
    return compute_facts(a, b, margins, *rules, separate ? &*separate : nullptr);
}

std::pair<std::optional<Cause>, std::optional<double>> Segmenter::common_conditions(const Row& a, const Row& b,
                                                                                    UnitState& state) {
    const PairFacts f = facts(a, b);
    // A break that is not a soft wrap refuses the join before anything else, so later causes
    // always concern rows that look wrapped.
    if (!f.soft) return {"wrap", f.slack};
    // An open bracket of a separate-header document carries the unit over
    // header rows.
    const bool inside = separate && state.brackets && !state.brackets->closed;
    if (f.header && !inside) return {f.header, f.slack};
    // A separate header stands as its own unit, so the row after it may not join, unless an open
    // bracket carries the unit on.
    if (separate && !inside && separate->header_row(a)) return {"header", f.slack};
    if (f.classification) {
        bool staged = false;
        if (rules->styled)
            if (const auto mark = rules->styled->find(&b); mark != rules->styled->end()) staged = mark->second == "stage";
        // Only a style mark of "stage" inside an open bracket is let through. A text rule or an
        // unclosed opener still refuses the join there.
        if (!(inside && *f.classification == "style" && staged)) return {f.classification, f.slack};
    }
    if (state.prefix) return {"prefix_row", f.slack};
    if (state.style) return {"style_row", f.slack};
    if (state.closed()) return {"closed", f.slack};
    if (separate) return {std::nullopt, f.slack};
    // The head is tested before and after b is fed. "ANN" followed by "MARIE: hi" has no key at
    // first, then yields the base "ANNMARIE", which must be anchored for the join to stand.
    if (begins_unanchored(state.head)) return {"unanchored_header", f.slack};
    budget.charge(length(b.text) + 1);
    // The head keeps this text even when the join is refused later.
    state.head.feed(b.text);
    if (begins_unanchored(state.head)) return {"unanchored_header", f.slack};
    return {std::nullopt, f.slack};
}

bool Segmenter::begins_unanchored(Head& head) const {
    const auto key = head.header_key();
    return key && !anchored.count(*key);
}

UnitPtr Segmenter::start(const RowPtr& row, const Cause& cause) {
    budget.charge(length(row->text) * (static_cast<std::int64_t>(rules->prefixes.size()) + 2) + 1);
    const auto opener = rules->opener(row->text);
    Head head;
    head.feed(row->text);
    std::optional<Brackets> brackets;
    // The opener was matched after leading whitespace was dropped, so the tracker needs the same
    // start: for a custom opener it cuts the opener's length from the front.
    if (opener) brackets.emplace(*opener, without_leading_hws(row->text));
    return std::make_shared<UnitState>(std::vector<RowPtr>{row}, cause, rules->prefix_row(row->text),
                                       std::move(brackets), std::move(head), rules->style_cause(*row).has_value());
}

}  // namespace leafmill::pdf::geometric_units

// The segmentation driver: the evidence every decision shares, the row loop,
// the exception withdrawal, wrap marks and unit styles.
#include "app/leafmill/pdf/geometric_units.h"

#include "app/leafmill/pdf/geometric_styles.h"
#include "app/leafmill/pdf/layout_template.h"
#include "app/leafmill/v11/labels.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <variant>

namespace leafmill::pdf::geometric_units {

namespace {

std::int64_t size_of(const auto& items) { return static_cast<std::int64_t>(items.size()); }

}  // namespace

// Units hold row pointers, so they compare by row identity rather than by text: segmentations of
// two separately built row sets differ even when every character agrees. The lambda counts two
// absent header sets as equal and an absent and a present one as different.
bool operator==(const GeometricUnits& x, const GeometricUnits& y) {
    const auto same_separate = [](const std::optional<SeparateHeaders>& a, const std::optional<SeparateHeaders>& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a) return true;
        return a->keys == b->keys && a->rows == b->rows && a->rules == b->rules;
    };
    return x.condition == y.condition && x.units == y.units && x.start_causes == y.start_causes &&
           x.breaks == y.breaks && x.joins == y.joins && x.reference_pitch == y.reference_pitch &&
           x.margin_sources == y.margin_sources && x.header_breaks == y.header_breaks &&
           x.near_joins == y.near_joins && x.page_continuations == y.page_continuations && x.steps == y.steps &&
           x.unanchored_headers == y.unanchored_headers && x.anchored_bases == y.anchored_bases &&
           x.anchored == y.anchored && x.wrapped_into == y.wrapped_into && same_separate(x.separate, y.separate) &&
           x.styles == y.styles && x.style_ambiguous == y.style_ambiguous && x.style_rows == y.style_rows &&
           x.marks == y.marks;
}

// Works in passes that must keep this order. Styles come first because the rules are built on
// them, then pair facts, then the pitch and the anchored bases drawn from those facts. The row
// loop follows, then the withdrawal that may split units, and last the results indexed by unit
// number, which must refer to the final list. All passes charge one budget.
GeometricUnits segment(const GeometricRows& rows, const v11::ImportProfile& profile, const Condition& condition,
                       std::optional<std::int64_t> limit, const Flip* force,
                       const geometric_styles::LineStyles* styles) {
    GeometryBudget budget{limit ? *limit : G.units_budget};

    // Stays empty when no styles are given. The rules receive this same shared map, so it is
    // filled before they are built.
    auto styled = std::make_shared<StyledRows>();
    if (styles) {
        for (const auto& page : rows.pages) {
            budget.charge(size_of(page->rows));
            for (const auto& row : page->rows)
                if (auto style = styles->row(*row)) (*styled)[row.get()] = std::move(*style);
        }
    }
    auto rules = std::make_shared<const Rules>(profile, styled);

    // With separate-line headers the census decides what a header row is and the withdrawal pass
    // runs at the end. Any other speaker form leaves this empty and collects anchored bases
    // instead, so the two mechanisms do not mix.
    std::optional<SeparateHeaders> separate;
    if (std::holds_alternative<v11::Separate>(profile.speaker)) separate = separate_headers(rows, rules, budget);
    if (force && !separate) throw std::logic_error("a forced decision needs separate-line headers");
    const SeparateHeaders* census = separate ? &*separate : nullptr;

    const auto body = rows.body();
    budget.charge(size_of(body));
    std::vector<const Row*> body_rows;
    for (const auto& row : body) body_rows.push_back(row.get());
    auto [margins, margin_sources] = track_margins(body_rows);

    // A page without body rows still gets an empty list, so index p here and in rows.pages name
    // the same page.
    std::vector<std::vector<RowPtr>> body_by_page;
    for (const auto& page : rows.pages) {
        auto& list = body_by_page.emplace_back();
        for (const auto& row : page->rows)
            if (row->kept.empty()) list.push_back(row);
    }

    const auto rule_count = size_of(rules->rules);
    // Keyed by row address and filled for neighbours within one page. A pair that spans two pages
    // has no entry here.
    std::map<RowPair, PairFacts> pair_facts;
    std::vector<double> steps;
    for (const auto& page_rows : body_by_page) {
        for (std::size_t i = 1; i < page_rows.size(); ++i) {
            const Row &a = *page_rows[i - 1], &b = *page_rows[i];
            // The charge grows with the rule count: a 40-character row under 3 rules costs 40 * 5
            // + 1 = 201 steps.
            budget.charge(size_of(b.text) * (rule_count + 2) + 1);
            const PairFacts f = compute_facts(a, b, margins, *rules, census);
            pair_facts.emplace(RowPair{&a, &b}, f);
            // A separate-line header row does not count for the pitch.
            if (f.soft && !f.header && !f.classification && !(census && census->header_row(a)))
                steps.push_back(a.centre - b.centre);
        }
    }
    // With too few sampled steps a median would rest on chance, so the reference stays empty and
    // the row loop falls back to a bound taken from text height.
    std::optional<double> reference;
    if (size_of(steps) >= G.pitch_min_pairs) reference = layout_template::median(steps);

    std::set<std::u32string> anchored;
    if (!separate) {
        for (const auto& page_rows : body_by_page) {
            for (std::size_t i = 1; i < page_rows.size(); ++i) {
                const Row &a = *page_rows[i - 1], &b = *page_rows[i];
                const PairFacts& f = pair_facts.at({&a, &b});
                // A base is anchored where a header fact stands on a pair that is not soft. A
                // header seen on a soft pair may be wrapped text, so it gives no evidence here.
                if (f.soft || !f.header) continue;
                budget.charge(size_of(b.text) + 1);
                // A header fact without a base, should one occur, anchors nothing.
                if (const auto base = header_base(b.text)) anchored.insert(v11::label_key(*base));
            }
        }
    }

    Segmenter s(rows.pages, rules, margins, pair_facts, budget, anchored, separate);
    std::vector<UnitPtr> units;
    std::int64_t joins = 0;
    UnitPtr state;
    // Pushes the open unit but leaves state set. The caller must replace or reset state
    // afterwards, or the next close would push the same unit again.
    const auto close = [&] {
        if (state) units.push_back(state);
    };
    for (std::size_t p = 0; p < body_by_page.size(); ++p) {
        const auto& page_rows = body_by_page[p];
        const Page& page = *rows.pages[p];
        for (std::size_t i = 0; i < page_rows.size(); ++i) {
            const RowPtr& row = page_rows[i];
            bool joined = false;
            // Remains the start cause when a page's first row meets no open unit, when the
            // condition is not cross-page, and when cross_page refuses with an empty cause.
            Cause cause = "page_start";
            // The forced pair bypasses every other test, and this branch adds no break count and
            // no record. It matches when a is the last row of the open unit and b is the current
            // row, so a pair across pages cannot match in-page, where each page starts without an
            // open unit.
            if (force && state && state->rows.back().get() == force->a && row.get() == force->b) {
                joined = force->join;
                cause = "flip";
            } else if (i == 0 && state && condition == "cross-page") {
                // An empty optional means the rows join. A value means refusal, and its text
                // becomes the start cause unless it is empty.
                const auto failed = s.cross_page(p, *state, row);
                joined = !failed;
                if (failed && !failed->empty()) cause = *failed;
            } else if (i > 0) {
                if (!state) throw std::logic_error("no open unit inside a page");
                const Row& a = *state->rows.back();
                const Row& b = *row;
                std::optional<Cause> found;
                std::optional<double> gap_slack;
                // The first cause found wins and later tests are skipped, so each refused pair
                // counts under one cause. Moving a test changes the break counts even where the
                // units stay the same.
                if (geometric_rows::lf_between(page, a, b)) {
                    found = "native_lf";
                } else {
                    std::tie(found, gap_slack) = s.common_conditions(a, b, *state);
                }
                const double step = a.centre - b.centre;
                // Without a reference the taller row sets the bound: heights 10 and 12 give the
                // fallback factor times 12.
                const double bound = reference ? G.pitch_factor * *reference
                                               : G.pitch_fallback_heights * std::max(a.h, b.h);
                // The pitch and column tests are negated comparisons, so a NaN coordinate ends in
                // a break instead of a join. For the column test, a spanning 50 to 200 and b
                // spanning 210 to 300 give min 200 against max 210, so there is no shared width
                // and the rows part. Spans that merely touch part as well.
                if (!found) {
                    if (!(step <= bound)) found = "pitch";
                    else if (b.x0 > a.x0 + G.indent_char_widths * char_width(b)) found = "indent";
                    else if (!(std::min(a.x1, b.x1) > std::max(a.x0, b.x0))) found = "column";
                    else if (corridor_blocked(page, a, b, budget)) found = "corridor";
                    else if (!has_seam(a.text, b.text)) found = "seam";
                }
                if (!found) {
                    joined = true;
                    budget.charge(size_of(a.text) + size_of(b.text));
                    // The reasons do not undo the join; they put it on record as a close decision.
                    // Segmenter::withdraw drops the record again if the join is taken back later.
                    const auto reasons = near_join_reasons(a, b);
                    if (!reasons.empty()) {
                        Json record = Json::object();
                        record["a"] = address(rows.pages, a);
                        record["b"] = address(rows.pages, b);
                        record["reasons"] = Json::array();
                        for (const auto& reason : reasons) record["reasons"].push_back(reason);
                        record["slackChars"] = report_real(gap_slack);
                        s.near.push_back(std::move(record));
                    }
                } else {
                    cause = *found;
                    ++s.breaks[cause];
                    // Header breaks are listed one by one for soft pairs alone. On any other pair
                    // the break is counted in s.breaks but leaves no record.
                    const auto facts = s.pair_facts.find({&a, &b});
                    const bool soft = facts != s.pair_facts.end() && facts->second.soft;
                    if ((cause == "header" || cause == "header_shape") && soft) {
                        Json record = Json::object();
                        record["a"] = address(rows.pages, a);
                        record["b"] = address(rows.pages, b);
                        record["cause"] = cause;
                        s.header_breaks.push_back(std::move(record));
                    } else if (cause == "unanchored_header") {
                        Json record = Json::object();
                        record["a"] = address(rows.pages, a);
                        record["b"] = address(rows.pages, b);
                        s.unanchored.push_back(std::move(record));
                    }
                }
            }
            if (joined) {
                if (!state) throw std::logic_error("a join without an open unit");
                state->extend(row);
                ++joins;
            } else {
                close();
                state = s.start(row, cause);
            }
        }
        // Closing here means the first row of the next page finds no open unit. Under cross-page
        // the unit stays open, also over a page without body rows, and the next body row is tested
        // against it.
        if (condition == "in-page") {
            close();
            state.reset();
        }
    }
    close();

    // Must run before unit numbers are used below, since splitting shifts them, and before the
    // counts and records are copied from s. Each withdrawn join had been counted once, so the join
    // count drops by the number withdrawn. A forced join is exempt, or this pass would undo the
    // decision being forced.
    if (separate) {
        std::optional<std::pair<const Row*, const Row*>> exempt;
        if (force && force->join) exempt = std::pair{force->a, force->b};
        auto [split, withdrawn] = withdraw_exception(units, *separate, budget, exempt);
        units = std::move(split);
        joins -= size_of(withdrawn);
        s.withdraw(withdrawn);
    }

    // The body row before each unit's first row, in reading order.
    std::map<const Row*, RowPtr> before;
    for (std::size_t k = 1; k < body.size(); ++k) before[body[k].get()] = body[k - 1];
    std::set<std::int64_t> wrapped_into;
    for (std::size_t n = 0; n < units.size(); ++n) {
        const RowPtr& f = units[n]->rows.front();
        const auto prev = before.find(f.get());
        if (prev == before.end()) continue;
        const Row& e = *prev->second;
        // The preceding body row counts when it lies on the same page or the one directly before.
        // With rows on pages 3 and 5 the unit is skipped.
        if (e.page != f->page && e.page != f->page - 1) continue;
        budget.charge(size_of(f->text) + 1);
        // Marks a unit whose start follows a soft pair, meaning the break came from some other
        // evidence than the pair's layout.
        if (s.facts(e, *f).soft) wrapped_into.insert(static_cast<std::int64_t>(n));
    }

    std::map<std::int64_t, FormatState> unit_styles;
    std::set<std::int64_t> ambiguous_units;
    if (styles) {
        for (std::size_t n = 0; n < units.size(); ++n) {
            const auto& unit_rows = units[n]->rows;
            budget.charge(size_of(unit_rows));
            // An unstyled row enters as an empty optional, so the set separates wholly unstyled
            // units from mixed ones.
            std::set<std::optional<RowStyle>> kinds;
            for (const auto& row : unit_rows) {
                const auto mark = styled->find(row.get());
                kinds.insert(mark == styled->end() ? std::nullopt : std::optional<RowStyle>(mark->second));
            }
            if (kinds == std::set<std::optional<RowStyle>>{std::nullopt}) continue;
            // A unit of several rows that classifies as a whole gets neither a style nor an
            // ambiguous mark. One ambiguous row is enough to rule out this way round.
            if (unit_rows.size() > 1 && !kinds.count("ambiguous")) {
                std::u32string joined;
                for (const auto& row : unit_rows) joined += row->text;
                if (rules->classification_cause(joined) == std::optional<std::string>("classification")) continue;
            }
            // A style is given when every row is a stage row and their shared state matches.
            // Everything else that reaches this point is ambiguous: a unit of one stage row and
            // one unstyled row ends there.
            if (kinds == std::set<std::optional<RowStyle>>{RowStyle("stage")}) {
                std::vector<const Row*> members;
                for (const auto& row : unit_rows) members.push_back(row.get());
                const FormatState shared = styles->state(members);
                if (styles->matched(shared)) {
                    unit_styles[static_cast<std::int64_t>(n)] = shared;
                    continue;
                }
            }
            ambiguous_units.insert(static_cast<std::int64_t>(n));
        }
    }

    GeometricUnits result{condition, {}, {}, s.breaks, joins, reference, margin_sources, s.header_breaks,
                          s.near, s.continuations};
    for (const auto& unit : units) {
        result.units.push_back(unit->rows);
        result.start_causes.push_back(unit->start_cause);
    }
    // Read after the last charge, so that the reported steps cover all passes.
    result.steps = budget.steps;
    result.unanchored_headers = s.unanchored;
    result.anchored_bases = size_of(anchored);
    result.anchored = anchored;
    result.wrapped_into = std::move(wrapped_into);
    result.separate = separate;
    result.styles = std::move(unit_styles);
    result.style_ambiguous = std::move(ambiguous_units);
    // Counted over body rows, not units. Without styles the field keeps its default, which tells
    // "not examined" from a count of zero.
    if (styles) {
        std::int64_t stage = 0, ambiguous = 0;
        for (const auto& row : body) {
            const auto mark = styled->find(row.get());
            if (mark == styled->end()) continue;
            if (mark->second == "stage") ++stage;
            else if (mark->second == "ambiguous") ++ambiguous;
        }
        result.style_rows = std::pair{stage, ambiguous};
    }
    // Copied rather than moved, because the rules were built on the same shared map.
    result.marks = *styled;
    return result;
}

}  // namespace leafmill::pdf::geometric_units

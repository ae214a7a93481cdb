// Line-route stage-direction styles per PDF line, and their reading per row.
#include "app/leafmill/pdf/geometric_styles.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/classification.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/unicode.h"

#include <stdexcept>

namespace leafmill::pdf::geometric_styles {

// Rules of the other kinds in the profile's list are skipped.
std::vector<v11::StyleRule> style_rules(const v11::ImportProfile& profile) {
    std::vector<v11::StyleRule> found;
    for (const auto& rule : profile.stage_direction)
        if (const auto* style = std::get_if<v11::StyleRule>(&rule)) found.push_back(*style);
    return found;
}

// Two passes, because a false value must win over an unknown one wherever it stands: {true, none,
// false} gives false, {true, none} gives no value. An empty list gives no value rather than true.
std::optional<bool> _all(const std::vector<std::optional<bool>>& values) {
    for (const auto& value : values)
        if (value == false) return false;
    if (values.empty()) return std::nullopt;
    for (const auto& value : values)
        if (value != true) return std::nullopt;
    return true;
}

// Index i stands both for the name in STYLES and for the member of the format state, so the two
// orders must agree. Without states both parts stay unknown.
FormatState combined(const std::vector<FormatState>& states) {
    std::optional<bool> parts[2];
    for (std::size_t i = 0; i < 2; ++i) {
        std::vector<std::optional<bool>> values;
        values.reserve(states.size());
        for (const auto& state : states) values.push_back(state.state_for(STYLES[i]));
        parts[i] = _all(values);
    }
    return FormatState{parts[0], parts[1]};
}

LineStyles::LineStyles(std::map<std::string, FormatState> stage, std::set<std::string> ambiguous,
                       std::set<std::string> partial, std::set<std::string> styles)
    : _stage(std::make_shared<const std::map<std::string, FormatState>>(std::move(stage))),
      _ambiguous(std::make_shared<const std::set<std::string>>(std::move(ambiguous))),
      _partial(std::make_shared<const std::set<std::string>>(std::move(partial))),
      _styles(std::make_shared<const std::set<std::string>>(std::move(styles))) {}

// An unknown state does not match: with "italic" as the only style, a bold state whose italic part
// is unknown gives false.
bool LineStyles::matched(const FormatState& state) const {
    for (const auto& style : *_styles)
        if (state.state_for(style) == true) return true;
    return false;
}

namespace {

// The pointers refer to the strings in the row, so the row must outlive the result and its lines
// must stay unchanged.
std::vector<const std::string*> counted_lines(const Row& row) {
    std::vector<const std::string*> lines;
    for (const auto& line : row.lines)
        if (!row.whitespace_lines.count(line)) lines.push_back(&line);
    return lines;
}

}  // namespace

// Ambiguous and partial lines are tested first, since a line can be staged by one unit and touched
// by an ambiguous one. state() is reached only when all counted lines are staged, as it throws for
// others: with 2 of 3 lines staged the answer is "ambiguous" without that call. A row of
// white-space lines alone has no style.
std::optional<RowStyle> LineStyles::row(const Row& row) const {
    const auto lines = counted_lines(row);
    for (const auto* line : lines)
        if (_ambiguous->count(*line) || _partial->count(*line)) return "ambiguous";
    std::size_t staged = 0;
    for (const auto* line : lines)
        if (_stage->count(*line)) ++staged;
    if (staged == 0) return std::nullopt;
    if (staged == lines.size() && matched(state({&row}))) return "stage";
    return "ambiguous";
}

// The lines of all rows go into one list, so a single line known not to be bold makes the whole
// result not bold.
FormatState LineStyles::state(const std::vector<const Row*>& rows) const {
    std::vector<FormatState> states;
    for (const auto* row : rows)
        for (const auto* line : counted_lines(*row)) states.push_back(_stage->at(*line));
    return combined(states);
}

// Classifies the units, gathers the ranges of the staged ones per line, then checks for each line
// how much of its text those ranges cover.
std::optional<LineStyles> line_styles(const v11::PreparedSource& source, const v11::ImportProfile& profile) {
    const auto rules = style_rules(profile);
    if (rules.empty()) return std::nullopt;

    // The candidates read the source through a shared pointer; the census
    // does not own the source, so it lends it without taking ownership.
    const std::shared_ptr<const v11::PreparedSource> lent(&source, [](const v11::PreparedSource*) {});
    std::set<std::u32string> retained;
    for (const auto& candidate : v11::extract_candidates(lent)->candidates) retained.insert(candidate.label_key);

    std::map<std::string, v11::UnitRole> roles;
    for (auto& [id, role] : v11::classify_units(source, retained)) roles.emplace(id, role);

    // A half-open range [start, end) of a line's text, with the format state of the unit it came
    // from.
    struct Part {
        std::int64_t start;
        std::int64_t end;
        FormatState state;
    };
    std::vector<std::string> order;  // line ids in order of first recording
    std::map<std::string, std::vector<Part>> parts;
    std::set<std::string> ambiguous;

    for (const auto& unit : source.units) {
        if (!unit.pdf || !unit.facts.pdf_style) continue;
        const FormatState state = *unit.facts.pdf_style;
        // Hidden ranges count as well as visible ones; otherwise a line whose text is partly
        // hidden from the view would look only partly covered.
        std::vector<const v11::SourceRange*> ranges;
        for (const auto& range : unit.view.slices) ranges.push_back(&range);
        for (const auto& range : unit.view.hidden) ranges.push_back(&range);
        const auto found = roles.find(unit.id);
        const std::optional<v11::UnitRole> role =
            found == roles.end() ? std::nullopt : std::optional<v11::UnitRole>(found->second);

        // The role alone is not enough, because a rule that is not about text style may have
        // staged the unit; one of the style rules must match too.
        bool staged = false;
        if (role == "stage") {
            for (const auto& rule : rules) {
                if (v11::rule_matches(rule, unit.text, unit.facts)) {
                    staged = true;
                    break;
                }
            }
        }
        if (staged) {
            for (const auto* range : ranges) {
                auto [it, fresh] = parts.try_emplace(range->source);
                if (fresh) order.push_back(range->source);
                it->second.push_back(Part{range->start, range->end, state});
            }
            continue;
        }
        if (role == "ambiguous") {
            // An ambiguous unit matters only while a style rule could still apply, that is when
            // the state is true or unknown. With an italic rule alone, a unit known not to be
            // italic is ignored.
            bool open = false;
            for (const auto& rule : rules)
                if (state.state_for(rule.style) != false) open = true;
            if (open)
                for (const auto* range : ranges) ambiguous.insert(range->source);
        }
    }

    std::map<std::string, std::u32string> texts;
    for (const auto& text : source.inventory->sources) texts.emplace(text.id, text.text());

    std::map<std::string, FormatState> stage;
    std::set<std::string> partial;
    for (const auto& line : order) {
        const auto& found = parts.at(line);
        const auto text_it = texts.find(line);
        if (text_it == texts.end()) throw std::out_of_range("source text " + line + " is not in the inventory");
        const std::u32string& text = text_it->second;
        // One flag per character, so overlapping ranges do no harm. A range that reaches outside
        // the text makes at() throw std::out_of_range.
        std::vector<unsigned char> inside(text.size(), 0);
        for (const auto& part : found)
            for (std::int64_t i = part.start; i < part.end; ++i) inside.at(static_cast<std::size_t>(i)) = 1;
        // White space is left out of the count, so a blank gap between two staged units does not
        // make a line partial. For "Exit. Bell." the ranges [0, 5) and [6, 11) cover the line
        // although index 5 is in neither.
        bool any_nonblank = false;
        bool all_covered = true;
        bool some_covered = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (v11::WHITE_SPACE.count(text[i])) continue;
            any_nonblank = true;
            if (inside[i])
                some_covered = true;
            else
                all_covered = false;
        }
        // A line of white space alone, or one whose ranges cover only white space, enters neither
        // record.
        if (any_nonblank && all_covered) {
            std::vector<FormatState> states;
            for (const auto& part : found) states.push_back(part.state);
            stage.emplace(line, combined(states));
        } else if (some_covered) {
            partial.insert(line);
        }
    }

    std::set<std::string> styles;
    for (const auto& rule : rules) styles.insert(rule.style);
    return LineStyles(std::move(stage), std::move(ambiguous), std::move(partial), std::move(styles));
}

}  // namespace leafmill::pdf::geometric_styles

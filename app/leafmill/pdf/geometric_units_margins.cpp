// Right margins of text tracks, wrap slack of a pair of rows, and the two
// textual signs that a join may be wrong; the corridor between two rows.
#include "app/leafmill/pdf/geometric_units.h"

#include "app/leafmill/numeric.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/joins.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace leafmill::pdf::geometric_units {

namespace {

// Judges from positions and characters whether a line break between two rows is a soft wrap.
// track_margins estimates the right edge available to each body row, and wrap_slack uses it to ask
// whether b's first word would have fitted after a. near_join_reasons and corridor_blocked then
// look for contrary signs in the text and in the space between the rows. Margins are keyed by row
// address, so a lookup needs the very same Row objects.
std::size_t stripped_length(const std::u32string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && v11::is_hws(text[begin])) ++begin;
    while (end > begin && v11::is_hws(text[end - 1])) --end;
    return end - begin;
}

using leafmill::median;

}  // namespace

double percentile(std::vector<double> values, double q) {
    if (values.empty()) throw std::out_of_range("percentile of no values");
    std::sort(values.begin(), values.end());
    // The index is cut down, not interpolated: ten values with q at 0.75 give 6.75, hence index 6,
    // the seventh smallest. A q above 1 can run past the end, where at throws.
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values.at(index);
}

std::pair<Margins, MarginSources> track_margins(const std::vector<const Row*>& body) {
    Margins margins;
    MarginSources sources;
    if (body.empty()) return {margins, sources};
    const auto& policy = geometric_rows::G;

    std::map<double, std::vector<const Row*>> tracks;
    std::vector<double> keys;
    std::vector<double> rights;
    keys.reserve(body.size());
    for (const auto* row : body) {
        // Left edges that round to the same whole number share a track: 71.6 and 72.4 both fall
        // under 72.
        const double key = round_half_even(row->x0, 0);
        keys.push_back(key);
        tracks[key].push_back(row);
        rights.push_back(row->x1);
    }
    const double file_margin = percentile(rights, policy.track_margin_percentile);

    std::map<double, double> credible;
    std::set<double> rejected;
    for (const auto& [key, rows] : tracks) {
        // A track with too few rows is neither credible nor rejected, which later counts it as
        // sparse and not as short.
        if (static_cast<std::int64_t>(rows.size()) < policy.track_margin_min_rows) continue;
        std::vector<double> lefts;
        std::vector<double> edges;
        for (const auto* row : rows) {
            lefts.push_back(row->x0);
            edges.push_back(row->x1);
        }
        const double left = median(lefts);
        const double margin = percentile(edges, policy.track_margin_percentile);
        // A track must reach a set share of the way from its own left edge to the file margin.
        // With left 100, file margin 500 and a share of 0.5, it needs at least 300. Otherwise a
        // track of short lines would set its own low margin and its rows would look full.
        if (margin >= left + policy.track_measure_fraction * (file_margin - left))
            credible.emplace(key, margin);
        else
            rejected.insert(key);
    }

    for (std::size_t i = 0; i < body.size(); ++i) {
        const double key = keys[i];
        if (auto it = credible.find(key); it != credible.end()) {
            margins[body[i]] = it->second;
            ++sources["track"];
        } else {
            // Rows of short or sparse tracks borrow the file margin, so each body row ends up with
            // an entry.
            margins[body[i]] = file_margin;
            ++sources[rejected.count(key) ? "file_short_track" : "file_sparse_track"];
        }
    }
    return {margins, sources};
}

std::pair<bool, std::optional<double>> wrap_slack(const Row& a, const Row& b, const Margins& margins) {
    std::optional<double> margin;
    if (auto it = margins.find(&a); it != margins.end()) margin = it->second;
    std::size_t begin = 0;
    while (begin < b.text.size() && v11::is_hws(b.text[begin])) ++begin;
    const std::u32string_view text = std::u32string_view(b.text).substr(begin);
    // Without a margin or any visible text in b the wrap cannot be shown, so the pair counts as a
    // hard break.
    if (!margin || text.empty()) return {false, std::nullopt};

    const double average =
        (b.x1 - b.x0) / static_cast<double>(std::max<std::size_t>(1, stripped_length(b.text)));
    std::size_t word = 0;
    while (word < text.size() && !v11::is_hws(text[word])) ++word;
    // Text in a wide script can break after a single character, so one width is enough. Other text
    // needs the whole first word and one more width for the space before it.
    const double need =
        v11::wide_script(text.front()) ? average : average * static_cast<double>(word + 1);
    // Slack is how far a's right edge plus that need passes the margin, eased by the tolerance.
    // With a.x1 480, margin 500, width 5 and a five-letter word, the need is 30 and the slack is
    // 10 plus the tolerance: the word did not fit, so the break is soft.
    const double slack = (a.x1 + need) - (*margin - WRAP_TOLERANCE * average);
    // The second value is in character widths, so it compares across font sizes. A zero-width b
    // has none.
    return {slack >= 0, average > 0 ? std::optional<double>(slack / average) : std::nullopt};
}

double char_width(const Row& row) {
    return (row.x1 - row.x0) / static_cast<double>(std::max<std::size_t>(1, stripped_length(row.text)));
}

const std::set<char32_t> FINAL_MARKS = {U'.',      U'!',      U'?',      U'\u2026', U'\u203C', U'\u2047',
                                        U'\u2048', U'\u2049', U'\u3002', U'\uFF01', U'\uFF1F'};
const std::set<char32_t> CLOSING = {U'"',      U'\'',     U')',      U']',      U'\u00BB', U'\u2019',
                                    U'\u201D', U'\u300D', U'\u300F', U'\u3011', U'\u3015', U'\uFF09'};
const std::set<char32_t> OPENING = {U'"',      U'\'',     U'(',      U'-',      U'[',
                                    U'\u00AB', U'\u2013', U'\u2014', U'\u2018', U'\u201C',
                                    U'\u300C', U'\u300E', U'\u3010', U'\u3014', U'\uFF08'};

// Closing marks are peeled off a's end and opening marks off b's start, with the whitespace
// between them. A row ending in .") before one starting with "Then is thus compared as a full stop
// and a capital T, which gives sentence_end. Wide scripts count like capitals, as they have no
// case.
std::vector<std::string> near_join_reasons(const Row& a, const Row& b) {
    std::vector<std::string> reasons;
    std::u32string_view tail = a.text;
    auto strip_right = [&] {
        while (!tail.empty() && v11::is_hws(tail.back())) tail.remove_suffix(1);
    };
    strip_right();
    while (!tail.empty() && CLOSING.count(tail.back())) {
        tail.remove_suffix(1);
        strip_right();
    }
    std::u32string_view head = b.text;
    auto strip_left = [&] {
        while (!head.empty() && v11::is_hws(head.front())) head.remove_prefix(1);
    };
    strip_left();
    while (!head.empty() && OPENING.count(head.front())) {
        head.remove_prefix(1);
        strip_left();
    }
    if (!tail.empty() && FINAL_MARKS.count(tail.back()) && !head.empty()) {
        const char32_t first = head.front();
        const auto category = text::general_category(first);
        if (category == "Lu" || category == "Lt" || v11::wide_script(first)) reasons.emplace_back("sentence_end");
    }

    std::optional<char32_t> last_letter;
    for (auto it = a.text.rbegin(); it != a.text.rend(); ++it) {
        if (v11::letter(*it)) {
            last_letter = *it;
            break;
        }
    }
    std::optional<char32_t> first_letter;
    for (char32_t c : b.text) {
        if (v11::letter(c)) {
            first_letter = c;
            break;
        }
    }
    // Digits and punctuation are passed over on both sides. If either row has no letter, no script
    // change is reported.
    if (last_letter && first_letter &&
        v11::letter_script(std::u32string(1, *last_letter)) != v11::letter_script(std::u32string(1, *first_letter)))
        reasons.emplace_back("script_change");
    return reasons;
}

// The corridor spans the full width of both rows and the height between their centres. The lower
// bound comes first and y grows upward, so b must lie below a. Rows with kept reasons do not block
// it.
bool corridor_blocked(const Page& page, const Row& a, const Row& b, GeometryBudget& budget) {
    budget.charge(static_cast<std::int64_t>(page.rows.size() + page.images.size()));
    const double lo = std::min(a.x0, b.x0);
    const double hi = std::max(a.x1, b.x1);
    for (const auto& row : page.rows) {
        if (row.get() == &a || row.get() == &b || row->kept.empty()) continue;
        if (geometric_rows::meets(*row, lo, hi, b.centre, a.centre)) return true;
    }
    for (const auto& image : page.images)
        if (geometric_rows::meets(image, lo, hi, b.centre, a.centre)) return true;
    return false;
}

}  // namespace leafmill::pdf::geometric_units

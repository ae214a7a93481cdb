// The source lines that carry a row's speaker header, and the units whose
// opening header cannot be relied on.
#include "app/leafmill/pdf/geometric_units.h"

#include "app/leafmill/grammar.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <stdexcept>

namespace leafmill::pdf::geometric_units {

// Ties a speaker header to the source lines its characters came from, and uses this to find units
// whose header is in doubt. unresolved_headers joins a unit's rows into one head, then asks
// header_lines about the first row when the key is neither anchored nor settled by wrapped_into.
std::vector<std::string> header_lines(const Row& row) {
    if (row.spans.size() != row.lines.size()) throw std::logic_error("a row whose spans and lines differ in number");
    const auto view = bracket_aware_speaker_view(row.text);
    if (!view || !header_base(row.text)) return {};
    const std::u32string& text = view->text;
    const auto colon = std::find_if(text.begin(), text.end(), [](char32_t c) { return v11::COLON.count(c) > 0; });
    const auto first = text.find_first_not_of(HWS_CHARS());
    // header_base has passed, so the view holds a colon with visible text before it. Both lookups
    // rely on this.
    const std::int64_t low = view->source_indexes.at(first);
    const std::int64_t high = view->source_indexes.at(static_cast<std::size_t>(colon - text.begin())) + 1;
    std::vector<std::string> out;
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < row.spans.size(); ++k) {
        const std::int64_t end = offset + static_cast<std::int64_t>(row.spans[k]->text.size());
        // Half-open ranges overlap here: a header at 0 to 6 over spans of 4 and 5 characters
        // touches both [0,4) and [4,9). A line that owns several spans is listed once.
        if (offset < high && end > low && std::find(out.begin(), out.end(), row.lines[k]) == out.end())
            out.push_back(row.lines[k]);
        offset = end;
    }
    return out;
}

std::set<std::int64_t> unresolved_headers(const GeometricUnits& units, const std::set<std::string>& uncertified) {
    std::set<std::int64_t> out;
    for (std::size_t n = 0; n < units.units.size(); ++n) {
        const auto& unit = units.units[n];
        const auto number = static_cast<std::int64_t>(n);
        Head head;
        for (const auto& row : unit) head.feed(row->text);
        const auto key = head.header_key();
        if (!key || units.anchored.count(*key)) continue;
        if (units.wrapped_into.count(number)) {
            out.insert(number);
            continue;
        }
        if (unit.empty()) continue;
        const auto lines = header_lines(*unit.front());
        if (std::any_of(lines.begin(), lines.end(), [&](const std::string& id) { return uncertified.count(id) > 0; }))
            out.insert(number);
    }
    return out;
}

}  // namespace leafmill::pdf::geometric_units

// Seams, the acceptance gate, boundary labels and row addresses.
#include "app/leafmill/pdf/structure_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/leafmill/numeric.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/joins.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::pdf::structure_view {

namespace {

// Judges the joints between rows and decides whether the tagged structure may be used at all.
// `seam_class` names a joint from its two characters, `_label` weighs the row's right edge against
// the track margin, and `_address` turns a row's end or start into a place in the document model.
// The functions depend only on their arguments and fixed tables.
bool white_space(char32_t c) { return v11::WHITE_SPACE.count(c) != 0; }
bool hws(char32_t c) { return v11::HWS.count(c) != 0; }

}  // namespace

const Regex& WORD() {
    // The four horizontal white-space characters in ascending code-point order.
    static const Regex word(std::u32string(U"[^\t \u00A0\u3000]+"), Regex::Options{.anchored = true});
    return word;
}

// The dash test looks at one side only: a hyphen before the join and "a" after it give "dash", the
// reverse gives no seam.
std::optional<Seam> seam_class(char32_t last, char32_t first) {
    if (white_space(last) || white_space(first)) return Seam("source_whitespace");
    if (v11::wide_script(last) || v11::wide_script(first)) return Seam("wide_script");
    if (DASHES.count(last) || text::general_category(last) == "Pd") return Seam("dash");
    return std::nullopt;
}

bool accepted(const AuditedStructure* structure, const std::vector<PageVerdict>* records) {
    if (!structure || structure->status != "available" || !records) return false;
    // Without this test an empty record list would pass for a structure with pages, because
    // `all_of` is true on an empty range.
    if (records->size() != structure->pages.size()) return false;
    return std::all_of(records->begin(), records->end(),
                       [](const PageVerdict& r) { return r.verdict == "accepted"; });
}

std::string _label(const BBox& a, const BBox& b, std::u32string_view btext,
                   const std::optional<std::map<std::int64_t, double>>& margins) {
    std::optional<double> margin;
    if (margins) {
        const auto found = margins->find(static_cast<std::int64_t>(round_half_even(a.x0, 0)));
        if (found != margins->end()) margin = found->second;
    }
    // Outer white space is left out of the character count, but the row box is used at its full
    // width.
    std::size_t lead = 0;
    while (lead < btext.size() && hws(btext[lead])) ++lead;
    const std::u32string_view text = btext.substr(lead);
    if (!margin || text.empty()) return "hard";
    std::size_t tail = text.size();
    while (tail > 0 && hws(text[tail - 1])) --tail;
    const double n = static_cast<double>(tail);  // characters without outer HWS
    const double average = (b.x1 - b.x0) / std::max(1.0, n);
    const auto word = WORD().match(text);
    const double w = word ? static_cast<double>(word->end() - word->start()) : 0.0;
    // The extra character stands for the gap before the word. A row opening in wide script needs
    // room for only one character.
    const double need = v11::wide_script(text.front()) ? average : average * (w + 1);
    // A later row 100 wide with 10 characters averages 10, so a first word of 4 needs 50. Against
    // a margin of 500 the limit is 495: an earlier row ending at 450 reaches 500 and is soft, one
    // ending at 440 reaches 490 and is hard.
    return a.x1 + need >= *margin - 0.5 * average ? "soft" : "hard";
}

Address _address(std::int64_t page_index, const Where& where, const structure_rows::Unit& unit,
                 const std::vector<std::int64_t>& row, bool last) {
    const PdfSpan* chosen = nullptr;
    for (auto position : row) {
        const PdfSpan* span = unit.spans.at(static_cast<std::size_t>(position)).get();
        if (span->text.empty()) continue;
        // For the last address each non-empty span replaces the one before; for the first, the
        // loop stops at the initial hit.
        if (!chosen || last) chosen = span;
        if (!last) break;
    }
    if (!chosen) throw std::logic_error("row address of a row without text");
    const auto& [line_id, block, line, index] = where.at(chosen->id);
    (void)line_id;
    const auto offset = last ? static_cast<std::int64_t>(chosen->text.size()) - 1 : 0;
    return {page_index, block, line, index, offset};
}

}  // namespace leafmill::pdf::structure_view

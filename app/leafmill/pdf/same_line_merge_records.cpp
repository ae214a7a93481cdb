// The merge records' own operations.
#include "app/leafmill/pdf/same_line_merge.h"

#include "app/leafmill/v11/unicode.h"

#include <stdexcept>

namespace leafmill::pdf::same_line_merge {

// Built once, on the first call, so callers may keep the reference or views into it.
const std::u32string& space() {
    static const std::u32string text(v11::WHITE_SPACE.begin(), v11::WHITE_SPACE.end());
    return text;
}

// Lists the lines from left to right across the boundary, at least two of them. Left A, whitespace
// W and right B give A, W, B; row_repair turns each neighbouring pair into a link.
std::vector<std::string> BoundaryRecord::chain() const {
    std::vector<std::string> out{left_line};
    out.insert(out.end(), whitespace_lines.begin(), whitespace_lines.end());
    out.push_back(right_line);
    return out;
}

std::vector<MergeGroup> MergeEvidence::recovered() const {
    std::vector<MergeGroup> out;
    for (const MergeGroup& g : groups)
        if (g.recovered) out.push_back(g);
    return out;
}

// Covers all groups, including those that recovered() leaves out, in group order.
std::vector<BoundaryRecord> MergeEvidence::records() const {
    std::vector<BoundaryRecord> out;
    for (const MergeGroup& g : groups) out.insert(out.end(), g.boundaries.begin(), g.boundaries.end());
    return out;
}

void MergeEvidence::check(const std::shared_ptr<const PdfDocumentIRV4>& other) const {
    // Identity, not equality: evidence of an equal copy was not collected from it.
    if (document.get() != other.get() || revision != POLICY.revision)
        throw std::invalid_argument("same-line merge evidence source/generation mismatch");
}

}  // namespace leafmill::pdf::same_line_merge

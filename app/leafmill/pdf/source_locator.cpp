/*
 * Builds, names, hashes and exports addresses of PDF elements. Descending to a child copies the
 * path and appends one index, so the parent stays unchanged, and the page and path then feed both
 * the text identity and the hash.
 */
#include "app/leafmill/pdf/source_locator.h"

#include <functional>

namespace leafmill::pdf {

const RecordType PdfSourceLocator::TYPE{"PdfSourceLocator", true, {"page_index", "page_object_id", "layout_path"}};

PdfSourceLocator PdfSourceLocator::child(std::int64_t index) const {
    auto path = layout_path;
    path.push_back(index);
    return PdfSourceLocator(page_index, page_object_id, std::move(path));
}

// Page 2 with path {0, 3} and kind "span" gives "pdf:span:2:0.3"; an empty path gives
// "pdf:span:2:root".
std::string PdfSourceLocator::identity(const std::string& kind) const {
    std::string path;
    for (std::size_t i = 0; i < layout_path.size(); ++i) {
        if (i) path += '.';
        path += std::to_string(layout_path[i]);
    }
    if (path.empty()) path = "root";
    return "pdf:" + kind + ":" + std::to_string(page_index) + ":" + path;
}

std::size_t PdfSourceLocator::hash() const {
    std::size_t h = std::hash<std::int64_t>{}(page_index);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    // Equality compares the object number, so it is hashed too, with a fixed constant standing for
    // an absent one.
    mix(page_object_id ? std::hash<std::int64_t>{}(*page_object_id) : 0x51ed27);
    mix(layout_path.size());
    for (auto p : layout_path) mix(std::hash<std::int64_t>{}(p));
    return h;
}

std::vector<GraphValue> PdfSourceLocator::fields() const {
    std::vector<GraphValue> path;
    path.reserve(layout_path.size());
    for (auto p : layout_path) path.emplace_back(p);
    return {GraphValue(page_index), page_object_id ? GraphValue(*page_object_id) : GraphValue(),
            GraphValue(make_tuple(std::move(path)))};
}

}  // namespace leafmill::pdf

/*
 * Turns a document's pages into a JSON object for the source viewer, reading only each page's
 * media box and rotation.
 */
#include "app/leafmill/pdf/source_view.h"

namespace leafmill::pdf {

nlohmann::ordered_json source_view_geometry(const PdfDocumentIRV4& document) {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    // Counts positions in document.pages from 0, so an entry's pageIndex equals its place in the
    // output array.
    std::int64_t index = 0;
    for (const auto& page : document.pages) {
        const BBox& box = page->media_box;
        nlohmann::ordered_json entry;
        entry["pageIndex"] = index++;
        entry["mediaBox"] = nlohmann::ordered_json::array({box.x0, box.y0, box.x1, box.y1});
        entry["rotation"] = page->rotation;
        pages.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["schemaVersion"] = SOURCE_VIEW_SCHEMA_VERSION;
    out["pages"] = std::move(pages);
    return out;
}

}  // namespace leafmill::pdf

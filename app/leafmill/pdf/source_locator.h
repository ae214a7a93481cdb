#pragma once
// Address of one element of an extracted PDF: the page (by position and by
// page-dictionary object number) and a path of child positions inside it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/leafmill/record_graph.h"

namespace leafmill::pdf {

class PdfSourceLocator final : public Record {
public:
    PdfSourceLocator(std::int64_t page_index, std::optional<std::int64_t> page_object_id,
                     std::vector<std::int64_t> layout_path = {})
        : page_index(page_index), page_object_id(page_object_id), layout_path(std::move(layout_path)) {}

    std::int64_t page_index;
    std::optional<std::int64_t> page_object_id;
    std::vector<std::int64_t> layout_path;

    PdfSourceLocator child(std::int64_t index) const;
    // "pdf:<kind>:<page index>:<path joined by '.' or 'root'>"; the page
    // object number takes no part in it.
    std::string identity(const std::string& kind) const;

    bool operator==(const PdfSourceLocator& o) const {
        return page_index == o.page_index && page_object_id == o.page_object_id && layout_path == o.layout_path;
    }
    std::size_t hash() const;

    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

}  // namespace leafmill::pdf

// The unit records' own operations, row addresses and the end key of a
// report record.
#include "app/leafmill/pdf/geometric_units.h"

#include <algorithm>
#include <stdexcept>

namespace leafmill::pdf::geometric_units {

// Holds the small operations on unit state and on report records. extend keeps the bracket tracker
// in step with the rows, closed reports when that tracker has finished, and ends reads back the
// page and row numbers that address writes.
bool UnitState::closed() const { return brackets && brackets->closed; }

void UnitState::extend(RowPtr row) {
    // Only the brackets are fed here. The head is fed while the join is being judged, so feeding
    // it again would double the text.
    if (brackets) brackets->feed(row->text);
    rows.push_back(std::move(row));
}

Address address(const std::vector<PagePtr>& pages, const Row& row) {
    const Page& page = *pages.at(static_cast<std::size_t>(row.page));
    // The set sorts the line addresses and drops repeats, so the output does not depend on the
    // order of row.lines.
    std::set<std::array<std::int64_t, 3>> lines;
    for (const auto& id : row.lines) lines.insert(page.line_address.at(id));
    Json out = Json::object();
    out["page"] = row.page;
    out["row"] = row.ordinal;
    out["lines"] = Json::array();
    for (const auto& line : lines) out["lines"].push_back(Json::array({line[0], line[1], line[2]}));
    return out;
}

std::array<std::int64_t, 4> ends(const Json& item) {
    const auto a = item.find("a"), b = item.find("b");
    if (!item.is_object() || a == item.end() || b == item.end() || !a->is_object() || !b->is_object())
        throw std::logic_error("a join record without its two addresses");
    return {a->at("page").get<std::int64_t>(), a->at("row").get<std::int64_t>(), b->at("page").get<std::int64_t>(),
            b->at("row").get<std::int64_t>()};
}

}  // namespace leafmill::pdf::geometric_units

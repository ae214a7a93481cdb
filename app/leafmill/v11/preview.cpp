#include "app/leafmill/v11/preview.h"

#include "app/leafmill/errors.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace leafmill::v11 {

namespace {

Json rectangle(std::int64_t page, const pdf::BBox& box) {
    Json out = Json::object();
    out["pageIndex"] = page;
    out["bbox"] = Json::array({box.x0, box.y0, box.x1, box.y1});
    return out;
}

bool is_word(const PreparedSource& source) { return std::holds_alternative<DocxDocumentPtr>(source.document); }

}  // namespace

std::optional<std::int64_t> _structure_index(const Unit& unit) {
    if (!unit.structure) return std::nullopt;
    return unit.structure->index;
}

std::string _unit_id(const std::vector<std::int64_t>& indexes) {
    const std::set<std::int64_t> values(indexes.begin(), indexes.end());
    if (values.empty()) throw std::invalid_argument("preview has no certified unit location");
    std::string out = "pdu:";
    auto it = values.begin();
    bool first_run = true;
    while (it != values.end()) {
        const std::int64_t start = *it;
        std::int64_t end = start;
        ++it;
        while (it != values.end() && *it == end + 1) end = *it++;
        if (!first_run) out += ",";
        first_run = false;
        out += std::to_string(start);
        if (end != start) out += "-" + std::to_string(end);
    }
    return out;
}

_Locations::_Locations(const PreparedSource& source, Tick tick) : source(source) {
    for (std::size_t i = 0; i < source.units.size(); ++i) {
        const Unit& unit = source.units[i];
        if (tick) {
            tick(unit.view.slices.empty() ? std::nullopt : std::optional<std::string>(unit.view.slices.front().source));
        }
        by_id[unit.id] = &unit;
        if (unit.pdf || _structure_index(unit))
            for (const auto& slice : unit.view.slices)
                by_source[slice.source].emplace_back(static_cast<std::int64_t>(i), &unit, slice);
    }
    if (is_word(source)) return;
    for (const auto& page : std::get<PdfDocumentPtr>(source.document)->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) {
                if (tick) tick(line->id);
                native_lines[line->id] = NativeLine{page.get(), block.get(), line.get()};
            }
}

std::vector<std::string> _Locations::ranges(const std::vector<SourceRange>& parts) {
    if (is_word(source)) {
        std::vector<std::string> out;
        for (const auto& part : parts)
            if (std::find(out.begin(), out.end(), part.source) == out.end()) out.push_back(part.source);
        return out;
    }
    const std::set<std::string> uncertified(source.uncertified_lines.begin(), source.uncertified_lines.end());
    const SourceRange* first_uncertified = nullptr;
    std::set<std::string> named;
    for (const auto& part : parts) {
        named.insert(part.source);
        if (!first_uncertified && uncertified.count(part.source)) first_uncertified = &part;
    }
    if (first_uncertified) {
        if (named.size() > 1) throw std::invalid_argument("an uncertified preview block crosses source lines");
        const auto it = native_lines.find(first_uncertified->source);
        if (it == native_lines.end()) throw std::invalid_argument("unknown uncertified source line");
        const auto& [page, block, line] = it->second;
        const std::string id = "pdl:" + std::to_string(page->ordinal) + ":" + std::to_string(block->ordinal) + ":" +
                               std::to_string(line->ordinal);
        locations[id] = Json::array({rectangle(page->ordinal, line->bbox)});
        return {id};
    }
    std::map<std::int64_t, const Unit*> recorded;
    for (const auto& part : parts) {
        const auto it = by_source.find(part.source);
        if (it == by_source.end()) continue;
        for (const auto& [position, unit, slice] : it->second)
            if (part.start < slice.end && slice.start < part.end) recorded.emplace(position, unit);
    }
    std::vector<std::int64_t> indexes;
    Json rectangles = Json::array();
    for (const auto& [position, unit] : recorded) {
        if (unit->pdf) {
            indexes.push_back(unit->pdf->location());
            rectangles.push_back(rectangle(unit->pdf->page_index, unit->pdf->bbox));
        } else {
            for (const std::int64_t i : unit->structure->indexes()) indexes.push_back(i);
            for (std::size_t row = 0; row < unit->structure->rows.size(); ++row)
                rectangles.push_back(rectangle(unit->structure->row_page(row), unit->structure->rows[row]));
        }
    }
    const std::string id = _unit_id(indexes);
    locations[id] = std::move(rectangles);
    return {id};
}

std::string _Locations::occurrence(const Occurrence& item) {
    const auto it = by_id.find(item.unit_id);
    if (it == by_id.end()) throw KeyError(item.unit_id);
    const auto found = ranges(it->second->view.slices);
    if (found.empty()) throw std::out_of_range("occurrence unit has no location");
    return found.front();
}

std::vector<std::string> _Locations::block(const RecognizedBlock& block) { return ranges(block.sources); }

}  // namespace leafmill::v11

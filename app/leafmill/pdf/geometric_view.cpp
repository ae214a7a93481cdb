/*
 * Turns a finished segmentation into a view over the source document, tying each unit's text back
 * to the spans it came from. build_view indexes the document's spans by id, walks the unit rows to
 * write slices, and notes which unit owns each span. _layout_spans then uses that ownership to
 * attach non-native spans to units as hidden slices, so it has to run after all units are built.
 * Lines outside the body are sorted into layout lines and kept lines, with a native line feed
 * tipping a white-space line towards kept. rejection checks a view that is already built, as it
 * reads the view's layout lines.
 */
#include "app/leafmill/pdf/geometric_view.h"

#include "app/leafmill/pdf/geometric_units.h"

#include <stdexcept>
#include <tuple>
#include <unordered_set>

namespace leafmill::pdf::geometric_view {

namespace {

using geometric_rows::GeometricRows;
using geometric_rows::Row;

struct Where {
    std::string line_id;
    std::string block_id;
    std::int64_t page;
};

bool has_lf(const PdfSpan& span) { return span.text.find(U'\n') != std::u32string::npos; }

}  // namespace

BBox _box(const Row& row) { return BBox(row.x0, row.y0, row.x1, row.y1); }

// Replaces the hidden list instead of adding to it, so a unit's slices must arrive in one call.
GeometricViewUnit _with_hidden(const GeometricViewUnit& unit, std::vector<Slice> hidden) {
    GeometricViewUnit out = unit;
    out.hidden = std::move(hidden);
    return out;
}

std::set<std::string> _kept_whitespace(const GeometricRows& rows) {
    std::set<std::string> held;
    for (const auto& page : rows.pages)
        for (const auto& row : page->rows)
            if (!row->kept.empty()) held.insert(row->whitespace_lines.begin(), row->whitespace_lines.end());
    return held;
}

// If no kept row holds white space, the pages' own lists are passed on in their order, repeats
// included. Otherwise held and listed lines are merged for each page, which drops repeats and
// orders them by line address.
std::vector<std::string> layout_lines(const GeometricRows& rows) {
    const std::set<std::string> held = _kept_whitespace(rows);
    std::vector<std::string> found;
    for (const auto& page : rows.pages) {
        const std::set<std::string> lf(page->lf_lines.begin(), page->lf_lines.end());
        if (held.empty()) {
            // Repeats stay: the analysis counts entries, not distinct lines.
            for (const auto& id : page->whitespace_lines)
                if (!lf.count(id)) found.push_back(id);
            continue;
        }
        std::set<std::string> layout = held;
        layout.insert(page->whitespace_lines.begin(), page->whitespace_lines.end());
        for (const auto& id : lf) layout.erase(id);
        // `lines` is keyed by id; the page's line order is its address order.
        std::vector<std::pair<std::array<std::int64_t, 3>, std::string>> ordered;
        for (const auto& [id, line] : page->lines) {
            if (!layout.count(id)) continue;
            const auto at = page->line_address.find(id);
            // A line without an address gets three zeros and so sorts to the front; the stable
            // sort leaves equal addresses in the order they were met.
            ordered.emplace_back(at == page->line_address.end() ? std::array<std::int64_t, 3>{} : at->second, id);
        }
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : ordered) found.push_back(std::move(entry.second));
    }
    return found;
}

std::vector<std::pair<std::int64_t, std::vector<Slice>>> _layout_spans(
    const PdfDocumentIRV4& document, const std::unordered_map<std::string, std::int64_t>& owner) {
    std::vector<std::pair<std::int64_t, std::vector<Slice>>> result;
    // Maps a unit to its place in the result, so that all its slices gather in one entry.
    // _with_hidden depends on this.
    std::unordered_map<std::int64_t, std::size_t> slot;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) {
                std::vector<std::optional<std::int64_t>> owners;
                bool any = false;
                for (const auto& span : line->spans) {
                    const auto it = owner.find(span->id);
                    owners.push_back(it == owner.end() ? std::nullopt : std::optional<std::int64_t>(it->second));
                    any = any || it != owner.end();
                }
                // A line no unit owns has nothing to attach to, and skipping it here keeps it from
                // reaching the throw below.
                if (!any) continue;
                for (std::size_t s = 0; s < line->spans.size(); ++s) {
                    const auto& span = *line->spans[s];
                    if (span.provenance == "native_text" || span.text.empty()) continue;
                    std::optional<std::int64_t> target;
                    // Counts down from the span before s without wrapping below zero. With owners
                    // 2, none, none, 5 both middle spans go to unit 2; with none, 5 the first span
                    // finds nothing before it and goes to unit 5. The span's own owner is not
                    // consulted, so a layout span that is the only owned span of its line reaches
                    // the throw.
                    for (std::size_t k = s; k-- > 0;)
                        if (owners[k]) {
                            target = owners[k];
                            break;
                        }
                    for (std::size_t k = s + 1; !target && k < owners.size(); ++k) target = owners[k];
                    if (!target) throw std::logic_error("layout span without an owning unit: " + span.id);
                    auto [at, fresh] = slot.try_emplace(*target, result.size());
                    if (fresh) result.emplace_back(*target, std::vector<Slice>{});
                    result[at->second].second.push_back(
                        Slice{line->id, span.text_start, span.text_end, block->id, span.id});
                }
            }
    return result;
}

std::optional<std::string> rejection(const PdfDocumentIRV4& document, const GeometricView& view) {
    const std::unordered_set<std::string> layout(view.whitespace_lines.begin(), view.whitespace_lines.end());
    if (layout.empty()) return std::nullopt;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) {
                if (!layout.count(line->id)) continue;
                for (const auto& span : line->spans)
                    if (span->provenance == "native_text" && has_lf(*span)) return "native_lf_in_layout";
            }
    return std::nullopt;
}

GeometricView build_view(const PdfDocumentIRV4& document, const GeometricRows& rows,
                         const geometric_units::GeometricUnits& units) {
    std::unordered_map<std::string, Where> where;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& span : line->spans) where[span->id] = Where{line->id, block->id, page->ordinal};

    // body() builds a new list on every call: take it once.
    const auto body = rows.body();
    // Looks rows up by address: a unit row must be the very object the body holds, and an equal
    // copy throws.
    std::unordered_map<const Row*, std::int64_t> index;
    for (std::size_t i = 0; i < body.size(); ++i) index.emplace(body[i].get(), static_cast<std::int64_t>(i));
    const auto position = [&](const Row& row) {
        const auto it = index.find(&row);
        if (it == index.end())
            throw std::out_of_range("geometric view: unit row not in the body (page " + std::to_string(row.page) +
                                    ", row " + std::to_string(row.ordinal) + ")");
        return it->second;
    };

    std::unordered_map<std::string, std::int64_t> owner;
    std::vector<GeometricViewUnit> built;
    built.reserve(units.units.size());
    for (std::size_t n = 0; n < units.units.size(); ++n) {
        const auto& unit_rows = units.units[n];
        if (unit_rows.empty()) throw std::invalid_argument("geometric view: empty unit " + std::to_string(n));
        // The unit's page is that of its first row, even when later rows lie on the next page;
        // row_pages has the page of each row.
        GeometricViewUnit unit{position(*unit_rows.front()), position(*unit_rows.back()), unit_rows.front()->page,
                               {}, {}, {}, {}, {}, {}, {}};
        // Counted in code points over span texts, not over row->text. The row starts fit unit.text
        // as long as each row's text is its spans' texts joined: a first row of spans "ab" and "c"
        // puts the second row at 3.
        std::int64_t offset = 0;
        for (const auto& row : unit_rows) {
            unit.row_starts.push_back(offset);
            for (const auto& span : row->spans) {
                // Empty spans get no slice and no owner, and are passed over before the lookup, so
                // they need not be in the document.
                if (span->text.empty()) continue;
                const auto it = where.find(span->id);
                if (it == where.end()) throw std::out_of_range("geometric view: span not in the document: " + span->id);
                unit.slices.push_back(Slice{it->second.line_id, span->text_start, span->text_end, it->second.block_id,
                                            span->id});
                unit.slice_pages.push_back(it->second.page);
                owner[span->id] = static_cast<std::int64_t>(n);
                offset += static_cast<std::int64_t>(span->text.size());
            }
            unit.row_pages.push_back(row->page);
            unit.text += row->text;
            unit.row_boxes.push_back(_box(*row));
        }
        built.push_back(std::move(unit));
    }

    for (auto& [n, slices] : _layout_spans(document, owner))
        if (!slices.empty()) built[static_cast<std::size_t>(n)] = _with_hidden(built[static_cast<std::size_t>(n)], std::move(slices));

    const std::set<std::string> held = _kept_whitespace(rows);
    std::unordered_set<std::string> kept;
    for (const auto& page : rows.pages)
        for (const auto& row : page->rows)
            if (!row->kept.empty()) kept.insert(row->lines.begin(), row->lines.end());
    // The order matters: held white space is taken out first and lines with a line feed are put in
    // afterwards. A held line with a line feed thus ends up kept, matching layout_lines, which
    // leaves it out.
    for (const auto& id : held) kept.erase(id);
    for (const auto& page : rows.pages) kept.insert(page->lf_lines.begin(), page->lf_lines.end());

    GeometricView view{std::move(built), layout_lines(rows), {}, static_cast<std::int64_t>(body.size()), {}};
    // Walking the document instead of the unordered set gives the kept lines in document order.
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                if (kept.count(line->id)) view.kept_lines.push_back(line->id);
    for (const auto& page : rows.pages)
        for (const auto& row : page->rows) {
            if (row->kept.empty()) continue;
            std::vector<std::string> joined;
            std::unordered_set<std::string> seen;
            // Held white space and repeats are dropped before counting. A row with lines L1, L1
            // and a held W shrinks to L1 alone and is not recorded, since a kept row is listed for
            // joining at least two distinct lines.
            for (const auto& id : row->lines)
                if (!held.count(id) && seen.insert(id).second) joined.push_back(id);
            if (joined.size() > 1) view.kept_rows.push_back(std::move(joined));
        }
    return view;
}

}  // namespace leafmill::pdf::geometric_view

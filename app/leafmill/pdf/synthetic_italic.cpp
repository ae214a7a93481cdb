/*
 * Works in two passes over the recognition units. The first collects seeds, upright runs of one
 * font, in a list per page and font; the second takes each forward-sheared span and searches the
 * list of its page and font for seeds that match its size and share no line with it or with each
 * other. Spans and fonts are held as raw pointers into the document, which must outlive the call;
 * the proofs returned carry only copied ids and numbers.
 */
#include "app/leafmill/pdf/synthetic_italic.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace leafmill::pdf {

namespace {

const SyntheticItalicPolicy& P = synthetic_italic::POLICY;

// Only spaces and tabs count as blank here; empty text has no content.
bool has_content(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t'; });
}

// Fonts compare by value: two spans share a key only with equal resources.
bool same_font(const FontResource& a, const FontResource& b) {
    // Both styles are dereferenced unchecked, so callers pass only fonts of spans that _regular
    // has accepted.
    const auto& sa = *a.style;
    const auto& sb = *b.style;
    return a.scope == b.scope && a.name == b.name && a.object_number == b.object_number &&
           a.generation == b.generation && a.display_name == b.display_name && a.nominal_size == b.nominal_size &&
           sa == sb;
}

struct Seed {
    std::int64_t unit;
    std::vector<const PdfSpanV4*> spans;
};

// The seeds of one font on one page. Once overflowed is set the list stays empty, so its font can
// prove nothing on that page.
struct SeedList {
    std::int64_t page;
    const FontResource* font;
    std::vector<Seed> seeds;
    bool overflowed = false;
};

}  // namespace

bool _regular(const PdfSpanV4& span) {
    if (!span.font_style_usable || !span.font_style_usable->italic) return false;
    return span.source_font && span.source_font->style && span.source_font->style->italic == false;
}

// Accepts only horizontal writing with an unrotated, unmirrored matrix and a box of positive
// height. A matrix starting 12, 0, 3, 12 gives scales 12 and 12 and shear 3 / 12 = 0.25; a
// backward slant gives a negative shear.
std::optional<std::array<double, 4>> _metrics(const PdfSpanV4& span) {
    if (!span.matrix || !span.bbox || span.native_writing_mode != 0) return std::nullopt;
    const auto& m = *span.matrix;
    double a = m[0], b = m[1], c = m[2], d = m[3];
    double h = span.bbox->y1 - span.bbox->y0;
    if (a <= 0 || b != 0 || d <= 0 || h <= 0) return std::nullopt;
    return std::array<double, 4>{a, d, h, c / d};
}

std::vector<std::pair<std::string, SyntheticItalicProof>> collect_synthetic_italics(
    const PdfDocumentIRV4& document, const std::vector<PdfRecognitionUnit>& units) {
    // The exact type test leaves out other span types, so a unit naming one with content ends in
    // the KeyError below.
    std::unordered_map<std::string, const PdfSpanV4*> spans;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& span : line->spans)
                    if (typeid(*span) == typeid(PdfSpanV4)) spans[span->id] = static_cast<const PdfSpanV4*>(span.get());

    std::vector<std::vector<const PdfSpanV4*>> content(units.size());
    std::vector<std::set<std::string>> lines(units.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
        std::set<std::string> seen;
        for (const auto& entry : units[u].mapping) {
            // The blank test comes first, so a blank entry does not mark its span as seen and a
            // later entry with content still adds it.
            if (!has_content(entry.source.text) || !seen.insert(entry.source.span_id).second) continue;
            auto found = spans.find(entry.source.span_id);
            if (found == spans.end()) throw KeyError(entry.source.span_id);
            content[u].push_back(found->second);
        }
        for (const auto& slice : units[u].source_slices) lines[u].insert(slice.line_id);
    }
    // Seeds carry the unit's own index, which need not be its place in the vector; this map leads
    // back to that place.
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t u = 0; u < units.size(); ++u) position[units[u].index] = u;

    std::vector<SeedList> seeds;
    auto list_of = [&](std::int64_t page, const FontResource& font) -> SeedList* {
        for (auto& list : seeds)
            if (list.page == page && same_font(*list.font, font)) return &list;
        return nullptr;
    };
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        // An empty unit must be dropped here, since all_of over no spans would call it upright.
        if (!unit.independent_witness || content[u].empty()) continue;
        // One slanted or unmeasurable span disqualifies the whole unit as a witness, for all its
        // fonts.
        bool upright = std::all_of(content[u].begin(), content[u].end(), [](const PdfSpanV4* s) {
            auto m = _metrics(*s);
            return _regular(*s) && m && std::fabs((*m)[3]) <= P.upright_shear;
        });
        if (!upright) continue;
        std::vector<std::vector<const PdfSpanV4*>> groups;
        for (const PdfSpanV4* s : content[u]) {
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
                return same_font(*g.front()->source_font, *s->source_font);
            });
            if (group == groups.end()) groups.push_back({s});
            else group->push_back(s);
        }
        for (const auto& group : groups) {
            // Glyphs are summed over the unit's spans of one font, so two spans of 2 glyphs reach
            // the minimum of 4 together.
            std::int64_t glyphs = 0;
            for (const PdfSpanV4* s : group) glyphs += static_cast<std::int64_t>(s->glyph_ordinals.size());
            if (glyphs < P.min_glyphs) continue;
            SeedList* list = list_of(unit.page_index, *group.front()->source_font);
            if (!list) {
                seeds.push_back(SeedList{unit.page_index, group.front()->source_font.get(), {}});
                // The pointer is taken after push_back, which may have moved the lists.
                list = &seeds.back();
            }
            // Without the flag, a list cleared for overflow would start to fill again from later
            // units.
            if (list->overflowed) continue;
            list->seeds.push_back(Seed{unit.index, group});
            if (static_cast<std::int64_t>(list->seeds.size()) > P.max_witnesses) {
                list->overflowed = true;
                list->seeds.clear();
            }
        }
    }

    // This pass needs the finished lists, because a witness may come after its target and an
    // overflow may show only at the last unit.
    std::vector<std::pair<std::string, SyntheticItalicProof>> result;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        std::vector<std::pair<const PdfSpanV4*, std::array<double, 4>>> targets;
        for (const PdfSpanV4* s : content[u]) {
            auto m = _metrics(*s);
            if (_regular(*s) && m && P.min_shear <= (*m)[3] && (*m)[3] <= P.max_shear) targets.emplace_back(s, *m);
        }
        if (targets.empty()) continue;
        auto [low, high] = std::minmax_element(targets.begin(), targets.end(),
                                               [](const auto& a, const auto& b) { return a.second[3] < b.second[3]; });
        // The sheared spans of a unit must agree, or none is proved: shears 0.20 and 0.23 differ
        // by 0.03, over the limit of 0.02.
        if (high->second[3] - low->second[3] > P.shear_spread) continue;
        for (const auto& target_metrics : targets) {
            // Named copies: clang 14 cannot capture structured bindings in lambdas.
            const auto& target = target_metrics.first;
            const auto& metrics = target_metrics.second;
            // Starting from the target unit's own lines keeps out any seed that overlaps it; each
            // accepted witness then adds its lines.
            std::set<std::string> used = lines[u];
            std::vector<std::pair<std::int64_t, std::vector<std::string>>> witnesses;
            const SeedList* list = list_of(unit.page_index, *target->source_font);
            if (!list) continue;
            for (const auto& seed : list->seeds) {
                const auto& seed_lines = lines[position.at(seed.unit)];
                if (std::any_of(seed_lines.begin(), seed_lines.end(), [&](const auto& l) { return used.count(l); }))
                    continue;
                bool fits = std::all_of(seed.spans.begin(), seed.spans.end(), [&](const PdfSpanV4* s) {
                    auto v = *_metrics(*s);
                    // Only the two scales and the box height are compared, as shear is what must
                    // differ. With 12 against 12.5 the gap 0.5 is within 0.05 * 12 = 0.6; against
                    // 13 it is not.
                    for (int k = 0; k < 3; ++k)
                        if (std::fabs(metrics[k] - v[k]) > P.relative_tolerance * std::min(metrics[k], v[k])) return false;
                    return true;
                });
                if (!fits) continue;
                // std::set keeps the ids in code-point order.
                witnesses.emplace_back(seed.unit, std::vector<std::string>(seed_lines.begin(), seed_lines.end()));
                used.insert(seed_lines.begin(), seed_lines.end());
                // The search stops at the minimum, so a proof names the first fitting seeds in
                // unit order.
                if (static_cast<std::int64_t>(witnesses.size()) == P.min_witnesses) {
                    SyntheticItalicProof proof{P.revision, target->id, metrics[3], std::move(witnesses)};
                    // A span mapped by several units keeps its first place in the result but takes
                    // the latest proof.
                    auto same = std::find_if(result.begin(), result.end(),
                                             [&](const auto& r) { return r.first == target->id; });
                    if (same == result.end()) result.emplace_back(target->id, std::move(proof));
                    else same->second = std::move(proof);
                    break;
                }
            }
        }
    }
    return result;
}

}  // namespace leafmill::pdf

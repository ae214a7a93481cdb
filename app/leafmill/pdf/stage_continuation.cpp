/*
 * Finds runs of a body line, one to three stage lines and a return line, then certifies those
 * whose arrangement recurs in the document. Each run must first pass local checks on font,
 * alignment, spacing, glyph order and obstacles, and is then reduced to a Window of sizes and
 * ratios. Only when all windows are collected can they be compared, because a verdict depends on
 * the whole set. A window whose group agrees yields a proof naming the other members as witnesses.
 */
#include "app/leafmill/pdf/stage_continuation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace leafmill::pdf {

namespace stage_continuation {
const ContinuationPolicy POLICY{};
}

namespace {

using stage_continuation::POLICY;

// The larger value may exceed the smaller by the given share: at 0.1, 10 and 10.9 agree while 10
// and 11.2 do not.
bool within(double x, double y, double tolerance) { return std::max(x, y) <= std::min(x, y) * (1 + tolerance); }

// Without a format or precision, std::to_chars writes the shortest text that reads back as the
// same double, independent of locale, and 64 characters hold any such result. Different sizes
// therefore never render alike.
std::string number(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Escaping quotes and backslashes keeps a font name from ending its quoted part early and blurring
// two signatures.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Runs parallel to Window::sizes: line height, page width, page height. It reads POLICY during
// initialisation, so it must stay below POLICY's definition.
const std::array<double, 3> TOLERANCES{POLICY.height_variation, POLICY.page_variation, POLICY.page_variation};

}  // namespace

// Compares two windows pairwise. The first pattern entry is a fraction of page width and has its
// own tight tolerance; the later ones are measured in line heights. The relation is not
// transitive, which is why _neighborhood checks the spread of the group again.
bool _compatible(const Window& a, const Window& b) {
    if (a.stages.size() != b.stages.size()) return false;
    if (a.font != b.font) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!within(a.sizes[i], b.sizes[i], TOLERANCES[i])) return false;
    if (a.pattern.empty() || b.pattern.empty()) return false;
    if (std::abs(a.pattern[0] - b.pattern[0]) > POLICY.position_fraction) return false;
    for (std::size_t i = 1; i < std::min(a.pattern.size(), b.pattern.size()); ++i)
        if (std::abs(a.pattern[i] - b.pattern[i]) > POLICY.pattern_deviation) return false;
    return true;
}

std::optional<std::vector<Window>> _neighborhood(const Window& window, const std::vector<Window>& windows) {
    std::vector<Window> group;
    for (const auto& w : windows)
        if (_compatible(window, w)) group.push_back(w);
    // The group normally includes the window itself, so a minimum of 3 others means at least 4
    // members.
    if (static_cast<std::int64_t>(group.size()) <= POLICY.min_other_windows) return std::nullopt;
    std::set<std::int64_t> pages;
    for (const auto& w : group) pages.insert(w.page);
    if (static_cast<std::int64_t>(pages.size()) < POLICY.min_pages) return std::nullopt;
    std::vector<const Window*> ordered;
    for (const auto& w : group) ordered.push_back(&w);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Window* a, const Window* b) { return a->before < b->before; });
    // Members must be disjoint in unit order, and even a shared line refuses the group: a run 10
    // to 12 followed by one 12 to 14 fails.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
        if (ordered[i]->resume >= ordered[i + 1]->before) return std::nullopt;
    // Each member was compared only with the window, so two members may lie on opposite sides of
    // it. Heights 9.2 and 10.9 both agree with 10, yet 10.9 exceeds 9.2 * 1.1 = 10.12, and the
    // group is refused.
    for (std::size_t k = 0; k < 3; ++k) {
        double low = group.front().sizes[k];
        double high = low;
        for (const auto& w : group) {
            low = std::min(low, w.sizes[k]);
            high = std::max(high, w.sizes[k]);
        }
        if (high > low * (1 + TOLERANCES[k])) return std::nullopt;
    }
    std::size_t common = group.front().pattern.size();
    for (const auto& w : group) common = std::min(common, w.pattern.size());
    for (std::size_t i = 0; i < common; ++i) {
        double low = group.front().pattern[i];
        double high = low;
        for (const auto& w : group) {
            low = std::min(low, w.pattern[i]);
            high = std::max(high, w.pattern[i]);
        }
        if (high - low > (i == 0 ? POLICY.position_fraction : POLICY.pattern_deviation)) return std::nullopt;
    }
    return group;
}

// A font with a nonzero object number is identified by number and generation, any other by scope
// and quoted name. Both sizes follow, so one font at two sizes gives two signatures. Object 12,
// generation 0, nominal size 1 and span size 11.5 give "(12, 0, 1, 11.5)".
std::string _font_signature(const PdfSpanV4& span) {
    const FontResource* font = span.source_font.get();
    if (!font) throw std::invalid_argument("stage continuation span has no font");
    std::string out = "(";
    if (font->object_number != 0) {
        out += std::to_string(font->object_number) + ", " + std::to_string(font->generation);
    } else {
        out += "[";
        for (std::size_t i = 0; i < font->scope.size(); ++i) out += (i ? ", " : "") + std::to_string(font->scope[i]);
        out += "], " + quote_text(font->name);
    }
    out += ", " + number(font->nominal_size) + ", " + (span.font_size ? number(*span.font_size) : "None") + ")";
    return out;
}

std::vector<ContinuationProof> certify_stage_continuations(const PdfDocumentIRV4& document,
                                                           const GeometryAssessment& geometry,
                                                           const std::set<std::int64_t>& bodies,
                                                           const std::set<std::int64_t>& stages,
                                                           const std::set<std::int64_t>& returns) {
    // Borrowed pointers into the document, which must outlive this call's use of them. If an id
    // occurs twice, the later span wins.
    std::unordered_map<std::string, const PdfSpan*> spans;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& span : line->spans) spans[span->id] = span.get();
    // Ledger slices that belong to no unit, grouped by page; they count as obstacles between the
    // lines of a run.
    std::map<std::int64_t, std::vector<std::optional<std::array<double, 4>>>> blocked;
    for (const auto& slice : geometry.ledger)
        if (!slice.unit_index) blocked[slice.source.page_index].push_back(slice.source.bbox);

    // Collects the signatures of all slices in a set, so neither slice order nor repetition
    // affects the comparison of two units.
    const auto font = [&](const PdfRecognitionUnit& unit) {
        std::set<std::string> signatures;
        for (const auto& slice : unit.source_slices) {
            const auto it = spans.find(slice.span_id);
            const auto* span = it == spans.end() ? nullptr : dynamic_cast<const PdfSpanV4*>(it->second);
            if (!span) throw std::invalid_argument("stage continuation slice names no revision-4 span");
            signatures.insert(_font_signature(*span));
        }
        return std::vector<std::string>(signatures.begin(), signatures.end());
    };

    const auto& units = geometry.units;
    const auto count = static_cast<std::int64_t>(units.size());
    std::vector<Window> windows;
    for (const std::int64_t start : bodies) {
        if (start < 0 || start >= count) continue;
        // Ends on the first unit after the stage lines. With start 10 and stages 11 and 12, end
        // becomes 13, which must be in returns; the limit stops it at start + 4.
        std::int64_t end = start + 1;
        while (end < count && stages.count(end) && end - start <= POLICY.max_stage_units) ++end;
        if (end - start < 2 || end >= count || !returns.count(end)) continue;
        const PdfRecognitionUnit& first = units[static_cast<std::size_t>(start)];
        const PdfRecognitionUnit& last = units[static_cast<std::size_t>(end)];
        bool ok = true;
        for (std::int64_t i = start; i <= end && ok; ++i) {
            const auto& u = units[static_cast<std::size_t>(i)];
            ok = u.independent_witness && u.page_index == first.page_index && u.region_index == first.region_index;
        }
        if (!ok) continue;
        const double h = first.bbox.y1 - first.bbox.y0;
        const double bh = last.bbox.y1 - last.bbox.y0;
        if (std::abs(first.bbox.x0 - last.bbox.x0) > POLICY.track_height * h) continue;
        if (std::max(h, bh) > std::min(h, bh) * (1 + POLICY.height_variation)) continue;
        if (first.baseline - last.baseline > POLICY.max_window_height * h) continue;
        const auto signature = font(first);
        if (signature != font(last)) continue;
        if (first.page_index < 0 || first.page_index >= static_cast<std::int64_t>(document.pages.size())) continue;
        const PdfPageV4& page = *document.pages[static_cast<std::size_t>(first.page_index)];
        std::vector<std::optional<std::array<double, 4>>> obstacles;
        if (const auto it = blocked.find(first.page_index); it != blocked.end()) obstacles = it->second;
        for (const auto& image : page.images)
            obstacles.push_back(std::array<double, 4>{image->bbox.x0, image->bbox.y0, image->bbox.x1, image->bbox.y1});
        for (std::int64_t i = start; i < end && ok; ++i) {
            const auto& upper = units[static_cast<std::size_t>(i)];
            const auto& lower = units[static_cast<std::size_t>(i + 1)];
            // The area spanning both lines, from the bottom of the lower to the top of the upper.
            // Y grows upwards, so a lower line has the smaller baseline.
            const std::array<double, 4> corridor{std::min(upper.bbox.x0, lower.bbox.x0), lower.bbox.y0,
                                                 std::max(upper.bbox.x1, lower.bbox.x1), upper.bbox.y1};
            const double step = upper.baseline - lower.baseline;
            // Each neighbouring pair must descend by a bounded step without vertical overlap, and
            // its glyphs must be consecutive: if the upper line ends at ordinal 57, the lower
            // begins at 58. Between two stage units the assessment's own following link must agree
            // as well.
            if (!(step > 0 && step <= POLICY.max_edge_height * h)) ok = false;
            else if (lower.bbox.y1 > upper.bbox.y0) ok = false;
            else if (lower.source_slices.empty() || upper.source_slices.empty() ||
                     lower.source_slices.front().glyph_ordinals.empty() ||
                     upper.source_slices.back().glyph_ordinals.empty() ||
                     lower.source_slices.front().glyph_ordinals.front() !=
                         upper.source_slices.back().glyph_ordinals.back() + 1)
                ok = false;
            else if (stages.count(upper.index) && stages.count(lower.index) && upper.following != lower.index)
                ok = false;
            else {
                for (const auto& obstacle : obstacles) {
                    // An obstacle without a box could lie anywhere on the page, so it blocks the
                    // run. Otherwise the overlap must be strict in both directions; merely
                    // touching the corridor is allowed.
                    if (!obstacle ||
                        (std::min((*obstacle)[2], corridor[2]) > std::max((*obstacle)[0], corridor[0]) &&
                         std::min((*obstacle)[3], corridor[3]) > std::max((*obstacle)[1], corridor[1]))) {
                        ok = false;
                        break;
                    }
                }
            }
        }
        if (!ok) continue;
        const double width = page.bbox.x1 - page.bbox.x0;
        const double height = page.bbox.y1 - page.bbox.y0;
        if (!(width > 0)) continue;  // a page without width gives no position to compare
        Window window{start, {}, end, first.page_index, signature, {h, width, height}, {}};
        for (std::int64_t i = start + 1; i < end; ++i) window.stages.push_back(i);
        const auto& first_stage = units[static_cast<std::size_t>(start + 1)];
        const auto& last_stage = units[static_cast<std::size_t>(end - 1)];
        window.pattern.push_back((first.bbox.x0 - page.bbox.x0) / width);
        // Dividing by h is sound here, since every edge passed 0 < step <= max_edge_height * h.
        // Baselines 700 and 682 with h = 12 give 1.5. The stage indents follow after these gaps,
        // one per stage line.
        window.pattern.push_back((first.baseline - first_stage.baseline) / h);
        window.pattern.push_back((last_stage.baseline - last.baseline) / h);
        for (const std::int64_t s : window.stages)
            window.pattern.push_back((units[static_cast<std::size_t>(s)].bbox.x0 - first.bbox.x0) / h);
        windows.push_back(std::move(window));
        // Past the limit the whole document yields no proofs rather than a partial set, which
        // bounds the pairwise comparison below.
        if (static_cast<std::int64_t>(windows.size()) > POLICY.max_windows) return {};
    }
    using Key = std::tuple<std::size_t, std::vector<std::string>, std::array<double, 3>, std::vector<double>>;
    // The key holds everything _compatible reads from a window, so windows with equal keys share
    // one verdict, refusals included.
    std::map<Key, std::optional<std::vector<Window>>> verdicts;
    std::vector<ContinuationProof> proofs;
    for (const auto& window : windows) {
        Key key{window.stages.size(), window.font, window.sizes, window.pattern};
        auto it = verdicts.find(key);
        if (it == verdicts.end()) it = verdicts.emplace(std::move(key), _neighborhood(window, windows)).first;
        if (!it->second) continue;
        ContinuationProof proof{POLICY.revision, window.before, window.stages, window.resume, {}};
        // The shared group contains this window too, and a run may not be its own witness.
        for (const auto& member : *it->second)
            if (member.before != window.before) proof.witnesses.push_back(member.before);
        proofs.push_back(std::move(proof));
    }
    return proofs;
}

}  // namespace leafmill::pdf

// A unit open at the end of a page continues onto the next page only when
// the page break is proven.
#include "app/leafmill/pdf/geometric_units.h"

#include "app/leafmill/numeric.h"
#include "app/leafmill/pdf/structure_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace leafmill::pdf::geometric_units {

namespace {

// Decides whether the unit open at the end of one page goes on with a row of the next. cross_page
// tests the pages, then what lies between the two rows, then the shared join conditions with
// indent, seam and track, and stops at the first failure. A success writes a continuation record
// listing what was passed over. Header breaks and unanchored headers are recorded even though the
// join is refused.
std::int64_t size_of(const auto& items) { return static_cast<std::int64_t>(items.size()); }

// The vertical centre of a page's line.
double centre(const Page& page, const std::string& line_id) {
    const BBox& box = page.lines.at(line_id)->bbox;
    return (box.y0 + box.y1) / 2;
}

}  // namespace

Json report_real(const std::optional<double>& value) {
    return value ? Json(round_half_even(*value, 3)) : Json(nullptr);
}

bool has_seam(const std::u32string& upper, const std::u32string& lower) {
    if (upper.empty() && lower.empty()) return false;
    // A missing character is one that no seam rule accepts, as a Latin
    // letter on either side is.
    return structure_view::seam_class(upper.empty() ? U'a' : upper.back(), lower.empty() ? U'a' : lower.front()).has_value();
}

// No cause means the join is allowed, but b is not added to the unit here.
std::optional<Cause> Segmenter::cross_page(std::size_t p, UnitState& state, const RowPtr& b_ptr) {
    const RowPtr a_ptr = state.rows.back();
    const Row &a = *a_ptr, &b = *b_ptr;
    // Page 0 has no page before it, and testing it first keeps p - 1 from wrapping round in the
    // lookup below.
    if (p == 0 || a.page != static_cast<std::int64_t>(p) - 1) return fail("page_gap");
    const Page &pa = *pages.at(p - 1), &pb = *pages.at(p);
    budget.charge(size_of(pa.rows) + size_of(pb.rows) + size_of(pa.whitespace_lines) + size_of(pb.whitespace_lines));
    if (!geometric_rows::same_size(pa.size, pb.size)) return fail("page_size");
    const auto kept_page = [](const Page& page) {
        return std::any_of(page.rows.begin(), page.rows.end(), [](const RowPtr& r) { return r->kept.count("kept_page"); });
    };
    if (kept_page(pa) || kept_page(pb)) return fail("page_kept");

    const auto ao = a.ordinals(), bo = b.ordinals();
    const std::int64_t last = ao.empty() ? -1 : *std::max_element(ao.begin(), ao.end());
    const std::int64_t first = bo.empty() ? geometric_rows::NO_GLYPH : *std::min_element(bo.begin(), bo.end());
    // A line feed after a's last glyph or before b's first one marks a real break. If a ends at
    // ordinal 120, a line feed at 121 refuses the join and one at 80 does not. With no ordinals in
    // a, -1 makes a line feed at 0 or later count.
    if (std::any_of(pa.lf_ordinals.begin(), pa.lf_ordinals.end(), [&](std::int64_t o) { return o > last; }) ||
        std::any_of(pb.lf_ordinals.begin(), pb.lf_ordinals.end(), [&](std::int64_t o) { return o < first; }))
        return fail("page_native_lf");

    // Rows below a on its page and above b on the next lie between the two in reading order. y
    // grows upward, so a smaller centre is lower.
    std::vector<const Row*> crossed;
    for (const auto& r : pa.rows)
        if (r.get() != &a && r->centre < a.centre) crossed.push_back(r.get());
    for (const auto& r : pb.rows)
        if (r.get() != &b && r->centre > b.centre) crossed.push_back(r.get());
    // Only marginal rows may be passed over. This also guarantees that marginal holds a value when
    // the passed rows are written out further down.
    if (std::any_of(crossed.begin(), crossed.end(), [](const Row* r) { return !r->marginal; }))
        return fail("page_not_marginal");

    const double lo = std::min(a.x0, b.x0), hi = std::max(a.x1, b.x1);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Images are checked from a's centre to the foot of its page and from the top of the next page
    // to b's centre, across the width of both rows.
    if (std::any_of(pa.images.begin(), pa.images.end(),
                    [&](const BBox& im) { return geometric_rows::meets(im, lo, hi, -inf, a.centre); }) ||
        std::any_of(pb.images.begin(), pb.images.end(),
                    [&](const BBox& im) { return geometric_rows::meets(im, lo, hi, b.centre, inf); }))
        return fail("page_image");

    std::vector<std::array<std::int64_t, 3>> crossed_whitespace;
    for (const auto& id : pa.whitespace_lines)
        if (centre(pa, id) < a.centre) crossed_whitespace.push_back(pa.line_address.at(id));
    for (const auto& id : pb.whitespace_lines)
        if (centre(pb, id) > b.centre) crossed_whitespace.push_back(pb.line_address.at(id));

    const auto rule_count = size_of(rules->rules);
    // Even a marginal row stops the join if it reads as a header or falls under a rule, since the
    // unit would otherwise run across it.
    for (const Row* r : crossed) {
        budget.charge(size_of(r->text) * (rule_count + 2) + 1);
        if (header_of(r->text) || rules->classification_cause(r->text) || rules->style_cause(*r))
            return fail("page_crossed_stop");
    }

    // This call can feed b's text into the unit's head, so it must run only once per attempt. The
    // text stays there even if indent, seam or track then refuses the join.
    auto [cause, slack] = common_conditions(a, b, state);
    if (cause == "header" || cause == "header_shape") {
        // Pairs across a page break have no stored facts: computed and
        // charged again.
        if (facts(a, b).soft) {
            Json record = Json::object();
            record["a"] = address(pages, a);
            record["b"] = address(pages, b);
            record["cause"] = *cause;
            record["crossPage"] = true;
            header_breaks.push_back(std::move(record));
        }
    }
    if (cause == "unanchored_header") {
        Json record = Json::object();
        record["a"] = address(pages, a);
        record["b"] = address(pages, b);
        record["crossPage"] = true;
        unanchored.push_back(std::move(record));
    }
    if (!cause) {
        // b may start further right than a by only a set number of its own character widths. With
        // a width of 5 and a setting of 2, an a at 72 allows b up to 82.
        if (b.x0 > a.x0 + G.indent_char_widths * char_width(b)) {
            cause = "indent";
        } else if (!has_seam(a.text, b.text)) {
            cause = "seam";
        } else if (std::none_of(pa.rows.begin(), pa.rows.end(), [&](const RowPtr& r) {
                       return r->kept.empty() && std::abs(r->x0 - b.x0) <= G.cross_page_track_height * b.h;
                   })) {
            cause = "page_track";
        }
    }
    // Shared causes get the page prefix too, so "wrap" is reported as "page_wrap".
    if (cause) return fail("page_" + *cause);

    budget.charge(size_of(a.text) + size_of(b.text));
    // These reasons do not refuse the join; they only record it as doubtful.
    const auto reasons = near_join_reasons(a, b);
    if (!reasons.empty()) {
        Json record = Json::object();
        record["a"] = address(pages, a);
        record["b"] = address(pages, b);
        record["reasons"] = Json::array();
        for (const auto& reason : reasons) record["reasons"].push_back(reason);
        record["slackChars"] = report_real(slack);
        record["crossPage"] = true;
        near.push_back(std::move(record));
    }
    Json passed = Json::array();
    for (const Row* r : crossed) passed.push_back({{"lines", address(pages, *r)["lines"]}, {"class", *r->marginal}});
    for (const auto& line : crossed_whitespace)
        passed.push_back({{"lines", Json::array({Json::array({line[0], line[1], line[2]})})}, {"class", "whitespace_only"}});
    Json record = Json::object();
    record["a"] = address(pages, a);
    record["b"] = address(pages, b);
    record["crossed"] = std::move(passed);
    record["wrapSlackChars"] = report_real(slack);
    continuations.push_back(std::move(record));
    return std::nullopt;
}

}  // namespace leafmill::pdf::geometric_units

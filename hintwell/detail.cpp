// Read-only pages over an issued review: group items with their proposed
// parts, blocked units, and the exact PDF source segments of every piece.
#include "hintwell/advisory.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace hintwell {

namespace {

// Largest page that detail and blocked_detail accept; a bigger limit is refused, not clamped.
constexpr std::int64_t MAX_PAGE = 20;

bool strict_integer(const Json& value) { return value.is_number_integer(); }  // booleans are not numbers here

// Null marks the last page. With a total of 45 and a limit of 20, offset 20 gives 40, while offset
// 40 gives null because 60 is not below 45. Callers bound both numbers first, so the sum cannot
// overflow.
Json next_offset(std::int64_t offset, std::int64_t limit, std::size_t total) {
    const std::int64_t next = offset + limit;
    return next < static_cast<std::int64_t>(total) ? Json(next) : Json(nullptr);
}

// Offsets count code points, so cutting before the conversion to UTF-8 cannot split a character.
// An end before start would wrap to a huge count and return the rest of the text, so the range
// must be checked before this is called.
std::string slice(const std::u32string& text, std::int64_t start, std::int64_t end) {
    return leafmill::text::to_utf8(std::u32string_view(text).substr(static_cast<std::size_t>(start),
                                                                    static_cast<std::size_t>(end - start)));
}

std::int64_t length(const Unit& unit) { return static_cast<std::int64_t>(unit.text.size()); }

}  // namespace

// Copies just the keys in PUBLIC_KEYS, so whatever else to_dict returns stays out of the pages. A
// listed key that a segment lacks makes at() throw instead of going missing unnoticed.
Json public_segments(const Unit& unit, std::int64_t start, std::int64_t end) {
    Json out = Json::array();
    for (const auto& segment : _pdf(unit).map_range(start, end)) {
        const Json full = segment.to_dict();
        Json kept = Json::object();
        for (const auto key : PUBLIC_KEYS) kept[std::string(key)] = full.at(std::string(key));
        out.push_back(std::move(kept));
    }
    return out;
}

// Lays the plan's ranges over the unit and fills the gaps between them. For a text of 30 code
// points with a stage (0, 10) and a text (15, 20), the parts are stage 0-10, speaker rule 10-15,
// text 15-20 and speaker rule 20-30. Ordered ranges without overlap therefore join back into the
// whole text.
Json parts(const Unit& unit, const Plan& plan) {
    using Range = std::tuple<std::int64_t, std::int64_t, std::string>;
    const std::int64_t total = length(unit);
    std::vector<Range> ranges;
    // force_text outranks the plan's own stages and texts: the whole unit becomes a single text
    // part.
    if (plan.force_text) {
        ranges.emplace_back(0, total, "text");
    } else {
        for (const auto& [lo, hi] : plan.stages) ranges.emplace_back(lo, hi, "stage_direction");
        for (const auto& [lo, hi] : plan.texts) ranges.emplace_back(lo, hi, "text");
        // The walk compares each start only with the end of the range before it, so stages and
        // texts from the two lists must first be merged by position. Ties on start fall to the
        // end, then to the kind's name.
        std::sort(ranges.begin(), ranges.end());
    }
    std::vector<Range> walked;
    std::int64_t cursor = 0;
    for (const auto& [lo, hi, kind] : ranges) {
        if (cursor < lo) walked.emplace_back(cursor, lo, "under_current_speaker_rule");
        walked.emplace_back(lo, hi, kind);
        cursor = hi;  // as the plan gives it, even when it moves back
    }
    // Without ranges this yields the whole text as one part; an empty text then yields none.
    if (cursor < total) walked.emplace_back(cursor, total, "under_current_speaker_rule");

    Json out = Json::array();
    for (const auto& [lo, hi, kind] : walked) {
        // map_range refuses a range outside the text before the text is cut.
        Json segments = public_segments(unit, lo, hi);
        Json part = Json::object();
        part["start"] = lo;
        part["end"] = hi;
        part["interpretation"] = kind;
        part["text"] = slice(unit.text, lo, hi);
        part["segments"] = std::move(segments);
        out.push_back(std::move(part));
    }
    return out;
}

// Pages through the items of one group. The arguments arrive as raw JSON and are checked here: a
// group id that is not a string finds no group and is refused like an unknown one.
Json detail(const Review& review, const Json& group_id, const Json& offset, const Json& limit) {
    validate(review, *review.source);
    if (!strict_integer(offset) || !strict_integer(limit)) throw std::invalid_argument("invalid detail page");
    const auto first = offset.get<std::int64_t>();
    const auto size = limit.get<std::int64_t>();
    if (first < 0 || size < 1 || size > MAX_PAGE) throw std::invalid_argument("invalid detail page");
    const Group* group = nullptr;
    if (group_id.is_string()) {
        for (const auto& g : review.groups) {
            if (g.id == group_id.get<std::string>()) {
                group = &g;
                break;
            }
        }
    }
    // An offset equal to the item count is refused: with 5 items the last valid offset is 4, and
    // an empty group has no valid page.
    if (!group || first >= static_cast<std::int64_t>(group->items.size()))
        throw std::invalid_argument("unknown group/detail offset");

    Json items = Json::array();
    const auto end = std::min<std::int64_t>(first + size, static_cast<std::int64_t>(group->items.size()));
    for (auto i = first; i < end; ++i) {
        const Item& item = group->items[static_cast<std::size_t>(i)];
        Json proposed = Json::array();
        // Each alternative is laid over the same unit text, so its parts can be compared with
        // those of the other options.
        for (const auto& [option, plan] : item.alternatives) {
            Json entry = Json::object();
            entry["optionId"] = option;
            entry["parts"] = parts(*item.unit, plan);
            proposed.push_back(std::move(entry));
        }
        Json entry = Json::object();
        entry["id"] = item.id;
        entry["text"] = leafmill::text::to_utf8(item.unit->text);
        entry["evidence"] = item.evidence;
        entry["segments"] = public_segments(*item.unit, 0, length(*item.unit));
        entry["selected"] = nullptr;
        entry["proposedParts"] = std::move(proposed);
        items.push_back(std::move(entry));
    }
    Json page = Json::object();
    page["groupId"] = group->id;
    page["total"] = group->items.size();
    page["offset"] = first;
    page["nextOffset"] = next_offset(first, size, group->items.size());
    page["items"] = std::move(items);
    return page;
}

// Same paging as detail, but over the whole review's blocked units. When nothing is blocked even
// offset 0 is refused, as first must lie below total.
Json blocked_detail(const Review& review, const Json& offset, const Json& limit) {
    validate(review, *review.source);
    // Throws, so the lines after each call rely on the condition having been false; get is not
    // reached for a value that is not an integer.
    const auto refuse = [] { throw std::invalid_argument("invalid blocked detail page"); };
    if (!strict_integer(offset) || !strict_integer(limit)) refuse();
    const auto first = offset.get<std::int64_t>();
    const auto size = limit.get<std::int64_t>();
    const auto total = static_cast<std::int64_t>(review.blocked.size());
    if (first < 0 || first >= total || size < 1 || size > MAX_PAGE) refuse();

    // Blocked entries carry only a unit id, so the units are indexed once per call. The pointers
    // lead into the source's own unit list, which must stay unchanged while the page is built.
    std::unordered_map<std::string, const Unit*> units;
    for (const auto& unit : review.source->units) units.emplace(unit.id, &unit);
    Json items = Json::array();
    for (auto i = first; i < std::min(first + size, total); ++i) {
        const auto& [id, reason] = review.blocked[static_cast<std::size_t>(i)];
        // A blocked id without a unit in the source throws here instead of producing an empty
        // entry.
        const Unit& unit = *units.at(id);
        Json entry = Json::object();
        entry["unit"] = id;
        entry["reason"] = reason;
        entry["text"] = leafmill::text::to_utf8(unit.text);
        entry["segments"] = public_segments(unit, 0, length(unit));
        items.push_back(std::move(entry));
    }
    Json page = Json::object();
    page["total"] = total;
    page["offset"] = first;
    page["nextOffset"] = next_offset(first, size, review.blocked.size());
    page["items"] = std::move(items);
    return page;
}

}  // namespace hintwell

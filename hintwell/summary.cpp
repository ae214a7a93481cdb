// The presentation of an issued review: a summary and pages of cards. Both
// say that nothing has been chosen or confirmed.
#include "hintwell/advisory.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <stdexcept>

namespace hintwell {

namespace {

// Groups beyond this number appear in the summary only by id and in the totals.
constexpr std::size_t SUMMARY_GROUPS = 3;
constexpr std::int64_t MAX_CARDS = 3;
constexpr std::size_t EXCERPT = 80;  // code points

// Tells the user that the order reflects structure and repeated support only, is no accurate
// probability, and that the original must be checked.
const char* const SUMMARY_LIMITATION = "排序仅反映结构和重复支持，不是准确概率；需核对原文。";
// Tells the user that complete boundaries prove only that the text can be divided, not what it
// means, and that the order is no user confirmation.
const char* const CARD_LIMITATION = "完整边界只证明可以分段，不证明内容含义；排序不是用户确认。";

Json options_of(const Group& group) {
    Json out = Json::array();
    for (const auto& o : group.options) {
        Json option = Json::object();
        option["id"] = o.id;
        option["title"] = o.title;
        option["explanation"] = o.explanation;
        out.push_back(std::move(option));
    }
    return out;
}

// The excerpt is cut before the conversion to UTF-8, so no character is split. A text of exactly
// 80 code points is not marked truncated, one of 81 is. The segments cover the full text, not just
// the excerpt, and the page number counts from 1.
Json example_of(const Item& item) {
    const auto& text = item.unit->text;
    Json out = Json::object();
    out["id"] = item.id;
    out["excerpt"] = leafmill::text::to_utf8(std::u32string_view(text).substr(0, EXCERPT));
    out["truncated"] = text.size() > EXCERPT;
    out["pageNumber"] = _pdf(*item.unit).page_index + 1;
    out["segments"] = public_segments(*item.unit, 0, static_cast<std::int64_t>(text.size()));
    return out;
}

}  // namespace

// Describes the first groups in full and counts the rest. With 7 groups, groups holds 3 entries,
// additionalGroups is 4 and groupsAvailable lists all 7 ids.
Json summary(const Review& review) {
    validate(review, *review.source);
    Json groups = Json::array();
    std::int64_t instances = 0;
    Json available = Json::array();
    for (std::size_t i = 0; i < review.groups.size(); ++i) {
        const Group& group = review.groups[i];
        instances += static_cast<std::int64_t>(group.items.size());
        available.push_back(group.id);
        // Skips rather than ends the loop, so that the later groups still enter the instance total
        // and the list of ids.
        if (i >= SUMMARY_GROUPS) continue;
        Json entry = Json::object();
        entry["id"] = group.id;
        entry["title"] = group.title;
        entry["support"] = group.items.size();
        entry["pages"] = group.pages;
        entry["selected"] = nullptr;
        entry["options"] = options_of(group);
        entry["examples"] = group.examples;
        entry["limitation"] = SUMMARY_LIMITATION;
        groups.push_back(std::move(entry));
    }
    Json reasons = Json::object();  // in order of first occurrence
    for (const auto& [unit, reason] : review.blocked) {
        if (!reasons.contains(reason)) reasons[reason] = 0;
        reasons[reason] = reasons[reason].get<std::int64_t>() + 1;
    }
    const auto total = static_cast<std::int64_t>(review.groups.size());
    Json out = Json::object();
    out["reviewId"] = review.id;
    out["confirmed"] = false;
    out["groups"] = std::move(groups);
    // With fewer groups than the summary shows the difference is negative, so it is held at 0.
    out["additionalGroups"] = std::max<std::int64_t>(0, total - static_cast<std::int64_t>(SUMMARY_GROUPS));
    out["totalGroups"] = total;
    out["totalInstances"] = instances;
    out["blockedInstances"] = review.blocked.size();
    out["blockedReasons"] = std::move(reasons);
    out["groupsAvailable"] = std::move(available);
    out["selectionRequired"] = true;
    return out;
}

// Unlike the detail pages, an offset equal to the total is accepted and gives an empty list with a
// null nextOffset. A review without groups thus still has a page at offset 0.
Json cards(const Review& review, const Json& offset, const Json& limit) {
    validate(review, *review.source);
    const auto total = static_cast<std::int64_t>(review.groups.size());
    // Booleans are no numbers in the JSON model, so a strict integer test refuses them.
    if (!offset.is_number_integer() || !limit.is_number_integer()) throw std::invalid_argument("invalid card page");
    const auto first = offset.get<std::int64_t>();
    const auto size = limit.get<std::int64_t>();
    if (first < 0 || first > total || size < 1 || size > MAX_CARDS) throw std::invalid_argument("invalid card page");

    Json list = Json::array();
    for (auto i = first; i < std::min(first + size, total); ++i) {
        const Group& group = review.groups[static_cast<std::size_t>(i)];
        Json examples = Json::array();
        // Examples come out in the order of the group's items, not in that of group.examples; an
        // example id that matches no item is left out.
        for (const auto& item : group.items)
            if (std::find(group.examples.begin(), group.examples.end(), item.id) != group.examples.end())
                examples.push_back(example_of(item));
        Json card = Json::object();
        card["id"] = group.id;
        card["title"] = group.title;
        card["selected"] = nullptr;
        card["options"] = options_of(group);
        card["support"] = group.items.size();
        card["pages"] = group.pages;
        card["examples"] = std::move(examples);
        card["limitation"] = CARD_LIMITATION;
        // The number of blocked units in the whole review is shown on this one card; the others
        // report 0.
        card["blockedExampleCount"] = group.id == "stage_quotation" ? review.blocked.size() : 0;
        list.push_back(std::move(card));
    }
    Json out = Json::object();
    out["reviewId"] = review.id;
    out["confirmed"] = false;
    out["cards"] = std::move(list);
    out["totalGroups"] = total;
    // With 7 groups and a limit of 3, offset 3 leads to 6, and offset 6 gives null because 9 is
    // not below 7.
    out["nextOffset"] = first + size < total ? Json(first + size) : Json(nullptr);
    return out;
}

}  // namespace hintwell

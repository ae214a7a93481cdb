#pragma once
// The state of one call of the mixed-style planner, shared by the grouping
// pass and the proposal step; lives exactly as long as the call. Private to
// the planner.
#include "app/leafmill/pdf/mixed_style.h"
#include "app/leafmill/v11/matching.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace leafmill::pdf::mixed_style {

struct Call {
    const PreparedSource& source;
    const Roles& roles;
    const Limits& limits;
    const Check& check;
    Observer observer;  // cleared for good by its first failure
    bool inline_layout = false;
    std::vector<std::string> styles;                                      // the text-style rules, in rule order
    std::unordered_map<std::string, std::vector<v11::Header>> heads;      // unit id -> reported speaker headers
    std::unordered_map<std::string, Fact> values;                         // span id -> style fact
    std::map<std::string, Plan> result;

    void tick() const {
        if (check) check();
    }
    void record(std::string_view reason, const Reported& units);
    // KeyError for a unit id outside `roles`.
    const std::string& role(const Unit& unit) const;
    // KeyError for a span that is no span of the document.
    Fact value(const std::string& span_id) const;
    // Empty for a unit without reported headers.
    const std::vector<v11::Header>& heads_of(const Unit& unit) const;

    // The proposal step for one group (possibly empty) of consecutive
    // eligible units.
    void propose(const Reported& group);
};

}  // namespace leafmill::pdf::mixed_style

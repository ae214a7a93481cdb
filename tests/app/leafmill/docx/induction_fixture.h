#pragma once
// Role inductions written by hand for the matching and hint tests: roles
// with their script, tier and line count, and head events in order.
#include "app/leafmill/docx/role_induction.h"

#include <string>
#include <vector>

namespace induction_fixture {

using leafmill::docx::role_induction::HeadEvent;
using leafmill::docx::role_induction::InducedRole;
using leafmill::docx::role_induction::RoleInduction;
using leafmill::docx::role_induction::Shape;

struct Role {
    std::u32string label;
    std::string tier = "seed";
    std::int64_t lines = 1;
};

// Scripts follow the labels; every event is one line of its own paragraph.
inline RoleInduction induction(const std::vector<Role>& roles, const std::vector<std::u32string>& events = {}) {
    RoleInduction out{{}, {}, {}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& label = events[i];
        const auto line = static_cast<std::int64_t>(i);
        out.events.push_back(HeadEvent{line, line, 0, static_cast<std::int64_t>(label.size()), label,
                                       Shape{"colon", "start", leafmill::docx::role_induction::_script(label), "upper",
                                             std::nullopt, std::nullopt},
                                       "seed"});
    }
    for (const auto& r : roles) {
        std::vector<std::int64_t> positions;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i] == r.label) positions.push_back(static_cast<std::int64_t>(i));
        }
        out.roles.push_back(InducedRole{r.label, leafmill::docx::role_induction::_script(r.label), r.tier, r.lines,
                                        positions});
    }
    return out;
}

}  // namespace induction_fixture

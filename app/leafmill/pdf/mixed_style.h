#pragma once
// The mixed-style planner of the PDF review: when the confirmed profile marks
// stage directions by a text style, finds the bracketed stretches of ordinary
// dialogue lines whose every visible character the fonts prove to be in that
// style, and proposes a segment plan ("styled_stage_segments") that cuts them
// out. Works on one prepared PDF source per call, keeps nothing between calls,
// changes none of its inputs and starts no threads. Nested in its own
// namespace, since the names of its records are common ones.
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/mixed_scan.h"
#include "app/leafmill/v11/source.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf::mixed_style {

using Plan = v11::Plan;
using Unit = v11::Unit;
using PreparedSource = v11::PreparedSource;
using Limits = v11::mixed_scan::Limits;
// Called at fixed points of the work; whatever it throws ends the call and
// reaches the caller unchanged.
using Check = std::function<void()>;
// Unit id -> role name, as classification gives it; must hold every unit id.
using Roles = std::map<std::string, std::string>;
// The units of one report, in the order given; valid only during the call.
using Reported = std::vector<const Unit*>;
// Receives every decision of a call as a reason code and the units it
// concerns. The first std::exception it throws is swallowed and silences it
// for the rest of that call; planning goes on unchanged.
using Observer = std::function<void(std::string_view reason, const Reported& units)>;

// What the fonts prove about one span or one character.
enum class Fact : std::uint8_t { plain, styled, unknown };

// Unit id -> plan for every unit whose bracketed stretches are proven to be
// in one of the profile's stage styles while the rest of its visible text is
// proven plain. An empty mapping when the source does not qualify (no
// text-style stage rule, no revision-4 PDF document, no geometry, or a
// speaker layout other than separate, separate-with-colon and inline
// without continuation). Errors of `check`, of candidate extraction and of
// the synthetic-italic collection pass unchanged; a unit id missing from
// `roles`, or a mapped span missing from the document, fails with KeyError.
// `limits` bounds each scanned group of lines (unit_codepoints and the
// scanner's own budgets); the caller bounds the whole source.
std::map<std::string, Plan> plans(const std::shared_ptr<const PreparedSource>& source, const Roles& roles,
                                  const Limits& limits = v11::mixed_scan::default_limits(), const Check& check = {},
                                  const Observer& observe = {});

}  // namespace leafmill::pdf::mixed_style

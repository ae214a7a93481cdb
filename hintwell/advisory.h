#pragma once
// The style advisory of the PDF import: gathers the units of a prepared PDF
// source that mix speech with stage text, quotations or media tags into
// families, offers a fixed set of readings per family, and turns the user's
// explicit choices into segment plans. Works in-process on immutable
// records; the registry of issued reviews is its only shared mutable state.
//
// Refusals are std::invalid_argument with one fixed lower-case sentence.
#include "app/leafmill/v11/application.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/classification.h"
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/mixed_scan.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hintwell {

using leafmill::v11::Plan;
using leafmill::v11::PreparedSource;
using leafmill::v11::Unit;
using Limits = leafmill::v11::mixed_scan::Limits;
// Called at fixed points of long work; whatever it throws ends the work and
// reaches the caller unchanged.
using Check = std::function<void()>;
using SourcePtr = std::shared_ptr<const PreparedSource>;
using Json = nlohmann::ordered_json;

inline constexpr std::string_view REVISION = "hintwell-review-experiment-v14";

// The keys of a PDF source segment that the advisory shows, in this order.
inline constexpr std::string_view PUBLIC_KEYS[] = {"pageIndex", "pageId",    "blockId", "lineId", "spanId",
                                                   "textStart", "textEnd",   "text",    "bbox",   "mappingPrecision"};

struct Option {
    std::string id;
    std::string title;
    std::string explanation;
    friend bool operator==(const Option&, const Option&) = default;
};

struct Item {
    std::string id;      // "item:" + sha256(unit id + "|" + family)
    std::string family;  // the Group.id that holds the item
    const Unit* unit;    // the very unit among the reviewed source's units
    std::vector<std::pair<std::string, Plan>> alternatives;  // every option but "keep", catalogue order
    std::vector<std::string> evidence;
    friend bool operator==(const Item&, const Item&) = default;
};

struct Group {
    std::string id;
    std::string title;
    std::vector<Option> options;  // KEEP first
    std::vector<Item> items;      // source order, never empty
    std::vector<std::string> examples;
    std::int64_t pages;
    friend bool operator==(const Group&, const Group&) = default;
};

// Held through a shared_ptr; the registry observes it without owning it and
// loses its entry when the review is destroyed. Final, so that validation
// can refuse every kind of review but this one.
struct Review final {
    std::string id;  // "review:" + 32 hex digits of a version-4 UUID
    SourcePtr source;
    std::vector<Group> groups;
    std::vector<std::pair<std::string, std::string>> blocked;  // (unit id, reason), source order
    Limits limits;

    ~Review();
    friend bool operator==(const Review&, const Review&) = default;
};
using ReviewPtr = std::shared_ptr<const Review>;

// (group id, option id) for choices; (item id, option id) for overrides.
using Choices = std::vector<std::pair<std::string, std::string>>;

extern const Option KEEP;

struct CatalogEntry {
    std::string key;
    std::string title;
    std::vector<Option> options;  // KEEP first
};
// The seven families, in catalogue order.
const std::vector<CatalogEntry>& CATALOG();
// The entry of a family key, or nullptr.
const CatalogEntry* catalog_entry(std::string_view key);

// The shared default limits of discover.
const Limits& default_limits();

// Unit id -> styled stage plan ("styled_stage_segments"), given the source,
// the roles, the limits and check: the shape of the PDF review's mixed-style
// planner (leafmill::pdf::mixed_style::plans).
using StyledPlanner = std::function<std::map<std::string, Plan>(
    const PreparedSource&, const std::map<std::string, std::string>&, const Limits&, const Check&)>;

// A new registered review of a fresh PDF source. Refuses with "fresh PDF
// source required", "review unit budget" or "review text budget"; errors of
// check and of the planners pass unchanged; nothing is registered on failure.
// Styled stage plans come from the PDF review's mixed-style planner; a
// non-empty `styled` stands in for it (tests observe what discovery hands on).
ReviewPtr discover(const SourcePtr& source, const Limits& limits = default_limits(), const Check& check = {},
                   const StyledPlanner& styled = {});

// Passes only for a live review issued by discover, with the very source
// object it was discovered on; else "foreign or expired review".
void validate(const Review& review, const PreparedSource& source);

// Quoted-stage planning of one unit: (plan, none), (none, reason) or (none, none).
std::pair<std::optional<Plan>, std::optional<std::string>> quoted_stage(const Unit& unit,
                                                                        const PreparedSource& source,
                                                                        std::string_view role, const Limits& limits,
                                                                        const Check& check);

// The unit's own PDF recognition unit; leafmill::v11::InvariantError when it
// has none (a broken invariant of a prepared PDF source).
const leafmill::pdf::PdfRecognitionUnit& _pdf(const Unit& unit);

// ---- trial recognition ----------------------------------------------------------------------

struct Trial {
    std::shared_ptr<const leafmill::v11::CandidateSet> candidates;
    std::shared_ptr<const leafmill::v11::Roster> roster;  // no character, every candidate unresolved
    leafmill::v11::Recognition recognition;
    leafmill::v11::AppliedDocument applied;  // source language "en"
};

// One full recognition and application of the source under a roster that
// decides nothing. std::invalid_argument "ledger" when the recognised blocks
// do not account for every source character exactly once; everything the
// chain raises passes unchanged.
Trial apply(const SourcePtr& source);

// ---- selection, confirmation, preview ---------------------------------------------------------

// The plans the user's explicit choices select: groups in review order,
// items in group order, none for "keep". Refusals, first wins: "foreign or
// expired review", "stale review selection", "duplicate or malformed choice",
// "every group requires an explicit choice", "foreign instance override",
// "unknown group option", "unknown instance option".
std::vector<Plan> selected_plans(const Review& review, const SourcePtr& source, const Choices& choices,
                                 const std::string& review_id, const Choices& overrides = {},
                                 const Check& check = {});

// The revision a selection is issued under: REVISION, "-" and the SHA-256 of
// the selection's text form.
std::string selection_revision(const std::string& review_id, const Choices& choices, const Choices& overrides);

// A new source carrying the selected plans, bound to this selection; the
// given source stays fresh.
SourcePtr confirm(const Review& review, const SourcePtr& source, const Choices& choices,
                  const std::string& review_id, const Choices& overrides = {}, const Check& check = {});

// Confirms and runs the trial recognition; says that nothing was confirmed.
Json preview(const Review& review, const SourcePtr& source, const Choices& choices,
                       const std::string& review_id, const Choices& overrides = {}, const Check& check = {});

// ---- detail pages ---------------------------------------------------------------------------

// Page arguments arrive as loosely typed JSON values; only integers in the
// strict sense (no boolean, no floating-point number) are accepted.

// The public view (PUBLIC_KEYS only) of the source segments of text[start, end).
Json public_segments(const Unit& unit, std::int64_t start, std::int64_t end);

// The plan's ranges with the gaps between them, each with its text and segments.
Json parts(const Unit& unit, const Plan& plan);

// One page of a group's items. "foreign or expired review", "invalid detail
// page", "unknown group/detail offset".
Json detail(const Review& review, const Json& group_id, const Json& offset = 0, const Json& limit = 20);

// One page of the blocked units. "foreign or expired review", "invalid blocked detail page".
Json blocked_detail(const Review& review, const Json& offset = 0, const Json& limit = 20);

// ---- summary and cards ------------------------------------------------------------------------

// The whole review at a glance; nothing chosen yet. "foreign or expired review".
Json summary(const Review& review);

// At most three groups a page, with example excerpts and their source
// segments. "foreign or expired review", "invalid card page".
Json cards(const Review& review, const Json& offset = 0, const Json& limit = 3);

// "item:" + sha256 hex of unit id, "|" and family key.
std::string item_id(std::string_view unit_id, std::string_view family);

// Number of live registry entries; for tests of the registry's lifetime.
std::size_t _issued_count();

// ---- binding by the PDF import review -------------------------------------------------------

// Registers the advisory in process under the name the PDF import review
// session binds ("hintwell"); the program that hosts both calls it once at
// start. Calling it again replaces the registration with an equal one.
void register_style_advisory();

}  // namespace hintwell

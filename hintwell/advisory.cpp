/*
 * Sorts the units of a prepared PDF source into the families of a fixed catalogue and issues the
 * result as a review that later calls can check. discover looks up each unit's role, takes a plan
 * from the first of three planners that has one, and uses the plan's reason as the key of a
 * catalogue entry; the items are then grouped, ordered and frozen in the review. The new review is
 * registered by address, validate accepts only a registered one together with its own source, and
 * the destructor removes the entry. One mutex guards that registry.
 */
#include "hintwell/advisory.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/mixed_style.h"
#include "app/leafmill/ppt/application.h"
#include "app/leafmill/v11/candidates.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace hintwell {

const Option KEEP{"keep", "保持当前规则", "保留当前格式的解释，不进行额外拆分。"};

// Each key must equal the reason a planner puts in its plan, since discover looks the entry up by
// it. KEEP must stay first because make_item skips option 0. The vector is built once and not
// changed, so pointers to its entries stay valid and can be compared.
const std::vector<CatalogEntry>& CATALOG() {
    static const std::vector<CatalogEntry> catalog{
        {"styled_stage_segments",
         "样式明确的括号混合段",
         {KEEP,
          {"split_styled_stage", "按所选样式拆出括号内舞台说明",
           "保留完整括号和其余内容；角色及台词归属仍按当前规则确认。"}}},
        {"closed_stage_segments",
         "方括号混合段",
         {KEEP, {"split_stage", "方括号作为舞台说明", "拆出完整方括号，保留角色注释和其余台词。"}}},
        {"explicit_written_media",
         "短信或屏幕标记",
         {KEEP, {"written_text", "作为文字内容", "完整保留标签和引文，不建立发言角色。"}}},
        {"explicit_recorded_speaker",
         "具名录音标记",
         {KEEP,
          {"recorded_speech", "作为带录音提示的发言", "保留完整标签；角色仍需单独确认。"},
          {"reference_text", "作为录音的文字引用", "整段保留为文字，不建立发言角色。"}}},
        {"audio_without_speaker",
         "未标明外层角色的录音",
         {KEEP, {"reference_text", "作为录音引用文字", "不从引号内部猜测发言身份。"}}},
        {"whole_quotation", "完整引述", {KEEP, {"quoted_text", "作为引用文字", "完整保留引号和内容。"}}},
        {"stage_quotation",
         "舞台叙述中的闭合引述",
         {KEEP,
          {"separate_quote", "将引文单独保留为文字",
           "引号及内容为文字，前后叙述仍为舞台说明；这不确定引文的发声者。"}}},
    };
    return catalog;
}

const CatalogEntry* catalog_entry(std::string_view key) {
    for (const auto& entry : CATALOG())
        if (entry.key == key) return &entry;
    return nullptr;
}

const Limits& default_limits() {
    static const Limits limits{};
    return limits;
}

// ---- registry of issued reviews -------------------------------------------------------------

namespace {

// Never destroyed, so that a review released by another static's destructor
// at exit can still remove its entry.
std::mutex& issued_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Keyed by the review's address; the weak reference never keeps it alive.
std::unordered_map<std::uintptr_t, std::weak_ptr<const Review>>& issued() {
    static auto* map = new std::unordered_map<std::uintptr_t, std::weak_ptr<const Review>>;
    return *map;
}
std::uintptr_t identity(const Review& review) { return reinterpret_cast<std::uintptr_t>(&review); }

// The review must already be at its final address: a copy made later has another address and is
// refused by validate.
void register_review(const ReviewPtr& review) {
    std::lock_guard lock(issued_mutex());
    issued()[identity(*review)] = review;
}

[[noreturn]] void foreign() { throw std::invalid_argument("foreign or expired review"); }

}  // namespace

// Runs before the address can be handed to another object, so the entry
// never outlives the review it names.
Review::~Review() {
    std::lock_guard lock(issued_mutex());
    // Does nothing for a review that was not registered, such as the temporary that discover
    // copies from.
    issued().erase(identity(*this));
}

std::size_t _issued_count() {
    std::lock_guard lock(issued_mutex());
    return issued().size();
}

// Compares identities, not contents: an equal copy of the review or of the source is refused. The
// caller must keep the review alive during the call.
void validate(const Review& review, const PreparedSource& source) {
    {
        std::lock_guard lock(issued_mutex());
        const auto found = issued().find(identity(review));
        if (found == issued().end()) foreign();
        const auto live = found->second.lock();
        if (live.get() != &review) foreign();
    }
    if (review.source.get() != &source) foreign();
}

// ---- helpers ----------------------------------------------------------------------------

std::string item_id(std::string_view unit_id, std::string_view family) {
    std::string text;
    text.reserve(unit_id.size() + 1 + family.size());
    text.append(unit_id).append("|").append(family);
    return "item:" + leafmill::sha256_hex(text);
}

const leafmill::pdf::PdfRecognitionUnit& _pdf(const Unit& unit) {
    if (!unit.pdf) throw leafmill::v11::InvariantError();
    return *unit.pdf;
}

namespace {

std::string review_id() {
    auto uuid = leafmill::ppt::random_uuid4();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    return "review:" + uuid;
}

const std::vector<std::string>& item_evidence() {
    static const std::vector<std::string> evidence{"certified_source_unit", "balanced_explicit_boundary",
                                                   "speaker_identity_unconfirmed"};
    return evidence;
}

void call(const Check& check) {
    if (check) check();
}

// Builds one alternative for each option after KEEP. They share the planner's plan, except the
// text reading of a named recording, which gets a new plan with force_text set. The item points at
// unit, so unit must be an element of the source the review holds, not a copy.
Item make_item(const Unit& unit, const Plan& plan, const CatalogEntry& entry) {
    Item item{item_id(unit.id, entry.key), entry.key, &unit, {}, item_evidence()};
    for (std::size_t i = 1; i < entry.options.size(); ++i) {
        const auto& option = entry.options[i];
        if (entry.key == "explicit_recorded_speaker" && option.id == "reference_text") {
            Plan whole{unit.id, "recording_reference_text"};
            whole.force_text = true;
            item.alternatives.emplace_back(option.id, std::move(whole));
        } else {
            item.alternatives.emplace_back(option.id, plan);
        }
    }
    return item;
}

// items must not be empty, or n - 1 would wrap. The examples are the first, middle and last item
// without repeats: 5 items give positions 0, 2 and 4, 2 items give 0 and 1, and 1 item gives just
// 0. Distinct page indexes are counted before items is moved from.
Group make_group(const CatalogEntry& entry, std::vector<Item> items) {
    const std::size_t n = items.size();
    std::vector<std::string> examples;
    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1})
        if (std::find(examples.begin(), examples.end(), items[at].id) == examples.end())
            examples.push_back(items[at].id);
    std::set<std::int64_t> pages;
    for (const auto& item : items) pages.insert(_pdf(*item.unit).page_index);
    return Group{entry.key, entry.title, entry.options, std::move(items), std::move(examples),
                 static_cast<std::int64_t>(pages.size())};
}

}  // namespace

// ---- discovery ----------------------------------------------------------------------------

ReviewPtr discover(const SourcePtr& source, const Limits& limits, const Check& check, const StyledPlanner& styled) {
    call(check);
    if (source->mixed || source->profile.source_format != "pdf")
        throw std::invalid_argument("fresh PDF source required");
    if (static_cast<std::int64_t>(source->units.size()) > limits.units)
        throw std::invalid_argument("review unit budget");
    std::int64_t total = 0;
    for (const auto& unit : source->units) {
        call(check);
        total += static_cast<std::int64_t>(unit.text.size());  // code points
        // Tested after each unit, so an oversized source is refused before any planning starts.
        if (total > limits.codepoints) throw std::invalid_argument("review text budget");
    }

    std::map<std::string, std::string> roles;
    for (auto& [id, role] : leafmill::v11::classify_units(*source)) roles.emplace(id, role);
    const auto styled_plans = styled ? styled(*source, roles, limits, check)
                                     : leafmill::pdf::mixed_style::plans(source, roles, limits, check);

    std::vector<std::pair<const CatalogEntry*, std::vector<Item>>> families;  // first-occurrence order
    std::vector<std::pair<std::string, std::string>> blocked;
    for (const auto& unit : source->units) {
        call(check);
        const auto found_role = roles.find(unit.id);
        const std::string role = found_role == roles.end() ? std::string() : found_role->second;
        std::optional<Plan> plan;
        // A styled plan wins over plan_unit, and quoted_stage is asked last, so a unit lands in at
        // most one family and can be blocked only when the first two had no plan.
        if (const auto s = styled_plans.find(unit.id); s != styled_plans.end()) {
            plan = s->second;
        } else {
            plan = leafmill::v11::plan_unit(unit, source->profile, role, limits, check);
            if (!plan) {
                auto [quoted, reason] = quoted_stage(unit, *source, role, limits, check);
                if (reason && !reason->empty()) blocked.emplace_back(unit.id, *reason);
                plan = std::move(quoted);
            }
        }
        if (!plan) continue;
        const CatalogEntry* entry = catalog_entry(plan->reason);
        // Every planner's reason is a family of the catalogue; anything else is a broken invariant.
        if (!entry) throw leafmill::v11::InvariantError();
        auto family = std::find_if(families.begin(), families.end(), [&](const auto& f) { return f.first == entry; });
        // insert may move the vector's storage, so the iterator it returns replaces the old one.
        if (family == families.end()) family = families.insert(families.end(), {entry, {}});
        family->second.push_back(make_item(unit, *plan, *entry));
    }

    std::vector<Group> groups;
    groups.reserve(families.size());
    for (auto& [entry, items] : families) groups.push_back(make_group(*entry, std::move(items)));
    // Largest group first, ties by key. Keys are unique among the groups, so the order is fully
    // determined: sizes 3, 5, 3 with keys b, c, a give c, a, b.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.items.size() != b.items.size()) return a.items.size() > b.items.size();
        return a.id < b.id;  // keys are ASCII: byte order is code-point order
    });

    // Review declares its destructor, so it has no implicit move and the temporary is copied here.
    // Item::unit stays valid in the copy because it points into source, which both share.
    auto review = std::make_shared<const Review>(Review{review_id(), source, std::move(groups), std::move(blocked),
                                                        limits});
    call(check);  // a failure here drops the review unregistered
    register_review(review);
    return review;
}

}  // namespace hintwell

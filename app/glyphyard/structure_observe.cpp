// The structure audit's observation of each page's marked content.
#include <cmath>
#include <stdexcept>

#include "app/glyphyard/structure.h"
#include "app/leafmill/pdf/page_interpreter.h"

namespace glyphyard::structure {

namespace {

// A marked-content sequence that has begun but not yet ended. The event id in begin later becomes
// the run's occurrence, and reasons pass to the text shown inside it.
struct Open {
    std::optional<std::int64_t> mcid;
    std::int64_t begin;
    std::set<std::string> reasons;
};

// Rounds toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN, infinities and huge values throw
// first, because casting a double outside the integer's range is undefined; 9.0e18 lies just below
// that limit.
std::int64_t truncated(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) throw std::invalid_argument("marked content parameter");
    return static_cast<std::int64_t>(std::trunc(v));
}

bool shows_text(std::int64_t op) { return op >= 7 && op <= 10; }

// The set's order makes equal sets of codes into equal lists, which same_but_range relies on when
// it compares issues.
Strings sorted(const std::set<std::string>& codes) { return Strings(codes.begin(), codes.end()); }

// Leaves out start and end; the caller tests separately that the two ranges touch. Comparing
// occurrence keeps two openings of the same mcid apart.
bool same_but_range(const StructureRun& a, const StructureRun& b) {
    return a.scope == b.scope && a.streams == b.streams && a.mcid == b.mcid && a.occurrence == b.occurrence &&
           a.owner == b.owner && a.paragraph == b.paragraph && a.issues == b.issues;
}

}  // namespace

// Adds one page record per completed call, in call order, which validate later matches to the
// document's pages by index. It first reads the page's parent array, then replays the events
// against stacks of open sequences, and last applies the checks that need the whole page.
void StructureAudit::observe(const leafmill::pdf::PdfPageObject& source, const evidence::Page& page,
                             const std::map<std::int64_t, std::vector<std::int64_t>>& scopes) {
    const std::int64_t page_object = source.pageid;
    auto record = [&](Strings page_issues, std::vector<std::shared_ptr<const StructureRun>> runs) {
        pages.push_back(
            std::make_shared<const StructurePage>(page.index, page_object, "", std::move(page_issues), std::move(runs)));
    };
    // An empty record is still added, so that the number of page records keeps up with the
    // document.
    if (status == "absent") return record({}, {});
    // Once the run budget is spent, later pages are recorded with this code alone and their events
    // are not replayed.
    if (issues.count("structure_budget")) return record({"structure_budget"}, {});

    std::set<std::string> page_issues;
    // Stays empty if the lookup below fails early; each mcid with a reference then also gets
    // "parent_tree_forward_mismatch".
    std::vector<Object> reverse;
    try {
        const Object none;
        const Object& stored = source.attrs ? leafmill::pdf::dict_get(*source.attrs, "StructParents") : none;
        const Object key = resolve(stored);
        if (!key.is_int() || !parents.count(key.as_int())) throw Unavailable("page_parent_tree_missing");
        // Goes into the audit's issues, not the page's, so a key shared by two pages makes finish
        // mark the whole document invalid.
        if (page_parent_keys.count(key.as_int())) issues.insert("reused_page_parent_key");
        page_parent_keys.insert(key.as_int());
        const Object array = resolve(parents.at(key.as_int()));
        if (!array.is_array() || !array.as_array() || array.as_array()->size() > MAX_PAGE_PARENTS)
            throw Unavailable("page_parent_tree_shape");
        reverse = *array.as_array();
        for (std::size_t mcid = 0; mcid < reverse.size(); ++mcid) {
            tick();
            if (reverse[mcid].is_null()) continue;
            // Compares the array with the references: if slot 3 holds object 20 but the reference
            // for mcid 3 names owner 21, the page gets a mismatch. Slots without a reference are
            // passed over.
            const auto ref = by_key.find({page_object, std::nullopt, static_cast<std::int64_t>(mcid)});
            if (ref != by_key.end() && object_id(reverse[mcid]) != std::optional<std::int64_t>(ref->second->owner))
                page_issues.insert("parent_tree_reverse_mismatch");
        }
    } catch (const Unavailable& e) {
        page_issues.insert(e.code());
    } catch (...) {
        // Only failures that malformed_read accepts become a page issue; the rest travel on to the
        // caller.
        if (!object_access::malformed_read()) throw;
        page_issues.insert("unresolved_parent_tree");
    }

    // Each scope has its own stack, so an end in one scope cannot close a sequence begun in
    // another.
    std::map<std::int64_t, std::vector<Open>> stacks;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> counts;
    std::vector<std::shared_ptr<const StructureRun>> pending;
    for (const auto& event : page.positioning) {
        if (check) check();
        auto& stack = stacks[event.scope];
        if (event.op == 43) {
            if (event.params.size() != 6) throw std::invalid_argument("marked content parameters");
            const std::int64_t kind = truncated(event.params[0]);
            const std::int64_t identity = truncated(event.params[4]);
            // The parameter holds the mcid plus one, which leaves 0 free for "none": 1 means mcid
            // 0 and 5 means mcid 4.
            const std::optional<std::int64_t> mcid =
                identity != 0 ? std::optional<std::int64_t>(identity - 1) : std::nullopt;
            if (kind == 1) {
                std::set<std::string> reasons;
                const std::int64_t flags = truncated(event.params[5]);
                if (event.params[1] == 0) reasons.insert("unresolved_or_optional_marked_content");
                // The bits are independent: flags of 5 add both the replacement text code and the
                // invalid property code.
                if (flags & 1) reasons.insert("replacement_or_alternate_text");
                if (flags & 2) reasons.insert("artifact");
                if (flags & 4) reasons.insert("invalid_mcid_property");
                stack.push_back({mcid, event.id, std::move(reasons)});
                if (mcid) ++counts[{event.scope, *mcid}];
            } else if (kind == 2) {
                // An end without a beginning is noted and otherwise ignored, since pop_back on an
                // empty vector is undefined.
                if (stack.empty())
                    page_issues.insert("marked_content_balance");
                else
                    stack.pop_back();
            }
            continue;
        }
        if (!shows_text(event.op) || event.glyph_count == 0) continue;
        const Open* top = nullptr;
        int owners = 0;
        std::set<std::string> reasons;
        // Goes from the outermost sequence to the innermost, so the last mcid found wins while
        // reasons gather from all levels. With mcid 2 inside mcid 1, top is 2 and owners is 2,
        // which adds "nested_mcid".
        for (const auto& open : stack) {
            reasons.insert(open.reasons.begin(), open.reasons.end());
            if (open.mcid) {
                top = &open;
                ++owners;
            }
        }
        const std::optional<std::int64_t> mcid = top ? top->mcid : std::nullopt;
        const std::optional<std::int64_t> occurrence = top ? std::optional<std::int64_t>(top->begin) : std::nullopt;
        if (owners > 1) reasons.insert("nested_mcid");
        if (event.scope != 0) reasons.insert("form_ownership_unsupported");
        if (!mcid) reasons.insert("untagged");
        std::shared_ptr<const StructureReference> reference;
        // References are looked up for scope 0 only; text in other scopes therefore also ends up
        // with "missing_structure_owner".
        if (mcid && event.scope == 0) {
            const auto found = by_key.find({page_object, std::nullopt, *mcid});
            if (found != by_key.end()) reference = found->second;
        }
        std::optional<std::int64_t> owner, paragraph;
        if (!reference) {
            reasons.insert("missing_structure_owner");
        } else {
            const auto node = by_node.find(reference->owner);
            if (node != by_node.end()) {
                reasons.insert(node->second->issues.begin(), node->second->issues.end());
                // Set only when the node exists, as validate refuses an owner that is not among
                // the nodes.
                owner = reference->owner;
            } else {
                reasons.insert("missing_structure_node");
            }
            // The opposite direction of the check above. An mcid past the end of the array counts
            // as a mismatch, and testing the size first keeps it from being used as an index.
            if (*mcid >= static_cast<std::int64_t>(reverse.size()) ||
                object_id(reverse[static_cast<std::size_t>(*mcid)]) != std::optional<std::int64_t>(reference->owner))
                reasons.insert("parent_tree_forward_mismatch");
            if (!reference->paragraph) reasons.insert("no_paragraph_ancestor");
            paragraph = reference->paragraph;
        }
        const auto streams_of = scopes.find(event.scope);
        const std::vector<std::int64_t> streams = streams_of == scopes.end() ? std::vector<std::int64_t>{}
                                                                             : streams_of->second;
        // An empty list or a single id of 0 or less is enough to fail: {12, 0} adds the issue.
        bool identified = !streams.empty();
        for (auto s : streams) identified = identified && s > 0;
        if (!identified) reasons.insert("content_stream_identity");
        auto run = std::make_shared<const StructureRun>(event.scope, streams, mcid, occurrence, event.first_glyph,
                                                        event.first_glyph + event.glyph_count, owner, paragraph,
                                                        sorted(reasons));
        // Extends the previous run instead of adding a new one when only the range differs: [0,4)
        // and [4,9) become [0,9). Runs are const, so a new record replaces the old.
        if (!pending.empty() && same_but_range(*pending.back(), *run) && pending.back()->end == run->start) {
            const auto& last = *pending.back();
            pending.back() = std::make_shared<const StructureRun>(last.scope, last.streams, last.mcid, last.occurrence,
                                                                  last.start, run->end, last.owner, last.paragraph,
                                                                  last.issues);
        } else {
            pending.push_back(std::move(run));
        }
    }
    for (const auto& [scope, stack] : stacks)
        if (!stack.empty()) page_issues.insert("marked_content_balance");
    for (const auto& [pair, count] : counts)
        if (count > 1) page_issues.insert("repeated_mcid_occurrence");
    // Counts are taken when a sequence opens, so a declared mcid that shows no text is still
    // regarded as executed.
    for (const auto& reference : references)
        if (reference->page_object == page_object && !reference->stream_object &&
            !counts.count({0, reference->mcid}))
            page_issues.insert("declared_mcid_not_executed");
    // A second pass is needed because a repeat is known only after the last event; the runs of the
    // first occurrence must get the code as well.
    for (auto& run : pending) {
        if (!run->mcid) continue;
        const auto c = counts.find({run->scope, *run->mcid});
        if (c != counts.end() && c->second == 1) continue;
        std::set<std::string> codes(run->issues.begin(), run->issues.end());
        codes.insert("repeated_mcid_occurrence");
        run = std::make_shared<const StructureRun>(run->scope, run->streams, run->mcid, run->occurrence, run->start,
                                                   run->end, run->owner, run->paragraph, sorted(codes));
    }
    run_count += static_cast<std::int64_t>(pending.size());
    // run_count adds up over the pages. The page that goes over the limit loses its own runs,
    // while earlier pages keep theirs.
    if (run_count > MAX_RUNS) {
        issues.insert("structure_budget");
        page_issues.insert("structure_budget");
        pending.clear();
    }
    record(sorted(page_issues), std::move(pending));
}

// Call it after observe for a page and before observe for the next, because it reaches the last
// record only. It replaces that record with a copy that carries the digest in place of the empty
// one.
void StructureAudit::bind_page(const std::string& digest) {
    if (pages.empty()) throw std::logic_error("bind_page before any observed page");
    const auto& last = *pages.back();
    pages.back() = std::make_shared<const StructurePage>(last.page, last.page_object, digest, last.issues, last.runs);
}

}  // namespace glyphyard::structure

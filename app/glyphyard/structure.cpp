/*
 * Audits the logical structure tree of a PDF and collects its nodes, its marked-content references
 * and the entries of its parent tree. The constructor does all the work in a fixed order: it walks
 * the elements from the root, reads the parent tree, tests the next key against the highest key
 * found, then indexes the references. Breaks in the structure throw Unavailable, which stops the
 * reading and becomes an issue code, while lesser mismatches add a code and let it go on. One
 * issue is enough to make the status invalid. All steps draw on one shared budget through tick.
 */
#include "app/glyphyard/structure.h"

#include <algorithm>

#include "app/leafmill/pdf/diagnostics.h"

namespace glyphyard::structure {

namespace {

using leafmill::pdf::Code;
using leafmill::pdf::PdfIngestionError;
using object_access::Ref;

bool has(const Dict& d, const char* key) { return d.find(key) != d.end(); }

// Returns a reference to a shared null object for a missing key, so callers can test the type
// without looking for the key first. Code that must tell a missing key from a stored null uses
// has.
const Object& entry(const Dict& d, const char* key) {
    static const Object NONE;
    const auto it = d.find(key);
    return it == d.end() ? NONE : it->second;
}

bool paragraph_tag(const std::string& tag) {
    static const std::set<std::string> TAGS = {"P", "H", "H1", "H2", "H3", "H4", "H5", "H6"};
    return TAGS.count(tag) != 0;
}

// The range is half open: 0 is accepted and MCID_END itself is not.
bool valid_mcid(const Object& v) { return v.is_int() && v.as_int() >= 0 && v.as_int() < MCID_END; }

}  // namespace

std::optional<std::int64_t> object_id(const Object& value) {
    if (!value.is_ref()) return std::nullopt;
    return value.as_ref().objid;
}

StructureAudit::StructureAudit(const Dict& catalog, Resolver resolver, Check check_)
    : check(std::move(check_)), _resolver(std::move(resolver)) {
    status = has(catalog, "StructTreeRoot") ? "available" : "absent";
    if (status == "absent") return;
    try {
        const Object& stored = entry(catalog, "StructTreeRoot");
        // Taken from the stored value before resolving, because the number is lost once the
        // reference is followed. A root stored directly has no number and is refused, as its
        // children must name it as their parent.
        const auto root_id = object_id(stored);
        const Object root = resolve(stored);
        if (!root_id || !root.is_dict() || !root.as_dict()) throw Unavailable("structure_root");
        const Dict& r = *root.as_dict();
        const Object roles = has(r, "RoleMap") ? resolve(entry(r, "RoleMap")) : Object(std::make_shared<Dict>());
        if (!roles.is_dict() || !roles.as_dict()) throw Unavailable("role_map");
        std::set<std::int64_t> seen;
        // A missing K becomes an empty array, so a tree without children walks cleanly and yields
        // no nodes.
        walk(has(r, "K") ? entry(r, "K") : Object(std::make_shared<leafmill::pdf::Array>()), *root_id, std::nullopt,
             std::nullopt, {}, *roles.as_dict(), seen, 0);
        std::set<std::int64_t> tree_seen;
        const auto keys = number_tree(entry(r, "ParentTree"), tree_seen, 0);
        if (has(r, "ParentTreeNextKey")) next_key(entry(r, "ParentTreeNextKey"), keys.second);
    } catch (const Unavailable& e) {
        // Nodes and references gathered before the failure stay and are still indexed below; only
        // the tolerated limits are dropped.
        issues.insert(e.code());
        tolerated.clear();
    } catch (...) {
        if (!object_access::malformed_read()) throw;
        issues.insert("unresolved_structure");
        tolerated.clear();
    }
    for (const auto& ref : references) {
        const ReferenceKey key{ref->page_object, ref->stream_object, ref->mcid};
        if (by_key.count(key)) issues.insert("duplicate_mcid_owner");
        // Content placed directly under the root has the root as owner, and the walk makes no node
        // for the root, so such content is reported here.
        if (!by_node.count(ref->owner)) issues.insert("missing_structure_node");
        if (ref->stream_object) issues.insert("form_ownership_unsupported");
        // With duplicate keys the last reference wins in the index, while all of them stay in
        // references.
        by_key[key] = ref;
    }
    if (!issues.empty()) status = "invalid";
}

// Runs the caller's check before counting, so a cancelling check can act at each step. The step
// count is never reset between phases, so the walk and the parent tree share one allowance.
void StructureAudit::tick() {
    if (check) check();
    ++steps;
    if (steps > STEP_BUDGET) throw Unavailable("structure_budget");
}

// Follows references until a direct value or a target the resolver does not have, which comes back
// empty. Meeting an object number twice is a cycle. The value fetched on the last pass is not
// looked at, so a chain may hold at most RESOLVE_DEPTH - 1 references.
std::optional<Object> StructureAudit::resolve_or_dangling(const Object& start) {
    std::set<std::int64_t> met;
    std::optional<Object> value = start;
    for (int pass = 0; pass < RESOLVE_DEPTH; ++pass) {
        tick();
        if (!value || !value->is_ref()) return value;
        // Copied, because value is overwritten while the reference is still in use.
        const Ref ref = value->as_ref();
        if (!met.insert(ref.objid).second) throw Unavailable("reference_cycle");
        try {
            value = _resolver(ref);
        } catch (const PdfIngestionError& e) {
            // Only malformed or unsupported input becomes a structure issue; other ingestion
            // errors go on with their own code.
            if (e.code() == Code::MALFORMED_PDF || e.code() == Code::UNSUPPORTED_PDF)
                throw Unavailable("unresolved_structure");
            throw;
        }
    }
    throw Unavailable("reference_depth");
}

Object StructureAudit::resolve(const Object& value, const Object& missing) {
    return resolve_or_dangling(value).value_or(missing);
}

// Unlike resolve, refuses a dangling reference instead of replacing it, so callers can tell it
// from a stored null.
Object StructureAudit::resolve_present(const Object& value) {
    auto v = resolve_or_dangling(value);
    if (!v) throw Unavailable("unresolved_structure");
    return *v;
}

// Visits one child entry, which may be an array, a content number, a marked-content dictionary or
// a structure element. Page, paragraph and inherited issues are passed by value or rebuilt, so
// what an element sets reaches its descendants but not its siblings. The set seen is shared by the
// whole walk, so an element can be entered only once.
void StructureAudit::walk(const Object& raw, std::int64_t parent, std::optional<std::int64_t> page,
                          std::optional<std::int64_t> paragraph, const Strings& inherited, const Dict& roles,
                          std::set<std::int64_t>& seen, int depth) {
    tick();
    if (depth > WALK_DEPTH || nodes.size() > MAX_NODES || references.size() > MAX_REFERENCES)
        throw Unavailable("structure_budget");
    const auto own = object_id(raw);
    const Object value = resolve(raw);
    if (value.is_array()) {
        // The parent stays the same for members of an array, but the array uses up one level of
        // depth.
        if (value.as_array())
            for (const auto& kid : *value.as_array())
                walk(kid, parent, page, paragraph, inherited, roles, seen, depth + 1);
        return;
    }
    auto add_reference = [&](std::int64_t on_page, std::optional<std::int64_t> stream, std::int64_t mcid) {
        references.push_back(std::make_shared<const StructureReference>(
            on_page, stream, mcid, parent, paragraph, static_cast<std::int64_t>(references.size())));
    };
    // A bare integer is content on the page in force, so it needs a Pg on this element's
    // ancestors.
    if (value.is_int()) {
        if (!page || !valid_mcid(value)) throw Unavailable("mcid_address");
        add_reference(*page, std::nullopt, value.as_int());
        return;
    }
    if (!value.is_dict() || !value.as_dict()) throw Unavailable("structure_child");
    const Dict& d = *value.as_dict();
    if (has(d, "Pg")) {
        page = object_id(entry(d, "Pg"));
        if (!page) throw Unavailable("page_reference");
    }
    // A dictionary without S is not an element; the only such form accepted is a marked-content
    // reference of Type MCR.
    if (!has(d, "S")) {
        if (entry(d, "Type").is_name("MCR")) {
            const Object mcid = has(d, "MCID") ? resolve(entry(d, "MCID")) : Object();
            const auto stream = object_id(entry(d, "Stm"));
            if (!page || !valid_mcid(mcid)) throw Unavailable("mcid_address");
            if (has(d, "Stm") && !stream) throw Unavailable("stream_reference");
            add_reference(*page, stream, mcid.as_int());
            return;
        }
        throw Unavailable("unsupported_structure_child");
    }
    // An element must be stored as an indirect object, since its number identifies it. The insert
    // fails on a second visit, which stops both loops and elements shared by two parents.
    if (!own || !seen.insert(*own).second) throw Unavailable("repeated_structure_node");
    if (object_id(entry(d, "P")) != std::optional<std::int64_t>(parent)) throw Unavailable("structure_parent_mismatch");
    const Object type = resolve(entry(d, "S"));
    if (!type.is_name()) throw Unavailable("structure_tag");
    std::string tag = type.as_name().text;
    std::set<std::string> mapped;
    // Follows the role map until a tag has no entry: Para mapped to Text and Text to P ends at P.
    // Tags already met are refused, so P mapped to P counts as a cycle.
    for (auto role = roles.find(tag); role != roles.end(); role = roles.find(tag)) {
        if (mapped.count(tag) || mapped.size() >= ROLE_STEPS) throw Unavailable("role_map_cycle");
        mapped.insert(tag);
        const Object next = resolve(role->second);
        if (!next.is_name()) throw Unavailable("role_map");
        tag = next.as_name().text;
    }
    // Replaces the paragraph from above, so content belongs to its nearest paragraph element; a
    // span inside a P keeps that P.
    if (paragraph_tag(tag)) paragraph = *own;
    // Issue codes pile up on the way down, so text under an element with ActualText or Alt carries
    // the code too. The set removes repeats.
    std::set<std::string> codes(inherited.begin(), inherited.end());
    if (has(d, "ActualText") || has(d, "Alt")) codes.insert("replacement_or_alternate_text");
    const Strings node_issues(codes.begin(), codes.end());
    auto node = std::make_shared<const StructureNode>(*own, parent, tag, paragraph, node_issues);
    nodes.push_back(node);
    by_node[*own] = node;
    if (has(d, "K")) walk(entry(d, "K"), *own, page, paragraph, node_issues, roles, seen, depth + 1);
}

// Reads one node of the parent tree, adds its entries to parents and returns its lowest and
// highest key. The parent node uses that pair to test the order of its children.
std::pair<std::int64_t, std::int64_t> StructureAudit::number_tree(const Object& raw, std::set<std::int64_t>& seen,
                                                                   int depth) {
    tick();
    if (depth > PARENT_TREE_DEPTH) throw Unavailable("parent_tree_depth");
    const auto ident = object_id(raw);
    if (ident && !seen.insert(*ident).second) throw Unavailable("parent_tree_cycle");
    const Object value = resolve(raw);
    if (!value.is_dict() || !value.as_dict()) throw Unavailable("parent_tree_shape");
    const Dict& node = *value.as_dict();
    // A node must have exactly one of Kids and Nums; having both or neither is refused.
    if (has(node, "Kids") == has(node, "Nums")) throw Unavailable("parent_tree_shape");
    // Numbered before the children are read, so positions run from parent to child although limits
    // is called after the children.
    const std::int64_t position = tree_nodes++;
    std::vector<std::int64_t> keys;
    if (has(node, "Nums")) {
        const Object nums = resolve(entry(node, "Nums"));
        if (!nums.is_array() || !nums.as_array() || nums.as_array()->size() % 2 != 0 ||
            nums.as_array()->size() > MAX_NUMS)
            throw Unavailable("parent_tree_shape");
        const auto& items = *nums.as_array();
        for (std::size_t i = 0; i < items.size(); i += 2) {
            tick();
            const Object& k = items[i];
            // The lookup covers the whole tree read so far, so a key repeated in another leaf is
            // caught as well.
            if (!k.is_int() || k.as_int() < 0 || parents.count(k.as_int()))
                throw Unavailable("parent_tree_duplicate_or_invalid_key");
            parents[k.as_int()] = items[i + 1];
            keys.push_back(k.as_int());
        }
    } else {
        const Object kids = resolve(entry(node, "Kids"));
        if (!kids.is_array() || !kids.as_array() || kids.as_array()->empty() || kids.as_array()->size() > MAX_KIDS)
            throw Unavailable("parent_tree_shape");
        for (const auto& child : *kids.as_array()) {
            if (!child.is_ref()) throw Unavailable("parent_tree_child_reference");
            const auto [lo, hi] = number_tree(child, seen, depth + 1);
            keys.push_back(lo);
            keys.push_back(hi);
        }
    }
    // For inner nodes the list holds a low and high key per child. Children covering 0 to 4 and 5
    // to 5 give 0, 4, 5, 5, which passes: the loop compares only the end of one child with the
    // start of the next. An empty leaf fails, which also makes front and back usable below.
    bool ordered = !keys.empty() && std::is_sorted(keys.begin(), keys.end());
    for (std::size_t i = 1; ordered && i + 1 < keys.size(); i += 2)
        if (keys[i] == keys[i + 1]) ordered = false;
    if (!ordered) throw Unavailable("parent_tree_order");
    limits(node, ident ? std::to_string(*ident) : "root", depth, position, keys);
    return {keys.front(), keys.back()};
}

// Compares the stored Limits with the keys actually found. A node covering keys 3 to 9 passes with
// 3 and 9, while 3 and 8 adds an issue without stopping the reading.
void StructureAudit::limits(const Dict& node, const std::string& address, int depth, std::int64_t position,
                            const std::vector<std::int64_t>& keys) {
    auto tolerate = [&](int index, const char* name) {
        tolerated.emplace_back(position, index, std::make_shared<const ToleratedLimit>(address, name, LIMITS_IGNORED));
    };
    if (!has(node, "Limits")) {
        // The root needs no Limits; below it their absence is tolerated under index 2, beside 0
        // for the lower and 1 for the upper entry.
        if (depth != 0) tolerate(2, "array");
        return;
    }
    Object entries[2];
    try {
        const Object lims = resolve_present(entry(node, "Limits"));
        if (!lims.is_array() || !lims.as_array() || lims.as_array()->size() != 2) {
            issues.insert("parent_tree_limits");
            return;
        }
        for (int i = 0; i < 2; ++i) entries[i] = resolve_present((*lims.as_array())[static_cast<std::size_t>(i)]);
    } catch (const Unavailable& e) {
        // An exhausted budget must still end the audit; other failures to read the limits only add
        // an issue.
        if (e.code() == "structure_budget") throw;
        issues.insert("parent_tree_limits");
        return;
    }
    const std::int64_t expected[2] = {keys.front(), keys.back()};
    const char* names[2] = {"lower", "upper"};
    for (int i = 0; i < 2; ++i) {
        const Object& e = entries[i];
        // A right number on the root is noted as tolerated, and below the root it needs no note.
        // Null, real and string entries are tolerated at either level, and other types are an
        // issue.
        if (e.is_int()) {
            if (e.as_int() != expected[i])
                issues.insert("parent_tree_limits");
            else if (depth == 0)
                tolerate(i, names[i]);
        } else if (e.is_null() || e.is_real() || e.is_string()) {
            tolerate(i, names[i]);
        } else {
            issues.insert("parent_tree_limits");
        }
    }
}

// The next key must lie above the highest key in use: with 9 as highest, 10 passes and 9 does not.
// An unreadable value becomes null and so fails the same test.
void StructureAudit::next_key(const Object& raw, std::int64_t highest) {
    Object value;
    try {
        value = resolve_present(raw);
    } catch (const Unavailable& e) {
        if (e.code() == "structure_budget") throw;
        value = Object();
    }
    if (!(value.is_int() && value.as_int() >= 0 && value.as_int() > highest)) issues.insert("parent_tree_next_key");
}

}  // namespace glyphyard::structure

#pragma once
// The audit of a tagged PDF's logical structure: structure tree root, role
// map, structure elements, parent tree, and the marked content of every
// page. A bad structure never fails the parse: each defect becomes an issue
// code and the structure "invalid". Errors that are not about the
// structure (cancellation, deadlines, exhausted parse limits) pass through.
// One audit belongs to one parse on one thread.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/object_access.h"
#include "app/glyphyard/structure_records.h"

namespace leafmill::pdf {
struct PdfPageObject;
struct PdfDocumentIRV4;
}

namespace glyphyard::structure {

using leafmill::pdf::Dict;
using object_access::Object;
using object_access::Resolver;
using Check = std::function<void()>;

inline constexpr const char* LIMITS_IGNORED = "parent_tree_limits_ignored";

// Work steps of one audit over its whole life; the step past it records
// "structure_budget".
inline constexpr std::int64_t STEP_BUDGET = 500000;
inline constexpr int RESOLVE_DEPTH = 32;        // levels of indirection tried per value
inline constexpr int WALK_DEPTH = 64;           // nesting below the root's K, arrays included
inline constexpr std::size_t MAX_NODES = 50000;
inline constexpr std::size_t MAX_REFERENCES = 100000;
inline constexpr std::size_t ROLE_STEPS = 32;
inline constexpr std::int64_t MCID_END = 16777215;  // MCIDs run below it
inline constexpr int PARENT_TREE_DEPTH = 32;
inline constexpr std::size_t MAX_NUMS = 200000;
inline constexpr std::size_t MAX_KIDS = 50000;
inline constexpr std::size_t MAX_PAGE_PARENTS = 100000;  // entries of one page's parent-tree array
inline constexpr std::int64_t MAX_RUNS = 100000;          // structure runs kept over the whole document

// The audit's own error: its text is one issue code. It never leaves the
// audit; set-up and page observation record it.
class Unavailable : public std::exception {
public:
    explicit Unavailable(std::string code) : _code(std::move(code)) {}
    const char* what() const noexcept override { return _code.c_str(); }
    const std::string& code() const { return _code; }

private:
    std::string _code;
};

// The object number of an indirect reference; none for a direct object.
std::optional<std::int64_t> object_id(const Object& value);

using ReferenceKey = std::tuple<std::int64_t, std::optional<std::int64_t>, std::int64_t>;

class StructureAudit {
public:
    // Performs the whole set-up from the document catalogue. Throws only what
    // `check` or resolution throw that is not about a malformed structure.
    StructureAudit(const Dict& catalog, Resolver resolver, Check check);

    Check check;
    std::int64_t steps = 0;
    std::vector<std::shared_ptr<const StructureNode>> nodes;
    std::vector<std::shared_ptr<const StructureReference>> references;
    std::vector<std::shared_ptr<const StructurePage>> pages;
    std::set<std::string> issues;
    std::map<std::int64_t, Object> parents;  // parent-tree key -> value as found
    std::map<ReferenceKey, std::shared_ptr<const StructureReference>> by_key;
    std::map<std::int64_t, std::shared_ptr<const StructureNode>> by_node;
    std::set<std::int64_t> page_parent_keys;
    std::int64_t run_count = 0;
    // (pre-order position, entry index 0 lower / 1 upper / 2 array, record)
    std::vector<std::tuple<std::int64_t, int, std::shared_ptr<const ToleratedLimit>>> tolerated;
    std::int64_t tree_nodes = 0;
    std::string status;  // "absent", "available" or "invalid"

    void tick();
    // Every reference followed; `missing` for an object that does not exist.
    Object resolve(const Object& value, const Object& missing = Object());
    // As resolve, but a missing object raises "unresolved_structure".
    Object resolve_present(const Object& value);

    void walk(const Object& raw, std::int64_t parent, std::optional<std::int64_t> page,
              std::optional<std::int64_t> paragraph, const Strings& inherited, const Dict& roles,
              std::set<std::int64_t>& seen, int depth);

    // The parent tree: (lowest key, highest key) of the subtree at `raw`.
    std::pair<std::int64_t, std::int64_t> number_tree(const Object& raw, std::set<std::int64_t>& seen, int depth);
    void limits(const Dict& node, const std::string& address, int depth, std::int64_t position,
                const std::vector<std::int64_t>& keys);
    void next_key(const Object& raw, std::int64_t highest);

    // Observes one interpreted page, in page order: checks it against the
    // parent tree, replays its marked content from the position trace and
    // cuts its glyphs into structure runs. Appends exactly one page record
    // when it returns. `scopes` maps each content scope (0 = the page's own
    // content) to the object numbers of its content streams.
    void observe(const leafmill::pdf::PdfPageObject& source, const evidence::Page& page,
                 const std::map<std::int64_t, std::vector<std::int64_t>>& scopes);
    // Stamps the page observed last with its digest.
    void bind_page(const std::string& digest);

    // Freezes the audit into its structure document, once after the last
    // page; a reference to a page never observed makes the structure invalid.
    std::shared_ptr<const StructureDocument> finish();

private:
    std::optional<Object> resolve_or_dangling(const Object& value);
    Resolver _resolver;
};

// Checks, in the parent process, that a structure document read back
// belongs to `document` and is sound; `digests` are the source digests of
// the certificate pages, one a page. The first broken rule throws
// std::invalid_argument with its fixed text ("structure glyph coverage", ...).
void validate(const leafmill::pdf::PdfDocumentIRV4& document, const StructureDocument& evidence,
              const std::vector<std::string>& digests);

}  // namespace glyphyard::structure

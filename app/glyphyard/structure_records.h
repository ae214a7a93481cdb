/*
 * Defines the data that a structure audit and the acceptance step hand on. A StructureDocument
 * holds nodes, references, pages and tolerated limits through shared pointers to const, and each
 * page holds its runs the same way. Records refer to each other by object id, not by pointer: the
 * owner of a run or a reference is the object_id of a StructureNode. Each type overrides
 * record_type() and fields(), through which code that knows only Record can read it.
 * StructureAcceptancePage stands apart from that tree and carries the ranges, counts and verdict
 * for one page.
 */
#pragma once
// Records of the structure-tree audit and of structure acceptance. Immutable
// values compared by their fields; the field order is part of the worker's
// record encoding.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/leafmill/record_graph.h"

namespace glyphyard {

using leafmill::GraphValue;
using leafmill::Record;
using leafmill::RecordType;
using Strings = std::vector<std::string>;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// One element of the structure tree. Its object_id must be unique within a document, or validate
// rejects the evidence.
struct StructureNode final : Record {
    StructureNode(std::int64_t object_id, std::int64_t parent, std::string tag, std::optional<std::int64_t> paragraph,
                  Strings issues)
        : object_id(object_id), parent(parent), tag(std::move(tag)), paragraph(paragraph), issues(std::move(issues)) {}
    std::int64_t object_id, parent;
    std::string tag;
    std::optional<std::int64_t> paragraph;
    // Copied by observe into each run that the node owns, so a problem with the node shows on the
    // text too.
    Strings issues;
    // The default is enough here, as no field is a pointer to another record.
    bool operator==(const StructureNode&) const = default;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Ties one mcid on one page to the node that owns it. observe finds it by page object, stream
// object and mcid together.
struct StructureReference final : Record {
    StructureReference(std::int64_t page_object, std::optional<std::int64_t> stream_object, std::int64_t mcid,
                       std::int64_t owner, std::optional<std::int64_t> paragraph, std::int64_t order)
        : page_object(page_object), stream_object(stream_object), mcid(mcid), owner(owner), paragraph(paragraph),
          order(order) {}
    std::int64_t page_object;
    // Only references that leave this empty are matched to marks in the page's own content.
    std::optional<std::int64_t> stream_object;
    std::int64_t mcid, owner;
    // When empty, the runs found through this reference get "no_paragraph_ancestor".
    std::optional<std::int64_t> paragraph;
    std::int64_t order;
    bool operator==(const StructureReference&) const = default;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// A stretch of consecutive glyphs that share the same marks, owner and issues. observe joins
// neighbours that differ in nothing but their range.
struct StructureRun final : Record {
    StructureRun(std::int64_t scope, std::vector<std::int64_t> streams, std::optional<std::int64_t> mcid,
                 std::optional<std::int64_t> occurrence, std::int64_t start, std::int64_t end,
                 std::optional<std::int64_t> owner, std::optional<std::int64_t> paragraph, Strings issues)
        : scope(scope), streams(std::move(streams)), mcid(mcid), occurrence(occurrence), start(start), end(end),
          owner(owner), paragraph(paragraph), issues(std::move(issues)) {}
    // 0 is the only scope for which observe looks up an owner.
    std::int64_t scope;
    std::vector<std::int64_t> streams;
    // Both are set or both empty: occurrence is the id of the event that opened the mcid, which
    // tells two uses of one mcid apart.
    std::optional<std::int64_t> mcid, occurrence;
    // end is exclusive: start 3 and end 7 cover glyphs 3 to 6. An empty run is refused by
    // validate.
    std::int64_t start, end;
    // Empty when no reference was found; owner is also empty when the reference names an unknown
    // node.
    std::optional<std::int64_t> owner, paragraph;
    // Sorted and without repeats when it comes from observe.
    Strings issues;
    bool operator==(const StructureRun&) const = default;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct StructurePage final : Record {
    StructurePage(std::int64_t page, std::int64_t page_object, std::string digest, Strings issues,
                  std::vector<std::shared_ptr<const StructureRun>> runs)
        : page(page), page_object(page_object), digest(std::move(digest)), issues(std::move(issues)),
          runs(std::move(runs)) {}
    // Field by field, the runs by value.
    bool operator==(const StructurePage& o) const;
    std::int64_t page, page_object;
    // Empty when observe creates the page and filled in by bind_page. validate compares it with
    // the digest expected for the page.
    std::string digest;
    Strings issues;
    // In glyph order, beginning at glyph 0. The list is empty for an absent structure and for
    // pages at or after the point where the run budget ran out.
    std::vector<std::shared_ptr<const StructureRun>> runs;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct ToleratedLimit final : Record {
    // All three parameters are strings, so swapping address and entry still compiles; code comes
    // last only to have a default.
    ToleratedLimit(std::string address, std::string entry, std::string code = "parent_tree_limits_ignored")
        : code(std::move(code)), address(std::move(address)), entry(std::move(entry)) {}
    // validate accepts an address of "root" or a decimal number without a leading zero, and
    // refuses a second record with the same address and entry.
    std::string code, address, entry;  // entry: "lower", "upper" or "array"
    bool operator==(const ToleratedLimit&) const = default;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct AcceptanceCounts final : Record {
    AcceptanceCounts() = default;
    // Seven arguments of one type in a row: a wrong order compiles without a warning and shifts
    // the counts.
    AcceptanceCounts(std::int64_t p_owned_glyphs, std::int64_t body_glyphs, std::int64_t artifact_glyphs,
                     std::int64_t unowned_whitespace_glyphs, std::int64_t unclassified_glyphs,
                     std::int64_t paint_events, std::int64_t annotations)
        : p_owned_glyphs(p_owned_glyphs), body_glyphs(body_glyphs), artifact_glyphs(artifact_glyphs),
          unowned_whitespace_glyphs(unowned_whitespace_glyphs), unclassified_glyphs(unclassified_glyphs),
          paint_events(paint_events), annotations(annotations) {}
    std::int64_t p_owned_glyphs = 0, body_glyphs = 0, artifact_glyphs = 0, unowned_whitespace_glyphs = 0,
                 unclassified_glyphs = 0, paint_events = 0, annotations = 0;
    bool operator==(const AcceptanceCounts&) const = default;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Stored as text in each acceptance page and included in its fields, so pages made under different
// policy strings do not compare equal.
inline constexpr const char* STRUCTURE_ACCEPTANCE_POLICY = "pdf-structure-acceptance-v1";

struct StructureAcceptancePage final : Record {
    // A page built this way is a rejection with zero counts; acceptance has to be stated by
    // setting the verdict.
    StructureAcceptancePage() = default;
    StructureAcceptancePage(std::int64_t page, std::string source_digest, std::string evidence_digest,
                            std::string policy, std::int64_t stroke_facts, std::string partition, std::string checks,
                            Ranges p_owned_ranges, Ranges artifact_ranges, Ranges unowned_whitespace_ranges,
                            Ranges unclassified_ranges, std::string verdict, Strings reasons,
                            std::shared_ptr<const AcceptanceCounts> counts)
        : page(page), source_digest(std::move(source_digest)), evidence_digest(std::move(evidence_digest)),
          policy(std::move(policy)), stroke_facts(stroke_facts), partition(std::move(partition)),
          checks(std::move(checks)), p_owned_ranges(std::move(p_owned_ranges)),
          artifact_ranges(std::move(artifact_ranges)), unowned_whitespace_ranges(std::move(unowned_whitespace_ranges)),
          unclassified_ranges(std::move(unclassified_ranges)), verdict(std::move(verdict)),
          reasons(std::move(reasons)), counts(std::move(counts)) {}
    // Field by field, the counts by value.
    bool operator==(const StructureAcceptancePage& o) const;
    std::int64_t page = 0;
    std::string source_digest, evidence_digest;
    std::string policy = STRUCTURE_ACCEPTANCE_POLICY;
    std::int64_t stroke_facts = 1;
    std::string partition = "complete";  // or "incomplete"
    std::string checks = "complete";     // or "stopped"
    Ranges p_owned_ranges, artifact_ranges, unowned_whitespace_ranges, unclassified_ranges;
    std::string verdict = "rejected";  // or "accepted"
    Strings reasons;
    // Starts as a record of zeros rather than null, so the counts of a default page can be read
    // without a test. The long constructor stores the pointer it is given.
    std::shared_ptr<const AcceptanceCounts> counts = std::make_shared<const AcceptanceCounts>();
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct StructureDocument final : Record {
    // tolerated may be left out, which means that no limit was tolerated.
    StructureDocument(std::string status, Strings issues, std::vector<std::shared_ptr<const StructureNode>> nodes,
                      std::vector<std::shared_ptr<const StructureReference>> references,
                      std::vector<std::shared_ptr<const StructurePage>> pages,
                      std::vector<std::shared_ptr<const ToleratedLimit>> tolerated = {})
        : status(std::move(status)), issues(std::move(issues)), nodes(std::move(nodes)),
          references(std::move(references)), pages(std::move(pages)), tolerated(std::move(tolerated)) {}
    // Field by field, the nested records by value.
    bool operator==(const StructureDocument& o) const;
    // validate knows three values: "absent", "available" and "invalid". "available" together with
    // any issue is refused.
    std::string status;  // "available" when structure acceptance can run
    Strings issues;
    std::vector<std::shared_ptr<const StructureNode>> nodes;
    std::vector<std::shared_ptr<const StructureReference>> references;
    // One record per document page in the same order, because validate pairs them by index.
    std::vector<std::shared_ptr<const StructurePage>> pages;
    // Ordered by finish; must be empty when the status is "absent".
    std::vector<std::shared_ptr<const ToleratedLimit>> tolerated;
    std::size_t hash() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

}  // namespace glyphyard

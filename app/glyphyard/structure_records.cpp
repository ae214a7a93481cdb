/*
 * Gives each audit record its generic form: a TYPE with the field names and a fields() with the
 * values. Names and values are matched by position, so a field has to be added, moved or removed
 * in both places at once. Lists of strings, optional numbers and nested records pass through the
 * record_fields helpers, and glyph ranges through a local one. Hashing goes through record_hash,
 * and the records that hold others by pointer also compare through same_record.
 */
#include "app/glyphyard/structure_records.h"

#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/record_fields.h"

namespace glyphyard {

namespace {

using leafmill::pdf::record_fields::opt_int;
using leafmill::pdf::record_fields::ints;
using leafmill::pdf::record_fields::records;
using leafmill::pdf::record_fields::texts;

// Makes a tuple of two-number tuples: (0, 4) and (9, 12) become ((0, 4), (9, 12)). No ranges give
// an empty tuple.
GraphValue ranges(const Ranges& values) {
    std::vector<GraphValue> out;
    for (const auto& [a, b] : values) out.emplace_back(leafmill::make_tuple({a, b}));
    return leafmill::make_tuple(std::move(out));
}

}  // namespace

// The constructor takes its arguments in this same order, which makes the three easy to check
// against each other.
const RecordType StructureNode::TYPE{"StructureNode", true, {"object_id", "parent", "tag", "paragraph", "issues"}};
const RecordType StructureReference::TYPE{
    "StructureReference", true, {"page_object", "stream_object", "mcid", "owner", "paragraph", "order"}};
const RecordType StructureRun::TYPE{
    "StructureRun", true, {"scope", "streams", "mcid", "occurrence", "start", "end", "owner", "paragraph", "issues"}};
const RecordType StructurePage::TYPE{"StructurePage", true, {"page", "page_object", "digest", "issues", "runs"}};
// Here the constructor differs: it takes code last, while the names and values put it first.
const RecordType ToleratedLimit::TYPE{"ToleratedLimit", true, {"code", "address", "entry"}};
const RecordType AcceptanceCounts::TYPE{"AcceptanceCounts",
                                        true,
                                        {"p_owned_glyphs", "body_glyphs", "artifact_glyphs",
                                         "unowned_whitespace_glyphs", "unclassified_glyphs", "paint_events",
                                         "annotations"}};
// The four range lists stand between checks and verdict, in the order in which fields() converts
// them.
const RecordType StructureAcceptancePage::TYPE{
    "StructureAcceptancePage",
    true,
    {"page", "source_digest", "evidence_digest", "policy", "stroke_facts", "partition", "checks", "p_owned_ranges",
     "artifact_ranges", "unowned_whitespace_ranges", "unclassified_ranges", "verdict", "reasons", "counts"}};
const RecordType StructureDocument::TYPE{
    "StructureDocument", true, {"status", "issues", "nodes", "references", "pages", "tolerated"}};

std::vector<GraphValue> StructureNode::fields() const { return {object_id, parent, tag, opt_int(paragraph), texts(issues)}; }
std::vector<GraphValue> StructureReference::fields() const {
    return {page_object, opt_int(stream_object), mcid, owner, opt_int(paragraph), order};
}
// Four of the values may be empty and go through opt_int; scope, start and end are always present.
std::vector<GraphValue> StructureRun::fields() const {
    return {scope, ints(streams), opt_int(mcid), opt_int(occurrence), start, end, opt_int(owner), opt_int(paragraph), texts(issues)};
}
std::vector<GraphValue> StructurePage::fields() const { return {page, page_object, digest, texts(issues), records(runs)}; }
std::vector<GraphValue> ToleratedLimit::fields() const { return {code, address, entry}; }
std::vector<GraphValue> AcceptanceCounts::fields() const {
    return {p_owned_glyphs, body_glyphs, artifact_glyphs, unowned_whitespace_glyphs, unclassified_glyphs, paint_events,
            annotations};
}
// The cast to the base pointer makes counts one nested record instead of seven separate numbers in
// this list.
std::vector<GraphValue> StructureAcceptancePage::fields() const {
    return {page,
            source_digest,
            evidence_digest,
            policy,
            stroke_facts,
            partition,
            checks,
            ranges(p_owned_ranges),
            ranges(artifact_ranges),
            ranges(unowned_whitespace_ranges),
            ranges(unclassified_ranges),
            verdict,
            texts(reasons),
            GraphValue(std::shared_ptr<const Record>(counts))};
}
// The nesting goes on below this level, since each page lists its runs in its own fields().
std::vector<GraphValue> StructureDocument::fields() const {
    return {status, texts(issues), records(nodes), records(references), records(pages), records(tolerated)};
}

// A defaulted comparison would compare the shared pointers in runs by address, so two pages built
// separately from the same input would differ.
bool StructurePage::operator==(const StructurePage& o) const { return leafmill::pdf::same_record(*this, o); }
// Needed for the counts pointer, for the same reason.
bool StructureAcceptancePage::operator==(const StructureAcceptancePage& o) const {
    return leafmill::pdf::same_record(*this, o);
}
// Needed for the four lists of pointers.
bool StructureDocument::operator==(const StructureDocument& o) const { return leafmill::pdf::same_record(*this, o); }

// Equal records must give equal hashes if they are to serve as keys in unordered containers, so a
// change to what an operator== compares has to be matched in what is hashed.
std::size_t StructureNode::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t StructureReference::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t StructureRun::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t StructurePage::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t ToleratedLimit::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t AcceptanceCounts::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t StructureAcceptancePage::hash() const { return leafmill::pdf::record_hash(*this); }
std::size_t StructureDocument::hash() const { return leafmill::pdf::record_hash(*this); }

}  // namespace glyphyard

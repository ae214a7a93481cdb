#pragma once
// The layout-evidence collector: per evidence page, the lines of the
// revision-4 page that the layout-candidate analysis reproduces glyph for
// glyph become line proofs; bound to the finished document, the proofs
// clear one-fragment rows that the base geometry left ambiguous.
//
// In the worker one collector observes the pages in order and its proofs are
// written out and emptied after every page; in the parent a collector is
// rebuilt from those records and bound once to the parsed document. Neither
// collector nor its bound record is synchronised: one thread at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/glyphyard/certificates.h"
#include "app/glyphyard/evidence.h"
#include "app/glyphyard/layout_candidates.h"
#include "app/leafmill/pdf/recognition_units.h"

namespace glyphyard::recognition_bridge {

namespace pdf = leafmill::pdf;
namespace rows = leafmill::pdf::recognition;

// The policy revision of the layout-evidence row repair; the repair appends
// "-all" or "-pre-cross", then "-gate" or "-augment".
inline constexpr std::string_view REVISION = "pdf-geometry-9+layout-evidence-v6";

// A check callable: raises to cancel; its result is not read.
using Check = std::function<void()>;

// A count table: a missing key reads 0; keys keep the order in which each
// was first counted.
class Counts {
public:
    std::int64_t operator[](std::string_view key) const;
    void add(std::string_view key, std::int64_t n = 1);
    const std::vector<std::pair<std::string, std::int64_t>>& items() const { return _items; }
    bool empty() const { return _items.empty(); }
    bool operator==(const Counts&) const = default;

private:
    std::vector<std::pair<std::string, std::int64_t>> _items;
};

// The receipt of one observed page. A receipt rebuilt from a certificate
// record holds only the page and its evidence digest.
struct PageReceipt {
    std::int64_t page = 0;
    std::string evidence_sha256;
    std::optional<std::int64_t> candidate_lines;
    std::optional<std::int64_t> unresolved_glyphs;
    std::optional<bool> budget_abstained;
    bool operator==(const PageReceipt&) const = default;
};

// (page ordinal, line id)
using ProofKey = std::pair<std::int64_t, std::string>;

// The bound proofs: read-only, iterated in the order they were accepted; a
// later proof under a key already held replaces its value in place.
class ProofMap {
public:
    const LineProof* find(const ProofKey& key) const;
    bool contains(const ProofKey& key) const { return _index.count(key) != 0; }
    const std::vector<std::shared_ptr<const LineProof>>& values() const { return _values; }
    std::size_t size() const { return _values.size(); }

private:
    friend class Collector;
    void put(std::shared_ptr<const LineProof> proof);
    std::vector<std::shared_ptr<const LineProof>> _values;
    std::map<ProofKey, std::size_t> _index;
};

// A row-repair hook: the page and its prepared rows in, the rows to continue
// with out.
using RowHook = std::function<rows::PageRows(const pdf::PdfPageV4&, const rows::PageRows&)>;

// What one repair pass counted and restored.
struct RepairReceipt {
    Counts counts;
    std::vector<ProofKey> recovered_lines;  // repair order; a line twice when repaired twice
    std::string proof_sha256;               // canonical digest of every bound proof, in map order
};

// The state one assessment shares between the repair calls of its pages.
struct RepairState {
    Counts stats;
    std::vector<ProofKey> recovered;
};

// The proofs of one collector bound to one document. Immutable; shares the
// document and the check it was given and owns its proofs.
class Bound {
public:
    Bound(std::shared_ptr<const pdf::PdfDocumentIRV4> document, std::shared_ptr<const ProofMap> proofs, Check check,
          bool include_cross_object, bool gate = false)
        : document(std::move(document)), proofs(std::move(proofs)), check(std::move(check)),
          include_cross_object(include_cross_object), gate(gate) {}

    const std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    const std::shared_ptr<const ProofMap> proofs;
    const Check check;
    const bool include_cross_object;
    const bool gate;

    // The geometry assessment of `document` (the very object bound: "bound
    // source identity mismatch" otherwise, before anything else) with
    // repair() as its row-repair hook and `row_extension` after it on every
    // page, stamped, with the receipt of the pass. The bound check runs
    // before validation, in every repair call and row, and once at the end.
    std::pair<pdf::GeometryAssessment, RepairReceipt> assess(
        const std::shared_ptr<const pdf::PdfDocumentIRV4>& document, const RowHook& row_extension = {}) const;

    // REVISION with the suffixes of the two flags.
    std::string revision() const;
    // The repair hook of one assessment: rows withheld in gate mode, proven
    // one-fragment ambiguous rows without a native barrier restored, then
    // `row_extension` (when given) with the result. Counts into `state`.
    rows::PageRows repair(RepairState& state, const pdf::PdfPageV4& page, rows::PageRows prepared,
                          const RowHook& row_extension = {}) const;
    // The assessment stamped with revision() on itself and every unit, each
    // unit an independent witness exactly when none of its source lines is
    // among the recovered ones.
    pdf::GeometryAssessment stamp(pdf::GeometryAssessment assessment, const RepairState& state) const;
    // The receipt of a finished repair pass.
    RepairReceipt receipt(RepairState state) const;
};

struct CollectorOptions {
    Check check;  // the collector-wide check; does nothing when empty
    layout_candidates::Limits layout_limits{};
};

class Collector {
public:
    explicit Collector(CollectorOptions options = {});
    virtual ~Collector() = default;

    // What the analysis of a page returns, given the page, the limits and
    // the combined check it must call on every unit of work.
    using Analysis =
        std::function<layout_candidates::Layout(const evidence::Page&, const layout_candidates::Limits&, const Check&)>;

    // observe_with the layout-candidate analysis. A derived collector adds
    // its own observation after this one.
    virtual void observe(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                         const Check& check);

    // Observes one page against its legacy lines with the given analysis:
    // both checks (collector-wide, then `check`), the page sequence
    // ("nonsequential evidence") and source ("mixed evidence source"), the
    // analysis under a check that calls `check` then the collector-wide one,
    // then one proof per proposed candidate that holds exactly the glyphs of
    // a legacy line ("candidate text differs" when the texts then differ),
    // and the page's receipt last. A failure after the source is set leaves
    // the proofs and counts made so far and appends no receipt.
    void observe_with(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy, const Check& check,
                      const Analysis& analysis);

    // Proves every proof against `document` ("incomplete evidence" when the
    // receipts and the document's pages differ in number, "evidence/IR
    // mismatch" for a proof the document does not bear out) and freezes the
    // accepted ones; proofs resting on a cross-object opaque fill are left
    // out unless include_cross_object. Changes nothing in the collector.
    Bound bind(std::shared_ptr<const pdf::PdfDocumentIRV4> document, bool include_cross_object = true,
               bool gate = false) const;

    Check check;
    layout_candidates::Limits layout_limits;
    std::vector<std::shared_ptr<const LineProof>> proofs;
    std::vector<PageReceipt> pages;
    Counts counts;
    std::optional<std::string> source_sha;

protected:
    void run_check() const {
        if (check) check();
    }
};

// The ordinal a glyph id ends with: the decimal integer after its last
// ":g"; std::invalid_argument "glyph id" when there is none.
std::int64_t glyph_ordinal(std::string_view glyph_id);

}  // namespace glyphyard::recognition_bridge

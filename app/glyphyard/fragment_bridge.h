#pragma once
// The fragment collector: the layout-evidence collector with, per page, the
// source fingerprint of the revision-4 page, the certified fragments of its
// lines and the proven links between them. Bound to the parsed document (its
// fingerprints proven page by page), the certificates clear ambiguous rows
// of two or more fragments that form one visual line in source order.
//
// Not synchronised: one thread at a time, as the layout-evidence collector.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/glyphyard/recognition_bridge.h"
#include "app/glyphyard/structure_records.h"

namespace glyphyard {
struct CertificateEvidence;
}

namespace glyphyard::fragment_bridge {

namespace pdf = leafmill::pdf;
namespace rows = leafmill::pdf::recognition;
using recognition_bridge::Check;
using recognition_bridge::Counts;
using recognition_bridge::RowHook;
using EarlierCollector = recognition_bridge::Collector;
using EarlierBound = recognition_bridge::Bound;

// The policy revision the fragment row repair stamps on its assessment.
inline constexpr std::string_view REVISION = "pdf-geometry-9+fragment-evidence-v16";

// A work tick: charges n units; raises to stop the work.
using Tick = std::function<void(std::int64_t n)>;

using FragmentKey = std::pair<std::int64_t, std::string>;                // (page, line id)
using LinkKey = std::tuple<std::int64_t, std::string, std::string>;      // (page, left, right)

// A map that keeps the order its keys were first put in; a later value
// under a key held replaces the value in place.
template <class Key, class Value>
class OrderedMap {
public:
    const Value* find(const Key& key) const {
        const auto at = _index.find(key);
        return at == _index.end() ? nullptr : &_values[at->second];
    }
    void put(const Key& key, Value value) {
        const auto [at, fresh] = _index.emplace(key, _values.size());
        if (fresh) {
            _keys.push_back(key);
            _values.push_back(std::move(value));
        } else {
            _values[at->second] = std::move(value);
        }
    }
    // Removes the entries whose key `drop` holds for, keeping the order of
    // the others.
    template <class Predicate>
    void erase_if(Predicate drop) {
        OrderedMap kept;
        for (std::size_t i = 0; i < _keys.size(); ++i)
            if (!drop(_keys[i])) kept.put(_keys[i], std::move(_values[i]));
        *this = std::move(kept);
    }
    const std::vector<Key>& keys() const { return _keys; }
    const std::vector<Value>& values() const { return _values; }
    std::size_t size() const { return _values.size(); }
    bool empty() const { return _values.empty(); }
    void clear() {
        _keys.clear();
        _values.clear();
        _index.clear();
    }

private:
    std::vector<Key> _keys;
    std::vector<Value> _values;
    std::map<Key, std::size_t> _index;
};

using FragmentMap = OrderedMap<FragmentKey, std::shared_ptr<const Fragment>>;
using LinkMap = OrderedMap<LinkKey, std::shared_ptr<const Link>>;

// Told of every row taken for repair that stays ambiguous: the reason, the
// page ordinal and the row's line ids.
using RowObserver = std::function<void(const std::string& reason, std::int64_t page,
                                       const std::vector<std::string>& line_ids)>;

// One repaired row and the links that proved it.
struct ProofEntry {
    std::int64_t page = 0;
    std::vector<std::string> line_ids;
    std::vector<std::shared_ptr<const Link>> links;
    std::int64_t source_codepoints = 0;  // code points of the rows' certified fragment texts
    bool operator==(const ProofEntry&) const = default;
};

// The receipt of one fragment assessment.
struct Receipt {
    Counts counts;
    recognition_bridge::RepairReceipt original;
    std::vector<ProofEntry> proofs;
    std::vector<recognition_bridge::ProofKey> recovered_lines;  // ascending, each once
};

// The state one assessment shares between the repair calls of its pages.
struct RepairState {
    Counts stats;
    std::vector<ProofEntry> proofs;
    std::set<recognition_bridge::ProofKey> recovered;
    RowObserver observe;  // switched off after its first ordinary failure
};

// The certificates of one collector bound to one document. Immutable; owns
// copies of the fragment and link maps.
class Bound {
public:
    Bound(std::shared_ptr<const pdf::PdfDocumentIRV4> document, EarlierBound original,
          std::shared_ptr<const FragmentMap> fragments, std::shared_ptr<const LinkMap> links, Check check)
        : document(std::move(document)), original(std::move(original)), fragments(std::move(fragments)),
          links(std::move(links)), check(std::move(check)) {}

    const std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    const EarlierBound original;
    const std::shared_ptr<const FragmentMap> fragments;
    const std::shared_ptr<const LinkMap> links;
    const Check check;

    // The layout-evidence assessment of `document` (the very object bound:
    // "fragment source identity mismatch" otherwise, before anything else)
    // with repair() as its row extension and `row_extension` after it,
    // stamped with REVISION; `observe` is told of every row taken that
    // stays ambiguous. The bound check runs per row, per member pair and
    // once at the end.
    std::pair<pdf::GeometryAssessment, Receipt> assess(const std::shared_ptr<const pdf::PdfDocumentIRV4>& document,
                                                       const RowObserver& observe = {},
                                                       const RowHook& row_extension = {}) const;

    // The row extension of one assessment: every "ambiguous_row" row of two
    // or more fragments is tested (the first failing reason counted and told
    // to state.observe) and cleared when certified fragments in source order
    // and links proving every gap that needs a proof join it; then
    // `row_extension` with the result, when given.
    rows::PageRows repair(RepairState& state, const pdf::PdfPageV4& page, rows::PageRows prepared,
                          const RowHook& row_extension = {}) const;
    // REVISION on the assessment and every unit; a unit stays an independent
    // witness only when it was one and none of its source lines was
    // recovered here.
    pdf::GeometryAssessment stamp(pdf::GeometryAssessment assessment, const RepairState& state) const;
    Receipt receipt(RepairState state, recognition_bridge::RepairReceipt original_receipt) const;
};

struct CollectorOptions {
    recognition_bridge::CollectorOptions base{};
    layout_candidates::Limits fragment_limits{};
};

class Collector : public EarlierCollector {
public:
    explicit Collector(CollectorOptions options = {});

    // The base observation, then, unless the layout analysis abstained on
    // its budget, certification of the page's fragments and links under a
    // work counter of fragment_limits (ticks call `check`, then the
    // collector's). A page over the glyph or work ceiling abstains: its
    // fragments, links and partition counts are dropped and
    // "fragment_budget_abstained_pages" counted.
    void observe(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                 const Check& check) override;

    // The collector as the parent rebuilds it from a certificate file: the
    // source fingerprints, a receipt of only page and evidence digest per
    // page, the proofs, the fragments and links under their own keys, the
    // structure records; everything else at its defaults.
    static Collector rebuilt(const CertificateEvidence& evidence, Check check);

    // Records the fingerprint of the revision-4 page whose evidence page was
    // observed last and returns it; "source/evidence page sequence" unless
    // the page's ordinal is the number of source pages so far and one less
    // than the number of evidence pages. Both checks (argument, then
    // collector-wide) before and after the digest.
    std::string observe_source(const std::shared_ptr<const pdf::PdfPageV4>& page, const Check& check);

    // Proves every page's fingerprint ("incomplete source fingerprints",
    // "source geometry/font/locator mismatch"), binds the line proofs and
    // freezes copies of the fragment and link maps.
    Bound bind_fragments(std::shared_ptr<const pdf::PdfDocumentIRV4> document) const;

    layout_candidates::Limits fragment_limits;
    FragmentMap fragments;
    LinkMap links;
    std::vector<std::string> source_pages;
    Counts partition_counts;
    std::shared_ptr<const StructureDocument> structure;
    std::optional<std::vector<std::shared_ptr<const StructureAcceptancePage>>> acceptance;

protected:
    // One certificate per legacy line ("duplicate fragment" for a line id
    // seen before), then the word-space and overlap links between
    // neighbouring lines with glyphs; every unit of work charged to `tick`
    // before it is done.
    void observe_fragments(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                           const Tick& tick);
};

}  // namespace glyphyard::fragment_bridge

#pragma once
// Source-conservation ledger: the inventory of every source text of a
// prepared source (Word paragraphs, PDF lines), the views through which
// recognition reads its units, and the projection that accounts for every
// source character exactly once as block payload, consumed header or layout.
//
// The records are plain immutable values: they check nothing when built,
// compare and hash over all their fields, and expose those fields through the
// record-graph view for the immutability walk. Offsets count code points and
// every range is half-open. Ids are UTF-8 texts; source and block texts are
// code-point strings.
//
// The operations are pure. A fault of their input is a std::invalid_argument
// carrying one fixed message; an unknown source id met while mapping is a
// KeyError for that id. Validation returns its findings instead of throwing.
#include "app/leafmill/errors.h"
#include "app/leafmill/hash.h"
#include "app/leafmill/record_graph.h"
#include "app/leafmill/v11/model.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

// Closed sets, held as their exact texts.
using BlockType = std::string;      // "dialogue", "stage_direction", "text"
using Disposition = std::string;    // "payload", "header", "layout"
using ViolationCode = std::string;  // see VIOLATION_CODES

// Declaration order; violations sort by the texts, not by this order.
inline constexpr std::string_view VIOLATION_CODES[] = {"out_of_range", "crosses_span",      "uncovered",
                                                       "overlap",      "unknown_block",     "block_mismatch",
                                                       "unconsumed_header", "layout_text"};

struct SourceSpan final : Record {
    SourceSpan(std::u32string text, std::string provenance = "native_text")
        : text(std::move(text)), provenance(std::move(provenance)) {}
    std::u32string text;
    std::string provenance;  // "native_text" or "layout_separator"
    bool operator==(const SourceSpan&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Where one span lies in its source's whole text. `span` points into the
// SourceText it was read from and lives as long as that record.
struct SpanRange {
    std::int64_t start;
    std::int64_t end;
    const SourceSpan* span;
};

struct SourceText final : Record {
    SourceText(std::string id, std::vector<SourceSpan> spans) : id(std::move(id)), spans(std::move(spans)) {}
    std::string id;
    std::vector<SourceSpan> spans;
    bool operator==(const SourceText&) const = default;

    // Derived on every read; never part of equality or hashing.
    std::u32string text() const;
    std::vector<SpanRange> span_ranges() const;
    std::int64_t length() const;  // code points of text(), without building it

    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct SourceInventory final : Record {
    SourceInventory(SourceFormat source_format, std::vector<SourceText> sources)
        : source_format(std::move(source_format)), sources(std::move(sources)) {}
    SourceFormat source_format;
    std::vector<SourceText> sources;
    bool operator==(const SourceInventory&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct SourceRange final : Record {
    SourceRange(std::string source, std::int64_t start, std::int64_t end)
        : source(std::move(source)), start(start), end(end) {}
    std::string source;
    std::int64_t start;
    std::int64_t end;
    bool operator==(const SourceRange&) const = default;
    Json to_dict() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct LedgerEntry final : Record {
    LedgerEntry(std::string source, std::int64_t start, std::int64_t end, Disposition disposition,
                std::optional<std::string> block = std::nullopt, std::optional<std::string> occurrence = std::nullopt)
        : source(std::move(source)), start(start), end(end), disposition(std::move(disposition)),
          block(std::move(block)), occurrence(std::move(occurrence)) {}
    std::string source;
    std::int64_t start;
    std::int64_t end;
    Disposition disposition;
    std::optional<std::string> block;
    std::optional<std::string> occurrence;
    bool operator==(const LedgerEntry&) const = default;
    Json to_dict() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct RecognizedBlock final : Record {
    RecognizedBlock(std::string id, BlockType type, std::u32string text, std::vector<SourceRange> sources,
                    std::optional<std::string> occurrence = std::nullopt)
        : id(std::move(id)), type(std::move(type)), text(std::move(text)), sources(std::move(sources)),
          occurrence(std::move(occurrence)) {}
    std::string id;
    BlockType type;
    std::u32string text;
    std::vector<SourceRange> sources;
    std::optional<std::string> occurrence;
    bool operator==(const RecognizedBlock&) const = default;
    Json to_dict() const;  // without the id: the projection's form keys blocks by it
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct ViewPart final : Record {
    ViewPart(std::string kind, std::int64_t start, std::int64_t end, std::optional<std::string> block = std::nullopt,
             BlockType type = "text", std::optional<std::string> occurrence = std::nullopt)
        : kind(std::move(kind)), start(start), end(end), block(std::move(block)), type(std::move(type)),
          occurrence(std::move(occurrence)) {}
    // A consumed speaker header: kind, range and occurrence alone.
    static ViewPart header(std::int64_t start, std::int64_t end, std::optional<std::string> occurrence) {
        return ViewPart("header", start, end, std::nullopt, "text", std::move(occurrence));
    }
    std::string kind;  // "header", "block", "layout"
    std::int64_t start;
    std::int64_t end;
    std::optional<std::string> block;
    BlockType type;
    std::optional<std::string> occurrence;
    bool operator==(const ViewPart&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct UnitView final : Record {
    UnitView(std::string id, std::vector<SourceRange> slices, std::vector<SourceRange> hidden = {},
             std::vector<ViewPart> parts = {})
        : id(std::move(id)), slices(std::move(slices)), hidden(std::move(hidden)), parts(std::move(parts)) {}
    std::string id;
    std::vector<SourceRange> slices;
    std::vector<SourceRange> hidden;
    std::vector<ViewPart> parts;
    bool operator==(const UnitView&) const = default;
    // A copy with the recognised parts in place of these.
    UnitView with_parts(std::vector<ViewPart> replacement) const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct Withdrawal final : Record {
    Withdrawal(std::vector<UnitView> units, std::vector<std::string> uncertified_lines,
               std::vector<std::string> withdrawn_units)
        : units(std::move(units)), uncertified_lines(std::move(uncertified_lines)),
          withdrawn_units(std::move(withdrawn_units)) {}
    std::vector<UnitView> units;
    std::vector<std::string> uncertified_lines;
    std::vector<std::string> withdrawn_units;
    bool operator==(const Withdrawal&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Shared once built: held through std::shared_ptr<const Projection>, so that
// registries can observe it through a std::weak_ptr.
struct Projection final : Record {
    Projection(std::vector<RecognizedBlock> blocks, std::vector<LedgerEntry> ledger,
               std::vector<std::string> uncertified_lines = {}, std::vector<std::string> withdrawn_units = {})
        : blocks(std::move(blocks)), ledger(std::move(ledger)), uncertified_lines(std::move(uncertified_lines)),
          withdrawn_units(std::move(withdrawn_units)) {}
    std::vector<RecognizedBlock> blocks;
    std::vector<LedgerEntry> ledger;
    std::vector<std::string> uncertified_lines;
    std::vector<std::string> withdrawn_units;
    bool operator==(const Projection&) const = default;
    Json to_dict(bool pdf = false) const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct Violation final : Record {
    Violation(ViolationCode code, std::optional<std::int64_t> entry = std::nullopt,
              std::optional<std::string> block = std::nullopt, std::optional<std::string> source = std::nullopt,
              std::optional<std::int64_t> start = std::nullopt, std::optional<std::int64_t> end = std::nullopt)
        : code(std::move(code)), entry(entry), block(std::move(block)), source(std::move(source)), start(start),
          end(end) {}
    ViolationCode code;
    std::optional<std::int64_t> entry;
    std::optional<std::string> block;
    std::optional<std::string> source;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    bool operator==(const Violation&) const = default;
    Json to_dict() const;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

std::size_t hash_value(const SourceSpan&);
std::size_t hash_value(const SourceText&);
std::size_t hash_value(const SourceInventory&);
std::size_t hash_value(const SourceRange&);
std::size_t hash_value(const LedgerEntry&);
std::size_t hash_value(const RecognizedBlock&);
std::size_t hash_value(const ViewPart&);
std::size_t hash_value(const UnitView&);
std::size_t hash_value(const Withdrawal&);
std::size_t hash_value(const Projection&);
std::size_t hash_value(const Violation&);

// Saturating coverage increment: index v holds min(2, v + 1).
extern const std::array<std::uint8_t, 256> INCREMENT_COVERAGE;

// ---- inventory operations ------------------------------------------------------

// Source id to the source text, pointing into `inventory` (which must outlive
// the map). "source inventory has duplicate identities" when ids repeat.
using SourceMap = std::unordered_map<std::string, const SourceText*>;
SourceMap _source_map(const SourceInventory& inventory);

// 0 <= start < end <= length of the source's text; false for no source.
bool _valid_range(const SourceText* source, std::int64_t start, std::int64_t end);

// Position of the first span whose [start, end) holds the offset; an empty
// span holds none. std::out_of_range when no span holds it.
std::size_t _span_index(const SourceText& source, std::int64_t start);

// The range cut at span boundaries, in span order. "source range is empty or
// out of bounds" unless it is a valid range of the source.
std::vector<SourceRange> _split(const SourceText& source, std::int64_t start, std::int64_t end);

// A range of the unit's view text mapped back to source ranges, pieces that
// meet inside one span joined. "view part is empty or out of bounds" unless
// 0 <= start < end <= view size; KeyError for an unknown source of a slice
// the range overlaps.
std::vector<SourceRange> _map_view(const SourceMap& sources, const UnitView& unit, std::int64_t start,
                                   std::int64_t end);

// ---- withdrawal and canonical order ---------------------------------------------

// For a PDF inventory, withdraws every view that touches a line the views do
// not fully cover, until no remaining view touches one. Word inventories pass
// unchanged and unchecked. "unit source range is invalid" for a slice or
// hidden range that is not a valid range of a known source.
Withdrawal withdraw_uncertified(const SourceInventory& inventory, const std::vector<UnitView>& units);

// Entries ordered by inventory position of their source, start, end (stable),
// exactly adjacent entries of one attribution inside one span joined. KeyError
// for an entry of an unknown source; "canonicalization requires bounded
// nonempty entries" for an entry that is not a valid range.
std::vector<LedgerEntry> canonical_ledger(const SourceInventory& inventory, const std::vector<LedgerEntry>& entries);

// ---- validation ------------------------------------------------------------------

// Every breach of conservation, distinct and sorted by (code, entry, block,
// source, start, end); empty when the ledger accounts for every character
// exactly once and agrees with the blocks.
std::vector<Violation> validate_ledger(const SourceInventory& inventory, const std::vector<RecognizedBlock>& blocks,
                                       const std::vector<LedgerEntry>& ledger);

// Union of the ranges sorted by (source, start, end), and whether any two overlapped.
std::pair<std::vector<SourceRange>, bool> _interval_union(const std::vector<SourceRange>& spans);

// Maximal runs of 0 bytes for "uncovered", of bytes 2..255 for any other predicate.
std::vector<std::pair<std::int64_t, std::int64_t>> _runs(const std::vector<std::uint8_t>& values,
                                                         std::string_view predicate);

// ---- projection -------------------------------------------------------------------

// The recognised views of a prepared source as blocks with a conserving
// ledger. Every uncertified PDF line stays whole as a "text" block named
// "line:" and its id. Fails (nothing returned) when the views do not conserve
// the source: "projection violates source conservation".
std::shared_ptr<const Projection> project(const SourceInventory& inventory, const std::vector<UnitView>& units);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::SourceSpan)
LEAFMILL_STD_HASH(leafmill::v11::SourceText)
LEAFMILL_STD_HASH(leafmill::v11::SourceInventory)
LEAFMILL_STD_HASH(leafmill::v11::SourceRange)
LEAFMILL_STD_HASH(leafmill::v11::LedgerEntry)
LEAFMILL_STD_HASH(leafmill::v11::RecognizedBlock)
LEAFMILL_STD_HASH(leafmill::v11::ViewPart)
LEAFMILL_STD_HASH(leafmill::v11::UnitView)
LEAFMILL_STD_HASH(leafmill::v11::Withdrawal)
LEAFMILL_STD_HASH(leafmill::v11::Projection)
LEAFMILL_STD_HASH(leafmill::v11::Violation)

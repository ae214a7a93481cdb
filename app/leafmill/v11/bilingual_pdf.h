#pragma once
// Bilingual intake of PDF recognitions: the router that also gives whole
// visual lines the side the line route gives them, the routed pieces of a
// block of a line or unit route, the sides of letterless lines kept out of
// segmentation, where every recognised block lies in its unit's view, the
// per-side speech units for the aligner, and the intake that rewrites a
// recognition so that every block holds text of one side.
//
// Runs on its caller's thread. A PdfLanguageRouter memoises whole-line sides
// without a lock and serves one thread at a time.
#include "app/leafmill/v11/bilingual.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

using WholeSideFunction = std::function<Side(std::u32string_view)>;
using SideOf = std::function<Side(std::u32string_view)>;
// Progress checkpoint, called with a source id or absent; may throw to stop.
using TickHook = std::function<void(const std::optional<std::string>&)>;
using BeforeHook = std::function<void(const RecognizedBlock&)>;

// ---- router and routed pieces ------------------------------------------------------------

class PdfLanguageRouter : public LanguageRouter {
public:
    // Always asks for script splitting; the baseline is the recognition of
    // the same PDF by the line route.
    PdfLanguageRouter(const Recognition& recognition, std::string_view source_language,
                      std::string_view target_language, const Recognition* baseline = nullptr);

    bool has_baseline() const { return _baseline.has_value(); }
    // The side the baseline router gives the whole line, decided once per
    // text. std::invalid_argument "a unit route's whole lines need the line
    // route's router" without a baseline.
    Side whole_side(std::u32string_view text);

    // `route` and `whole_side` bound to this router, which must outlive them;
    // the latter absent without a baseline.
    RouteFunction route_function() const;
    WholeSideFunction whole_side_function();

private:
    std::optional<LanguageRouter> _baseline;
    std::map<std::u32string, Side> _whole;
};

// The side of a line's first run, "source" when it has none.
Side whole_line_side(std::u32string_view text, const RouteFunction& route);

// The route's runs of a line unit; for a unit with structure, the pieces of
// each segment between hard boundaries with the whole lines given one side.
std::vector<LanguageRun> unit_routed_pieces(const Unit& unit, std::int64_t start, std::u32string_view text,
                                            const RouteFunction& route, const WholeSideFunction& whole_side = nullptr);
std::vector<LanguageRun> structure_routed_pieces(const std::vector<std::int64_t>& hard,
                                                 const std::vector<WholeLine>& whole_lines, std::int64_t start,
                                                 std::u32string_view text, const RouteFunction& route,
                                                 const WholeSideFunction& whole_side);
std::vector<LanguageRun> segment_routed_pieces(const std::vector<std::int64_t>& hard, std::int64_t start,
                                               std::u32string_view text, const RouteFunction& route);
// std::invalid_argument "a unit route's whole lines need the line route's
// sides" when a whole line overlaps the block and no whole-side function is given.
std::vector<LanguageRun> _whole_line_sides(const std::vector<LanguageRun>& pieces, const std::vector<WholeLine>& whole,
                                           std::int64_t start, std::int64_t length,
                                           const WholeSideFunction& whole_side);
// The fixed side, else the whole-side function, else the line's own route;
// InvariantError (when called) when all three are absent.
SideOf _whole_line_side_of(const RouteFunction& route, const std::optional<Side>& fixed_side,
                           const WholeSideFunction& whole_side);

// ---- kept sides ----------------------------------------------------------------------------

// Line id to side, in order of first offer.
using KeptSides = std::vector<std::pair<std::string, Side>>;

// Letterless, non-blank lines of kept rows take the side of the nearest
// lettered line of their row (the one before, else the one after), when
// every row offers the same. KeyError for a line id outside the inventory.
KeptSides _kept_sides(const PreparedSource& source, const SideOf& side_of, const TickHook& tick = nullptr);

// ---- views and block runs ------------------------------------------------------------------

struct BlockRange {
    std::string unit;
    std::int64_t start;
    std::int64_t end;
    friend bool operator==(const BlockRange&, const BlockRange&) = default;
};
using HeaderKey = std::pair<std::string, std::string>;  // (unit id, occurrence id)

// The recognition's ledger restated in unit-view coordinates; every list in
// order of first insertion (ledger order).
struct IntakeViews {
    std::vector<std::pair<std::string, BlockRange>> block_ranges;
    std::vector<std::pair<HeaderKey, std::pair<std::int64_t, std::int64_t>>> headers;
    std::map<std::string, std::vector<ViewPart>> layout;  // unit id to its "layout" parts
    std::map<std::string, std::size_t> block_index;       // block id to its place in block_ranges

    const BlockRange* range_of(const std::string& block_id) const;
};

// std::invalid_argument "a recognized PDF block crosses visual lines".
IntakeViews _views(const PreparedSource& source, const Recognition& recognition, const TickHook& tick = nullptr);

IntakeRuns _block_runs(std::u32string_view text, const Unit& native, std::int64_t start, const RouteFunction& route,
                       const std::optional<Side>& fixed_side, const WholeSideFunction& whole_side);

// Line feeds between runs become part of the neighbouring run: the run
// before takes the gap up to its last line feed, else the run after takes
// it from its first.
IntakeRuns _native_lf_payload(std::u32string_view text, const IntakeRuns& runs);

struct IntakeRunsOptions {
    RouteFunction route = nullptr;
    std::optional<Side> fixed_side = std::nullopt;
    WholeSideFunction whole_side = nullptr;
    TickHook tick = nullptr;
    BeforeHook before = nullptr;
};

using BlockRuns = std::pair<RecognizedBlock, std::vector<LanguageRun>>;

// The blocks of a recognition with their runs, one per call of next(); all
// work waits for the first call. Walked once; the source and the
// recognition must outlive it.
class IntakeRunsCursor {
public:
    IntakeRunsCursor(const PreparedSource& source, const Recognition& recognition, IntakeRunsOptions options);
    // Absent after the last block. std::invalid_argument "intake requires
    // exactly one routing policy or file side" at the first call, "a
    // recognized PDF block has no certified view" and "recognized PDF block
    // text differs from its view" at the block.
    std::optional<BlockRuns> next();

private:
    void prepare();

    const PreparedSource& _source;
    const Recognition& _recognition;
    IntakeRunsOptions _options;
    bool _prepared = false;
    bool _ended = false;
    std::size_t _index = 0;
    SideOf _side_of;
    std::map<std::string, const Unit*> _units;
    std::map<std::string, Side> _kept;
    IntakeViews _views;
};

IntakeRunsCursor intake_runs(const PreparedSource& source, const Recognition& recognition,
                             IntakeRunsOptions options = {});

// ---- speech units --------------------------------------------------------------------------

extern const std::map<Side, Side> OTHER;

// canonical_text, then pdf_plain_text with counts that are dropped.
std::u32string pdf_block_text(std::u32string_view text);
// The unit id of "block:<unit>:<low>:<high>"; KeyError without one.
std::string _unit_of(const std::string& block_id);
// (low, high) of such an id; std::invalid_argument unless it has exactly four fields.
std::pair<std::int64_t, std::int64_t> _view_range(const std::string& block_id);
bool _ends_line(const std::map<std::string, const Unit*>& units, const RecognizedBlock& block);
bool _starts_line(const std::map<std::string, const Unit*>& units, const RecognizedBlock& block);

using SpeechUnits = std::pair<std::vector<IntakeUnit>, std::vector<std::pair<std::string, Side>>>;

// One intake unit per speech of each side, with its joined text, run
// number and interruptions, and the side of every other block.
SpeechUnits _speech_units(const PreparedSource& source, const Recognition& final,
                          const std::map<std::string, Side>& sides, bool two_files);

// ---- intake --------------------------------------------------------------------------------

struct PdfIntakeOptions {
    RouteFunction route = nullptr;
    std::optional<Side> fixed_side = std::nullopt;
    std::optional<std::map<Side, std::string>> side_scripts = std::nullopt;
    WholeSideFunction whole_side = nullptr;
};

// std::invalid_argument "PDF bilingual intake requires its independently
// retained PDF source", "intake requires exactly one routing policy or file
// side", "bilingual identity decisions are not canonical", "a recognized
// PDF block has no certified view", "recognized PDF block text differs from
// its view"; the errors of the conservation check, the routing and project
// pass through.
IntakePtr pdf_intake(const std::shared_ptr<const PreparedSource>& source, const Recognition& recognition,
                     const NameMap& source_names, const NameMap& target_names, const PdfIntakeOptions& options = {});

}  // namespace leafmill::v11

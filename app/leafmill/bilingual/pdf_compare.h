#pragma once
// The unit-route comparison of one bilingual PDF script: the line-unit
// recognition and the paragraph-unit recognition laid side by side, code
// point by code point (white space never counted), into counts per file,
// side and page window, ranked groups of differences, and a verdict that
// keeps line units, switches to paragraph units or asks the user.
//
// Everything here is pure computation on the calling thread: nothing locks,
// nothing starts a thread. Memory is bounded by fixed per-item charges
// against a `Work` budget (absent means unbudgeted), and every long pass
// reaches its optional checkpoint through a `Ticker`; whatever the
// checkpoint throws passes through unchanged.
//
// Counters and mappings keep their keys in order of first insertion, and a
// missing counter key reads 0. Share thresholds are permille, tested by
// cross-multiplying integers: no division, no rounding.
#include "app/leafmill/errors.h"
#include "app/leafmill/v11/joins.h"
#include "app/leafmill/v11/ledger.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace leafmill::bilingual::ir_session {
struct PreparedBilingualSource;
}

namespace leafmill::bilingual::pdf_compare {

// ---- insertion-ordered mappings and counters --------------------------------------------

// A mapping that walks its keys in order of first insertion.
template <class K, class V>
class Ordered {
public:
    using value_type = std::pair<K, V>;
    Ordered() = default;
    Ordered(std::initializer_list<value_type> items) {
        for (const auto& [key, value] : items) (*this)[key] = value;
    }

    // Creates the key with a default value when it is missing.
    V& operator[](const K& key) {
        auto found = _index.find(key);
        if (found != _index.end()) return _items[found->second].second;
        _index.emplace(key, _items.size());
        _items.emplace_back(key, V{});
        return _items.back().second;
    }
    const V* find(const K& key) const {
        auto found = _index.find(key);
        return found == _index.end() ? nullptr : &_items[found->second].second;
    }
    // std::out_of_range for a missing key.
    const V& at(const K& key) const {
        const V* value = find(key);
        if (value == nullptr) throw std::out_of_range("missing key");
        return *value;
    }
    bool contains(const K& key) const { return _index.count(key) != 0; }
    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }
    auto begin() { return _items.begin(); }
    auto end() { return _items.end(); }
    const std::vector<value_type>& items() const { return _items; }
    friend bool operator==(const Ordered& a, const Ordered& b) { return a._items == b._items; }

private:
    std::vector<value_type> _items;
    std::map<K, std::size_t> _index;
};

// Integer counts by key: a missing key reads 0; adding creates the key, also
// when the amount is 0.
template <class K>
class Counter : public Ordered<K, std::int64_t> {
public:
    using Ordered<K, std::int64_t>::Ordered;
    void add(const K& key, std::int64_t n) { (*this)[key] += n; }
    std::int64_t count(const K& key) const {
        const std::int64_t* value = this->find(key);
        return value == nullptr ? 0 : *value;
    }
};

// ---- route and side names, kinds, risks, severities ------------------------------------

inline constexpr std::string_view LINE = "line";
inline constexpr std::string_view PARA = "paragraph";
inline constexpr std::array<std::string_view, 2> SIDES = {"source", "target"};
// The opposite of each side.
extern const std::map<std::string, std::string, std::less<>> OTHER;
inline constexpr std::array<std::string_view, 3> ATTRIBUTED = {"header", "dialogue", "stage_direction"};
inline constexpr std::array<std::string_view, 6> RISKS = {"conflict", "side", "header_change",
                                                          "turn",     "unit", "hint"};
// Group kinds, most severe first; groups are listed in this order.
inline constexpr std::array<std::string_view, 9> SEVERITY = {
    "role_conflict", "type_conflict", "header_change", "side",        "turn",
    "unit",          "hint",          "reverse_gain",  "forward_gain"};

// ---- limits and per-item charges (accounting bytes, fixed estimates) -------------------

inline constexpr std::int64_t WORK_BUDGET = 268'435'456;
inline constexpr std::int64_t FACT_BYTES = 200;
inline constexpr std::int64_t SEGMENT_BYTES = 160;
inline constexpr std::int64_t GROUP_WORK_BYTES = 264;
inline constexpr std::int64_t EXAMPLE_BYTES = 64;
inline constexpr std::int64_t MAX_GROUPS = 200'000;
inline constexpr std::int64_t CHECK_BLOCKS = 512;

// ---- thresholds ------------------------------------------------------------------------

// Fourteen integer thresholds; the permille ones are read by cross-multiplying.
struct Parameters {
    std::int64_t p1 = 200;   // coverage below this permille is "not_good"
    std::int64_t p2 = 20;    // a count of this or less never fails a check
    std::int64_t p3 = 20;    // least net gain towards the lead, permille of n
    std::int64_t p4 = 5;     // reverse gain share that fails, permille of n
    std::int64_t p5 = 200;   // reverse gain that fails whatever its share
    std::int64_t p6 = 10;    // risk share that fails for the file and a side
    std::int64_t p7 = 50;    // risk share that fails in the worst page window
    std::int64_t p8 = 100;   // new-role gain share that fails, permille of the forward gain
    std::int64_t p9 = 400;   // coverage below this permille is "low"
    std::int64_t p10 = 200;  // least code points of a page window, and of a tested side
    std::int64_t p11 = 200;  // unit hint share of the line-unit reading
    std::int64_t p12 = 200;  // clear gain: least net gain, permille of n
    std::int64_t p13 = 10;   // clear gain: most reverse gain, permille of n
    std::int64_t p14 = 100;  // clear gain: most speech imbalance, permille of the larger side
    friend bool operator==(const Parameters&, const Parameters&) = default;
};
inline const Parameters PARAMETERS{};

// ---- failures --------------------------------------------------------------------------

// The work budget or the group cap was exceeded.
class WorkLimit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A route's facts and the text they describe do not agree.
class ComparatorFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- work budget and checkpoint caller -------------------------------------------------

// The accounting bytes of one comparison run. `charge` adds first and then
// raises WorkLimit "comparison data above <budget> bytes" when `used` is
// above `budget` (meeting it exactly passes; the amount stays added);
// `release` never goes below 0.
struct Work {
    std::int64_t budget = WORK_BUDGET;
    std::int64_t used = 0;
    void charge(std::int64_t size);
    void release(std::int64_t size);
    friend bool operator==(const Work&, const Work&) = default;
};

// Charges `work` when there is one; nothing otherwise.
void _charge(Work* work, std::int64_t size);

// A callable without arguments that throws to stop a pass.
using Checkpoint = std::function<void()>;
// Line id to page number.
using PageMap = std::unordered_map<std::string, std::int64_t>;

// The checkpoint caller of one pass. Without a checkpoint a call does
// nothing at all; with one, the checkpoint runs on the first call, on every
// CHECK_BLOCKS-th call and whenever the call's page (the page of the given
// line, else the current page) differs from the last page.
class Ticker {
public:
    explicit Ticker(Checkpoint checkpoint = nullptr, PageMap page_of = {});
    void operator()();
    void operator()(const std::string& line);

    Checkpoint checkpoint;
    PageMap page_of;
    std::int64_t count = 0;
    std::optional<std::int64_t> page;
};

// ---- per-line facts of one route -------------------------------------------------------

// One piece of a line as the source-conservation ledger accounts for it:
// kind "header" (occurrence set), a block's recognised type (block set) or
// "layout" (neither). Offsets are code points within the line, end exclusive.
struct Entry {
    std::int64_t start;
    std::int64_t end;
    std::string kind;
    std::optional<std::string> block;
    std::optional<std::string> occurrence;
    friend auto operator<=>(const Entry&, const Entry&) = default;
};

// One piece of a language run within one line; owner, hint and unit are set
// only for dialogue.
struct Run {
    std::int64_t start;
    std::int64_t end;
    std::string side;
    std::optional<std::string> owner;
    std::optional<std::string> hint;
    std::optional<std::int64_t> unit;
    friend auto operator<=>(const Run&, const Run&) = default;
};

// What one route says about every line. A line without entries or runs has
// no key there; readers take an empty sequence for it. Texts are UTF-8.
struct Facts {
    Ordered<std::string, std::vector<Entry>> entries;
    Ordered<std::string, std::vector<Run>> runs;
    Ordered<std::string, std::string> roles;   // occurrence id to role key
    Ordered<std::string, std::string> labels;  // occurrence id to observed label
    friend bool operator==(const Facts&, const Facts&) = default;

    const std::vector<Entry>& entries_of(const std::string& line) const;
    const std::vector<Run>& runs_of(const std::string& line) const;
};

// A forward-only lookup over intervals sorted by start: skips every interval
// that ends at or before the position, then answers the current one when it
// starts at or before the position, else none. Positions must not decrease;
// the intervals must outlive the cursor.
template <class T>
class Cursor {
public:
    explicit Cursor(const std::vector<T>& intervals) : _intervals(&intervals) {}
    const T* operator()(std::int64_t position);

private:
    const std::vector<T>* _intervals;
    std::size_t _index = 0;
};
Cursor<Entry> _cursor(const std::vector<Entry>& intervals);
Cursor<Run> _cursor(const std::vector<Run>& intervals);

// The route as the facts builder calls it: with the ticker, a reservation
// callback and the budget; it hands every recognised block with the language
// runs of its text to `yield`, one block at a time, in routing order.
using Reserve = std::function<void(const v11::RecognizedBlock&)>;
using Yield = std::function<void(const v11::RecognizedBlock&, const std::vector<v11::LanguageRun>&)>;
using Routed = std::function<void(Ticker& tick, const Reserve& reserve, Work* work, const Yield& yield)>;

// Side to the script of that side's language, or none for a side.
using SideScripts = std::map<std::string, std::optional<std::string>>;

// The line-by-line facts of one recognition route. ComparatorFault for facts
// that do not describe their text; WorkLimit; the checkpoint's and the
// route's failures pass through.
Facts facts(const ir_session::PreparedBilingualSource& prepared, const Routed& routed,
            const std::optional<SideScripts>& side_scripts, bool two_files, const Checkpoint& checkpoint = nullptr,
            const PageMap* page_of = nullptr, Work* work = nullptr);

// ---- what the comparison yields --------------------------------------------------------

// What one route says about one piece of a line.
struct State {
    std::string kind;  // "header", "dialogue", "stage_direction" or "text"
    std::optional<std::string> role;
    std::optional<std::string> owner;
    std::optional<std::string> block;
    std::optional<std::string> side;
    std::optional<std::string> hint;
    std::optional<std::int64_t> unit;
    friend bool operator==(const State&, const State&) = default;
};

// (line-route value, paragraph-route value).
using TurnPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
using UnitPair = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

// One piece of one line between two consecutive boundaries of either route,
// with at least one non-white character; split further into runs of letters
// and of non-letters when the two routes put it on different sides.
struct Segment {
    std::int64_t page;
    std::string line;
    std::int64_t first;  // offset of the first non-white character
    std::int64_t last;   // offset of the last non-white character, inclusive
    std::int64_t code_points;
    std::int64_t letters;
    std::string primary;  // "equal", "gain_para", "gain_line", "header_change", "type_conflict", "role_conflict"
    State x;              // line route
    State y;              // paragraph route
    bool side_changed;
    bool hint;
    std::optional<TurnPair> turn;
    std::optional<UnitPair> unit;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// A SEVERITY name followed by kind, role and side of each route's state.
struct GroupKey {
    std::string group_kind;
    std::string x_kind;
    std::optional<std::string> x_role;
    std::optional<std::string> x_side;
    std::string y_kind;
    std::optional<std::string> y_role;
    std::optional<std::string> y_side;
    friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

// A place in the script: (line id, offset).
using Place = std::pair<std::string, std::int64_t>;

// Consecutive segments with one key on one page, grown while the comparison
// builds it.
struct Group {
    GroupKey key;
    std::int64_t page;
    Place first;
    Place last;
    std::int64_t start;  // position of the first segment in the segment list
    std::int64_t rank;   // position of the last segment so far
    std::int64_t code_points;
    State x;
    State y;
    friend bool operator==(const Group&, const Group&) = default;
};

// The densest window of one risk: its risky code points, the window's code
// points, its first and last page.
struct Peak {
    std::int64_t value;
    std::int64_t total;
    std::int64_t first_page;
    std::int64_t last_page;
    friend bool operator==(const Peak&, const Peak&) = default;
};

// All that the comparison of one file found; read-only once returned.
struct Comparison {
    Counter<std::string> counts;
    Ordered<std::string, std::int64_t> attributed;  // LINE, PARA
    std::string lead;
    Ordered<std::string, Counter<std::string>> sides;  // side: "total" and each risk
    std::int64_t windows = 0;
    Ordered<std::string, Peak> peaks;
    Ordered<std::string, Counter<std::string>> gain_roles;  // route: role to gained code points
    Counter<std::string> gain_stage;                          // route to stage-direction gain
    Ordered<std::string, std::int64_t> longest;             // "newRole", "existingRole"
    Ordered<std::string, Counter<std::string>> role_cp;     // route: role to code points
    std::vector<Group> groups;
    friend bool operator==(const Comparison&, const Comparison&) = default;
};

using Check = std::pair<std::string, std::string>;  // (check, scope)
using Coverage = Ordered<std::string, std::optional<std::string>>;  // route to grade

// The classification of one comparison.
struct Verdict {
    std::string state;  // "empty", "line_only", "keep_line", "one_sided", "clear_gain", "divergent"
    std::optional<std::string> reason;
    std::optional<std::string> selection;
    std::optional<Coverage> coverage;
    std::vector<Check> failed;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// ---- operations ------------------------------------------------------------------------

// One PDF line of the script: id, text, page.
struct Line {
    std::string id;
    std::u32string text;
    std::int64_t page;
};
using Lines = std::vector<Line>;

using Tick = std::function<void()>;  // an empty one does nothing

// Page to window index: pages in ascending order close a window once it
// holds at least `minimum`; a short tail with text joins the window before.
std::map<std::int64_t, std::int64_t> windows_of(const Counter<std::int64_t>& page_totals, std::int64_t minimum,
                                                const Tick& tick = {});

// (merged, split): the pairs whose paragraph-route value meets several
// line-route values, and those whose line-route value meets several
// paragraph-route values.
std::pair<std::set<TurnPair>, std::set<TurnPair>> _mapping(const std::set<TurnPair>& pairs, const Tick& tick = {});
std::pair<std::set<UnitPair>, std::set<UnitPair>> _mapping(const std::set<UnitPair>& pairs, const Tick& tick = {});

// The state that one route's entry and run give a piece; ComparatorFault
// naming the route and `where` when they do not describe it.
State _state(std::string_view name, const Facts& res, const Entry* entry, const Run* run, const std::string& where);
std::string _primary(const State& x, const State& y);
// General category L*.
bool _letter(char32_t c);

// The segments of the script, lines in order, pieces by offset. Charges
// SEGMENT_BYTES per segment before appending it.
std::vector<Segment> segments(const Lines& lines, const Facts& line, const Facts& para,
                              const Checkpoint& checkpoint = nullptr, Work* work = nullptr);

// The key of the difference a segment shows, or none.
std::optional<GroupKey> _group_key(const Segment& s, std::string_view lead, const std::set<TurnPair>& turned,
                                   const std::set<UnitPair>& merged,
                                   const std::map<std::string, std::string, std::less<>>& toward);

Comparison compare(const Lines& lines, const Facts& line, const Facts& para, const Parameters& parameters = PARAMETERS,
                   const Checkpoint& checkpoint = nullptr, Work* work = nullptr);

// (attributed, total) non-white code points of the lines under one route.
std::pair<std::int64_t, std::int64_t> attributed_of(const Lines& lines, const Facts& result,
                                                    const Checkpoint& checkpoint = nullptr);

// Side to {"speeches", "roles"}: distinct owners per side and their distinct roles.
using SpeechCounts = Ordered<std::string, Counter<std::string>>;
SpeechCounts speech_counts(const Facts& result, const std::vector<std::string>& sides);
// Route (LINE, PARA) to its speech counts.
using RouteSpeeches = Ordered<std::string, SpeechCounts>;

// count × 1000 > permille × total.
bool over(std::int64_t count, std::int64_t permille, std::int64_t total);
std::string _coverage(std::int64_t attributed, std::int64_t total, const Parameters& p);
Counter<std::string> risk_values(const Comparison& comparison);
std::int64_t new_role_gain(const Comparison& comparison);
bool _clear_gain(const std::vector<Check>& failed, std::int64_t forward, std::int64_t reverse, std::int64_t n,
                 const Coverage& coverage, const RouteSpeeches* speeches, const Parameters& p);
// `comparison` absent: "empty" or "line_only" from `attributed_line` and `total`.
Verdict classify(const Comparison* comparison, std::int64_t attributed_line = 0, std::int64_t total = 0,
                 const RouteSpeeches* speeches = nullptr, const Parameters& parameters = PARAMETERS);

}  // namespace leafmill::bilingual::pdf_compare

#pragma once
// How recognised PDF text is put back together: the wide scripts between
// whose characters no space is written, plain text from the spacing of the
// page, the separator of a wrapped line, and which consecutive blocks of a
// speech join into one.
#include "app/leafmill/hash.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::v11 {

// Counts that read 0 for a key never counted.
class CountMap {
public:
    std::int64_t operator[](const std::string& key) const;
    void add(const std::string& key, std::int64_t n = 1);
    // One count per code point of `text`, keyed by that character.
    void add_characters(std::u32string_view text);
    const std::map<std::string, std::int64_t>& entries() const { return _counts; }
    bool empty() const { return _counts.empty(); }
    friend bool operator==(const CountMap&, const CountMap&) = default;

private:
    std::map<std::string, std::int64_t> _counts;
};

bool wide_script(char32_t c);

// Every run of horizontal white space becomes one space, or nothing at the
// edges, beside a line feed or beside a wide-script character; what was
// taken out and put in is counted per character.
std::u32string pdf_plain_text(std::u32string_view text, CountMap& removed, CountMap& added);

// " " or "" between a wrapped line and the text that follows it.
std::u32string reflow_separator(std::u32string_view before, std::u32string_view after);

struct DialogueJoinFacts {
    std::string block_type;
    std::optional<std::string> character;
    std::optional<std::int64_t> page;
    std::optional<std::string> speaker_hint = std::nullopt;
    std::optional<std::string> occurrence = std::nullopt;
    bool page_mark = false;
    friend bool operator==(const DialogueJoinFacts&, const DialogueJoinFacts&) = default;
};

// The canonical form of a hint; absent stays absent.
std::optional<std::string> _hint(const std::optional<std::string>& value);

// Positions of the blocks that join, every position once, ascending within a
// group; page marks inside a joined speech come after it.
std::vector<std::vector<std::int64_t>> pdf_coalescing_groups(const std::vector<DialogueJoinFacts>& facts);

// ---- language runs and group admissibility -------------------------------------------

// "source" or "target".
using Side = std::string;

// A half-open stretch [start, end) of a text, in code points, on one side.
struct LanguageRun {
    std::int64_t start;
    std::int64_t end;
    Side side;
    friend bool operator==(const LanguageRun&, const LanguageRun&) = default;
};

struct IntakeRuns {
    std::vector<LanguageRun> runs;
    // The stretches no run covers, ascending.
    std::vector<std::pair<std::int64_t, std::int64_t>> layout;
    friend bool operator==(const IntakeRuns&, const IntakeRuns&) = default;
};

// Checks the routes against the text, joins neighbours of one side, trims
// horizontal white space off each joined run. std::invalid_argument
// "language routes are unordered, overlapping or out of range" or
// "language routes leave non-whitespace text uncovered"; the first route
// that breaks a rule decides.
IntakeRuns bilingual_runs(std::u32string_view text, const std::vector<LanguageRun>& routes);

struct IntakeJoinFacts {
    Side side;
    std::optional<std::string> character;
    std::optional<std::u32string> hint = std::nullopt;
    friend bool operator==(const IntakeJoinFacts&, const IntakeJoinFacts&) = default;
};

struct GroupDecision {
    bool admissible;
    std::optional<std::string> reason = std::nullopt;  // "character" or "hint"
    std::optional<std::u32string> speaker_hint = std::nullopt;
    std::optional<std::u32string> translation_speaker_hint = std::nullopt;
    friend bool operator==(const GroupDecision&, const GroupDecision&) = default;
};

// One character over all units (absent counts as a value), then at most one
// canonical hint per side (absent counts as a value).
GroupDecision bilingual_group(const std::vector<IntakeJoinFacts>& units);

std::size_t hash_value(const LanguageRun&);
std::size_t hash_value(const IntakeJoinFacts&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::LanguageRun)
LEAFMILL_STD_HASH(leafmill::v11::IntakeJoinFacts)

#pragma once
// Line evidence of a Word document: the facts of every visual line (script
// runs, format runs, bold and italic flips, paragraph context), the places
// in each line where a speaker label could end, and per-label aggregates.
// Pure functions over an immutable DocumentIR; every offset counts code
// points of the paragraph text that holds the line.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/hash.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::docx {

// Closed value sets, held as their exact texts.
using Script = std::string;    // "alpha", "cjk"
using Boundary = std::string;  // "colon", "eol", "flip", "bracket", "comma", "script", "case"
inline constexpr std::string_view BOUNDARY_KINDS[] = {"colon", "eol", "flip", "bracket", "comma", "script", "case"};

// The longest label, in code points, a head opportunity may carry.
inline constexpr std::int64_t MAX_LABEL = 40;
extern const std::set<char32_t> COLONS;
extern const std::set<char32_t> COMMAS;
extern const std::set<char32_t> OPENERS;
extern const std::set<char32_t> CLOSERS;
extern const std::set<char32_t> TERMINAL;

struct ScriptRun {
    Script script;
    std::int64_t start;
    std::int64_t end;
    friend bool operator==(const ScriptRun&, const ScriptRun&) = default;
    friend auto operator<=>(const ScriptRun&, const ScriptRun&) = default;
};

struct FormatRun {
    std::int64_t start;
    std::int64_t end;
    std::optional<bool> bold;    // none: left unsettled by the reader
    std::optional<bool> italic;
    friend bool operator==(const FormatRun&, const FormatRun&) = default;
    friend auto operator<=>(const FormatRun&, const FormatRun&) = default;
};

struct LineFact {
    std::string paragraph_id;
    std::int64_t ordinal;
    std::int64_t index;  // piece of the paragraph text cut at line feeds
    std::int64_t start;  // trimmed; end > start
    std::int64_t end;
    std::int64_t sequence;
    bool in_table;
    bool blank_before;
    bool numbered;
    std::optional<std::string> style_id;
    std::vector<ScriptRun> scripts;
    std::vector<FormatRun> formats;
    std::vector<std::int64_t> flips;
    friend bool operator==(const LineFact&, const LineFact&) = default;
    friend auto operator<=>(const LineFact&, const LineFact&) = default;
};

struct HeadOpportunity {
    std::int64_t line;  // position of the line fact in the facts given
    std::int64_t ordinal;
    std::int64_t start;
    std::int64_t end;
    Boundary boundary;
    std::int64_t body_start;  // untrimmed
    std::u32string label;
    friend bool operator==(const HeadOpportunity&, const HeadOpportunity&) = default;
    friend auto operator<=>(const HeadOpportunity&, const HeadOpportunity&) = default;
};

struct LabelEvidence {
    std::u32string label;
    std::vector<std::int64_t> occurrences;  // positions in the opportunities
    std::int64_t lines;
    std::vector<std::pair<Boundary, std::int64_t>> boundaries;  // count descending, ties by first appearance
    std::int64_t sequences;
    std::int64_t distinct_bodies;
    std::int64_t spread;  // distinct tenths of the document
    std::string script;   // "alpha", "cjk", "mixed", "none"
    bool uppercase;
    std::int64_t tokens;
    bool terminal;
    friend bool operator==(const LabelEvidence&, const LabelEvidence&) = default;
};

// Code point lies in one of the CJK ideograph, kana or Hangul ranges; the
// category is not looked at.
bool is_cjk(char32_t c);

std::vector<LineFact> line_facts(const DocumentIR& document, bool include_tables = true);

// Steps of the line facts, also used by the head opportunities.
// [start, end) narrowed past horizontal white space and line feeds.
std::pair<std::int64_t, std::int64_t> _trim(std::u32string_view text, std::int64_t start, std::int64_t end);
std::vector<ScriptRun> _scripts(std::u32string_view text, std::int64_t start, std::int64_t end);
std::vector<FormatRun> _formats(const IRParagraph& paragraph, std::int64_t start, std::int64_t end);
std::vector<std::int64_t> _flips(std::u32string_view text, const std::vector<FormatRun>& formats);

// Every place in every line where a label could end. `facts` must be the
// line facts of `document`; std::out_of_range for a fact whose ordinal names
// no block or whose offsets lie outside its paragraph text.
std::vector<HeadOpportunity> head_opportunities(const DocumentIR& document, const std::vector<LineFact>& facts);

std::vector<std::int64_t> _anchors(const LineFact& fact);
// Keys "bracket", "colon", "comma": the first offset of each mark found.
std::map<std::string, std::int64_t> _scan(std::u32string_view text, std::int64_t anchor, std::int64_t end);
std::optional<std::int64_t> _case_end(std::u32string_view text, std::int64_t anchor, std::int64_t end);

// Per-label aggregates, labels in order of first occurrence.
std::vector<std::pair<std::u32string, LabelEvidence>> label_evidence(const DocumentIR& document,
                                                                     const std::vector<LineFact>& facts,
                                                                     const std::vector<HeadOpportunity>& opportunities);
// Script class -> (line, label) events, keys in order of first event.
std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::u32string>>>> label_events(
    const std::vector<HeadOpportunity>& opportunities, const std::set<std::u32string>& labels);

std::u32string _body(const std::map<std::int64_t, std::u32string>& texts, const std::vector<LineFact>& facts,
                     const HeadOpportunity& o);
std::string _label_script(std::u32string_view label);

std::size_t hash_value(const ScriptRun&);
std::size_t hash_value(const FormatRun&);
std::size_t hash_value(const LineFact&);
std::size_t hash_value(const HeadOpportunity&);

}  // namespace leafmill::docx

LEAFMILL_STD_HASH(leafmill::docx::ScriptRun)
LEAFMILL_STD_HASH(leafmill::docx::FormatRun)
LEAFMILL_STD_HASH(leafmill::docx::LineFact)
LEAFMILL_STD_HASH(leafmill::docx::HeadOpportunity)

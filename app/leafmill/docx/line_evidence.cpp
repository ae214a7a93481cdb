/*
 * Finds where a line might open with a label, and gathers evidence on each label text across the
 * document. line_facts cuts paragraphs into trimmed visual lines with their script and format
 * runs; head_opportunities proposes label cuts on those lines; label_evidence and label_events
 * then group the proposals by label or by script. An opportunity names its line by index into the
 * facts vector, so later steps need the same document and the same unchanged facts. Offsets are
 * code points within one paragraph's text, and ranges are half-open.
 */
#include "app/leafmill/docx/line_evidence.h"

#include "app/leafmill/numeric.h"

#include "app/leafmill/docx/sequences.h"
#include "app/leafmill/grammar.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace leafmill::docx {

// ASCII marks and their wide forms share a set, so _scan treats a label the same way whichever
// form follows it.
const std::set<char32_t> COLONS = {U':', U'\uFF1A'};
const std::set<char32_t> COMMAS = {U',', U'\uFF0C'};
const std::set<char32_t> OPENERS = {U'(', U'[', U'{', U'\u3010', U'\uFF08', U'\uFF3B', U'\uFF5B'};
const std::set<char32_t> CLOSERS = {U')', U']', U'}', U'\u3011', U'\uFF09', U'\uFF3D', U'\uFF5D'};
const std::set<char32_t> TERMINAL = {U'!',      U'.',      U';',      U'?',     U'\u2026',
                                     U'\u3002', U'\uFF01', U'\uFF1B', U'\uFF1F'};

namespace {

bool trimmable(char32_t c) { return c == U'\n' || is_horizontal_whitespace(c); }

// Full lower-case and upper-case mappings differ (ß counts, ideographs do not).
bool cased(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');  // the common case, without ICU
    const std::u32string_view one(&c, 1);
    return text::to_lower(one) != text::to_upper(one);
}

// The sign is tested before the cast, since a negative offset would otherwise turn into a huge
// unsigned index.
char32_t at(std::u32string_view text, std::int64_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= text.size()) throw std::out_of_range("line offset outside its text");
    return text[static_cast<std::size_t>(i)];
}

}  // namespace

// Kana and Hangul syllables count as well as ideographs. Wide punctuation such as U+FF1A lies
// outside these ranges, so it never starts a script run.
bool is_cjk(char32_t c) {
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x323AF);
}

// A range of white space alone ends as (end, end), which line_facts recognises as a line with
// nothing to record.
std::pair<std::int64_t, std::int64_t> _trim(std::u32string_view text, std::int64_t start, std::int64_t end) {
    while (start < end && trimmable(at(text, start))) ++start;
    while (end > start && trimmable(at(text, end - 1))) --end;
    return {start, end};
}

// Groups letters into runs of one script. Spaces, digits and punctuation are passed over without
// closing a run, so "AB 12 CD" gives one alpha run [0, 8). Neighbouring runs therefore always
// differ in script, and a run starts and ends on a letter.
std::vector<ScriptRun> _scripts(std::u32string_view text, std::int64_t start, std::int64_t end) {
    std::vector<ScriptRun> runs;
    for (std::int64_t i = start; i < end; ++i) {
        const char32_t c = at(text, i);
        Script script;
        // Tested before is_letter, because ideographs are letters too and would otherwise be filed
        // as "alpha".
        if (is_cjk(c)) {
            script = "cjk";
        } else if (text::is_letter(c)) {
            script = "alpha";
        } else {
            continue;
        }
        if (!runs.empty() && runs.back().script == script) {
            runs.back().end = i + 1;
        } else {
            runs.push_back(ScriptRun{script, i, i + 1});
        }
    }
    return runs;
}

// Clips the paragraph's runs to the line and joins neighbours with the same effective bold and
// italic. For the line [5, 12), a run [0, 8) contributes [5, 8); a following run [8, 20) with the
// same format extends that to [5, 12).
std::vector<FormatRun> _formats(const IRParagraph& paragraph, std::int64_t start, std::int64_t end) {
    std::vector<FormatRun> out;
    for (const auto& run : paragraph.runs) {
        const std::int64_t s = std::max(start, run.text_start);
        const std::int64_t e = std::min(end, run.text_end);
        if (s >= e) continue;
        // Runs join only when they touch. A gap between them keeps two entries, even if their
        // formats agree.
        if (!out.empty() && out.back().bold == run.effective_bold && out.back().italic == run.effective_italic &&
            out.back().end == s) {
            out.back().end = e;
        } else {
            out.push_back(FormatRun{s, e, run.effective_bold, run.effective_italic});
        }
    }
    return out;
}

// Gives the offsets where visible formatting changes. Runs holding only white space are dropped
// first, so bold "A", a plain space and bold "B" produce no flip, while bold [0, 5) followed by
// plain visible text [5, 9) produces 5.
std::vector<std::int64_t> _flips(std::u32string_view text, const std::vector<FormatRun>& formats) {
    // Points into formats, which must stay in place until the comparison below is done.
    std::vector<const FormatRun*> visible;
    for (const auto& f : formats) {
        for (std::int64_t i = f.start; i < f.end; ++i) {
            if (!trimmable(at(text, i))) {
                visible.push_back(&f);
                break;
            }
        }
    }
    std::vector<std::int64_t> flips;
    for (std::size_t k = 1; k < visible.size(); ++k) {
        const FormatRun& a = *visible[k - 1];
        const FormatRun& b = *visible[k];
        if (a.bold != b.bold || a.italic != b.italic) flips.push_back(b.start);
    }
    return flips;
}

std::vector<LineFact> line_facts(const DocumentIR& document, bool include_tables) {
    std::vector<LineFact> facts;
    const auto sequences = contract_sequences(document, include_tables);
    for (std::size_t number = 0; number < sequences.size(); ++number) {
        // Starts afresh for each sequence, so a blank paragraph at the end of one sequence does
        // not affect the next.
        bool blank = false;
        for (const IRParagraph* p : sequences[number]) {
            if (p->is_blank) {
                blank = true;
                continue;
            }
            const std::u32string text = text::to_u32(p->text);
            std::int64_t offset = 0;
            std::int64_t index = 0;
            std::size_t piece_start = 0;
            while (true) {
                const std::size_t feed = text.find(U'\n', piece_start);
                const std::size_t piece_end = feed == std::u32string::npos ? text.size() : feed;
                const auto length = static_cast<std::int64_t>(piece_end - piece_start);
                const auto [start, end] = _trim(text, offset, offset + length);
                // Moves past the line and its line feed. This runs for empty lines too, since
                // skipping it would shift the offsets of all later lines in the paragraph.
                offset += length + 1;
                // An empty line yields no fact but still uses up an index: "a\n\nb" gives index 0
                // at offset 0 and index 2 at offset 3.
                if (start != end) {
                    auto formats = _formats(*p, start, end);
                    // Must run before formats is moved into the fact below.
                    auto flips = _flips(text, formats);
                    facts.push_back(LineFact{
                        p->id,
                        p->ordinal,
                        index,
                        start,
                        end,
                        static_cast<std::int64_t>(number),
                        p->table_context.has_value(),
                        blank,
                        p->numbering.has_value(),
                        p->paragraph_style ? std::optional<std::string>(p->paragraph_style->id) : std::nullopt,
                        _scripts(text, start, end),
                        std::move(formats),
                        std::move(flips),
                    });
                    // Only the first recorded line after a blank paragraph carries the mark.
                    blank = false;
                }
                ++index;
                if (feed == std::u32string::npos) break;
                piece_start = feed + 1;
            }
        }
    }
    return facts;
}

// ---- head opportunities ----

std::vector<std::int64_t> _anchors(const LineFact& fact) {
    // A label may begin at the line start or where the script changes. For two ideographs, a space
    // and "Zhang", the anchors are 0 and 3. The first script run adds no anchor of its own, so "1.
    // Name" has just the line start.
    std::vector<std::int64_t> anchors = {fact.start};
    for (std::size_t k = 1; k < fact.scripts.size(); ++k) {
        if (fact.scripts[k - 1].script != fact.scripts[k].script) anchors.push_back(fact.scripts[k].start);
    }
    return anchors;
}

// Looks for the first colon, comma and opening bracket outside brackets, within a window a little
// longer than MAX_LABEL. In "Ann (a: b): c" the bracket is found at 4 and the colon at 10,
// provided the window reaches that far; the colon at 6 is hidden by the depth count.
std::map<std::string, std::int64_t> _scan(std::u32string_view text, std::int64_t anchor, std::int64_t end) {
    std::map<std::string, std::int64_t> found;
    std::int64_t depth = 0;
    const std::int64_t stop = std::min(end, anchor + MAX_LABEL + 2);
    for (std::int64_t i = anchor; i < stop; ++i) {
        const char32_t c = at(text, i);
        if (OPENERS.count(c)) {
            // A bracket at the anchor itself is not recorded, as it would leave an empty label
            // before it.
            if (depth == 0 && i > anchor && !found.count("bracket")) found["bracket"] = i;
            ++depth;
        } else if (CLOSERS.count(c)) {
            // The floor of zero keeps a stray closer from making the depth negative, which would
            // hide every later colon and comma until an opener came.
            depth = std::max<std::int64_t>(0, depth - 1);
        } else if (depth == 0 && COLONS.count(c)) {
            // emplace does nothing when the key exists, so the first mark of each kind is kept.
            found.emplace("colon", i);
        } else if (depth == 0 && COMMAS.count(c)) {
            found.emplace("comma", i);
        }
    }
    return found;
}

// Finds the end of a leading upper-case stretch that is followed by a word with lower case. "ANN
// LEE said" gives 7, the end of "LEE". There is no result when the whole rest is upper case, when
// the first word already has lower case, or when a word without letters comes first, as in "ANN 3
// said".
std::optional<std::int64_t> _case_end(std::u32string_view text, std::int64_t anchor, std::int64_t end) {
    std::int64_t i = anchor;
    std::optional<std::int64_t> last;
    while (i < end) {
        std::int64_t j = i;
        while (j < end && !is_horizontal_whitespace(at(text, j))) ++j;
        bool any_cased = false;
        bool all_upper = true;
        bool any_letter = false;
        for (std::int64_t k = i; k < j; ++k) {
            const char32_t c = text[static_cast<std::size_t>(k)];
            if (text::is_letter(c)) any_letter = true;
            if (cased(c)) {
                any_cased = true;
                if (!text::is_uppercase(c)) all_upper = false;
            }
        }
        if (!any_cased) {
            // Words in an uncased script may belong to the stretch, but a word with no letter at
            // all ends the search.
            if (!any_letter) return std::nullopt;
        } else if (!all_upper) {
            if (last) {
                // The words passed so far may all be uncased, so at least one upper-case letter is
                // required before the stretch counts.
                for (std::int64_t k = anchor; k < *last; ++k) {
                    if (text::is_uppercase(text[static_cast<std::size_t>(k)])) return last;
                }
            }
            return std::nullopt;
        }
        last = j;
        while (j < end && is_horizontal_whitespace(at(text, j))) ++j;
        i = j;
    }
    return std::nullopt;
}

namespace {

// The standard library has no std::hash for tuples, so the set of seen spans needs this one.
struct TripleHash {
    std::size_t operator()(const std::tuple<std::int64_t, std::int64_t, std::string>& t) const {
        return hash_fields(0x4f70ULL, std::get<0>(t), std::get<1>(t), std::get<2>(t));
    }
};

// Records one opportunity of the current line; the first per span and kind wins.
class LineRecorder {
public:
    LineRecorder(std::u32string_view text, std::int64_t number, const LineFact& fact,
                 std::vector<HeadOpportunity>& out)
        : _text(text), _number(number), _fact(fact), _out(out) {}

    // Trims the candidate, then drops it if it is empty, longer than MAX_LABEL or without a
    // letter. For "Ann : hi" a colon cut at 4 gives the label [0, 3) and body start 5. The
    // boundary is part of the key, so one span may be recorded once as "colon" and again as
    // "flip".
    void add(std::int64_t anchor, std::int64_t cut, std::int64_t body, const std::string& boundary) {
        const auto [s, e] = _trim(_text, anchor, cut);
        if (e - s <= 0 || e - s > MAX_LABEL) return;
        std::u32string label(_text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)));
        if (std::none_of(label.begin(), label.end(), [](char32_t c) { return text::is_letter(c); })) return;
        if (!_seen.emplace(s, e, boundary).second) return;
        _out.push_back(HeadOpportunity{_number, _fact.ordinal, s, e, boundary, body, std::move(label)});
    }

private:
    std::u32string_view _text;
    std::int64_t _number;
    const LineFact& _fact;
    std::vector<HeadOpportunity>& _out;
    // The recorder is built anew for each line, so the key needs no line number.
    std::unordered_set<std::tuple<std::int64_t, std::int64_t, std::string>, TripleHash> _seen;
};

}  // namespace

// Tries every boundary kind from every anchor of each line. The result is ordered by line, then by
// anchor, then by the order of the checks below.
std::vector<HeadOpportunity> head_opportunities(const DocumentIR& document, const std::vector<LineFact>& facts) {
    std::unordered_map<std::int64_t, std::u32string> texts;
    for (const auto& block : document.blocks) texts[block.ordinal] = text::to_u32(block.text);
    std::vector<HeadOpportunity> out;
    for (std::size_t number = 0; number < facts.size(); ++number) {
        const LineFact& fact = facts[number];
        const auto found_text = texts.find(fact.ordinal);
        if (found_text == texts.end()) throw std::out_of_range("line fact names no block of the document");
        // A view into the map's string; texts is not changed after it is filled, so the view stays
        // valid.
        const std::u32string_view text = found_text->second;
        LineRecorder recorder(text, static_cast<std::int64_t>(number), fact, out);
        const auto anchors = _anchors(fact);
        for (std::size_t k = 0; k < anchors.size(); ++k) {
            const std::int64_t anchor = anchors[k];
            const auto found = _scan(text, anchor, fact.end);
            for (const char* kind : {"colon", "comma"}) {
                // The mark belongs to neither side, so the body starts one past it. The other
                // kinds start the body at the cut itself, which keeps an opening bracket in the
                // body.
                if (auto it = found.find(kind); it != found.end()) recorder.add(anchor, it->second, it->second + 1, kind);
            }
            if (auto it = found.find("bracket"); it != found.end()) {
                recorder.add(anchor, it->second, it->second, "bracket");
            }
            // Takes the whole rest of the line as the label, leaving the body empty here; _body
            // then turns to the next line.
            if (fact.end - anchor <= MAX_LABEL) recorder.add(anchor, fact.end, fact.end, "eol");
            for (const std::int64_t f : fact.flips) {
                if (anchor < f && f <= anchor + MAX_LABEL) recorder.add(anchor, f, f, "flip");
            }
            // Tried only from the line start, since the other anchors are script changes
            // themselves. The loop stops at the first change, whether or not it is near enough to
            // be recorded.
            if (k == 0 && !fact.scripts.empty()) {
                const Script& first = fact.scripts.front().script;
                for (const auto& run : fact.scripts) {
                    if (run.start > anchor && run.script != first) {
                        if (run.start - anchor <= MAX_LABEL) recorder.add(anchor, run.start, run.start, "script");
                        break;
                    }
                }
            }
            if (const auto c = _case_end(text, anchor, fact.end)) recorder.add(anchor, *c, *c, "case");
        }
    }
    return out;
}

// ---- label evidence ----

std::string _label_script(std::u32string_view label) {
    // Digits, spaces and punctuation do not count, so "Ann 2" is still "alpha".
    bool cjk = false;
    bool alpha = false;
    for (const char32_t c : label) {
        if (is_cjk(c)) {
            cjk = true;
        } else if (text::is_letter(c)) {
            alpha = true;
        }
    }
    if (cjk && alpha) return "mixed";
    if (cjk) return "cjk";
    if (alpha) return "alpha";
    return "none";
}

// Returns the text after the cut, or the next recorded line when nothing follows on the same one.
// That line may lie in another paragraph but must be in the same sequence; at the end of a
// sequence the result is empty.
std::u32string _body(const std::map<std::int64_t, std::u32string>& texts, const std::vector<LineFact>& facts,
                     const HeadOpportunity& o) {
    const LineFact& fact = facts.at(static_cast<std::size_t>(o.line));
    const std::u32string& paragraph = texts.at(o.ordinal);
    const auto from = static_cast<std::size_t>(o.body_start);
    // Never below the body start, so the unsigned subtraction in the next line cannot wrap round.
    const auto to = static_cast<std::size_t>(std::max(fact.end, o.body_start));
    std::u32string body = text::strip(std::u32string_view(paragraph).substr(from, to - from));
    if (!body.empty()) return body;
    const auto next = static_cast<std::size_t>(o.line) + 1;
    if (next < facts.size() && facts[next].sequence == fact.sequence) {
        const LineFact& n = facts[next];
        return texts.at(n.ordinal).substr(static_cast<std::size_t>(n.start), static_cast<std::size_t>(n.end - n.start));
    }
    return body;
}

std::vector<std::pair<std::u32string, LabelEvidence>> label_evidence(const DocumentIR& document,
                                                                     const std::vector<LineFact>& facts,
                                                                     const std::vector<HeadOpportunity>& opportunities) {
    std::map<std::int64_t, std::u32string> texts;
    for (const auto& block : document.blocks) texts[block.ordinal] = text::to_u32(block.text);

    // The vector keeps labels in order of first appearance, which the result inherits; the hash
    // map only gives each label's index in it.
    std::vector<std::pair<std::u32string, std::vector<std::int64_t>>> groups;
    std::unordered_map<std::u32string, std::size_t> group_of;
    for (std::size_t i = 0; i < opportunities.size(); ++i) {
        const auto [it, fresh] = group_of.emplace(opportunities[i].label, groups.size());
        if (fresh) groups.emplace_back(opportunities[i].label, std::vector<std::int64_t>{});
        // emplace returns the existing entry for a known label, so this line serves new and old
        // groups alike.
        groups[it->second].second.push_back(static_cast<std::int64_t>(i));
    }
    // At least 1, so that the division below never has a zero divisor.
    const auto total = static_cast<std::int64_t>(std::max<std::size_t>(facts.size(), 1));

    std::vector<std::pair<std::u32string, LabelEvidence>> out;
    for (const auto& [label, positions] : groups) {
        // Sets count distinct values: a label cut in three ways on one line adds one line, though
        // each cut adds to the boundary counts.
        std::set<std::int64_t> lines;
        std::set<std::int64_t> sequences;
        std::set<std::u32string> bodies;
        std::set<std::int64_t> tenths;
        std::vector<std::pair<Boundary, std::int64_t>> boundaries;
        for (const std::int64_t position : positions) {
            const HeadOpportunity& o = opportunities[static_cast<std::size_t>(position)];
            lines.insert(o.line);
            sequences.insert(facts.at(static_cast<std::size_t>(o.line)).sequence);
            std::u32string body = _body(texts, facts, o);
            // Only the first 30 code points are compared, so bodies that differ later count as
            // one.
            if (body.size() > 30) body.resize(30);
            bodies.insert(std::move(body));
            tenths.insert(floor_quotient(10 * o.line, total));
            auto b = std::find_if(boundaries.begin(), boundaries.end(),
                                  [&](const auto& pair) { return pair.first == o.boundary; });
            if (b == boundaries.end()) {
                boundaries.emplace_back(o.boundary, 1);
            } else {
                ++b->second;
            }
        }
        // Most frequent boundary first; the stable sort keeps ties in order of first appearance.
        std::stable_sort(boundaries.begin(), boundaries.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // Uncased characters are ignored but cannot qualify alone: "ANN 2" counts as upper case, a
        // label of ideographs does not.
        bool any_cased = false;
        bool all_upper = true;
        for (const char32_t c : label) {
            if (cased(c)) {
                any_cased = true;
                if (!text::is_uppercase(c)) all_upper = false;
            }
        }
        std::int64_t tokens = 0;
        bool in_token = false;
        for (const char32_t c : label) {
            const bool space = text::is_whitespace(c);
            // Counts a token where white space gives way to text, so repeated spaces add nothing
            // and "ANN LEE" gives 2.
            if (!space && !in_token) ++tokens;
            in_token = !space;
        }
        // Filled by position. Several neighbouring counts share one integer type, so swapping two
        // of them would still compile.
        LabelEvidence evidence{
            label,
            positions,
            static_cast<std::int64_t>(lines.size()),
            std::move(boundaries),
            static_cast<std::int64_t>(sequences.size()),
            static_cast<std::int64_t>(bodies.size()),
            static_cast<std::int64_t>(tenths.size()),
            _label_script(label),
            any_cased && all_upper,
            tokens,
            !label.empty() && TERMINAL.count(label.back()) > 0,
        };
        out.emplace_back(label, std::move(evidence));
    }
    return out;
}

// Lists where the chosen labels occur, as pairs of line and label split by the label's script.
// Groups appear in the order their first event does, and events within a group run in text order.
std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::u32string>>>> label_events(
    const std::vector<HeadOpportunity>& opportunities, const std::set<std::u32string>& labels) {
    std::vector<const HeadOpportunity*> ordered;
    ordered.reserve(opportunities.size());
    for (const auto& o : opportunities) ordered.push_back(&o);
    // Sorts pointers rather than records, so the input stays untouched and no label is copied.
    std::stable_sort(ordered.begin(), ordered.end(), [](const HeadOpportunity* a, const HeadOpportunity* b) {
        return std::pair(a->line, a->start) < std::pair(b->line, b->start);
    });
    std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::u32string>>>> out;
    std::set<std::pair<std::int64_t, std::u32string>> seen;
    for (const HeadOpportunity* o : ordered) {
        if (!labels.count(o->label)) continue;
        // The same label can be proposed several times on a line, through different boundaries or
        // anchors, but makes one event.
        if (!seen.emplace(o->line, o->label).second) continue;
        const std::string key = _label_script(o->label);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == key; });
        if (it == out.end()) {
            out.emplace_back(key, std::vector<std::pair<std::int64_t, std::u32string>>{});
            // emplace_back may have moved the storage, so the iterator is taken again.
            it = std::prev(out.end());
        }
        it->second.emplace_back(o->line, o->label);
    }
    return out;
}

std::size_t hash_value(const ScriptRun& r) { return hash_fields(0x5352ULL, r.script, r.start, r.end); }
std::size_t hash_value(const FormatRun& r) { return hash_fields(0x4652ULL, r.start, r.end, r.bold, r.italic); }
// Equal facts must hash alike, so a field that equality ignored could not be listed here.
std::size_t hash_value(const LineFact& f) {
    return hash_fields(0x4c46ULL, f.paragraph_id, f.ordinal, f.index, f.start, f.end, f.sequence, f.in_table,
                       f.blank_before, f.numbered, f.style_id, f.scripts, f.formats, f.flips);
}
std::size_t hash_value(const HeadOpportunity& o) {
    return hash_fields(0x484fULL, o.line, o.ordinal, o.start, o.end, o.boundary, o.body_start, o.label);
}

}  // namespace leafmill::docx

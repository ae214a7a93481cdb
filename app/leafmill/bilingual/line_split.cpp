/*
 * Finds the point where a line or speaker label passes from one language to the other and decides
 * whether the cut is sound enough to use. line_splitter chooses the method: languages of different
 * script get a ScriptSplitter at once, while languages of the same script need a SameScriptModel
 * that splits enough of the given lines. In the model, sentence_cuts or word_cuts propose offsets,
 * halves scores the text on both sides, best_cut ranks the offsets and accepted can still refuse
 * the winner. Stop words and line text both pass through word_runs, so lexicon keys and looked-up
 * tokens share one normal form. The stop-word table and the sets per language code are kept for
 * the process behind mutexes.
 */
#include "app/leafmill/bilingual/line_split.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/docx/line_evidence.h"
#include "app/leafmill/docx/role_suggestion.h"
#include "app/leafmill/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>

namespace leafmill::bilingual::line_split {

namespace {

bool is_space(char32_t c) { return text::is_whitespace(c); }

// Word characters of the word pattern: letters and numeric characters other
// than decimal digits (the underscore is not a letter).
bool word_char(char32_t c) { return (text::is_letter(c) || text::is_numeric(c)) && !text::is_decimal(c) && c != U'_'; }

// Unlike word_char this keeps decimal digits, so bare can tell "Scene 1" from "Scene 2".
bool alphanumeric(char32_t c) { return text::is_letter(c) || text::is_numeric(c); }

bool sentence_mark(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }

// Closing quotes and brackets that may stand between a sentence mark and the following whitespace;
// they stay with the sentence they end.
bool closer(char32_t c) {
    return c == U'\u00BB' || c == U'"' || c == U'\u201D' || c == U'\u2019' || c == U')' || c == U']';
}

// Counts letters after normalisation and leaves out decimal digits, punctuation and spaces, so
// "Oui, 12 !" counts 3. accepted uses it to compare the real size of two halves.
std::size_t word_letters(std::u32string_view part) {
    std::size_t count = 0;
    for (const auto& word : word_runs(part)) count += word.size();
    return count;
}

}  // namespace

// Compatibility forms are unified before case folding, so full-width or capital letters match
// their plain lower-case forms. The result may differ in length from the input, so offsets found
// in it must not be applied to the original text.
std::u32string norm(std::u32string_view value) { return text::case_fold(text::nfkc(value)); }

// Splits the normalised text at anything that is not a word character. Digits and apostrophes
// therefore separate words: "L'été 12" gives "l" and "été".
std::vector<std::u32string> word_runs(std::u32string_view value) {
    const auto normal = norm(value);
    std::vector<std::u32string> out;
    std::u32string current;
    for (const char32_t c : normal) {
        if (word_char(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Adds punctuation to the words as evidence of language, with its spacing recorded: "Quoi ?"
// yields "quoi" and "_sp?", while "What?" yields "what" and "_np?". The underscore prefix cannot
// clash with a word, because word_runs never puts an underscore in one.
std::vector<std::u32string> tokens(std::u32string_view value) {
    auto out = word_runs(value);
    // Scans the text as given, not the normalised form, so that the character before the mark is
    // the one actually written. A mark at offset 0 counts as unspaced.
    for (std::size_t p = 0; p < value.size(); ++p) {
        const char32_t c = value[p];
        if (c != U'!' && c != U'?' && c != U';' && c != U':') continue;
        const bool spaced = p > 0 && is_space(value[p - 1]);
        out.push_back(std::u32string(spaced ? U"_sp" : U"_np") + c);
    }
    return out;
}

// Decomposes the word and drops its combining marks, so "été" becomes "ete" and accents do not
// hide a cognate from mirror.
std::u32string fold(std::u32string_view word) {
    std::u32string out;
    for (const char32_t c : text::nfd(word))
        if (text::combining_class(c) == 0) out.push_back(c);
    return out;
}

std::optional<Script> script_of(char32_t c) {
    // Tested first because ideographs are letters too and would otherwise be reported as
    // alphabetic.
    if (docx::is_cjk(c)) return Script("cjk");
    if (text::is_letter(c)) return Script("alpha");
    return std::nullopt;
}

// Looks at letters alone, so digits and punctuation neither cause nor hide a switch. For "你好
// Hello" the letters before the switch end at 2 and those after it start at 3; "你好 Hello 世界"
// switches twice and gives nothing.
std::optional<ScriptSwitch> script_switch(std::u32string_view text) {
    std::vector<std::pair<std::size_t, Script>> letters;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (auto script = script_of(text[i])) letters.push_back({i, *script});
    std::optional<std::size_t> at;
    // The index k and the stored switch refer to the list of letters, not to the text; the
    // original offsets are looked up once the loop is done.
    for (std::size_t k = 1; k < letters.size(); ++k) {
        if (letters[k].second == letters[k - 1].second) continue;
        if (at) return std::nullopt;
        at = k;
    }
    if (!at) return std::nullopt;
    return ScriptSwitch{letters[*at - 1].first + 1, letters[*at].first, letters.front().second, letters.back().second};
}

// Returns the offsets where a new sentence begins after sentence marks, optional closers and
// whitespace. "Oui. Yes." gives 5, the offset of the "Y"; the final full stop gives no cut because
// nothing follows it.
std::vector<std::size_t> sentence_cuts(std::u32string_view line) {
    std::vector<std::size_t> out;
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        if (!sentence_mark(line[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && sentence_mark(line[j])) ++j;
        while (j < n && closer(line[j])) ++j;
        std::size_t w = j;
        while (w < n && is_space(line[w])) ++w;
        // Without whitespace after the marks there is no boundary, as in "3.14", so the scan moves
        // on by one character.
        if (w == j) {
            ++i;
            continue;
        }
        // Trailing whitespace that reaches the end of the line opens no new sentence.
        if (w < n) out.push_back(w);
        i = w;
    }
    return out;
}

// Offsets refer to the stripped label, so they must be used with the stripped text, as split_label
// does. A run of spaces gives one cut, at the word after it: "Jean John" gives 5.
std::vector<std::size_t> word_cuts(std::u32string_view label) {
    const auto stripped = text::strip(label);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < stripped.size(); ++i)
        if (is_space(stripped[i]) && i + 1 < stripped.size() && !is_space(stripped[i + 1])) out.push_back(i + 1);
    return out;
}

std::pair<std::u32string, std::u32string> parts(std::u32string_view value, std::size_t offset) {
    // Clamping keeps substr from throwing; an offset at or past the end gives the whole text and
    // an empty right half.
    offset = std::min(offset, value.size());
    return {text::strip(value.substr(0, offset)), text::strip(value.substr(offset))};
}

namespace {

// Longest common block, earliest in x, then earliest in y.
void matching_blocks(std::u32string_view x, std::size_t xlo, std::size_t xhi, std::u32string_view y, std::size_t ylo,
                     std::size_t yhi, std::size_t& matched) {
    std::size_t best_i = xlo, best_j = ylo, best = 0;
    // Two rows of the common-suffix table are enough. Slot k holds the length of the common run
    // ending at the current character of x and at y[ylo + k - 1]; slot 0 stays zero and serves as
    // the left edge.
    std::vector<std::size_t> previous(yhi - ylo + 1, 0), current(yhi - ylo + 1, 0);
    for (std::size_t i = xlo; i < xhi; ++i) {
        for (std::size_t j = ylo; j < yhi; ++j) {
            const std::size_t k = j - ylo + 1;
            current[k] = x[i] == y[j] ? previous[k - 1] + 1 : 0;
            // The strict comparison keeps the first block found when several have the same length.
            if (current[k] > best) {
                best = current[k];
                best_i = i + 1 - best;
                best_j = j + 1 - best;
            }
        }
        std::swap(previous, current);
        std::fill(current.begin(), current.end(), 0);
    }
    if (best == 0) return;
    matched += best;
    // Recurses on what lies before the block in both strings, then on what lies after it, so
    // matched blocks never cross. An empty range or one with nothing in common ends the recursion.
    matching_blocks(x, xlo, best_i, y, ylo, best_j, matched);
    matching_blocks(x, best_i + best, xhi, y, best_j + best, yhi, matched);
}

}  // namespace

// Twice the matched characters over the total length, from 0 to 1. "anna" and "hanna" share a
// block of 4, giving 8 / 9 or about 0.89. Two empty strings count as equal, which also avoids
// dividing by zero.
double similarity_ratio(std::u32string_view x, std::u32string_view y) {
    const std::size_t total = x.size() + y.size();
    if (total == 0) return 1.0;
    std::size_t matched = 0;
    matching_blocks(x, 0, x.size(), y, 0, y.size(), matched);
    return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

// Short words must be identical, because a single shared ending would carry them over the
// threshold: "les" and "des" already reach 4 / 6, about 0.67.
bool alike(std::u32string_view x, std::u32string_view y) {
    if (x == y) return true;
    return x.size() >= 4 && y.size() >= 4 && similarity_ratio(x, y) >= 0.6;
}

// Scores how far the halves look like versions of the same text, through matching first and last
// words and shared words or names. With cognates on, "Marie" against "Mary" gets 3 for the start,
// 1.5 for the end and about 0.47 for the near match. A half without words gives 0.
double mirror(std::u32string_view left, std::u32string_view right, bool cognates) {
    std::vector<std::u32string> wl, wr;
    for (const auto& w : word_runs(left)) wl.push_back(fold(w));
    for (const auto& w : word_runs(right)) wr.push_back(fold(w));
    if (wl.empty() || wr.empty()) return 0.0;
    double bonus = 0.0;
    if (alike(wl.front(), wr.front())) bonus += START;
    if (alike(wl.back(), wr.back())) bonus += 1.5;
    for (const auto& word : wl) {
        if (std::find(wr.begin(), wr.end(), word) != wr.end()) {
            bonus += 1.0;
        } else if (cognates && word.size() >= 4) {
            double best = 0.0;
            for (const auto& other : wr) best = std::max(best, similarity_ratio(word, other));
            // A near match adds from 0.4 to just under 0.8, so it stays below the 1.0 of an
            // identical word.
            if (best >= 0.6) bonus += best - 0.2;
        }
    }
    return bonus;
}

// Zero for halves of equal length and increasingly negative as they differ: 10 against 20
// characters gives about -0.69. Lengths are raised to at least 1 so that the logarithm stays
// finite.
double balance(std::u32string_view left, std::u32string_view right) {
    const double l = static_cast<double>(std::max<std::size_t>(left.size(), 1));
    const double r = static_cast<double>(std::max<std::size_t>(right.size(), 1));
    return -std::fabs(std::log(l / r));
}

// Splits at LF and drops a CR directly before it. There is at least one result, even for empty
// text, and a trailing newline yields a last empty line.
std::vector<std::u32string> split_lines(std::u32string_view value) {
    std::vector<std::u32string> out;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the final line is stored by the same
    // code as the others.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != U'\n') continue;
        std::size_t end = i;
        if (i < value.size() && end > start && value[end - 1] == U'\r') --end;
        out.emplace_back(value.substr(start, end - start));
        start = i + 1;
    }
    return out;
}

// Comparison key for glosses: "(Rire.)" and "rire" both become "rire". The stored gloss and the
// half being tested must both pass through here.
std::u32string bare(std::u32string_view value) {
    std::u32string out;
    for (const char32_t c : norm(value))
        if (alphanumeric(c)) out.push_back(c);
    return out;
}

// Positive values favour side A, negative ones side B. The added 0.5 keeps the logarithm finite
// and makes an unknown token neutral; a token counted 3 times in A alone weighs log(3.5 / 0.5),
// about 1.95.
double Lexicon::weight(const std::u32string& token) const {
    const auto in_a = a.find(token);
    const auto in_b = b.find(token);
    const double ca = in_a == a.end() ? 0.0 : in_a->second;
    const double cb = in_b == b.end() ? 0.0 : in_b->second;
    return std::log((ca + 0.5) / (cb + 0.5));
}

// A plain sum that is not divided by length, so long texts can gather more evidence than short
// ones. Text without known tokens scores 0.
double Lexicon::score(std::u32string_view value) const {
    double total = 0.0;
    for (const auto& token : tokens(value)) total += weight(token);
    return total;
}

StopWordLists parse_stop_word_lists(std::string_view bytes) {
    StopWordLists out;
    // A byte-order mark is not JSON text (the parser would skip it).
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {};
    try {
        const auto document = nlohmann::json::parse(bytes);
        if (!document.is_object() || !document.contains("languages")) return {};
        const auto& languages = document.at("languages");
        if (!languages.is_object()) return {};
        for (const auto& [code, words] : languages.items()) {
            // A value that is not a list keeps its code without words.
            auto& list = out[code];
            if (!words.is_array()) continue;
            // Entries that are not strings are kept as empty optionals, which stop_words_of later
            // skips, so one bad entry does not cost the language its other words.
            for (const auto& word : words)
                list.push_back(word.is_string() ? std::optional<std::string>(word.get<std::string>()) : std::nullopt);
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

StopWordLists read_stop_word_lists(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unreadable file gives the same empty table as one without usable content; callers cannot
    // tell the two apart.
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in.good() && !in.eof()) return {};
    return parse_stop_word_lists(buffer.str());
}

// Entries are cut up like line text, so "aujourd'hui" is stored as "aujourd" and "hui", the tokens
// that a line would produce. An unknown code gives an empty set, and learn_from then returns no
// model.
std::set<std::u32string> stop_words_of(const StopWordLists& lists, const std::string& code) {
    std::set<std::u32string> out;
    const auto found = lists.find(code);
    if (found == lists.end()) return out;
    for (const auto& entry : found->second) {
        if (!entry || !text::is_valid_utf8(*entry)) continue;
        for (auto& word : word_runs(text::to_u32(*entry))) out.insert(std::move(word));
    }
    return out;
}

std::filesystem::path stop_words_path() { return backend_root() / "app" / "stop_words" / "stop_words.json"; }

std::shared_ptr<const StopWordLists> stop_word_lists() {
    static std::mutex lock;
    static std::shared_ptr<const StopWordLists> memo;
    {
        std::lock_guard guard(lock);
        if (memo) return memo;
    }
    // Read outside the lock: a second reader on a first call is harmless.
    auto loaded = std::make_shared<const StopWordLists>(read_stop_word_lists(stop_words_path()));
    std::lock_guard guard(lock);
    // The first table stored wins, so callers that loaded at the same time still end up sharing
    // one table.
    if (!memo) memo = std::move(loaded);
    return memo;
}

bool stop_word_data_available() { return !stop_word_lists()->empty(); }

std::set<std::u32string> stop_words(const std::string& code) {
    static std::mutex lock;
    static std::list<std::pair<std::string, std::set<std::u32string>>> recent;  // most recent first
    {
        std::lock_guard guard(lock);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->first == code) {
                // Splicing moves the entry to the front without copying it. The returned copy is
                // made while the lock is still held.
                recent.splice(recent.begin(), recent, it);
                return recent.front().second;
            }
    }
    // Built outside the lock so that other codes can be served meanwhile.
    auto words = stop_words_of(*stop_word_lists(), code);
    std::lock_guard guard(lock);
    // Another thread may have stored the same code since the first search; looking again prevents
    // a duplicate entry.
    for (auto it = recent.begin(); it != recent.end(); ++it)
        if (it->first == code) {
            recent.splice(recent.begin(), recent, it);
            return recent.front().second;
        }
    recent.emplace_front(code, words);
    if (recent.size() > 32) recent.pop_back();
    return words;
}

// Scores each piece between neighbouring cuts once and derives both sides of a cut from a running
// sum. Pieces scoring 2, 1 and -4 total -1, so the first cut gets 2 and -3, the second 3 and -4.
// Cuts must be in ascending order.
std::vector<SameScriptModel::Halve> SameScriptModel::halves(std::u32string_view value,
                                                             const std::vector<std::size_t>& cuts) const {
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(value.size());
    std::vector<double> pieces;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto from = std::min(bounds[k], value.size());
        const auto to = std::max(from, std::min(bounds[k + 1], value.size()));
        pieces.push_back(lexicon.score(value.substr(from, to - from)));
    }
    double total = 0.0;
    for (const double piece : pieces) total += piece;
    std::vector<Halve> out;
    double running = 0.0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        running += pieces[k];
        const auto cut = std::min(cuts[k], value.size());
        // A cut with nothing but blanks on one side is no split. Its piece has already joined the
        // running sum, so the scores of later cuts stay right.
        if (text::is_blank(value.substr(0, cut)) || text::is_blank(value.substr(cut))) continue;
        out.push_back({cuts[k], running, total - running});
    }
    return out;
}

// Tries both language orders for the cuts. The left score minus the right score measures source
// first, its negative target first. Candidates within TIE_RANGE of the best in their order are
// then ranked with the help of mirror and balance, so the shape of the halves can overrule a
// modest lexical lead.
std::optional<Cut> SameScriptModel::best_cut(std::u32string_view value, const std::vector<std::size_t>& cuts,
                                          bool cognates) const {
    const auto triples = halves(value, cuts);
    if (triples.empty()) return std::nullopt;
    double best_a = -std::numeric_limits<double>::infinity();
    double best_b = -std::numeric_limits<double>::infinity();
    for (const auto& t : triples) {
        best_a = std::max(best_a, t.sl - t.sr);
        best_b = std::max(best_b, t.sr - t.sl);
    }
    struct Entry {
        // The rank includes the mirror and balance terms; value below holds the lexical difference
        // alone, which accepted later tests.
        double rank;
        std::size_t cut;
        Side first;
        double value;
    };
    std::vector<Entry> ranked;
    for (const auto& t : triples) {
        const double v = t.sl - t.sr;
        const bool take_a = v >= best_a - TIE_RANGE;
        const bool take_b = -v >= best_b - TIE_RANGE;
        if (!take_a && !take_b) continue;
        const auto [left, right] = parts(value, t.cut);
        const double tie = mirror(left, right, cognates) + balance(left, right);
        if (take_a) ranked.push_back({v + tie, t.cut, "A", v});
        if (take_b) ranked.push_back({-v + tie, t.cut, "B", -v});
    }
    // Equal ranks keep insertion order: the earlier cut first, and source first within one cut.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Entry& x, const Entry& y) { return x.rank > y.rank; });
    // The list cannot be empty here, because the cut that set the best difference passes its own
    // range test.
    const auto& top = ranked.front();
    double margin = std::numeric_limits<double>::infinity();
    // The margin is measured against the best entry at another offset. The same offset with the
    // languages reversed is no rival, and with no other offset the margin stays infinite.
    for (std::size_t k = 1; k < ranked.size(); ++k)
        if (ranked[k].cut != top.cut) {
            margin = top.rank - ranked[k].rank;
            break;
        }
    return Cut{static_cast<std::int64_t>(top.cut), top.first, top.value, margin};
}

// Last check on a cut, with the trimmed halves scored afresh. Both need letters, and the longer
// may have at most RATIO times the letters of the shorter: 3 against 12 passes, 3 against 13 does
// not.
bool SameScriptModel::accepted(std::u32string_view value, const Cut& cut, bool label) const {
    const auto [left, right] = parts(value, static_cast<std::size_t>(std::max<std::int64_t>(cut.cut, 0)));
    const auto lw = static_cast<std::int64_t>(word_letters(left));
    const auto rw = static_cast<std::int64_t>(word_letters(right));
    if (lw == 0 || rw == 0 || std::max(lw, rw) > RATIO * std::min(lw, rw)) return false;
    // Turns the scores so that, in either order, a good cut has a left score above zero and a
    // right score below it.
    const double sign = cut.first == "A" ? 1.0 : -1.0;
    const double sl = sign * lexicon.score(left);
    const double sr = sign * lexicon.score(right);
    if (cut.value < 1.0 || sl < 0 || sr > 0) return false;
    if (std::min(sl, -sr) > 0) return true;
    // Reached when one half is neutral, as a name unknown to the lexicon would be. That is enough
    // for a label if the other half is clear by itself, but not for a line.
    return label && std::max(sl, -sr) >= WHOLE;
}

// Tells whether no cut separates halves that lean to different sides; a text without cuts passes.
// Zero counts as not positive, so scores of 0 and -2 agree while 0 and 2 do not.
bool SameScriptModel::one_sided(std::u32string_view value, const std::vector<std::size_t>& cuts) const {
    for (const auto& t : halves(value, cuts))
        if ((t.sl > 0) != (t.sr > 0)) return false;
    return true;
}

std::optional<LineParts> SameScriptModel::split_line(std::u32string_view line) const {
    const auto best = best_cut(line, sentence_cuts(line), false);
    if (!best || !accepted(line, *best)) return std::nullopt;
    auto [left, right] = parts(line, static_cast<std::size_t>(best->cut));
    // The parts stay in the order of the text, so the first one may belong to the target language.
    const Side second = best->first == "A" ? "B" : "A";
    return LineParts{{best->first, std::move(left)}, {second, std::move(right)}};
}

std::optional<Side> SameScriptModel::side(std::u32string_view value) const {
    const double score = lexicon.score(value);
    if (score > 0) return Side("A");
    if (score < 0) return Side("B");
    return std::nullopt;
}

// Tries a repeated name first, which needs no lexicon: "ANNA ANNA" gives "ANNA" for both
// languages. The comparison is exact, so a difference in case or accent falls through to the
// scored cut.
std::optional<std::pair<std::u32string, std::u32string>> SameScriptModel::split_label(std::u32string_view label) const {
    std::vector<std::u32string> words;
    std::u32string current;
    for (const char32_t c : label) {
        if (is_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    const std::size_t half = words.size() / 2;
    if (words.size() >= 2 && words.size() % 2 == 0 &&
        std::equal(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(half),
                   words.begin() + static_cast<std::ptrdiff_t>(half))) {
        std::u32string name;
        for (std::size_t k = 0; k < half; ++k) name += (k ? U" " : U"") + words[k];
        return std::pair{name, name};
    }
    const auto stripped = text::strip(label);
    const auto best = best_cut(stripped, word_cuts(label), true);
    if (!best || !accepted(stripped, *best, true)) return std::nullopt;
    auto [left, right] = parts(stripped, static_cast<std::size_t>(best->cut));
    // Unlike split_line, the result is put in source, target order whichever name came first in
    // the label.
    if (best->first == "A") return std::pair{std::move(left), std::move(right)};
    return std::pair{std::move(right), std::move(left)};
}

std::shared_ptr<SameScriptModel> SameScriptModel::learn(const std::vector<std::u32string>& lines,
                                                        const std::string& source_language,
                                                        const std::string& target_language) {
    return learn_from(lines, stop_words(source_language), stop_words(target_language));
}

// Learns from the lines by repeated guessing: the model of one round splits them, and the tokens
// of the halves it accepts form the lexicon of the next. Stop words shared by both languages are
// left out, since they say nothing about the side.
std::shared_ptr<SameScriptModel> SameScriptModel::learn_from(const std::vector<std::u32string>& lines,
                                                             const std::set<std::u32string>& source_stop,
                                                             const std::set<std::u32string>& target_stop) {
    std::set<std::u32string> only_a, only_b;
    std::set_difference(source_stop.begin(), source_stop.end(), target_stop.begin(), target_stop.end(),
                        std::inserter(only_a, only_a.end()));
    std::set_difference(target_stop.begin(), target_stop.end(), source_stop.begin(), source_stop.end(),
                        std::inserter(only_b, only_b.end()));
    if (only_a.empty() || only_b.empty()) return nullptr;
    std::vector<std::pair<std::u32string, std::vector<std::size_t>>> texts;
    for (const auto& line : lines) {
        auto stripped = text::strip(line);
        // Blank lines are dropped, and the cuts are computed on the stripped text that is stored
        // with them.
        if (stripped.empty()) continue;
        auto cuts = sentence_cuts(stripped);
        texts.emplace_back(std::move(stripped), std::move(cuts));
    }
    auto seeded = [&](double count) {
        Lexicon lexicon;
        for (const auto& word : only_a) lexicon.a[word] = count;
        for (const auto& word : only_b) lexicon.b[word] = count;
        return lexicon;
    };
    // The first round has nothing but stop words to go by, so they count 3 and weigh about 1.95.
    // Later rounds seed them with 0.5, about 0.69, and let the counts from the document dominate.
    Lexicon working = seeded(static_cast<double>(SEED));
    for (std::int64_t round = 0; round < ROUNDS; ++round) {
        const SameScriptModel model(working);
        // Counts start afresh in each round, so a wrong split from an early round is not carried
        // along once the model stops making it.
        Lexicon learned = seeded(SEED_LATER);
        for (const auto& [value, cuts] : texts) {
            const auto cut = model.best_cut(value, cuts, false);
            if (cut && model.accepted(value, *cut)) {
                // A line with a single possible cut teaches from the first round on. With several
                // cuts the place is less certain, so such a line waits for the second round and
                // needs a clear margin over the next best offset.
                if (cuts.size() == 1 || (round != 0 && cut->margin >= LEARN_MARGIN)) {
                    const auto [left, right] = parts(value, static_cast<std::size_t>(cut->cut));
                    auto& first = cut->first == "A" ? learned.a : learned.b;
                    auto& second = cut->first == "A" ? learned.b : learned.a;
                    for (const auto& token : tokens(left)) first[token] += 1;
                    for (const auto& token : tokens(right)) second[token] += 1;
                }
            } else if (round >= 1) {
                // A line without an accepted cut can still teach as a whole, once the model has
                // learned from a round, if it scores clearly for one language and no cut suggests
                // a mixture. A line whose accepted cut had too small a margin does not come here
                // and teaches nothing in this round.
                const double score = model.lexicon.score(value);
                if (std::fabs(score) >= WHOLE && model.one_sided(value, cuts)) {
                    auto& into = score > 0 ? learned.a : learned.b;
                    for (const auto& token : tokens(value)) into[token] += 1;
                }
            }
        }
        working = std::move(learned);
    }
    return std::make_shared<SameScriptModel>(std::move(working));
}

std::optional<LineParts> ScriptSplitter::split_line(std::u32string_view line) const {
    const auto cut = script_switch(line);
    if (!cut) return std::nullopt;
    const std::size_t end = cut->end, start = cut->start;
    // The two scripts touch with nothing between them, so the line is left whole.
    if (start == end) return std::nullopt;
    const auto gap = line.substr(end, start - end);
    std::int64_t space = -1;
    for (std::size_t g = 0; g < gap.size(); ++g)
        if (is_space(gap[g])) space = static_cast<std::int64_t>(g);
    // Cuts after the last whitespace of the gap, so closing punctuation stays left and an opening
    // bracket goes right: "你好! (Hello)" is cut at 4 into "你好!" and "(Hello)". Without whitespace
    // the gap stays with the left part.
    const std::size_t split = space >= 0 ? end + static_cast<std::size_t>(space) + 1 : start;
    auto left = text::strip(line.substr(0, split));
    auto right = text::strip(line.substr(split));
    // When either half is merely a known gloss, the line is not a pair of translations.
    if (glosses.count(bare(left)) || glosses.count(bare(right))) return std::nullopt;
    const Side first = cut->before == source ? "A" : "B";
    const Side second = first == "A" ? "B" : "A";
    return LineParts{{first, std::move(left)}, {second, std::move(right)}};
}

std::optional<LineParts> LineSplitter::split_line(std::u32string_view line) const {
    if (const auto* splitter = std::get_if<ScriptSplitter>(&model)) return splitter->split_line(line);
    // The pointer is used unchecked, so a LineSplitter must not be built with a null model;
    // line_splitter tests for that first.
    return std::get<std::shared_ptr<const SameScriptModel>>(model)->split_line(line);
}

std::optional<Side> LineSplitter::side(std::u32string_view value) const {
    // A script splitter has no lexicon, so it gives no opinion on the language of an uncut text.
    if (holds_script_splitter()) return std::nullopt;
    return std::get<std::shared_ptr<const SameScriptModel>>(model)->side(value);
}

std::optional<LineSplitter> line_splitter(const std::vector<std::u32string>& lines, const std::string& source_language,
                                          const std::string& target_language,
                                          std::shared_ptr<const SameScriptModel> model,
                                          const std::vector<std::u32string>& glosses) {
    const auto a = docx::role_suggestion::language_script(source_language);
    const auto b = docx::role_suggestion::language_script(target_language);
    // Different scripts need no learning, so the splitter is returned without looking at the
    // lines.
    if (a != b) {
        ScriptSplitter splitter{a, b, {}};
        for (const auto& gloss : glosses) splitter.glosses.insert(bare(gloss));
        return LineSplitter(std::move(splitter));
    }
    std::vector<std::u32string> texts;
    for (const auto& given : lines)
        for (const auto& piece : split_lines(given)) {
            auto stripped = text::strip(piece);
            if (!stripped.empty()) texts.push_back(std::move(stripped));
        }
    if (!model) model = SameScriptModel::learn(texts, source_language, target_language);
    std::vector<const std::u32string*> possible;
    // Only lines with at least one sentence cut could be split, so they alone form the base for
    // the share below. The pointers stay valid because texts is not changed after this.
    for (const auto& t : texts)
        if (!sentence_cuts(t).empty()) possible.push_back(&t);
    if (!model || possible.empty()) return std::nullopt;
    std::int64_t split = 0;
    for (const auto* t : possible)
        if (model->split_line(*t)) ++split;
    // A few chance splits do not make a bilingual script. Both limits must hold: with 20 possible
    // lines the minimum of 3 decides, with 50 the tenth asks for 5.
    const bool habit = split >= HABIT_LINES &&
                       static_cast<double>(split) >= HABIT_SHARE * static_cast<double>(possible.size());
    if (!habit) return std::nullopt;
    return LineSplitter(std::move(model));
}

bool line_split_enabled() {
    const char* raw = std::getenv("ZYL_DOCX_LINE_SPLIT");
    std::string value = text::strip(std::string_view(raw ? raw : ""));
    // The cast avoids undefined behaviour in tolower for bytes outside ASCII.
    for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value == "true" || value == "1" || value == "on";
}

}  // namespace leafmill::bilingual::line_split

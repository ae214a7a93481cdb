/*
 * Cuts a text in which two languages alternate into two lists of speaker cues, using known speaker
 * names followed by a colon as cutting points. extract turns the role mappings into lookup tables,
 * builds one pattern from the names in them, and hands both to _stream_extract. A speech runs from
 * one match to the next; it loses its parenthesised asides, is split into lines, and the lines go
 * to side A or B by script, or by position when neither language is CJK. The finished cues then
 * pass through _detect_mixing, which reports on them without changing them.
 */
#include "app/leafmill/bilingual/dialogue_extractor.h"

#include "app/leafmill/docx/line_evidence.h"
#include "app/leafmill/log.h"
#include "app/leafmill/numeric.h"
#include "app/leafmill/text.h"

#include <algorithm>

namespace leafmill::bilingual {

namespace {

constexpr const char* LOGGER = "app.leafmill.bilingual.dialogue_extractor";

// The white-space set of a strip, as the inside of a pattern class; PCRE2's
// own \s lacks U+001C..U+001F and U+0085.
const std::u32string WS = U"\\t-\\r\\x{1c}-\\x{1f} \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
                          U"\\x{202f}\\x{205f}\\x{3000}";

bool ws(char32_t c) { return text::is_whitespace(c); }

std::u32string strip(std::u32string_view s) { return text::strip(s); }

}  // namespace

// Kept with its square brackets so that _master_pattern can append it as a complete one-character
// class after a name.
const std::u32string COLON_CLASS = U"[:：︰﹕⦂꞉]";
// Entries must be lower case, because _is_cjk_lang lowers its argument before the lookup.
const std::set<std::string> CJK_LANG_CODES = {"ja", "ko", "zh"};

bool _zwc(char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x034F;
}

bool _uspace(char32_t c) {
    return c == 0x00A0 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The gaps at U+00D7 and U+00F7 leave out the multiplication and division signs, which sit among
// the accented letters.
bool _latin_letter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x24F);
}

std::u32string _norm_ws(std::u32string_view s) {
    // Deletion and replacement are finished before folding starts, so spaces that were parted by
    // an invisible character become neighbours: "a", space, U+200B, space, "b" ends as "a b" with
    // one space.
    std::u32string plain;
    for (char32_t c : s) {
        if (_zwc(c)) continue;  // U+200B lies in both classes and is deleted first
        plain.push_back(_uspace(c) ? U' ' : c);
    }
    std::u32string out;
    for (std::size_t i = 0; i < plain.size();) {
        // Line feeds are not folded here, so line structure survives; a lone tab also stays a tab,
        // and a run of two or more becomes a space even if it held tabs.
        if (plain[i] == U' ' || plain[i] == U'\t') {
            std::size_t j = i;
            while (j < plain.size() && (plain[j] == U' ' || plain[j] == U'\t')) ++j;
            if (j - i >= 2) {
                out.push_back(U' ');
            } else {
                out.push_back(plain[i]);
            }
            i = j;
        } else {
            out.push_back(plain[i++]);
        }
    }
    return out;
}

std::u32string _esc(std::u32string_view s) {
    static const std::u32string special = U"()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::u32string out;
    for (char32_t c : _norm_ws(s)) {
        if (special.find(c) != std::u32string::npos) out.push_back(U'\\');
        out.push_back(c);
    }
    return out;
}

namespace {

// Deletes every pair open..close with neither bracket of that kind between.
std::u32string remove_innermost(const std::u32string& s, char32_t open, char32_t close) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // The scan from an opening bracket stops at the next bracket of either direction. In
        // "(a(b)c)" the first "(" meets another "(" and is copied, while "(b)" is dropped, leaving
        // "(ac)" for a further pass. An opening bracket without a partner is copied as ordinary
        // text.
        if (s[i] == open) {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != open && s[j] != close) ++j;
            if (j < s.size() && s[j] == close) {
                i = j + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

std::u32string fold_whitespace_runs(const std::u32string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        // White space includes line feeds here, unlike in _norm_ws: "a\n\nb" becomes "a b", while
        // the single feed in "a\nb" is kept and can still separate lines later.
        if (ws(s[i])) {
            std::size_t j = i;
            while (j < s.size() && ws(s[j])) ++j;
            if (j - i >= 2) {
                out.push_back(U' ');
            } else {
                out.push_back(s[i]);
            }
            i = j;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

// The non-blank lines, each with the blank pieces before it.
std::vector<std::u32string> line_runs(std::u32string_view text) {
    // Alternates text and separators, where a separator is an optional carriage return followed by
    // one or more line feeds. "a\n\nb" gives "a", "\n\n", "b". Nothing is lost at this stage.
    std::vector<std::u32string> pieces;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t sep_end = i;
        // A carriage return counts as part of a separator just when a line feed follows it; a lone
        // one stays inside the line.
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
            sep_end = i + 1;
        } else if (text[i] != U'\n') {
            ++i;
            continue;
        }
        while (sep_end < text.size() && text[sep_end] == U'\n') ++sep_end;
        pieces.emplace_back(text.substr(start, i - start));
        pieces.emplace_back(text.substr(i, sep_end - i));
        // Both indices jump past the separator, so the next piece starts on the first character
        // after it.
        start = i = sep_end;
    }
    pieces.emplace_back(text.substr(start));
    std::vector<std::u32string> runs;
    std::u32string buffer;
    for (const std::u32string& piece : pieces) {
        if (piece.empty()) continue;
        // Blank pieces wait in the buffer and are put in front of the next non-blank one, so
        // "a\n\nb" yields "a" and "\n\nb". Joining neighbouring runs therefore restores the
        // original breaks between them. Blank pieces after the last non-blank line are dropped.
        if (strip(piece).empty()) {
            buffer += piece;
            continue;
        }
        runs.push_back(buffer + piece);
        buffer.clear();
    }
    return runs;
}

}  // namespace

std::u32string _strip_brackets(std::u32string_view s) {
    if (s.empty()) return std::u32string(s);
    std::u32string current(s);
    // Repeats until a pass changes nothing, because removing an inner pair can expose the outer
    // one. "Hi (a(b)c) there" becomes "Hi (ac) there", then "Hi there", and a third pass confirms
    // it. The loop ends because a pass that changes the text also shortens it.
    while (true) {
        std::u32string next = remove_innermost(current, U'(', U')');
        next = remove_innermost(next, U'\uFF08', U'\uFF09');
        next = fold_whitespace_runs(next);
        if (next == current) break;
        current = std::move(next);
    }
    return strip(current);
}

bool _is_cjk(char32_t ch) { return ch >= 0x4E00 && ch <= 0x9FFF; }

std::int64_t _count_cjk(std::u32string_view s) {
    return static_cast<std::int64_t>(std::count_if(s.begin(), s.end(), _is_cjk));
}

double _cjk_ratio(std::u32string_view s) {
    // Avoids dividing by zero. For other texts the divisor counts spaces, punctuation and line
    // breaks too, so these lower the ratio.
    if (s.empty()) return 0.0;
    return static_cast<double>(_count_cjk(s)) / static_cast<double>(s.size());
}

std::int64_t _count_latin_letters(std::u32string_view s) {
    return static_cast<std::int64_t>(std::count_if(s.begin(), s.end(), _latin_letter));
}

std::vector<std::u32string> split_runs_by_script(std::u32string_view text, std::int64_t min_keep) {
    std::vector<std::u32string> out;
    for (const std::u32string& run : line_runs(text)) {
        std::u32string trimmed = strip(run);
        // The length is taken after trimming and counts code points, not bytes.
        if (static_cast<std::int64_t>(trimmed.size()) >= min_keep) out.push_back(std::move(trimmed));
    }
    return out;
}

std::optional<std::string> _single_script_line(std::u32string_view seg) {
    bool cjk = false, other = false;
    for (char32_t c : seg) {
        // Digits, punctuation and spaces are passed over, so they neither decide a line nor make
        // it mixed.
        if (!text::is_letter(c)) continue;
        (docx::is_cjk(c) ? cjk : other) = true;
        if (cjk && other) return std::nullopt;
    }
    if (cjk) return "ZH";
    if (other) return "FR";
    return std::nullopt;
}

std::vector<std::pair<std::string, std::u32string>> split_runs_by_script_legacy(std::u32string_view text,
                                                                                std::int64_t min_keep,
                                                                                bool letters_decide_single_script) {
    std::vector<std::pair<std::string, std::u32string>> merged;
    for (const std::u32string& run : line_runs(text)) {
        std::optional<std::string> label;
        // With the flag set, a line whose letters are all of one kind is labelled by them; a mixed
        // or letterless line still falls through to the ratio below. _stream_extract leaves the
        // flag off, so there the ratio alone decides.
        if (letters_decide_single_script) label = _single_script_line(run);
        // The share is taken over the whole run, including line breaks carried in front. "你好 ok"
        // has 2 CJK characters in 5, or 0.4, and is "ZH"; "我 yes" has 1 in 5, or 0.2, and is "FR".
        if (!label) label = _cjk_ratio(run) >= 0.3 ? "ZH" : "FR";
        if (!merged.empty() && merged.back().first == *label) {
            // Plain concatenation is enough, since a run already carries the line break that came
            // before it.
            merged.back().second += run;
        } else {
            merged.emplace_back(*label, run);
        }
    }
    std::vector<std::pair<std::string, std::u32string>> out;
    // Trimming and the length test wait until merging is done. Trimming earlier would lose the
    // breaks between merged lines, and short lines count towards the length of their merged block.
    for (auto& [label, body] : merged) {
        std::u32string trimmed = strip(body);
        if (static_cast<std::int64_t>(trimmed.size()) >= min_keep) out.emplace_back(label, std::move(trimmed));
    }
    return out;
}

bool _is_cjk_lang(std::u32string_view lang_code) {
    return CJK_LANG_CODES.count(text::to_utf8(text::to_lower(lang_code))) > 0;
}

bool _is_cjk_lang(std::string_view lang_code) {
    // A code that cannot be converted gives no value and is treated as not CJK.
    const std::optional<std::u32string> code = text::to_u32_with_surrogates(lang_code);
    return code && _is_cjk_lang(std::u32string_view(*code));
}

std::string _opposite_label(std::string_view lbl) { return lbl == "A" ? "B" : "A"; }

// ---- the extractor ----

AliasMaps DialogueExtractor::_build_alias_maps(const std::vector<RoleMapping>& role_mappings) {
    AliasMaps maps;
    std::set<std::u32string> a_set, b_set;
    for (const RoleMapping& m : role_mappings) {
        const std::u32string a_key = _norm_ws(m.lang_a_key), a_disp = _norm_ws(m.lang_a_display);
        const std::u32string b_key = _norm_ws(m.lang_b_key), b_disp = _norm_ws(m.lang_b_display);
        auto add = [](const std::u32string& disp, const std::vector<std::u32string>& candidates,
                      std::set<std::u32string>& names, std::map<std::u32string, std::u32string>& alias) {
            // Without a display name there is nothing to label a cue with, so this side's key and
            // aliases are left out of the pattern as well.
            if (disp.empty()) return;
            for (const std::u32string& c : candidates) {
                if (c.empty()) continue;
                const std::u32string name = _norm_ws(c);
                names.insert(name);
                // Spellings lead to the display name, which also leads to itself. If two mappings
                // share a spelling on one side, the later mapping wins.
                alias[name] = disp;
            }
        };
        std::vector<std::u32string> a_candidates{a_key, a_disp};
        a_candidates.insert(a_candidates.end(), m.aliases_a.begin(), m.aliases_a.end());
        std::vector<std::u32string> b_candidates{b_key, b_disp};
        b_candidates.insert(b_candidates.end(), m.aliases_b.begin(), m.aliases_b.end());
        add(a_disp, a_candidates, a_set, maps.alias2a);
        add(b_disp, b_candidates, b_set, maps.alias2b);
        // The cross-language tables are keyed by normalised display names, the form the alias
        // tables return, so a speaker must be resolved through those first. A role with one
        // display name missing can still be recognised but has no counterpart.
        if (!a_disp.empty() && !b_disp.empty()) {
            maps.a2b[a_disp] = b_disp;
            maps.b2a[b_disp] = a_disp;
        }
    }
    auto longest_first = [](const std::set<std::u32string>& names) {
        std::vector<std::u32string> out(names.begin(), names.end());
        // Alternation tries names from left to right, so a longer name comes before a shorter one
        // it begins with. The set is already ordered and the sort is stable, so names of equal
        // length keep a fixed order and equal input gives an equal pattern.
        std::stable_sort(out.begin(), out.end(),
                         [](const std::u32string& x, const std::u32string& y) { return x.size() > y.size(); });
        return out;
    };
    maps.a_names = longest_first(a_set);
    maps.b_names = longest_first(b_set);
    return maps;
}

std::u32string DialogueExtractor::_master_pattern(const std::vector<std::u32string>& a_names,
                                                  const std::vector<std::u32string>& b_names) {
    auto alternation = [](const std::vector<std::u32string>& names) {
        std::u32string alt;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) alt += U"|";
            alt += _esc(names[i]);
        }
        // A side without names gets a branch that cannot match. An empty alternation would instead
        // accept an empty name, making a label of a bare colon.
        return alt.empty() ? std::u32string(U"(?!x)x") : alt;
    };
    // A name must begin a line or follow white space, a quote, an opening bracket or a hyphen,
    // which stops "Doc:" from matching inside "MacDoc:". Except at a line start, that preceding
    // character is consumed and belongs to the match.
    const std::u32string lead = U"(?:^|[\\r\\n" + WS + U"\\\"“”«»『「（(《\\-])";
    // Capture numbers matter: 1 and 3 are the whole label of side A and B, 2 and 4 the bare names,
    // and _stream_extract reads them by number. The lead is non-capturing and names are escaped,
    // so neither shifts the count; another capturing group would.
    auto part = [&](const std::u32string& group, const std::u32string& name, const std::u32string& alt) {
        return U"(?P<" + group + U">" + lead + U"(?P<" + name + U">" + alt + U")[" + WS + U"]*" + COLON_CLASS + U")";
    };
    // Side A's branch is tried first, so a name listed on both sides is read as A.
    return part(U"LANG_A", U"aname", alternation(a_names)) + U"|" + part(U"LANG_B", U"bname", alternation(b_names));
}

Regex DialogueExtractor::_build_master_regex(const std::vector<std::u32string>& a_names,
                                             const std::vector<std::u32string>& b_names) {
    Regex::Options options;
    options.multiline = true;
    options.dotall = true;
    // "^" after a line feed only, whatever newline convention PCRE2 was built with.
    return Regex(U"(*LF)" + _master_pattern(a_names, b_names), options);
}

BilingualCue DialogueExtractor::extract(std::u32string_view full_text, const std::vector<RoleMapping>& role_mappings,
                                        const std::string& lang_a, const std::string& lang_b) const {
    // Returned by both early exits, so the caller still gets the language codes along with empty
    // cue lists.
    BilingualCue empty;
    empty.lang_a = lang_a;
    empty.lang_b = lang_b;
    if (role_mappings.empty()) {
        log::warning(LOGGER, "[DialogueExtractor] 角色映射为空，无法提取对话。");
        return empty;
    }
    const AliasMaps maps = _build_alias_maps(role_mappings);
    if (maps.a_names.empty() && maps.b_names.empty()) {
        log::warning(LOGGER, "[DialogueExtractor] 未找到有效角色名。");
        return empty;
    }
    const Regex master_re = _build_master_regex(maps.a_names, maps.b_names);
    auto [a_cues, b_cues] = _stream_extract(full_text, master_re, maps, lang_a, lang_b);
    BilingualCue result;
    // Must run before the two moves below, which hand the lists over to the result.
    result.mixing_warnings = _detect_mixing(a_cues, b_cues, lang_b);
    result.lang_a_cues = std::move(a_cues);
    result.lang_b_cues = std::move(b_cues);
    result.lang_a = lang_a;
    result.lang_b = lang_b;
    return result;
}

std::pair<std::vector<MonoCue>, std::vector<MonoCue>> DialogueExtractor::_stream_extract(
    std::u32string_view full_text, const Regex& master_re, const AliasMaps& maps, const std::string& lang_a,
    const std::string& lang_b) const {
    std::vector<MonoCue> a_cues, b_cues;
    const bool a_cjk = _is_cjk_lang(lang_a), b_cjk = _is_cjk_lang(lang_b);
    const bool has_cjk_selected = a_cjk || b_cjk;
    // If both languages are CJK, A is taken as the CJK side and B as the other. If neither is,
    // both sides stay unset.
    const Side cjk_side = a_cjk ? Side("A") : (b_cjk ? Side("B") : std::nullopt);
    const Side non_cjk_side = cjk_side == "A" ? Side("B") : (cjk_side == "B" ? Side("A") : std::nullopt);

    std::vector<SpeakerEvent> events;
    for (const RegexMatch& m : master_re.find_all(full_text)) {
        // Group 1 takes part just when the A branch matched; otherwise the match came from the B
        // branch and the name is in group 4.
        const bool side_a = m.groups.at(1).matched();
        const std::u32string name = _norm_ws(m.text(full_text, side_a ? 2 : 4));
        const auto& alias = side_a ? maps.alias2a : maps.alias2b;
        auto it = alias.find(name);
        events.push_back(SpeakerEvent{side_a ? "A" : "B", it == alias.end() ? name : it->second, m.end(), m.start()});
    }
    if (events.empty()) {
        log::warning(LOGGER, "[DialogueExtractor] 正则未命中任何角色名，请检查映射表。");
        return {};
    }
    auto append = [](std::vector<MonoCue>& cues, const std::u32string& speaker, const std::u32string& body) {
        // The index is the list's size before insertion, so each list is numbered from 0 on its
        // own. Equal numbers in the two lists need not belong to the same speech.
        cues.emplace_back(speaker, speaker, body, static_cast<std::int64_t>(cues.size()));
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SpeakerEvent& ev = events[i];
        // A speech stops where the next match starts, which is before the line break or quote
        // leading into that label. In "Doc: Bonjour\nNurse: Salut" the first label ends at 4 and
        // the second starts at 12, giving " Bonjour". Text before the first label belongs to no
        // speaker and is dropped.
        const std::size_t end = i + 1 < events.size() ? events[i + 1].mstart : full_text.size();
        const std::u32string_view speech = full_text.substr(ev.mend, end > ev.mend ? end - ev.mend : 0);
        const std::u32string raw = _norm_ws(_strip_brackets(speech));
        // A speech made up of nothing but an aside, such as "(rires)", is empty by now and
        // produces no cue.
        if (raw.empty()) continue;
        std::vector<ClassifiedRun> classified;
        if (has_cjk_selected && (cjk_side == "A" || cjk_side == "B")) {
            for (auto& [tag, run] : split_runs_by_script_legacy(raw, 1)) {
                // The tags tell CJK from non-CJK, not Chinese from French: "ZH" goes to whichever
                // side was chosen as CJK, "FR" to the other.
                const std::string side = tag == "ZH" ? *cjk_side : _opposite_label(*cjk_side);
                classified.emplace_back(side, run, side);
            }
        } else {
            // Reached when neither language is CJK. Script then decides nothing, and the context
            // pass labels the lines A, B, A and so on, starting afresh for each speech.
            classified = _classify_runs(split_runs_by_script(raw, 1), lang_a, lang_b, has_cjk_selected, cjk_side,
                                        non_cjk_side);
        }
        for (const auto& [side, run_text, status] : classified) {
            const std::u32string body = strip(run_text);
            if (body.empty()) continue;
            // A line on the speaker's own side keeps the speaker's name. A line on the other side
            // is filed under the counterpart's name, or dropped if there is none. From side B this
            // crossing also needs fill_bidirectional; from side A it does not.
            if (ev.lang == "A") {
                if (side == "A") {
                    append(a_cues, ev.name, body);
                } else if (auto it = maps.a2b.find(ev.name); it != maps.a2b.end() && !it->second.empty()) {
                    append(b_cues, it->second, body);
                }
            } else {
                if (side == "B") {
                    append(b_cues, ev.name, body);
                } else if (fill_bidirectional) {
                    if (auto it = maps.b2a.find(ev.name); it != maps.b2a.end() && !it->second.empty()) {
                        append(a_cues, it->second, body);
                    }
                }
            }
        }
    }
    log::info(LOGGER, "[DialogueExtractor] 提取完成: lang_a=" + std::to_string(a_cues.size()) +
                          ", lang_b=" + std::to_string(b_cues.size()));
    return {std::move(a_cues), std::move(b_cues)};
}

// ---- run classification, context and mixing ----

std::pair<std::string, std::string> DialogueExtractor::_classify_single_run(std::u32string_view txt,
                                                                            const std::string&, const std::string&,
                                                                            bool has_cjk_selected, const Side& cjk_side,
                                                                            const Side& non_cjk_side) {
    auto known = [](const Side& s) { return s == "A" || s == "B"; };
    if (strip(txt).empty()) return {"LOW_CONF", "LOW_CONF"};
    if (!has_cjk_selected) return {"LOW_CONF", "LOW_CONF"};
    // One character in U+4E00..U+9FFF is enough here, whereas the legacy splitter wants a share of
    // 0.3. "OK 好" goes to the CJK side, and a run of digits to the other.
    if (_count_cjk(txt) > 0 && known(cjk_side)) return {*cjk_side, *cjk_side};
    if (known(non_cjk_side)) return {*non_cjk_side, *non_cjk_side};
    return {"LOW_CONF", "LOW_CONF"};
}

std::vector<ClassifiedRun> DialogueExtractor::_classify_runs(const std::vector<std::u32string>& runs,
                                                             const std::string& lang_a, const std::string& lang_b,
                                                             bool has_cjk_selected, const Side& cjk_side,
                                                             const Side& non_cjk_side) const {
    if (runs.empty()) return {};
    std::vector<std::pair<std::string, std::string>> initial;
    for (const std::u32string& run : runs) {
        initial.push_back(_classify_single_run(run, lang_a, lang_b, has_cjk_selected, cjk_side, non_cjk_side));
    }
    const std::vector<std::string> labels = _resolve_unknown_by_context(initial);
    std::vector<ClassifiedRun> out;
    // The third element keeps the label from before the context pass, so a caller can tell a side
    // read from the script from one inferred by position, which still says "LOW_CONF".
    for (std::size_t i = 0; i < runs.size(); ++i) out.emplace_back(labels[i], runs[i], initial[i].second);
    return out;
}

std::vector<std::string> DialogueExtractor::_resolve_unknown_by_context(
    const std::vector<std::pair<std::string, std::string>>& initial) {
    auto known = [](const std::string& l) { return l == "A" || l == "B"; };
    // Assumes that the sides alternate line by line: an even distance from a known line gives the
    // same side, an odd one the opposite.
    auto expected_from = [](const std::string& anchor_lbl, std::size_t distance) {
        return distance % 2 == 0 ? anchor_lbl : _opposite_label(anchor_lbl);
    };
    const std::size_t n = initial.size();
    std::vector<std::string> labels;
    for (const auto& [label, _] : initial) labels.push_back(label);
    for (std::size_t i = 0; i < n; ++i) {
        if (known(labels[i])) continue;
        std::optional<std::size_t> left, right;
        // Tests before decrementing, so the unsigned index runs from i - 1 down to 0 without
        // wrapping, and the body is skipped for i = 0.
        for (std::size_t j = i; j-- > 0;) {
            if (known(labels[j])) {
                left = j;
                break;
            }
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            if (known(labels[j])) {
                right = j;
                break;
            }
        }
        // The left neighbour wins even if the right one disagrees: A, ?, ?, A becomes A, B, A, A.
        // Labels are filled in place, so a line just resolved serves as the anchor for the next.
        // The right side matters only before the first known line: ?, A becomes B, A.
        if (left) {
            labels[i] = expected_from(labels[*left], i - *left);
        } else if (right) {
            labels[i] = expected_from(labels[*right], *right - i);
        }
    }
    // One known label is enough for the loop above to settle the rest, so this applies when there
    // was none. The lines then alternate from A. An empty input passes through and returns an
    // empty list.
    if (std::none_of(labels.begin(), labels.end(), known)) {
        for (std::size_t i = 0; i < n; ++i) labels[i] = i % 2 == 0 ? "A" : "B";
    }
    return labels;
}

std::vector<MixingWarning> DialogueExtractor::_detect_mixing(const std::vector<MonoCue>& a_cues,
                                                             const std::vector<MonoCue>& b_cues,
                                                             const std::string&) const {
    std::vector<MixingWarning> warnings;
    // Cuts by code points before converting to UTF-8, so the cut cannot split a character's bytes.
    auto snippet = [](const std::u32string& t) { return text::to_utf8(t.substr(0, 120)); };
    for (std::size_t idx = 0; idx < a_cues.size(); ++idx) {
        const MonoCue& cue = a_cues[idx];
        const std::int64_t count = _count_cjk(cue.text);
        const double ratio = _cjk_ratio(cue.text);
        // Both limits must be reached: the count spares short cues with a stray character, the
        // ratio spares long ones. With the defaults 4 and 0.12, 4 CJK characters in 20 (0.2) are
        // reported and 4 in 40 (0.1) are not.
        if (count >= mix_a_b_min && ratio >= mix_a_b_ratio) {
            MixingWarning w;
            w["type"] = "a_contains_b";
            w["idx"] = static_cast<std::int64_t>(idx);
            w["role"] = text::to_utf8(cue.role_display);
            w["snippet"] = snippet(cue.text);
            w["cjk_count"] = count;
            // Rounded for the report alone; the test above uses the exact value. 11 characters in
            // 92 would round to 0.12 but stay below that limit.
            w["cjk_ratio"] = round_half_even(ratio, 3);
            warnings.push_back(std::move(w));
        }
    }
    for (std::size_t idx = 0; idx < b_cues.size(); ++idx) {
        const MonoCue& cue = b_cues[idx];
        const std::int64_t count = _count_latin_letters(cue.text);
        // The divisor is at least 1, so an empty cue gives a ratio of 0 instead of a division by
        // zero.
        const double ratio =
            static_cast<double>(count) / static_cast<double>(std::max<std::size_t>(1, cue.text.size()));
        // The same double test on Latin letters. With the defaults 6 and 0.2, 6 letters in 25
        // characters (0.24) are reported, 6 in 40 (0.15) are not.
        if (count >= mix_b_a_min && ratio >= mix_b_a_ratio) {
            MixingWarning w;
            w["type"] = "b_contains_a";
            w["idx"] = static_cast<std::int64_t>(idx);
            w["role"] = text::to_utf8(cue.role_display);
            w["snippet"] = snippet(cue.text);
            w["latin_count"] = count;
            w["latin_ratio"] = round_half_even(ratio, 3);
            warnings.push_back(std::move(w));
        }
    }
    return warnings;
}

}  // namespace leafmill::bilingual

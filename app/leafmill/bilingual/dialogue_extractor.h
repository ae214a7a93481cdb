#pragma once
// Text normalisation, CJK measures and line-run splitting of interleaved
// two-language text, and the older dialogue extractor that cuts such text
// into the cues of each language by a pattern of known speaker names.
// Language routing uses the splitters, the CJK-language test and the context
// pass, which needs no extractor. An empty text stands for an absent one.
#include "app/leafmill/bilingual/data_types.h"
#include "app/leafmill/regex.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::bilingual {

// Six colons, as the text of a character class: : ： ︰ ﹕ ⦂ ꞉
extern const std::u32string COLON_CLASS;
// "ja", "ko", "zh".
extern const std::set<std::string> CJK_LANG_CODES;

// The invisible format characters deleted by _norm_ws.
bool _zwc(char32_t c);
// The unusual spaces _norm_ws turns into one space each.
bool _uspace(char32_t c);
// A-Z, a-z, U+00C0-U+00D6, U+00D8-U+00F6, U+00F8-U+024F.
bool _latin_letter(char32_t c);

// Invisible format characters deleted, unusual spaces made plain, runs of
// two or more spaces or tabs folded to one. Not trimmed.
std::u32string _norm_ws(std::u32string_view s);
// _norm_ws of the text, escaped to match itself literally in a pattern.
std::u32string _esc(std::u32string_view s);
// ASCII and fullwidth parenthesised asides removed, innermost first, white
// space runs folded to one space; trimmed. An empty text comes back as it is.
std::u32string _strip_brackets(std::u32string_view s);
// U+4E00..U+9FFF.
bool _is_cjk(char32_t ch);
double _cjk_ratio(std::u32string_view s);
std::int64_t _count_cjk(std::u32string_view s);
std::int64_t _count_latin_letters(std::u32string_view s);
// The trimmed non-blank lines whose length reaches `min_keep`.
std::vector<std::u32string> split_runs_by_script(std::u32string_view text, std::int64_t min_keep = 1);
// "ZH", "FR", or none for a mixed line or one without letters.
std::optional<std::string> _single_script_line(std::u32string_view seg);
// Lines labelled "ZH" or "FR", neighbours of one label merged, trimmed,
// kept when they reach `min_keep`.
std::vector<std::pair<std::string, std::u32string>> split_runs_by_script_legacy(
    std::u32string_view text, std::int64_t min_keep = 1, bool letters_decide_single_script = false);
// "zh", "ja" or "ko" in any case; nothing trimmed or split off.
bool _is_cjk_lang(std::u32string_view lang_code);
bool _is_cjk_lang(std::string_view lang_code);
// "B" for "A", else "A".
std::string _opposite_label(std::string_view lbl);

// One label found by the master pattern.
struct SpeakerEvent {
    std::string lang;  // "A" or "B"
    std::u32string name;
    std::size_t mend;
    std::size_t mstart;
};

struct AliasMaps {
    std::vector<std::u32string> a_names;  // longest first
    std::vector<std::u32string> b_names;
    std::map<std::u32string, std::u32string> alias2a;
    std::map<std::u32string, std::u32string> alias2b;
    std::map<std::u32string, std::u32string> a2b;
    std::map<std::u32string, std::u32string> b2a;
};

// (side label, run text, status)
using ClassifiedRun = std::tuple<std::string, std::u32string, std::string>;
using Side = std::optional<std::string>;

class DialogueExtractor {
public:
    explicit DialogueExtractor(bool fill_bidirectional = false, double mix_a_b_ratio = 0.12,
                               std::int64_t mix_a_b_min = 4, double mix_b_a_ratio = 0.2, std::int64_t mix_b_a_min = 6)
        : fill_bidirectional(fill_bidirectional), mix_a_b_ratio(mix_a_b_ratio), mix_a_b_min(mix_a_b_min),
          mix_b_a_ratio(mix_b_a_ratio), mix_b_a_min(mix_b_a_min) {}

    BilingualCue extract(std::u32string_view full_text, const std::vector<RoleMapping>& role_mappings,
                         const std::string& lang_a, const std::string& lang_b) const;

    static AliasMaps _build_alias_maps(const std::vector<RoleMapping>& role_mappings);
    // The pattern text, and the compiled pattern (multi-line).
    static std::u32string _master_pattern(const std::vector<std::u32string>& a_names,
                                          const std::vector<std::u32string>& b_names);
    static Regex _build_master_regex(const std::vector<std::u32string>& a_names,
                                     const std::vector<std::u32string>& b_names);
    std::pair<std::vector<MonoCue>, std::vector<MonoCue>> _stream_extract(std::u32string_view full_text,
                                                                          const Regex& master_re,
                                                                          const AliasMaps& maps,
                                                                          const std::string& lang_a,
                                                                          const std::string& lang_b) const;

    static std::pair<std::string, std::string> _classify_single_run(std::u32string_view txt, const std::string& lang_a,
                                                                    const std::string& lang_b, bool has_cjk_selected,
                                                                    const Side& cjk_side, const Side& non_cjk_side);
    std::vector<ClassifiedRun> _classify_runs(const std::vector<std::u32string>& runs, const std::string& lang_a,
                                              const std::string& lang_b, bool has_cjk_selected, const Side& cjk_side,
                                              const Side& non_cjk_side) const;
    // One "A" or "B" per pair; any other label counts as undecided.
    static std::vector<std::string> _resolve_unknown_by_context(
        const std::vector<std::pair<std::string, std::string>>& initial);
    std::vector<MixingWarning> _detect_mixing(const std::vector<MonoCue>& a_cues, const std::vector<MonoCue>& b_cues,
                                              const std::string& lang_b) const;

    bool fill_bidirectional;
    double mix_a_b_ratio;
    std::int64_t mix_a_b_min;
    double mix_b_a_ratio;
    std::int64_t mix_b_a_min;
};

}  // namespace leafmill::bilingual

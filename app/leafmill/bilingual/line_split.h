#pragma once
// Cutting one line (or one speaker label) that holds both languages of a
// two-language script into its source-language and target-language parts:
// at the switch of script for a CJK/alphabetic pair, else by a lexicon that
// a same-script model learns from the document itself. Texts are code-point
// strings; offsets count code points.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::bilingual::line_split {

// "A" is the source-language side, "B" the target-language side.
using Side = std::string;
using Script = std::string;  // "alpha" or "cjk"
using LineParts = std::vector<std::pair<Side, std::u32string>>;

inline constexpr std::int64_t SEED = 3;
inline constexpr double SEED_LATER = 0.5;
inline constexpr std::int64_t ROUNDS = 4;
inline constexpr double LEARN_MARGIN = 3.0;
inline constexpr double WHOLE = 3.0;
inline constexpr std::int64_t RATIO = 4;
inline constexpr double TIE_RANGE = 10.0;
inline constexpr double START = 3.0;
inline constexpr std::int64_t HABIT_LINES = 3;
inline constexpr double HABIT_SHARE = 0.1;

// Text operations.
std::u32string norm(std::u32string_view text);
std::vector<std::u32string> word_runs(std::u32string_view text);
std::vector<std::u32string> tokens(std::u32string_view text);
std::u32string fold(std::u32string_view word);
std::optional<Script> script_of(char32_t c);
// The one place a text switches between CJK and alphabetic letters: `end`
// just past the last letter before it, `start` at the first letter after it,
// and the scripts on either side; none unless there is exactly one switch.
struct ScriptSwitch {
    std::size_t end = 0, start = 0;
    Script before, after;
};
std::optional<ScriptSwitch> script_switch(std::u32string_view text);
std::vector<std::size_t> sentence_cuts(std::u32string_view line);
std::vector<std::size_t> word_cuts(std::u32string_view label);
std::pair<std::u32string, std::u32string> parts(std::u32string_view text, std::size_t offset);
// Ratcliff-Obershelp similarity of two strings.
double similarity_ratio(std::u32string_view x, std::u32string_view y);
bool alike(std::u32string_view x, std::u32string_view y);
double mirror(std::u32string_view left, std::u32string_view right, bool cognates);
double balance(std::u32string_view left, std::u32string_view right);
std::vector<std::u32string> split_lines(std::u32string_view text);
std::u32string bare(std::u32string_view text);

struct Lexicon {
    std::unordered_map<std::u32string, double> a;
    std::unordered_map<std::u32string, double> b;
    double weight(const std::u32string& token) const;
    double score(std::u32string_view text) const;
};

struct Cut {
    std::int64_t cut;
    Side first;
    double value;
    double margin;
    bool operator==(const Cut&) const = default;
};

// Stop-word file: {"languages": {code: [word, ...]}}. Any failure gives the
// empty mapping.
using StopWordLists = std::map<std::string, std::vector<std::optional<std::string>>>;
StopWordLists parse_stop_word_lists(std::string_view bytes);
StopWordLists read_stop_word_lists(const std::filesystem::path& file);
std::set<std::u32string> stop_words_of(const StopWordLists& lists, const std::string& code);
// <backend root>/app/stop_words/stop_words.json
std::filesystem::path stop_words_path();
// Memoised for the process: the first call reads the file under the backend
// root; a missing file stays empty until the process restarts.
std::shared_ptr<const StopWordLists> stop_word_lists();
// The memoised table holds at least one language (even one without words).
bool stop_word_data_available();
// Memoised per code exactly as passed, the 32 most recently used codes.
std::set<std::u32string> stop_words(const std::string& code);

class SameScriptModel {
public:
    explicit SameScriptModel(Lexicon lexicon) : lexicon(std::move(lexicon)) {}
    const Lexicon lexicon;

    static std::shared_ptr<SameScriptModel> learn(const std::vector<std::u32string>& lines,
                                                  const std::string& source_language,
                                                  const std::string& target_language);
    // Learning from given stop-word sets; absent when either exclusive set is empty.
    static std::shared_ptr<SameScriptModel> learn_from(const std::vector<std::u32string>& lines,
                                                       const std::set<std::u32string>& source_stop,
                                                       const std::set<std::u32string>& target_stop);

    struct Halve {
        std::size_t cut;
        double sl;
        double sr;
    };
    std::vector<Halve> halves(std::u32string_view text, const std::vector<std::size_t>& cuts) const;
    std::optional<Cut> best_cut(std::u32string_view text, const std::vector<std::size_t>& cuts, bool cognates) const;
    bool accepted(std::u32string_view text, const Cut& cut, bool label = false) const;
    bool one_sided(std::u32string_view text, const std::vector<std::size_t>& cuts) const;
    std::optional<LineParts> split_line(std::u32string_view line) const;
    std::optional<Side> side(std::u32string_view text) const;
    // (source-language name, target-language name).
    std::optional<std::pair<std::u32string, std::u32string>> split_label(std::u32string_view label) const;
};

struct ScriptSplitter {
    Script source;
    Script target;
    std::set<std::u32string> glosses;
    std::optional<LineParts> split_line(std::u32string_view line) const;
};

// Facade over either splitter; the same-script model is shared, not copied.
class LineSplitter {
public:
    using Model = std::variant<std::shared_ptr<const SameScriptModel>, ScriptSplitter>;
    explicit LineSplitter(Model model) : model(std::move(model)) {}
    const Model model;

    bool holds_script_splitter() const { return std::holds_alternative<ScriptSplitter>(model); }
    std::optional<LineParts> split_line(std::u32string_view line) const;
    std::optional<Side> side(std::u32string_view text) const;
};

std::optional<LineSplitter> line_splitter(const std::vector<std::u32string>& lines, const std::string& source_language,
                                          const std::string& target_language,
                                          std::shared_ptr<const SameScriptModel> model = nullptr,
                                          const std::vector<std::u32string>& glosses = {});

// ZYL_DOCX_LINE_SPLIT is "true", "1" or "on" (any case, surrounding blanks ignored).
bool line_split_enabled();

}  // namespace leafmill::bilingual::line_split

// Records, fixed sets and label text functions of role induction.
#include "app/leafmill/docx/role_induction.h"

#include "app/leafmill/hash.h"
#include "app/leafmill/text.h"

#include <stdexcept>

namespace leafmill::docx::role_induction {

const InductionPolicy POLICY{};

// The order carries meaning: _boundary returns the first kind of this list that a candidate has.
// _candidates uses the same list as its filter, so a kind missing here yields no candidates.
const std::vector<std::string> STRONG = {"colon", "bracket", "flip", "case", "eol"};

// The four horizontal white-space characters of the speaker-label grammar
// are written out here: that set lives in another translation unit, whose
// initialisation order against this one is unspecified. A test keeps the two
// in step.
const std::set<char32_t> TRAILING = {U':', U'\uFF1A', U',', U'\uFF0C', U' ', U'\t', U'\u00A0', U'\u3000'};

// One of these anywhere in a label makes _label_shaped refuse it. The full stop is not among them,
// so "Dr. Smith" is not ruled out here.
const std::set<char32_t> SENTENCE_MARKS = {U',',      U'\uFF0C', U'\u3001', U';',      U'\uFF1B',
                                            U'!',      U'\uFF01', U'?',      U'\uFF1F', U'\u2026',
                                            U'"',      U'\u201C', U'\u201D', U'\u00AB', U'\u00BB'};

// _skeleton drops these characters wherever they stand, even inside a word, unlike the letters in
// ROMAN, which go only as free-standing runs.
const std::set<char32_t> NUMERALS = {U'0',      U'1',      U'2',      U'3',      U'4',      U'5',
                                      U'6',      U'7',      U'8',      U'9',      U'\u3007', U'\u96F6',
                                      U'\u4E00', U'\u4E8C', U'\u4E09', U'\u56DB', U'\u4E94', U'\u516D',
                                      U'\u4E03', U'\u516B', U'\u4E5D', U'\u5341', U'\u767E'};

// Capitals only, so "iv" is treated as ordinary letters.
const std::set<char32_t> ROMAN = {U'I', U'V', U'X', U'L', U'C'};
// The straight quote is in neither set, because the same character opens and closes. It therefore
// leaves the depth in _quoted_lines unchanged.
const std::set<char32_t> OPEN_QUOTES = {U'\u201C', U'\u00AB', U'\u300C', U'\u300E'};
const std::set<char32_t> CLOSE_QUOTES = {U'\u201D', U'\u00BB', U'\u300D', U'\u300F'};

namespace {

const std::set<char32_t> STRUCTURAL = {U':',      U'\uFF1A', U'/',      U'(',      U')',      U'\uFF08',
                                       U'\uFF09', U'[',      U']',      U'\u3010', U'\u3011', U'\uFF3B',
                                       U'\uFF3D', U'{',      U'}',      U'\uFF5B', U'\uFF5D'};
// Checked against the first character only, so the apostrophe in "O'Brien" does no harm while a
// leading one rules the label out.
const std::set<char32_t> LEADING_QUOTES = {U'\u00AB', U'\u201C', U'"', U'\''};

// Orders flags as false, unset, true. The built-in order of optionals would put unset first.
int flag_rank(const Flag& f) { return !f.has_value() ? 1 : (*f ? 2 : 0); }

bool cased(char32_t c) {
    const std::u32string one(1, c);
    return text::to_lower(one) != text::to_upper(one);
}

}  // namespace

// Compares the four text fields first and the flags last. It must separate any two shapes that
// should be distinct keys in an ordered container, so a new field that matters belongs here and in
// hash_value.
bool operator<(const Shape& a, const Shape& b) {
    const auto ka = std::tie(a.boundary, a.anchor, a.script, a.case_);
    const auto kb = std::tie(b.boundary, b.anchor, b.script, b.case_);
    if (ka != kb) return ka < kb;
    if (flag_rank(a.bold) != flag_rank(b.bold)) return flag_rank(a.bold) < flag_rank(b.bold);
    return flag_rank(a.italic) < flag_rank(b.italic);
}

std::size_t hash_value(const Shape& s) {
    return hash_fields(0x5ab3e, s.boundary, s.anchor, s.script, s.case_, s.bold, s.italic);
}

// Scans in stored order and returns the first match. An unknown key throws instead of reading as
// zero.
std::int64_t RoleInduction::note(std::string_view key) const {
    for (const auto& [k, v] : notes) {
        if (k == key) return v;
    }
    throw std::out_of_range("no note " + std::string(key));
}

bool _latin(char32_t c) { return text::is_letter(c) && !is_cjk(c); }

// A label without letters, even an empty one, comes out as "alpha". Callers that need to tell that
// case apart use _letter_script, which returns no value for it.
std::string _script(std::u32string_view label) {
    bool cjk = false;
    bool latin = false;
    for (const char32_t c : label) {
        if (is_cjk(c)) cjk = true;
        else if (_latin(c)) latin = true;
    }
    if (cjk && latin) return "mixed";
    return cjk ? "cjk" : "alpha";
}

std::optional<std::string> _letter_script(std::u32string_view t) {
    bool cjk = false;
    bool latin = false;
    for (const char32_t c : t) {
        if (!text::is_letter(c)) continue;
        if (is_cjk(c)) cjk = true;
        else latin = true;
    }
    if (cjk && latin) return "mixed";
    if (cjk) return "cjk";
    if (latin) return "alpha";
    return std::nullopt;
}

// Looks at cased letters only: "ANNA 2" is "upper", "Anna" is "first_upper" and "anna" is "lower".
// A single capital counts as "upper", because the all-capitals test comes first.
std::string _case(std::u32string_view label) {
    std::u32string letters;
    for (const char32_t c : label) {
        if (cased(c)) letters.push_back(c);
    }
    if (letters.empty()) return "uncased";
    bool all_upper = true;
    for (const char32_t c : letters) all_upper = all_upper && text::is_uppercase(c);
    if (all_upper) return "upper";
    return text::is_uppercase(letters.front()) ? "first_upper" : "lower";
}

// Needs enough letters, no structural or sentence mark anywhere and no quote in front. The test
// for an empty label protects front() if the policy asks for no letters at all.
bool _label_shaped(std::u32string_view label, const InductionPolicy& policy) {
    std::int64_t letters = 0;
    for (const char32_t c : label) letters += text::is_letter(c) ? 1 : 0;
    if (letters < policy.min_letters) return false;
    for (const char32_t c : label) {
        if (STRUCTURAL.count(c) > 0) return false;
    }
    for (const char32_t c : label) {
        if (SENTENCE_MARKS.count(c) > 0) return false;
    }
    return !label.empty() && LEADING_QUOTES.count(label.front()) == 0;
}

// Decomposition splits an accented letter into base and mark, and the marks are then dropped, so
// "É" and "e" fold alike. The result stays decomposed, so compare it only with other folded texts.
Text _fold(std::u32string_view label) {
    const std::u32string decomposed = text::nfd(text::case_fold(label));
    Text out;
    for (const char32_t c : decomposed) {
        if (text::combining_class(c) == 0) out.push_back(c);
    }
    return out;
}

// Strips numbering and white space, so that "Part 3" and "Part IV" both give "Part".
Text _skeleton(std::u32string_view label) {
    Text out;
    const std::size_t n = label.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = label[i];
        if (ROMAN.count(c) > 0) {
            std::size_t j = i;
            while (j < n && ROMAN.count(label[j]) > 0) ++j;
            const char32_t before = i == 0 ? U' ' : label[i - 1];
            const char32_t after = j == n ? U' ' : label[j];
            // A Roman run is kept when it touches a letter outside CJK, as the "C" of "Clara"
            // does. The ends of the label count as spaces, so a run that fills the whole label is
            // dropped and leaves an empty skeleton.
            if (_latin(before) || _latin(after)) out.append(label.substr(i, j - i));
            i = j;
            continue;
        }
        if (NUMERALS.count(c) == 0 && !text::is_whitespace(c)) out.push_back(c);
        ++i;
    }
    return out;
}

std::int64_t _words(std::u32string_view t) {
    std::int64_t words = 0;
    bool inside = false;
    for (const char32_t c : t) {
        const bool space = text::is_whitespace(c);
        // Counts the steps from space to non-space, so repeated or outer spaces add nothing. CJK
        // text without spaces is one word.
        if (!space && !inside) ++words;
        inside = !space;
    }
    return words;
}

}  // namespace leafmill::docx::role_induction

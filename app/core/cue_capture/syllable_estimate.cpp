/*
 * Counts the syllables of one line from its spelling. estimate_syllables composes and lowercases
 * the line, gives up on a digit or on a letter outside the language's script, then either hands
 * the whole line to a rule from text_rules or splits it into words and sums a rule from
 * word_rules. syllable_language yields a key found in one of those two tables, so its result is
 * what estimate_syllables expects. The helpers rely on lowercase, composed code points and do not
 * check for them.
 */
#include "app/core/cue_capture/syllable_estimate.h"

#include <QChar>
#include <QRegularExpression>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "app/data/language_catalogue.h"

namespace tarvo::core::cue_capture {

namespace {

using U32 = std::u32string;

// Letter-like and other numerals count as letters, not digits. In "m²" the ² therefore passes the
// digit test, but foreign_letter rejects it because U+00B2 is in no accepted range, and the line
// gets no count.
bool is_letter(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other: case QChar::Number_Letter: case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}
bool is_digit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }
bool is_word_char(char32_t c) { return is_letter(c) || is_digit(c) || c == U'_'; }

bool in_latin(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= 0x00C0 && c <= 0x024F) || (c >= 0x1E00 && c <= 0x1EFF);
}
bool in_han_hangul(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF); }

const U32 VOWELS = U"aeiouyàâäáãéèêëíìîïóòôöõúùûüÿœæ";
const U32 STRONG_VOWELS = U"aeoáàâéèêíìóòôúù";
bool is_vowel(char32_t c) { return VOWELS.find(c) != U32::npos; }

U32 to_u32(const QString& s) {
    const QList<uint> points = s.toUcs4();
    return U32(points.begin(), points.end());
}
QString from_u32(const U32& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

// Any non-letter ends a word, apostrophes and hyphens included: "l'homme" gives "l" and "homme".
// The last word has no separator after it, hence the push after the loop.
std::vector<U32> words_of(const U32& text) {
    std::vector<U32> out;
    U32 current;
    for (char32_t c : text) {
        if (is_letter(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

int count_words(const U32& text, const std::function<int(const U32&)>& count_word) {
    int total = 0;
    for (const U32& word : words_of(text)) total += count_word(word);
    return total;
}

int vowel_groups(const U32& word) {
    int groups = 0;
    bool in_group = false;
    for (char32_t c : word) {
        const bool v = is_vowel(c);
        if (v && !in_group) ++groups;
        in_group = v;
    }
    return groups;
}

int count_matches(const QRegularExpression& re, const QString& text) {
    int n = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

const QRegularExpression& french_mute_ending() {
    static const QRegularExpression re(QStringLiteral("[^") + from_u32(VOWELS) + QStringLiteral("]es?$"));
    return re;
}
// Finds vowels that open a second syllable inside one vowel group. The neighbours are only looked
// at, not consumed, so each can still match itself. "créée" is one group plus one match, 2: the
// second é is followed by a final mute e and does not match.
const QRegularExpression& french_hiatus() {
    static const QRegularExpression re(
        QString::fromUtf8("é(?=[aàâéèiîoôuûy]|e(?!s?$))|(?<=[ao])[éè]|(?<=[aeiouy])(?:[ïü]|ë(?!s?$))"));
    return re;
}

int french_word(const U32& input) {
    if (input == U"aïe") return 1;
    U32 word;
    for (std::size_t i = 0; i < input.size(); ++i) {
        word.push_back(input[i]);
        // The u of "qu" is silent and is dropped. Kept, it would put a vowel before the final e of
        // "quelque" and hide the mute ending; as "qelqe" the word has two groups, loses one and
        // counts 1.
        if (input[i] == U'q' && i + 1 < input.size() && input[i + 1] == U'u') ++i;
    }
    int groups = vowel_groups(word);
    const QString text = from_u32(word);
    if (groups > 1 && french_mute_ending().match(text).hasMatch()) --groups;
    return groups + count_matches(french_hiatus(), text);
}

// Takes a silent e off the vowel groups unless the ending is sounded: "makes" goes from 2 to 1,
// while "table" and "watches" stay at 2. A vowel before "ing" adds one, since "seeing" is a single
// group but two syllables. A word without vowels still counts 1.
int english_word(const U32& word) {
    static const QRegularExpression silent(
        QStringLiteral("(?:[^aeiouy]e|[^aeiouysxzcg]es|[^aeiouytd]ed)$"));
    static const QRegularExpression sounded(QStringLiteral("(?:[^aeiouy]les?|[cs]hes)$"));
    static const QRegularExpression vowel_ing(QStringLiteral("[aeiouy]ing$"));
    int groups = vowel_groups(word);
    const QString text = from_u32(word);
    if (groups > 1 && silent.match(text).hasMatch() && !sounded.match(text).hasMatch()) --groups;
    if (vowel_ing.match(text).hasMatch()) ++groups;
    return std::max(1, groups);
}

bool apostrophe(char32_t c) { return c == U'\'' || c == 0x2019; }
bool boundary_after(const U32& text, std::size_t end) { return end >= text.size() || !is_word_char(text[end]); }

// The "n't" syllable is counted before the suffixes are cut, because the cut removes the evidence.
// "didn't" gives 1 extra plus "didn" with 1, so 2; "don't" has no extra and gives 1.
int english_text(const U32& text) {
    int extra = 0;
    // d, s or z, n, an apostrophe, t, a word boundary (didn't, isn't).
    for (std::size_t i = 0; i + 3 < text.size(); ++i) {
        const char32_t c = text[i];
        if ((c == U'd' || c == U's' || c == U'z') && text[i + 1] == U'n' && apostrophe(text[i + 2]) &&
            text[i + 3] == U't' && boundary_after(text, i + 4)) {
            ++extra;
            i += 3;
        }
    }
    static const U32 suffixes[] = {U"re", U"ve", U"ll", U"d", U"s", U"m", U"t"};
    U32 rest;
    for (std::size_t i = 0; i < text.size();) {
        bool removed = false;
        if (apostrophe(text[i])) {
            for (const U32& suffix : suffixes) {
                // The boundary test keeps names whole: in "o'sullivan" the s is followed by a
                // letter, so nothing is cut. With an apostrophe at the very end, i + 1 equals the
                // size, which compare still accepts.
                if (text.compare(i + 1, suffix.size(), suffix) == 0 && boundary_after(text, i + 1 + suffix.size())) {
                    i += 1 + suffix.size();
                    removed = true;
                    break;
                }
            }
        }
        if (!removed) rest.push_back(text[i++]);
    }
    return extra + count_words(rest, english_word);
}

// Each strong vowel in a group is a syllable, and a group of weak ones counts 1. "bueno" gives 1 +
// 1; "día" gives 2 because the accented í is strong, whereas a plain i would glide into the a.
int romance_word(const U32& word) {
    int total = 0;
    std::size_t i = 0;
    while (i < word.size()) {
        if (!is_vowel(word[i])) {
            ++i;
            continue;
        }
        int strong = 0;
        while (i < word.size() && is_vowel(word[i])) {
            if (STRONG_VOWELS.find(word[i]) != U32::npos) ++strong;
            ++i;
        }
        total += std::max(1, strong);
    }
    return total;
}

int russian_word(const U32& word) {
    static const U32 vowels = U"аеёиоуыэюя";
    int n = 0;
    for (char32_t c : word)
        if (vowels.find(c) != U32::npos) ++n;
    return n;
}

// Each Han or Hangul character is one syllable, and Latin words in between go by vowel groups:
// "卡拉ok" is 2 + 1. Characters are blanked rather than erased so that Latin vowels on either side
// do not join into one group.
int character_text(const U32& text) {
    int n = 0;
    U32 rest = text;
    for (char32_t& c : rest) {
        if (in_han_hangul(c)) {
            ++n;
            c = U' ';
        }
    }
    return n + count_words(rest, vowel_groups);
}

bool vietnamese_space(char32_t c) {
    const auto cat = QChar::category(c);
    if (cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
        return true;
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85;
}

// Each piece between spaces is one syllable if it holds a letter, so a dash standing alone adds
// nothing.
int vietnamese_text(const U32& text) {
    int n = 0;
    bool in_piece = false;
    bool has_letter = false;
    for (char32_t c : text) {
        if (vietnamese_space(c)) {
            if (in_piece && has_letter) ++n;
            in_piece = false;
            has_letter = false;
        } else {
            in_piece = true;
            if (is_letter(c)) has_letter = true;
        }
    }
    if (in_piece && has_letter) ++n;
    return n;
}

using WordRule = int (*)(const U32&);
using TextRule = int (*)(const U32&);

// These rules see one word at a time, through count_words. A rule that needs apostrophes, spaces
// or Han characters belongs in text_rules, which is searched first.
const std::map<QString, WordRule>& word_rules() {
    static const std::map<QString, WordRule> rules{{QStringLiteral("fr"), french_word},
                                                   {QStringLiteral("de"), vowel_groups},
                                                   {QStringLiteral("es"), romance_word},
                                                   {QStringLiteral("it"), romance_word},
                                                   {QStringLiteral("pt"), romance_word},
                                                   {QStringLiteral("ru"), russian_word}};
    return rules;
}
const std::map<QString, TextRule>& text_rules() {
    static const std::map<QString, TextRule> rules{{QStringLiteral("en"), english_text},
                                                   {QStringLiteral("zh"), character_text},
                                                   {QStringLiteral("ko"), character_text},
                                                   {QStringLiteral("vi"), vietnamese_text}};
    return rules;
}

// Non-letters are never foreign, so punctuation passes. Chinese and Korean lines may mix in Latin
// words; a Russian line may not, and one Latin letter leaves it without a count.
bool foreign_letter(const QString& language, char32_t c) {
    if (!is_letter(c)) return false;
    if (language == QLatin1String("ru")) return !(c >= 0x0400 && c <= 0x04FF);
    if (language == QLatin1String("zh") || language == QLatin1String("ko")) return !in_latin(c) && !in_han_hangul(c);
    return !in_latin(c);
}

}  // namespace

std::optional<QString> syllable_language(const QStringList& language_codes) {
    if (language_codes.isEmpty() || language_codes.first().isEmpty()) return std::nullopt;
    QString code = language_codes.first();
    code.replace(QLatin1Char('_'), QLatin1Char('-'));
    code = data::to_iso639(code);
    code = code.section(QLatin1Char('-'), 0, 0).toLower();
    if (word_rules().count(code) || text_rules().count(code)) return code;
    return std::nullopt;
}

std::optional<int> estimate_syllables(const QString& text, const std::optional<QString>& language) {
    if (!language) return std::nullopt;
    // Composing turns e plus a combining accent into the single é that the tables hold; left
    // apart, the accent would split the word. A line without any letters counts 0, which differs
    // from nullopt.
    const U32 line = to_u32(text.normalized(QString::NormalizationForm_C).toLower());
    for (char32_t c : line) {
        if (is_digit(c)) return std::nullopt;
    }
    for (char32_t c : line) {
        if (foreign_letter(*language, c)) return std::nullopt;
    }
    if (auto it = text_rules().find(*language); it != text_rules().end()) return it->second(line);
    return count_words(line, word_rules().at(*language));
}

}  // namespace tarvo::core::cue_capture

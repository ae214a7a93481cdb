// Licence classification of components: the one-line summary, the GNU
// obligation read from a licence expression, field or classifiers, and the
// normalised name; and the record fields a Debian copyright file gives.
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

#include "app/utils/third_party_notices.h"
#include "app/utils/utf8.h"

namespace tarvo::utils {

namespace {

constexpr std::size_t LICENCE_FIELD_LIMIT = 120;
// Deeper groups are ranked as text with the rest of the expression.
constexpr int EXPRESSION_DEPTH_LIMIT = 200;

// The licence texts come from package metadata of any length, so the
// patterns are matched by hand (std::regex recurses once per character).
// Matching ignores ASCII letter case; bytes of non-ASCII characters count
// as word characters, as letters do.

std::string ascii_lower(const std::string& s) {
    std::string out = s;
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0x80;
}

// Only the start of a word is tested, so "gplv3" still counts as a GPL mention while "libgpl" does
// not.
bool starts_word(const std::string& s, std::size_t i) { return i == 0 || !word_byte(s[i - 1]); }

// compare throws when i lies beyond the end, though i equal to the size is fine. Callers keep to
// that by moving forward only over text they have already matched.
bool at(const std::string& s, std::size_t i, const char* literal) { return s.compare(i, std::strlen(literal), literal) == 0; }

// "\bLGPL" in lower-cased text.
bool lgpl_word(const std::string& s) {
    for (std::size_t i = s.find("lgpl"); i != std::string::npos; i = s.find("lgpl", i + 1))
        if (starts_word(s, i)) return true;
    return false;
}

// "\bA?GPL|\bLGPL|GNU (?:Library or )?(?:Lesser |Affero )?General Public"
bool gnu_expression(const std::string& text) {
    const std::string s = ascii_lower(text);
    // In "lgpl" the match at index 1 follows the word byte "l" and is refused here, leaving it to
    // lgpl_word. In "agpl" the match at 1 follows an "a" that itself starts a word, so it counts.
    for (std::size_t i = s.find("gpl"); i != std::string::npos; i = s.find("gpl", i + 1))
        if (starts_word(s, i) || (i >= 1 && s[i - 1] == 'a' && starts_word(s, i - 1))) return true;
    if (lgpl_word(s)) return true;
    for (std::size_t i = s.find("gnu "); i != std::string::npos; i = s.find("gnu ", i + 1)) {
        // j steps over the optional words in their fixed order. For "gnu library or lesser general
        // public" it goes 4, 15, 22 and then finds "general public".
        std::size_t j = i + 4;
        if (at(s, j, "library or ")) j += 11;
        if (at(s, j, "lesser ")) j += 7;
        else if (at(s, j, "affero ")) j += 7;
        if (at(s, j, "general public")) return true;
    }
    return false;
}

// "\bLGPL|Lesser|GNU Library"
bool lesser(const std::string& text) {
    // Meaningful only for text that gnu_expression has accepted: "lesser" is an everyday word, and
    // gnu_rank asks this second.
    const std::string s = ascii_lower(text);
    return lgpl_word(s) || s.find("lesser") != std::string::npos || s.find("gnu library") != std::string::npos;
}

// "^(?:unknown|none|other|other/proprietary license|see .*|license|licence|dual license|osi approved)$"
bool placeholder_licence(const std::string& text) {
    const std::string s = ascii_lower(text);
    static const char* const WORDS[] = {"unknown", "none",    "other",        "other/proprietary license",
                                        "license", "licence", "dual license", "osi approved"};
    for (const char* w : WORDS)
        if (s == w) return true;
    if (s.rfind("see ", 0) != 0) return false;
    // "." stops at a line feed; "$" may stand before a final one.
    const auto feed = s.find('\n', 4);
    return feed == std::string::npos || feed == s.size() - 1;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Counts every byte that is not a UTF-8 continuation byte, so a two-byte letter such as "é" adds
// 1. Malformed input is counted, not rejected.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// A License field short enough to stand for the licence.
bool usable_licence_field(const std::string& trimmed) {
    // A line feed or more than 120 code points suggests a whole licence text pasted into the
    // field; exactly 120 still passes. Refusing an empty field lets callers fall through to the
    // classifiers.
    return !trimmed.empty() && trimmed.find('\n') == std::string::npos && code_points(trimmed) <= LICENCE_FIELD_LIMIT;
}

// Keeps what follows the last "::", so "License :: OSI Approved :: MIT License" gives "MIT
// License". The prefix test guarantees that a "::" is there to find.
std::vector<std::string> licence_classifiers(const Distribution& d) {
    std::vector<std::string> out;
    for (const auto& c : d.metadata.get_all("Classifier"))
        if (c.rfind("License ::", 0) == 0) out.push_back(trim(c.substr(c.rfind("::") + 2)));
    return out;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
    return out;
}

// Recursive descent over the tokens: parse_or calls parse_and, which calls parse_atom, so AND
// binds tighter than OR. Operators must be in capitals; a lower-case "or" is an ordinary word of a
// licence name, and "GPL-2 or MIT" ranks 2 as one text. An object serves one rank() call, because
// parsing uses up the position.
class ExpressionReader {
public:
    explicit ExpressionReader(const std::string& expression) {
        // "\(|\)|[^\s()]+"
        std::string word;
        auto flush = [&] {
            if (!word.empty()) _tokens.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            word.clear();
        };
        for (char c : expression) {
            if (c == '(' || c == ')') {
                flush();
                // Parentheses become tokens even without spaces around them, so "(MIT" gives "("
                // and "MIT".
                _tokens.emplace_back(1, c);
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                flush();
            } else {
                word += c;
            }
        }
        flush();
    }

    int rank() {
        const int read = parse_or(0);
        // Parsing stops at a token it cannot place, such as a stray ")". The remainder is ranked
        // as plain text and can only raise the result: "MIT ) GPL-3.0" reads 0, then the rest
        // gives 2.
        std::vector<std::string> rest(_tokens.begin() + static_cast<std::ptrdiff_t>(_position), _tokens.end());
        return std::max(read, gnu_rank(join(rest, " ")));
    }

private:
    bool at(const char* token) const { return _position < _tokens.size() && _tokens[_position] == token; }

    int parse_or(int depth) {
        int lowest = parse_and(depth);
        while (at("OR")) {
            ++_position;
            // The user may choose among alternatives: "LGPL-3.0 OR MIT AND GPL-2.0" is min(1,
            // max(0, 2)) = 1.
            lowest = std::min(lowest, parse_and(depth));
        }
        return lowest;
    }

    int parse_and(int depth) {
        int highest = parse_atom(depth);
        while (at("AND")) {
            ++_position;
            highest = std::max(highest, parse_atom(depth));
        }
        return highest;
    }

    int parse_atom(int depth) {
        if (at("(")) {
            // Bounds the recursion on hostile-length nesting. The "(" is left unread, so every
            // outer level returns and rank() judges the remainder as text; the 0 here does not
            // hide it.
            if (depth >= EXPRESSION_DEPTH_LIMIT) return 0;
            ++_position;
            const int inner = parse_or(depth + 1);
            // A missing ")" is tolerated and the group simply ends with the input.
            if (at(")")) ++_position;
            return inner;
        }
        // Words are gathered up to an operator or parenthesis, because names such as "GNU General
        // Public License" are recognised only as a whole.
        std::vector<std::string> words;
        while (_position < _tokens.size() && !at("AND") && !at("OR") && !at("(") && !at(")"))
            words.push_back(_tokens[_position++]);
        return gnu_rank(join(words, " "));
    }

    std::vector<std::string> _tokens;
    // Index of the next unread token; it only moves forward and never passes the token count.
    std::size_t _position = 0;
};

}  // namespace

std::optional<std::string> MetadataRecord::get(const std::string& field) const {
    for (const auto& [name, value] : _fields)
        if (name == field) return value;
    return std::nullopt;
}

std::vector<std::string> MetadataRecord::get_all(const std::string& field) const {
    std::vector<std::string> out;
    for (const auto& [name, value] : _fields)
        if (name == field) out.push_back(value);
    return out;
}

// The GNU test comes first, so "Lesser" alone ranks 0. "LGPL-2.1" gives 1 and "AGPL-3.0" gives 2.
int gnu_rank(const std::string& text) {
    if (!gnu_expression(text)) return 0;
    return lesser(text) ? 1 : 2;
}

int expression_rank(const std::string& expression) { return ExpressionReader(expression).rank(); }

std::string gnu_licence(const Distribution& d) {
    std::string declared = trim(d.metadata.get("License-Expression").value_or(""));
    if (declared.empty()) {
        const std::string field = trim(d.metadata.get("License").value_or(""));
        // A placeholder says nothing about obligations, so the classifiers decide instead.
        // license_summary does not filter these: with License "Other" and a GPL classifier, this
        // method answers "GPL" while the summary reads "Other".
        if (usable_licence_field(field) && !placeholder_licence(field)) declared = field;
    }
    int rank = 0;
    if (!declared.empty()) {
        rank = expression_rank(declared);
    } else {
        // Every licence classifier applies: the heaviest counts.
        for (const auto& c : licence_classifiers(d))
            if (!placeholder_licence(c)) rank = std::max(rank, gnu_rank(c));
    }
    static const char* const CLASSES[] = {"", "LGPL", "GPL"};
    // Ranks come from gnu_rank through min and max, so the index stays within 0 to 2.
    return CLASSES[rank];
}

std::string license_summary(const Distribution& d) {
    if (auto e = trim(d.metadata.get("License-Expression").value_or("")); !e.empty()) return e;
    if (auto l = trim(d.metadata.get("License").value_or("")); usable_licence_field(l)) return l;
    if (auto parts = licence_classifiers(d); !parts.empty()) return join(parts, " / ");
    return "unknown (see the licence text or the project page)";
}

// Each run of "-", "_" and "." becomes one hyphen and letters are lowered, so "Foo._Bar" and
// "foo-bar" compare equal. Other characters stay, as in "libstdc++6".
std::string normalize(const std::string& name) {
    std::string out;
    bool in_run = false;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            if (!in_run) out += '-';
            in_run = true;
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            in_run = false;
        }
    }
    return out;
}

// ---- Debian copyright files ------------------------------------------------------

std::string dep5_expression(const std::string& short_names) {
    // A comma before "and"/"or" binds loosest; plain "and" binds tighter than "or".
    std::vector<std::string> words;
    std::istringstream in(short_names);
    for (std::string w; in >> w;) words.push_back(w);
    // Starts with one group so that back() is valid; there is always one operator fewer than
    // groups.
    std::vector<std::vector<std::string>> groups(1);
    std::vector<std::string> operators;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        // Only a comma directly before "and" or "or" splits; the size test keeps a lone comma from
        // becoming an empty name. The operator word is consumed with it through ++i.
        if (w.size() > 1 && w.back() == ',' && i + 1 < words.size() && (words[i + 1] == "and" || words[i + 1] == "or")) {
            w.pop_back();
            groups.back().push_back(w);
            operators.push_back(words[i + 1] == "and" ? "AND" : "OR");
            groups.emplace_back();
            ++i;
            continue;
        }
        groups.back().push_back(w == "or" ? "OR" : w == "and" ? "AND" : w);
    }
    if (groups.size() == 1) return join(groups[0], " ");
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i) out += " " + operators[i - 1] + " ";
        // The parentheses carry the comma's loose binding into the expression. "MIT or GPL-2, and
        // LGPL-3" becomes "(MIT OR GPL-2) AND (LGPL-3)" and ranks 1; without them AND would bind
        // first and the rank would be 0.
        out += "(" + join(groups[i], " ") + ")";
    }
    return out;
}

void add_copyright_fields(MetadataRecord& record, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool machine_readable = false, first_paragraph = true, in_files_all = false, paragraph_has_files = false;
    std::string header_licence, files_all_licence, files_value;
    std::vector<std::string> others;
    // A set, so repeated references collapse and come out sorted, whatever their order in the
    // file.
    std::set<std::string> references;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty()) {
            // Blank lines end a paragraph only once "Format:" has been seen, so leading blank
            // lines do not use up the header paragraph.
            if (!machine_readable) continue;
            first_paragraph = false;
            in_files_all = false;
            paragraph_has_files = false;
            continue;
        }
        if (first_paragraph && line.rfind("Format:", 0) == 0) machine_readable = true;
        static const std::string common = "/usr/share/common-licenses/";
        // Runs on every line, licence bodies and free-form files included, before the format check
        // below; for a free-form file these references are all that is recorded.
        for (auto p = line.find(common); p != std::string::npos; p = line.find(common, p + 1)) {
            std::size_t e = p + common.size();
            while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) ||
                                       std::string(".+_-").find(line[e]) != std::string::npos))
                ++e;
            // The name ends with a letter, digit or "+", not with a full stop.
            while (e > p + common.size() && std::string("._-").find(line[e - 1]) != std::string::npos) --e;
            if (e > p + common.size()) references.insert(line.substr(p + common.size(), e - p - common.size()));
        }
        if (!machine_readable) continue;
        if (line.rfind("Files:", 0) == 0) {
            files_value = trim(line.substr(6));
            paragraph_has_files = true;
            // These flags apply to a License line further down in the same paragraph, so the Files
            // line has to precede it.
            in_files_all = files_value == "*";
        } else if (line.rfind("License:", 0) == 0) {
            const std::string names = trim(line.substr(8));
            // Only the short name on the "License:" line itself is read, not the text beneath it.
            if (names.empty()) continue;
            if (first_paragraph && header_licence.empty()) header_licence = names;
            else if (in_files_all && files_all_licence.empty()) files_all_licence = names;
            else if (paragraph_has_files) others.push_back(names);
        }
    }
    const std::string declared = !header_licence.empty() ? header_licence : files_all_licence;
    // The field is appended, so if the record already holds an expression, get() keeps returning
    // the earlier one.
    if (!declared.empty()) record.add("License-Expression", dep5_expression(declared));
    std::set<std::string> seen;
    auto classifier = [&](const std::string& name) {
        // A name that is both a paragraph's licence and a common-licenses reference is added once.
        // When an expression was declared, gnu_licence and license_summary do not consult these
        // classifiers.
        if (seen.insert(name).second) record.add("Classifier", "License :: " + name);
    };
    for (const auto& o : others) classifier(o);
    for (const auto& r : references) classifier(r);
}

}  // namespace tarvo::utils

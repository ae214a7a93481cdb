/*
 * Turns a JSON import profile into an ImportProfile, or into a list of issues that each pair a
 * path with a reason. validate_profile drives a ProfileValidator through stages: root shape,
 * version and format, the four sections, then conflicts between roles; a stage that leaves issues
 * ends the run. Within the sections a parser records an issue, returns nothing and lets its
 * siblings continue, so one run can report several faults. While parsing, the validator also
 * collects style and rule uses with their paths, and cross_rules needs these complete, so it has
 * to run last.
 */
#include "app/leafmill/v11/validation.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace leafmill::v11 {

namespace {

using KeyTable = std::vector<std::pair<std::string, std::set<std::string>>>;

// Each kind is listed with its exact member set, "kind" included. variant compares for equality,
// so a new member of a speaker kind must be added here before a profile can carry it.
const KeyTable SPEAKER_KEYS = {
    {"separate", {"kind"}},
    {"separate_colon", {"kind"}},
    {"inline", {"kind", "continuation"}},
    {"word_style", {"kind", "speakerStyleIds", "dialogueStyleIds"}},
    {"line_head", {"kind"}},
    {"role_names", {"kind", "names"}},
};

// A delimiter rule has to carry both arrays even when one of them is empty.
const KeyTable RULE_KEYS = {
    {"delimiter", {"kind", "customDelimiters", "delimiters"}},
    {"prefix", {"kind", "separator", "values"}},
    {"word_style", {"kind", "styleIds"}},
    {"text_style", {"kind", "style"}},
};

const std::vector<std::string> CONTINUATIONS = {"none", "blank_separated", "next_marker"};
const std::vector<std::string> BOUNDARIES(std::begin(BOUNDARY_ORDER), std::end(BOUNDARY_ORDER));

// Call this only on an object, because the iterators of other JSON values have no keys. The
// callers test is_object first.
std::set<std::string> member_names(const Json& object) {
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
    return out;
}

// Extends an issue path by an element number counted from zero: at("/cue", 2) is "/cue/2".
std::string at(const std::string& path, std::size_t i) { return path + "/" + std::to_string(i); }

// The result follows `order`, not the set, and a value that `order` lacks is dropped. With BRACE,
// BRACKET, PAREN as the order, {PAREN, BRACE} gives BRACE, PAREN.
std::vector<std::string> in_order(const std::vector<std::string>& order, const std::set<std::string>& present) {
    std::vector<std::string> out;
    for (const auto& v : order) {
        if (present.count(v)) out.push_back(v);
    }
    return out;
}

// Sorted by code point: UTF-8 byte order is code-point order.
std::vector<std::string> sorted(const std::set<std::string>& values) { return {values.begin(), values.end()}; }

std::u32string u32(const std::string& s) { return text::to_u32(s); }

}  // namespace

const std::set<std::string> ROOT_KEYS = {"version", "sourceFormat", "speaker", "stageDirection", "sceneHeading", "cue"};
// These three lists do double duty: they are the accepted spellings for enum_value and the order
// in which merge_rules emits its output. Reordering one changes the resulting profile.
const std::vector<std::string> DELIMITER_ORDER = {"BRACE", "BRACKET", "PAREN"};
const std::vector<std::string> SEPARATOR_ORDER = {"COLON", "DASH", "NONE", "WHITESPACE"};
const std::vector<std::string> STYLE_ORDER = {"bold", "italic", "underline"};

// Expects text already trimmed by the caller. Lengths are in code points: 8 for a delimiter, 80
// for any other kind. The screens run from characters refused for each kind to those refused only
// for a prefix or a label.
bool literal_valid(const std::u32string& value, std::string_view kind) {
    const std::size_t limit = kind == "delimiter" ? 8 : 80;
    if (value.empty() || value.size() > limit) return false;
    for (char32_t c : value) {
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        // Covers the C0 controls, DEL and the C1 controls, so tab, line feed and U+0085 are
        // refused here although they also count as white space.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
        if (BIDI_CONTROLS.count(c)) return false;
        // Of the white space still possible at this point, only the plain, no-break and
        // ideographic spaces may stand inside a literal. "STAGE NOTE" passes, but the same words
        // joined by U+2003 do not.
        if (WHITE_SPACE.count(c) && c != 0x20 && c != 0xA0 && c != 0x3000) return false;
    }
    // At least one code point must be neither white space nor ignorable. A lone U+200B gets
    // through the screens above and is stopped here, since it would be a literal nobody can see.
    if (std::none_of(value.begin(), value.end(), [&](char32_t c) { return !WHITE_SPACE.count(c) && !default_ignorable(c); })) {
        return false;
    }
    // A prefix may not hold the colon or dash that its separator stands for, nor a bracket. A
    // label may hold a dash but no slash: "ANNA-MARIE" is a valid label and an invalid prefix.
    for (char32_t c : value) {
        if (kind == "prefix" && (COLON.count(c) || BRACKETS.count(c) || DASH.count(c))) return false;
        if (kind == "label" && (COLON.count(c) || BRACKETS.count(c) || c == U'/' || c == 0xFF0F)) return false;
    }
    // A label needs a letter, so "12" is refused as a label though it would pass as a prefix.
    if (kind == "label" && std::none_of(value.begin(), value.end(), [&](char32_t c) { return letter(c); })) return false;
    return true;
}

// The profile is handed over only when no issue was recorded, so a caller may pass one without
// checking first; with issues present it is dropped.
ValidationResult ProfileValidator::result(std::optional<ImportProfile> profile) const {
    ValidationResult out;
    for (const auto& [path, reason] : _issues) out.issues.push_back(Issue{path, reason});
    if (out.issues.empty()) out.profile = std::move(profile);
    return out;
}

// Tells two faults apart: a value that is not a string is "shape", a string outside the list is
// "value". The comparison is exact, so "paren" does not stand for "PAREN".
std::optional<std::string> ProfileValidator::enum_value(const Json& value, const std::vector<std::string>& allowed,
                                                        const std::string& path) {
    if (!value.is_string()) {
        issue(path, "shape");
        return std::nullopt;
    }
    const std::string s = value.get<std::string>();
    if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) {
        issue(path, "value");
        return std::nullopt;
    }
    return s;
}

// The limit applies to the raw element count, before duplicates are removed. An array over it is
// refused as a whole, with one issue and no look at its elements. The returned pointer refers into
// the caller's JSON and lives only as long as that does.
const Json* ProfileValidator::array(const Json& value, const std::string& path, std::size_t raw_limit) {
    if (!value.is_array() || value.size() > raw_limit) {
        issue(path, "shape");
        return nullptr;
    }
    return &value;
}

std::optional<std::string> ProfileValidator::literal(const Json& value, const std::string& path, std::string_view kind) {
    if (!value.is_string()) {
        issue(path, "shape");
        return std::nullopt;
    }
    const std::string raw = value.get<std::string>();
    // A style id is kept byte for byte, without trimming or a length limit, because cross_rules
    // looks it up unchanged among the document's style ids.
    if (kind == "style") {
        if (raw.empty() || !text::is_valid_utf8(raw)) {
            issue(path, "value");
            return std::nullopt;
        }
        return raw;
    }
    // Ill-formed text is a value fault, never an exception; a lone surrogate
    // counts as one code point and the character screen refuses it.
    const auto decoded = text::to_u32_with_surrogates(raw);
    if (!decoded) {
        issue(path, "value");
        return std::nullopt;
    }
    const std::u32string& code_points = *decoded;
    // This cap on the untrimmed text is four times the final limit, which leaves room for padding.
    // A delimiter of 40 spaces is a "shape" fault here; one of 10 visible characters passes this
    // test and fails literal_valid below as "value".
    if (code_points.size() > (kind == "delimiter" ? 32u : 320u)) {
        issue(path, "shape");
        return std::nullopt;
    }
    const std::u32string normalized = trim_hws(code_points);
    if (!literal_valid(normalized, kind)) {
        issue(path, "value");
        return std::nullopt;
    }
    return text::to_utf8(normalized);
}

// Collects the elements in a set, so duplicates vanish silently and the result is sorted. When
// `enums` is given the elements are checked against it and `kind` plays no part. A bad element
// does not stop the loop, so each one gets an issue at its own path.
std::optional<std::vector<std::string>> ProfileValidator::strings(const Json& value, const std::string& path,
                                                                  std::string_view kind, const StringsOptions& o) {
    const Json* items = array(value, path, o.raw_limit);
    if (!items) return std::nullopt;
    std::set<std::string> accepted;
    bool valid = true;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string location = at(path, i);
        const auto s = o.enums.empty() ? literal((*items)[i], location, kind) : enum_value((*items)[i], o.enums, location);
        if (!s) {
            valid = false;
            continue;
        }
        accepted.insert(*s);
        // Uses are recorded per element, duplicates included, so that a conflict found later can
        // be reported at the exact place the id was written.
        if (o.role) _style_uses.emplace_back(*o.role, *s, location);
    }
    // The bounds count distinct values: ["PAREN", "PAREN"] counts as one. They are tested only
    // when each element was good, since a count that leaves out refused elements would say nothing
    // about the list.
    if (valid && (accepted.size() < o.minimum || accepted.size() > o.maximum)) {
        issue(path, "value");
        return std::nullopt;
    }
    if (!valid) return std::nullopt;
    return sorted(accepted);
}

// Picks the entry for the object's "kind". On success the member set is exactly the one in the
// table, which is what lets callers index members without looking for them first; on a const JSON
// object, operator[] must not be used with an absent key.
std::optional<std::pair<std::string, const Json*>> ProfileValidator::variant(const Json& value, const std::string& path,
                                                                             const KeyTable& keys,
                                                                             const std::set<std::string>& allowed) {
    if (!value.is_object()) {
        issue(path, "shape");
        return std::nullopt;
    }
    const auto kind_it = value.find("kind");
    if (kind_it == value.end() || !kind_it->is_string()) {
        issue(path, "shape");
        return std::nullopt;
    }
    const std::string kind = kind_it->get<std::string>();
    const auto entry = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == kind; });
    if (entry == keys.end()) {
        issue(path + "/kind", "value");
        return std::nullopt;
    }
    // Members are compared before capability, so a word_style speaker that lacks a list is a
    // "shape" fault even for a PDF, where the kind itself is unsupported.
    if (member_names(value) != entry->second) {
        issue(path, "shape");
        return std::nullopt;
    }
    if (!allowed.count(kind)) {
        issue(path + "/kind", "capability");
        return std::nullopt;
    }
    return std::make_pair(kind, &value);
}

std::optional<Speaker> ProfileValidator::speaker(const Json& value) {
    const bool docx = _context.source_format == "docx";
    // The two formats share only "separate" and "inline". A kind known to the table but absent
    // from the chosen set gets "capability" rather than "value".
    const std::set<std::string> supported = docx ? std::set<std::string>{"separate", "inline", "word_style",
                                                                         "line_head", "role_names"}
                                                 : std::set<std::string>{"separate", "separate_colon", "inline"};
    const auto v = variant(value, "/speaker", SPEAKER_KEYS, supported);
    if (!v) return std::nullopt;
    const auto& [kind, object] = *v;
    if (kind == "separate") return Separate{};
    if (kind == "separate_colon") return SeparateColon{};
    if (kind == "line_head") return LineHead{};
    if (kind == "inline") {
        const auto continuation = enum_value((*object)["continuation"], CONTINUATIONS, "/speaker/continuation");
        if (!continuation) return std::nullopt;
        // Outside Word, inline speakers accept no continuation but "none"; the other two are valid
        // words and therefore a capability fault.
        if (!docx && *continuation != "none") {
            issue("/speaker/continuation", "capability");
            return std::nullopt;
        }
        return Inline{*continuation};
    }
    if (kind == "word_style") {
        // Both lists are parsed before either is tested, so faults in both are reported. The
        // different role names let cross_rules notice an id used for speaker and dialogue alike.
        const auto speakers = strings((*object)["speakerStyleIds"], "/speaker/speakerStyleIds", "style", {.role = "speaker"});
        const auto dialogue =
            strings((*object)["dialogueStyleIds"], "/speaker/dialogueStyleIds", "style", {.role = "dialogue"});
        if (!speakers || !dialogue) return std::nullopt;
        return SpeakerStyle{*speakers, *dialogue};
    }
    // Only "role_names" is left by now, as variant let no other kind through. A new kind must be
    // handled above this point.
    const Json* names = array((*object)["names"], "/speaker/names", 512);
    if (!names) return std::nullopt;
    if (names->empty()) {
        issue("/speaker/names", "value");
        return std::nullopt;
    }
    // Keyed by label, so the names come out in byte order whatever their order in the profile.
    std::map<std::string, RoleName> stored;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::string location = at("/speaker/names", i);
        const Json& entry = (*names)[i];
        if (!entry.is_object() || member_names(entry) != std::set<std::string>{"label", "boundaries"}) {
            issue(location, "shape");
            continue;
        }
        const auto label = literal(entry["label"], location + "/label", "label");
        const auto boundaries =
            strings(entry["boundaries"], location + "/boundaries", "", {.maximum = 5, .raw_limit = 20, .enums = BOUNDARIES});
        if (!label) continue;
        // Labels are compared after trimming, so "ANNA" and "ANNA " clash and the second is
        // reported. The label is remembered below even when its boundaries were refused, so a
        // later repeat is still caught.
        if (seen.count(*label)) {
            issue(location + "/label", "value");
        } else if (boundaries) {
            // strings returns its values sorted by name; in_order puts them back into
            // BOUNDARY_ORDER.
            stored.emplace(*label, RoleName{*label, in_order(BOUNDARIES, {boundaries->begin(), boundaries->end()})});
        }
        seen.insert(*label);
    }
    RoleNames out;
    for (auto& [label, name] : stored) out.names.push_back(std::move(name));
    return out;
}

// Parses one rule, with `role` deciding which kinds are open to it. A returned rule has passed its
// own checks only; conflicts with other rules are left to rule_list and cross_rules.
std::optional<Rule> ProfileValidator::rule(const Json& value, const std::string& path, const std::string& role) {
    const bool docx = _context.source_format == "docx";
    std::set<std::string> supported;
    if (role == "stageDirection") {
        supported = {"delimiter", "prefix", "word_style", "text_style"};
        if (!docx) supported.erase("word_style");
    } else if (role == "sceneHeading") {
        // For a PDF the set stays empty, so any well-formed heading rule is a capability fault and
        // only an empty sceneHeading list passes.
        if (docx) supported = {"word_style", "prefix"};
    } else {
        supported = {"prefix"};
    }
    const auto v = variant(value, path, RULE_KEYS, supported);
    if (!v) return std::nullopt;
    const auto& [kind, object] = *v;
    if (kind == "prefix") {
        const auto values = strings((*object)["values"], path + "/values", "prefix", {});
        const auto separator = enum_value((*object)["separator"], SEPARATOR_ORDER, path + "/separator");
        // An absent separator compares unequal to "NONE", so a failed parse skips this branch and
        // returns just below. Only a stage direction may have a prefix without a separator.
        if (separator == "NONE" && role != "stageDirection") {
            issue(path + "/separator", "capability");
            return std::nullopt;
        }
        if (!values || !separator) return std::nullopt;
        return Prefix{*values, *separator};
    }
    if (kind == "word_style") {
        const auto ids = strings((*object)["styleIds"], path + "/styleIds", "style", {.role = role});
        if (!ids) return std::nullopt;
        return WordStyle{*ids};
    }
    if (kind == "text_style") {
        const auto style = enum_value((*object)["style"], STYLE_ORDER, path + "/style");
        if (!docx && style == "underline") {
            issue(path + "/style", "capability");
            return std::nullopt;
        }
        if (!style) return std::nullopt;
        return StyleRule{*style};
    }
    // The minimum is zero because custom pairs alone can make a rule; the case where both lists
    // are empty is refused further down.
    const auto classes = strings((*object)["delimiters"], path + "/delimiters", "",
                                 {.minimum = 0, .maximum = 3, .raw_limit = 12, .enums = DELIMITER_ORDER});
    const Json* custom = array((*object)["customDelimiters"], path + "/customDelimiters", 32);
    // Keeps the verdict while the loop goes on, so each malformed pair is reported before the rule
    // is given up.
    bool pairs_good = custom != nullptr;
    std::set<std::pair<std::string, std::string>> pairs;
    if (custom) {
        for (std::size_t j = 0; j < custom->size(); ++j) {
            const std::string location = at(path + "/customDelimiters", j);
            const Json& entry = (*custom)[j];
            if (!entry.is_object() || member_names(entry) != std::set<std::string>{"open", "close"}) {
                issue(location, "shape");
                pairs_good = false;
                continue;
            }
            const auto open = literal(entry["open"], location + "/open", "delimiter");
            const auto close = literal(entry["close"], location + "/close", "delimiter");
            if (!open || !close) {
                pairs_good = false;
            } else {
                pairs.emplace(*open, *close);
            }
        }
    }
    // Counts distinct pairs after trimming: up to 32 may be written, provided they reduce to at
    // most 8.
    if (pairs_good && pairs.size() > 8) {
        issue(path + "/customDelimiters", "value");
        pairs_good = false;
    }
    if (!classes || !pairs_good) return std::nullopt;
    if (classes->empty() && pairs.empty()) {
        issue(path, "value");
        return std::nullopt;
    }
    Delimiter d{in_order(DELIMITER_ORDER, {classes->begin(), classes->end()}), {}};
    for (const auto& [o, c] : pairs) d.custom_delimiters.push_back(DelimiterPair{o, c});
    return d;
}

// Returns the role's rules in merged form, while _rule_uses keeps each rule as written with its
// own path, so that cross_rules can point at the rule at fault. At most 8 rules may be written.
std::vector<Rule> ProfileValidator::rule_list(const Json& value, const std::string& role) {
    const std::string path = "/" + role;
    const Json* items = array(value, path, 8);
    if (!items) return {};
    std::vector<Rule> accepted;
    bool invalid = false;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string location = at(path, i);
        auto r = rule((*items)[i], location, role);
        if (!r) {
            invalid = true;
            continue;
        }
        // The copy has to come first, since the next statement moves the rule away and would leave
        // this one emptied.
        accepted.push_back(*r);
        _rule_uses.emplace_back(role, location, std::move(*r));
    }
    std::vector<Rule> merged = merge_rules(accepted);
    // Merging can push rules over a limit together: two COLON prefix rules with five different
    // values each become one with ten, reported at the list's path. The check is skipped when a
    // rule was refused, because the merged sizes would then be incomplete.
    if (!invalid) {
        for (const Rule& r : merged) {
            const bool over = std::visit(
                [](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    if constexpr (std::is_same_v<T, Prefix>) return x.values.size() > 8;
                    if constexpr (std::is_same_v<T, Delimiter>) return x.custom_delimiters.size() > 8;
                    if constexpr (std::is_same_v<T, WordStyle>) return x.style_ids.size() > 8;
                    return false;
                },
                r);
            if (over) issue(path, "value");
        }
    }
    return merged;
}

// Reduces a list to at most one delimiter rule, one prefix rule per separator, one word-style rule
// and one rule per text style, in that order. The input order does not matter: prefix B with
// COLON, italic, prefix A with COLON gives a COLON prefix rule with A and B, then italic.
std::vector<Rule> merge_rules(const std::vector<Rule>& rules) {
    std::set<std::string> classes, ids, styles;
    std::set<std::pair<std::string, std::string>> pairs;
    std::map<std::string, std::set<std::string>> prefixes;
    // A flag rather than a test for content, so a delimiter rule with no classes and no pairs
    // still yields one. Prefix and word-style rules without values disappear instead.
    bool has_delimiter = false;
    for (const Rule& r : rules) {
        if (const auto* d = std::get_if<Delimiter>(&r)) {
            has_delimiter = true;
            classes.insert(d->delimiters.begin(), d->delimiters.end());
            for (const auto& p : d->custom_delimiters) pairs.emplace(p.open, p.close);
        } else if (const auto* p = std::get_if<Prefix>(&r)) {
            prefixes[p->separator].insert(p->values.begin(), p->values.end());
        } else if (const auto* w = std::get_if<WordStyle>(&r)) {
            ids.insert(w->style_ids.begin(), w->style_ids.end());
        } else {
            styles.insert(std::get<StyleRule>(r).style);
        }
    }
    std::vector<Rule> out;
    if (has_delimiter) {
        Delimiter d{in_order(DELIMITER_ORDER, classes), {}};
        for (const auto& [o, c] : pairs) d.custom_delimiters.push_back(DelimiterPair{o, c});
        out.emplace_back(std::move(d));
    }
    for (const auto& separator : SEPARATOR_ORDER) {
        if (auto it = prefixes.find(separator); it != prefixes.end() && !it->second.empty()) {
            out.emplace_back(Prefix{sorted(it->second), separator});
        }
    }
    if (!ids.empty()) out.emplace_back(WordStyle{sorted(ids)});
    for (const auto& s : in_order(STYLE_ORDER, styles)) out.emplace_back(StyleRule{s});
    return out;
}

// Compares the uses gathered while parsing: first style ids across roles, then rules pair by pair.
// Rules are tried on short sample texts, and two roles overlap when a sample satisfies both;
// word-style and text-style rules take no part in that second step.
void ProfileValidator::cross_rules() {
    for (const auto& [role, id, path] : _style_uses) {
        for (const auto& [other_role, other_id, other_path] : _style_uses) {
            // The outer loop reaches both sides of a clash, so each use gets an issue at its own
            // path, and the break keeps it to one per use. An id repeated within one role is no
            // conflict.
            if (other_role != role && other_id == id) {
                issue(path, "overlap");
                break;
            }
        }
        // Only Word documents have styles to bind to. An id can get this issue in addition to an
        // overlap.
        if (_context.source_format == "docx" && !_context.style_ids.count(id)) issue(path, "style_binding");
    }
    // The profile check's own witness glyphs ("NONE" is probed with "_").
    static const std::map<std::string, std::u32string> REPRESENTATIVES = {
        {"COLON", U":"}, {"DASH", U"\u2014"}, {"WHITESPACE", U" "}, {"NONE", U"_"}};
    // Samples are tried with and without a space before the separator: value "CUE" with COLON
    // gives "CUE:x" and "CUE :x".
    static const std::vector<std::u32string> GAPS = {U"", U" "};
    const auto values_of = [](const Prefix& p) {
        std::vector<std::u32string> out;
        for (const auto& v : p.values) out.push_back(u32(v));
        return out;
    };
    for (std::size_t i = 0; i < _rule_uses.size(); ++i) {
        for (std::size_t j = i + 1; j < _rule_uses.size(); ++j) {
            const auto& [role_a, path_a, a] = _rule_uses[i];
            const auto& [role_b, path_b, b] = _rule_uses[j];
            // Rules of one role may match the same text, as merge_rules joins them anyway.
            if (role_a == role_b) continue;
            bool overlap = false;
            const auto* pa = std::get_if<Prefix>(&a);
            const auto* pb = std::get_if<Prefix>(&b);
            if (pa && pb) {
                // The values of both rules supply samples, so the result does not depend on which
                // rule was written first.
                for (const Prefix* r : {pa, pb}) {
                    for (const auto& v : values_of(*r)) {
                        for (const auto& g : GAPS) {
                            const std::u32string w = v + g + REPRESENTATIVES.at(r->separator) + U"x";
                            if (prefix_matches(w, pa->values, pa->separator) && prefix_matches(w, pb->values, pb->separator)) {
                                overlap = true;
                            }
                        }
                    }
                }
            } else {
                // One side must be a delimiter rule and the other a prefix rule. Only custom pairs
                // are tried, not the bracket classes; a prefix literal cannot hold a character
                // from BRACKETS.
                const Delimiter* d = std::get_if<Delimiter>(&a) ? std::get_if<Delimiter>(&a) : std::get_if<Delimiter>(&b);
                const Prefix* p = pa ? pa : pb;
                if (d && p) {
                    const auto pv = values_of(*p);
                    for (const auto& pair : d->custom_delimiters) {
                        const std::u32string o = u32(pair.open), c = u32(pair.close);
                        std::vector<std::u32string> witnesses = {o + U"x" + c};
                        for (const auto& v : pv) {
                            // These samples reach a prefix value that itself begins with the
                            // opening text. For the pair "**", "**" and the value "**NOTE" with
                            // COLON, the plain sample "**x**" lacks the prefix, while "**NOTE:x**"
                            // carries both.
                            for (const auto& g : GAPS) witnesses.push_back(v + g + REPRESENTATIVES.at(p->separator) + U"x" + c);
                        }
                        for (const auto& w : witnesses) {
                            if (custom_delimiter_matches(w, pair.open, pair.close) && prefix_matches(w, p->values, p->separator)) overlap = true;
                        }
                    }
                }
            }
            if (overlap) {
                issue(path_a, "overlap");
                issue(path_b, "overlap");
            }
        }
    }
}

// Entry point for a whole profile. Faults in the JSON come back as issues; the only throw written
// here guards against a contradiction inside the validator itself.
ValidationResult validate_profile(const Json& value, const ValidationContext& context) {
    ProfileValidator v(context);
    // The root's path is the empty string. Returning at once is necessary, since the code below
    // indexes the root members without checking that they exist.
    if (!value.is_object() || member_names(value) != ROOT_KEYS) {
        v.issue("", "shape");
        return v.result();
    }
    // The version is a string: the number 11 is refused.
    if (!(value["version"].is_string() && value["version"].get<std::string>() == "11")) v.issue("/version", "version");
    const Json& source = value["sourceFormat"];
    // A name that is neither format is a "value" fault, while a known format that differs from the
    // document's is "source_format".
    if (!source.is_string() || (source.get<std::string>() != "docx" && source.get<std::string>() != "pdf")) {
        v.issue("/sourceFormat", "value");
    } else if (source.get<std::string>() != context.source_format) {
        v.issue("/sourceFormat", "source_format");
    }
    // The sections are judged by the context's format, so a profile written for the other one
    // would only collect misleading capability issues.
    if (v.has_issues()) return v.result();
    // The four sections are parsed whatever the outcome of the others, so their issues are
    // reported together.
    auto speaker = v.speaker(value["speaker"]);
    auto stage = v.rule_list(value["stageDirection"], "stageDirection");
    auto heading = v.rule_list(value["sceneHeading"], "sceneHeading");
    auto cue = v.rule_list(value["cue"], "cue");
    // Conflicts are looked for only among sections that parsed without issues, because refused
    // rules are missing from the recorded uses.
    if (v.has_issues()) return v.result();
    v.cross_rules();
    if (!speaker) throw std::logic_error("speaker parser returned no value without an issue");
    // cross_rules may have added issues since the last test; result then withholds this profile.
    return v.result(ImportProfile{context.source_format, std::move(*speaker), std::move(stage), std::move(heading),
                                  std::move(cue)});
}

}  // namespace leafmill::v11

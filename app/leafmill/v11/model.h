/*
 * Holds the version-11 profile as plain aggregates: one speaker layout plus three lists of rules,
 * and the records that validation takes and returns. Layouts and rules are two closed variants
 * whose alternatives carry a static `kind` text, which serves as the JSON tag and as the name that
 * the plausibility code compares. Values are compared field by field, written out by `to_dict` and
 * hashed by `hash_value`. The closed value sets are ordinary string aliases, so the compiler
 * accepts any text in them and a misspelled one shows up only where it is compared or validated.
 */
#pragma once
// Version-11 import profile: the speaker layout and the optional-role rules
// that say how a play script is laid out. Plain immutable values; they check
// nothing when built (a profile from outside is checked by its validator).
#include "app/leafmill/hash.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

// Closed value sets, held as their exact texts.
using SourceFormat = std::string;    // "docx", "pdf"
using Continuation = std::string;    // "none", "blank_separated", "next_marker"
using Separator = std::string;       // "COLON", "DASH", "NONE", "WHITESPACE"
using TextStyle = std::string;       // "bold", "italic", "underline"
using DelimiterClass = std::string;  // "BRACE", "BRACKET", "PAREN"
using Boundary = std::string;        // "colon", "line_end", "format_change", "annotation", "case_change"
using Reason = std::string;          // "version", "source_format", "shape", "value", "capability", "overlap", "style_binding"

// Lists the five Boundary texts in a fixed order that is not alphabetical: "colon" is at index 0
// and "case_change" at index 4.
inline constexpr std::string_view BOUNDARY_ORDER[] = {"colon", "line_end", "format_change", "annotation",
                                                      "case_change"};

// Speaker layouts.
struct Separate {
    // Being static, the text takes no part in the defaulted equality, and with no other members
    // any two Separate values are equal.
    static constexpr std::string_view kind = "separate";
    friend bool operator==(const Separate&, const Separate&) = default;
};
struct SeparateColon {
    static constexpr std::string_view kind = "separate_colon";
    friend bool operator==(const SeparateColon&, const SeparateColon&) = default;
};
// The plausibility code maps each of the three continuation texts to a different kind of detector
// hypothesis, so the field must hold the exact text for evidence to be found.
struct Inline {
    Continuation continuation;
    static constexpr std::string_view kind = "inline";
    friend bool operator==(const Inline&, const Inline&) = default;
};
// The id lists are compared in order, so {"A", "B"} and {"B", "A"} are different layouts. The
// hypothesis matching in plausibility.cpp compares them the same way.
struct SpeakerStyle {
    std::vector<std::string> speaker_style_ids;
    std::vector<std::string> dialogue_style_ids;
    // Same text as WordStyle::kind. The two belong to different variants, so the text identifies a
    // record only when it is known whether it came from a Speaker or a Rule.
    static constexpr std::string_view kind = "word_style";
    friend bool operator==(const SpeakerStyle&, const SpeakerStyle&) = default;
};
struct LineHead {
    static constexpr std::string_view kind = "line_head";
    friend bool operator==(const LineHead&, const LineHead&) = default;
};
// Equality follows the given order: boundaries {"line_end", "colon"} and {"colon", "line_end"}
// make unequal role names although they name the same set.
struct RoleName {
    std::string label;
    std::vector<Boundary> boundaries;  // kept as given; only validation orders them
    friend bool operator==(const RoleName&, const RoleName&) = default;
};
struct RoleNames {
    std::vector<RoleName> names;
    static constexpr std::string_view kind = "role_names";
    friend bool operator==(const RoleNames&, const RoleNames&) = default;
};
using Speaker = std::variant<Separate, SeparateColon, Inline, SpeakerStyle, LineHead, RoleNames>;

// Optional-role rules.
struct DelimiterPair {
    std::string open;
    std::string close;
    friend bool operator==(const DelimiterPair&, const DelimiterPair&) = default;
};
// Class names and custom pairs are held side by side; the type does not stop both lists from being
// empty or a pair from being listed twice.
struct Delimiter {
    std::vector<DelimiterClass> delimiters;
    std::vector<DelimiterPair> custom_delimiters;
    static constexpr std::string_view kind = "delimiter";
    friend bool operator==(const Delimiter&, const Delimiter&) = default;
};
struct Prefix {
    std::vector<std::string> values;
    Separator separator;
    static constexpr std::string_view kind = "prefix";
    friend bool operator==(const Prefix&, const Prefix&) = default;
};
struct WordStyle {
    std::vector<std::string> style_ids;
    static constexpr std::string_view kind = "word_style";
    friend bool operator==(const WordStyle&, const WordStyle&) = default;
};
struct StyleRule {
    TextStyle style;
    static constexpr std::string_view kind = "text_style";
    friend bool operator==(const StyleRule&, const StyleRule&) = default;
};
using Rule = std::variant<Delimiter, Prefix, WordStyle, StyleRule>;

// Initialising with just a format and a speaker, as in {"pdf", Separate{}}, leaves the three rule
// lists empty and the version at "11".
struct ImportProfile {
    SourceFormat source_format;
    // A default-built variant holds its first alternative, so a profile without a chosen speaker
    // has the Separate layout. Reordering the alternatives of Speaker would change that.
    Speaker speaker;
    std::vector<Rule> stage_direction = {};
    std::vector<Rule> scene_heading = {};
    std::vector<Rule> cue = {};
    std::string version = "11";
    friend bool operator==(const ImportProfile&, const ImportProfile&) = default;
};

// Profile validation records.
struct Issue {
    std::string path;  // JSON pointer into the profile's JSON form; empty for the whole value
    Reason reason;
    friend bool operator==(const Issue&, const Issue&) = default;
};
// The sorted set makes equality independent of the order in which the style ids were added.
struct ValidationContext {
    SourceFormat source_format;
    std::set<std::string> style_ids = {};  // paragraph style ids of the source; empty for "pdf"
    friend bool operator==(const ValidationContext&, const ValidationContext&) = default;
};
// The type does not tie its two members together: it can hold a profile along with issues, or
// neither, so a reader has to look at both.
struct ValidationResult {
    std::optional<ImportProfile> profile;
    std::vector<Issue> issues;
    friend bool operator==(const ValidationResult&, const ValidationResult&) = default;
};

// A call with a concrete layout or rule picks its own overload over the variant one, because it
// needs no conversion. The visitors in model.cpp depend on this.
Json to_dict(const Separate&);
Json to_dict(const SeparateColon&);
Json to_dict(const Inline&);
Json to_dict(const SpeakerStyle&);
Json to_dict(const LineHead&);
Json to_dict(const RoleName&);
Json to_dict(const RoleNames&);
Json to_dict(const Speaker&);
Json to_dict(const DelimiterPair&);
Json to_dict(const Delimiter&);
Json to_dict(const Prefix&);
Json to_dict(const WordStyle&);
Json to_dict(const StyleRule&);
Json to_dict(const Rule&);
Json to_dict(const ImportProfile&);
Json to_dict(const Issue&);

// The `kind` text of whichever layout or rule the alternative holds.
std::string_view kind_of(const Speaker&);
std::string_view kind_of(const Rule&);

// The context and result records are hashed but have no `to_dict`.
std::size_t hash_value(const Separate&);
std::size_t hash_value(const SeparateColon&);
std::size_t hash_value(const Inline&);
std::size_t hash_value(const SpeakerStyle&);
std::size_t hash_value(const LineHead&);
std::size_t hash_value(const RoleName&);
std::size_t hash_value(const RoleNames&);
std::size_t hash_value(const DelimiterPair&);
std::size_t hash_value(const Delimiter&);
std::size_t hash_value(const Prefix&);
std::size_t hash_value(const WordStyle&);
std::size_t hash_value(const StyleRule&);
std::size_t hash_value(const ImportProfile&);
std::size_t hash_value(const Issue&);
std::size_t hash_value(const ValidationContext&);
std::size_t hash_value(const ValidationResult&);

}  // namespace leafmill::v11

// These lines stand outside the namespace and so spell the types in full; they name the same
// sixteen types as the `hash_value` overloads. Speaker and Rule have no line; std::hash works for
// a variant once each of its alternatives has a std::hash.
LEAFMILL_STD_HASH(leafmill::v11::Separate)
LEAFMILL_STD_HASH(leafmill::v11::SeparateColon)
LEAFMILL_STD_HASH(leafmill::v11::Inline)
LEAFMILL_STD_HASH(leafmill::v11::SpeakerStyle)
LEAFMILL_STD_HASH(leafmill::v11::LineHead)
LEAFMILL_STD_HASH(leafmill::v11::RoleName)
LEAFMILL_STD_HASH(leafmill::v11::RoleNames)
LEAFMILL_STD_HASH(leafmill::v11::DelimiterPair)
LEAFMILL_STD_HASH(leafmill::v11::Delimiter)
LEAFMILL_STD_HASH(leafmill::v11::Prefix)
LEAFMILL_STD_HASH(leafmill::v11::WordStyle)
LEAFMILL_STD_HASH(leafmill::v11::StyleRule)
LEAFMILL_STD_HASH(leafmill::v11::ImportProfile)
LEAFMILL_STD_HASH(leafmill::v11::Issue)
LEAFMILL_STD_HASH(leafmill::v11::ValidationContext)
LEAFMILL_STD_HASH(leafmill::v11::ValidationResult)

/*
 * Turns the version-11 profile records into ordered JSON and into hash values. A profile is
 * converted from the outside in: its variants dispatch through std::visit to the overload of the
 * alternative they hold, and its rule lists go through `records`, which calls those same overloads
 * for its elements. The JSON type keeps insertion order, so the order of the assignments below is
 * the key order of the output. Nothing is checked on the way; a text outside its closed set is
 * written as it stands.
 */
#include "app/leafmill/v11/model.h"

namespace leafmill::v11 {

namespace {
Json strings(const std::vector<std::string>& values) {
    // Starting from an array makes an empty list come out as [], where a default-built Json would
    // be null.
    Json out = Json::array();
    for (const auto& v : values) out.push_back(v);
    return out;
}
template <class T>
Json records(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(to_dict(v));
    return out;
}
Json kind_only(std::string_view kind) {
    Json out = Json::object();
    out["kind"] = std::string(kind);
    return out;
}
// Distinct salts keep equal-looking records of different types apart.
enum Salt : std::size_t {
    // The values count up from 0x11, so S_INLINE is 0x13 and S_RESULT is 0x20. A name inserted in
    // the middle shifts the later salts and with them the hashes of those types.
    S_SEPARATE = 0x11, S_SEPARATE_COLON, S_INLINE, S_SPEAKER_STYLE, S_LINE_HEAD, S_ROLE_NAME, S_ROLE_NAMES,
    S_PAIR, S_DELIMITER, S_PREFIX, S_WORD_STYLE, S_STYLE_RULE, S_PROFILE, S_ISSUE, S_CONTEXT, S_RESULT
};
}  // namespace

Json to_dict(const Separate&) { return kind_only(Separate::kind); }
Json to_dict(const SeparateColon&) { return kind_only(SeparateColon::kind); }
Json to_dict(const Inline& v) {
    Json out = kind_only(Inline::kind);
    out["continuation"] = v.continuation;
    return out;
}
Json to_dict(const SpeakerStyle& v) {
    Json out = kind_only(SpeakerStyle::kind);
    out["speakerStyleIds"] = strings(v.speaker_style_ids);
    out["dialogueStyleIds"] = strings(v.dialogue_style_ids);
    return out;
}
Json to_dict(const LineHead&) { return kind_only(LineHead::kind); }
// There is no `kind` key, as a role name is not a variant alternative; its place inside `names`
// tells a reader what it is.
Json to_dict(const RoleName& v) {
    Json out = Json::object();
    out["label"] = v.label;
    out["boundaries"] = strings(v.boundaries);
    return out;
}
Json to_dict(const RoleNames& v) {
    Json out = kind_only(RoleNames::kind);
    out["names"] = records(v.names);
    return out;
}
Json to_dict(const Speaker& v) {
    // An alternative added to Speaker needs its own `to_dict`. Without one, the call in the
    // visitor would convert the value back to Speaker and enter this function again without end.
    return std::visit([](const auto& s) { return to_dict(s); }, v);
}
Json to_dict(const DelimiterPair& v) {
    Json out = Json::object();
    out["open"] = v.open;
    out["close"] = v.close;
    return out;
}
Json to_dict(const Delimiter& v) {
    Json out = kind_only(Delimiter::kind);
    out["delimiters"] = strings(v.delimiters);
    out["customDelimiters"] = records(v.custom_delimiters);
    return out;
}
Json to_dict(const Prefix& v) {
    Json out = kind_only(Prefix::kind);
    out["values"] = strings(v.values);
    out["separator"] = v.separator;
    return out;
}
// Shares its kind text with SpeakerStyle; the JSON differs in its keys, `styleIds` here against
// `speakerStyleIds` and `dialogueStyleIds` there.
Json to_dict(const WordStyle& v) {
    Json out = kind_only(WordStyle::kind);
    out["styleIds"] = strings(v.style_ids);
    return out;
}
Json to_dict(const StyleRule& v) {
    Json out = kind_only(StyleRule::kind);
    out["style"] = v.style;
    return out;
}
Json to_dict(const Rule& v) {
    return std::visit([](const auto& r) { return to_dict(r); }, v);
}
Json to_dict(const ImportProfile& v) {
    Json out = Json::object();
    // `version` leads the output although it is the last field of the struct. Empty rule lists are
    // written as [] rather than left out.
    out["version"] = v.version;
    out["sourceFormat"] = v.source_format;
    out["speaker"] = to_dict(v.speaker);
    out["stageDirection"] = records(v.stage_direction);
    out["sceneHeading"] = records(v.scene_heading);
    out["cue"] = records(v.cue);
    return out;
}
Json to_dict(const Issue& v) {
    Json out = Json::object();
    out["path"] = v.path;
    out["reason"] = v.reason;
    return out;
}

std::string_view kind_of(const Speaker& v) {
    // The visitor gets a const reference, so decay_t strips it to the record type before the
    // static member is named. The returned view points at static text and stays valid after the
    // variant is gone.
    return std::visit([](const auto& s) { return std::decay_t<decltype(s)>::kind; }, v);
}
std::string_view kind_of(const Rule& v) {
    return std::visit([](const auto& r) { return std::decay_t<decltype(r)>::kind; }, v);
}

std::size_t hash_value(const Separate&) { return hash_fields(S_SEPARATE); }
std::size_t hash_value(const SeparateColon&) { return hash_fields(S_SEPARATE_COLON); }
std::size_t hash_value(const Inline& v) { return hash_fields(S_INLINE, v.continuation); }
std::size_t hash_value(const SpeakerStyle& v) {
    return hash_fields(S_SPEAKER_STYLE, v.speaker_style_ids, v.dialogue_style_ids);
}
std::size_t hash_value(const LineHead&) { return hash_fields(S_LINE_HEAD); }
std::size_t hash_value(const RoleName& v) { return hash_fields(S_ROLE_NAME, v.label, v.boundaries); }
std::size_t hash_value(const RoleNames& v) { return hash_fields(S_ROLE_NAMES, v.names); }
std::size_t hash_value(const DelimiterPair& v) { return hash_fields(S_PAIR, v.open, v.close); }
std::size_t hash_value(const Delimiter& v) { return hash_fields(S_DELIMITER, v.delimiters, v.custom_delimiters); }
std::size_t hash_value(const Prefix& v) { return hash_fields(S_PREFIX, v.values, v.separator); }
std::size_t hash_value(const WordStyle& v) { return hash_fields(S_WORD_STYLE, v.style_ids); }
std::size_t hash_value(const StyleRule& v) { return hash_fields(S_STYLE_RULE, v.style); }
std::size_t hash_value(const ImportProfile& v) {
    // A field added to the struct takes part in the defaulted equality at once, but in the hash
    // only when it is listed here.
    return hash_fields(S_PROFILE, v.source_format, v.speaker, v.stage_direction, v.scene_heading, v.cue, v.version);
}
std::size_t hash_value(const Issue& v) { return hash_fields(S_ISSUE, v.path, v.reason); }
std::size_t hash_value(const ValidationContext& v) { return hash_fields(S_CONTEXT, v.source_format, v.style_ids); }
std::size_t hash_value(const ValidationResult& v) { return hash_fields(S_RESULT, v.profile, v.issues); }

}  // namespace leafmill::v11

/*
 * Computes a content signature for a script: a prefix followed by the SHA-256 hex digest of a
 * reduced canonical payload. The reduction keeps listed fields of the metadata, the style and each
 * cue, so changes to other fields leave the signature alone. Integral doubles then become
 * integers, and the canonical bytes of the result are hashed. Changing any of these steps, or the
 * field lists, changes the signatures of existing scripts.
 */
#include "app/models/script_signature.h"

#include <QCryptographicHash>
#include <cmath>
#include <stdexcept>

#include "app/data/enhanced_script_loader.h"  // the writer produces the canonical form
#include "app/models/script_contract.h"

namespace tarvo::models {

namespace {

const Json& member_or_null(const Json& object, const char* key) {
    // Static, so the returned reference stays valid after the call; the other results refer into
    // the caller's object and live as long as it does.
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// Absent, null or empty counts as an empty container.
const Json& container_or(const Json& payload, const char* key, const Json& empty) {
    const Json& value = member_or_null(payload, key);
    if (value.is_null() || (value.is_structured() && value.empty())) return empty;
    return value;
}

template <std::size_t N>
Json whitelisted(const Json& source, const char* const (&fields)[N]) {
    Json out = Json::object();
    // A missing field is written as null, so a payload that lacks it signs the same as one that
    // holds null.
    for (const char* field : fields) out[field] = member_or_null(source, field);
    return out;
}

}  // namespace

Json signature_payload_from_canonical(const Json& canonical) {
    static const Json empty_object = Json::object();
    static const Json empty_array = Json::array();
    const Json& meta = container_or(canonical, "meta", empty_object);
    const Json& style = container_or(canonical, "style", empty_object);
    const Json& cues = container_or(canonical, "cues", empty_array);
    Json out = Json::object();
    out["signature_version"] = SIGNATURE_VERSION;
    out["meta"] = whitelisted(meta, META_SIGNATURE_FIELDS);
    out["style"] = whitelisted(style, STYLE_SIGNATURE_FIELDS);
    Json cue_list = Json::array();
    for (const Json& cue : cues) {
        // A null cue is let through and becomes an entry with every listed field null, which keeps
        // its place in the list.
        if (!cue.is_null() && !cue.is_object()) {
            throw std::invalid_argument("cue of a canonical payload is not an object: " + cue.dump());
        }
        cue_list.push_back(whitelisted(cue, CUE_SIGNATURE_FIELDS));
    }
    out["cues"] = std::move(cue_list);
    return out;
}

Json _normalize_for_signature(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Below 2^53 a double represents every integer exactly, so the cast loses nothing: 3.0
        // becomes 3 and signs like the integer 3, while 2.5, NaN and the infinities are returned
        // as they are.
        if (!std::isnan(d) && std::fabs(d) < 9007199254740992.0 && std::trunc(d) == d) {
            return static_cast<std::int64_t>(d);
        }
        return value;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = _normalize_for_signature(*it);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(_normalize_for_signature(item));
        return out;
    }
    return value;
}

QByteArray canonical_signature_text(const Json& payload) { return canonical_json_bytes(payload); }

QString content_signature_from_canonical(const Json& canonical) {
    const QByteArray text = canonical_signature_text(_normalize_for_signature(signature_payload_from_canonical(canonical)));
    return QString::fromLatin1(SIGNATURE_PREFIX) +
           QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

std::pair<QString, Json> compute_content_signature(SubtitleDocument& document) {
    Json canonical = data::EnhancedScriptLoader().serialize_to_dict(document);
    QString signature = content_signature_from_canonical(canonical);
    // Hands back the canonical payload along with the signature, so the caller needn't serialize
    // the document again.
    return {std::move(signature), std::move(canonical)};
}

}  // namespace tarvo::models

#pragma once
// Version-1 content signature: a fingerprint of what a script shows and
// when (cue texts, translations, timing, colours, notes, order, style and
// languages), independent of file bytes, key order, name and identity
// fields. Frozen: any change to the rules needs a new version and prefix.
#include <QString>
#include <utility>

#include "app/models/models.h"

namespace tarvo::models {

inline constexpr int SIGNATURE_VERSION = 1;
inline constexpr const char* SIGNATURE_ALGORITHM = "sha256";
inline constexpr const char* SIGNATURE_PREFIX = "csig:v1:sha256:";
inline constexpr const char* META_SIGNATURE_FIELDS[] = {"language"};
inline constexpr const char* STYLE_SIGNATURE_FIELDS[] = {
    "font",       "size",       "color",           "position",         "background_color",  "background_alpha",
    "selected_languages", "line_height", "language_spacing", "alignment", "horizontal_margin", "vertical_margin"};
inline constexpr const char* CUE_SIGNATURE_FIELDS[] = {"character", "line",  "translations", "cue_start",
                                                       "cue_end",   "color", "notes"};

// The whitelisted members of a canonical save payload; missing ones are null.
Json signature_payload_from_canonical(const Json& canonical);
// Integral finite reals below 2^53 become integers; booleans stay booleans.
Json _normalize_for_signature(const Json& value);
QByteArray canonical_signature_text(const Json& payload);
QString content_signature_from_canonical(const Json& canonical);
// Serialises the document as a save does (identity contract included, so
// the document changes) and returns (signature, canonical payload).
std::pair<QString, Json> compute_content_signature(SubtitleDocument& document);

}  // namespace tarvo::models

#pragma once
// The console's public configuration record: the values the account
// backend publishes to every client ("/public-config"). Only the fields the
// console reads so far are kept; apply_public_config writes them from an
// answer or its cached copy.
#include <QString>
#include <QStringList>
#include <optional>

#include "app/utils/json_bridge.h"

namespace tarvo::comm::userbackend {

// A mapping's field as trimmed non-empty text, else none; no host check.
std::optional<QString> editor_download_url_from(const utils::Json& payload);
std::optional<QString> privacy_policy_url_from(const utils::Json& payload);

struct FrontendConfig {
    std::optional<QString> editor_download_url;
    std::optional<QString> privacy_policy_url;

    // Writes the public fields of `payload` (a JSON object; anything else
    // throws std::invalid_argument before any field changes). With
    // `overwrite` off, only empty fields are filled. Returns the names of
    // the fields written.
    QStringList apply_public_config(const utils::Json& payload, bool overwrite = true);
};

}  // namespace tarvo::comm::userbackend

#pragma once
// The console's public configuration record: the values the account
// backend publishes to every client ("/public-config"). Only the fields the
// console reads so far are kept; apply_public_config writes them from an
// answer or its cached copy.
#include <QString>
#include <QStringList>
#include <optional>

#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"

namespace tarvo::comm::userbackend {

// A mapping's field as trimmed non-empty text, else none; no host check.
std::optional<QString> editor_download_url_from(const utils::Json& payload);
std::optional<QString> privacy_policy_url_from(const utils::Json& payload);

// Who admits a new live session.
inline constexpr const char* ADMISSION_SERVER = "server";
inline constexpr const char* ADMISSION_CLIENT_BETA_QUOTA = "client_beta_quota";

// The live-service switches; each accepts any value and never fails.
// True only for the JSON literal true.
bool live_beta_open_from(const utils::Json& payload);
// A JSON boolean as it is; anything else is none (not published).
std::optional<bool> live_service_open_from(const utils::Json& payload);
// "zh"/"en"/"fr" texts, trimmed, non-empty, cut to 500 code points; a
// plain text is the "zh" entry. None when nothing survives.
std::optional<utils::OrderedMap<QString, QString>> live_service_notice_from(const utils::Json& payload);
// "server" only for exactly that text; otherwise the client's beta quota.
QString live_admission_authority_from(const utils::Json& payload);

struct FrontendConfig {
    std::optional<QString> editor_download_url;
    std::optional<QString> privacy_policy_url;
    bool live_beta_open = false;
    std::optional<bool> live_service_open;
    std::optional<utils::OrderedMap<QString, QString>> live_service_notice;
    QString live_admission_authority = QString::fromLatin1(ADMISSION_CLIENT_BETA_QUOTA);

    // Writes the public fields of `payload` (a JSON object; anything else
    // throws std::invalid_argument before any field changes). With
    // `overwrite` off, only empty fields are filled. Returns the names of
    // the fields written.
    QStringList apply_public_config(const utils::Json& payload, bool overwrite = true);
};

}  // namespace tarvo::comm::userbackend

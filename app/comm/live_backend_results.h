#pragma once
// The typed answers of a live session's start, display-state push and end.
// The parsers give absent or empty members fixed defaults and refuse only
// what the session cannot go on without (LiveBackendPayloadError). A value
// that cannot become an integer throws std::invalid_argument.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "app/utils/json_bridge.h"

namespace tarvo::comm {

struct StartLiveSessionResult {
    QString live_session_id;
    QString entry_code;
    QString status;
    QString session_type;
    QString ticket_claim_mode;
    QString controller_token;
    QString session_nonce;
    std::int64_t next_revision = 1;
    QStringList available_languages;
    QString snapshot_url;
    QString ws_url;
    std::int64_t server_time_ms = 0;
    utils::Json raw = utils::Json::object();

    static StartLiveSessionResult from_mapping(const utils::Json& data);
};

struct PushDisplayStateResult {
    bool ok = true;
    std::int64_t accepted_revision = 0;
    bool duplicate = false;
    std::int64_t server_time_ms = 0;
    utils::Json raw = utils::Json::object();

    static PushDisplayStateResult from_mapping(const utils::Json& data);
};

struct EndLiveSessionResult {
    bool ok = true;
    QString live_session_id;
    QString status;
    std::int64_t server_time_ms = 0;
    utils::Json raw = utils::Json::object();

    static EndLiveSessionResult from_mapping(const utils::Json& data);
};

// The conversions the parsers share.
QString json_to_text(const utils::Json& value);
std::int64_t json_to_integer(const utils::Json& value);

}  // namespace tarvo::comm

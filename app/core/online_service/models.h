#pragma once
// The console's record of a live session the worker has started: public
// values only, no credential of the live backend.
#include <QString>
#include <QStringList>

#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

class OnlineLiveSessionInfo {
public:
    OnlineLiveSessionInfo(QString session_handle, QString live_session_id, QString entry_code, QString status,
                          QString session_type, QString ticket_claim_mode, qint64 next_revision,
                          QStringList available_languages, QString snapshot_url, QString ws_url,
                          qint64 server_time_ms, utils::Json raw);

    // From the live-start result. Throws std::invalid_argument with
    // "online live response missing fields: ..." when a required key is
    // missing or empty, or when an integer field does not convert.
    static OnlineLiveSessionInfo from_mapping(const utils::Json& payload);

    const QString& session_handle() const { return _session_handle; }
    const QString& live_session_id() const { return _live_session_id; }
    const QString& entry_code() const { return _entry_code; }
    const QString& status() const { return _status; }
    const QString& session_type() const { return _session_type; }
    const QString& ticket_claim_mode() const { return _ticket_claim_mode; }
    qint64 next_revision() const { return _next_revision; }
    const QStringList& available_languages() const { return _available_languages; }
    const QString& snapshot_url() const { return _snapshot_url; }
    const QString& ws_url() const { return _ws_url; }
    qint64 server_time_ms() const { return _server_time_ms; }
    const utils::Json& raw() const { return _raw; }

    friend bool operator==(const OnlineLiveSessionInfo& a, const OnlineLiveSessionInfo& b);

private:
    QString _session_handle;
    QString _live_session_id;
    QString _entry_code;
    QString _status;
    QString _session_type;
    QString _ticket_claim_mode;
    qint64 _next_revision;
    QStringList _available_languages;
    QString _snapshot_url;
    QString _ws_url;
    qint64 _server_time_ms;
    utils::Json _raw;
};

}  // namespace tarvo::core::online_service

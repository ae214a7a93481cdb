#pragma once
// Small readers shared by console operations: a same-file test for script
// paths and the readers of the server-published public configuration that
// decide whether new online sessions may start. Each answers with a default
// instead of failing when something is missing.
#include <QString>
#include <optional>
#include <utility>

#include "app/comm/userbackend/frontend_config.h"

namespace tarvo::core {
class UserSession;
}

namespace tarvo::views {

// Both paths made absolute against the working folder and folded lexically
// ("//", ".", ".." ; links not resolved), then compared by the platform's
// case rule (folded on Windows only). A null text (none) gives false.
bool _same_file_path(const QString& a, const QString& b);

// "server" when the session's public configuration has
// `live_admission_authority` exactly "server"; "client_beta_quota" otherwise,
// also for no session configuration (nullptr).
QString _live_admission_authority_of(const core::UserSession* session);

// (open, explicit): a boolean `live_service_open` twice; otherwise the truth
// of `live_beta_open` (false when absent) and none.
std::pair<bool, std::optional<bool>> _live_service_gate_of(const comm::userbackend::FrontendConfig* config);

// The server's `live_service_notice` in the interface language (falling back
// to its "zh" entry), or the built-in closed text.
QString _live_service_closed_text_of(const comm::userbackend::FrontendConfig* config);

}  // namespace tarvo::views

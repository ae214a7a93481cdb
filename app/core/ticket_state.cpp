/*
 * Turns a ticket server state into its lower-case text with a switch that has no default, so a
 * value outside the enumerators, such as one from a cast, yields "unknown".
 */
#include "app/core/ticket_state.h"

namespace tarvo::core {

QString ticket_state_value(TicketServerState state) {
    switch (state) {
    case TicketServerState::UNKNOWN: return QStringLiteral("unknown");
    case TicketServerState::SYNCING: return QStringLiteral("syncing");
    case TicketServerState::INACTIVE: return QStringLiteral("inactive");
    case TicketServerState::ACTIVE: return QStringLiteral("active");
    case TicketServerState::OPENING: return QStringLiteral("opening");
    case TicketServerState::CLOSING: return QStringLiteral("closing");
    }
    return QStringLiteral("unknown");
}

}  // namespace tarvo::core

#pragma once
// How the console presents audience ticket issuing: the last server result
// plus the short-lived states of a request in flight. Apart from the ticket
// client, so the ticket cell can draw and compare states in builds without it.
#include <QString>

namespace tarvo::core {

enum class TicketServerState { UNKNOWN, SYNCING, INACTIVE, ACTIVE, OPENING, CLOSING };

// The lower-case value of a state ("unknown", "syncing", ...).
QString ticket_state_value(TicketServerState state);

}  // namespace tarvo::core

/*
 * Pins each state's number, counted up from 0 for UNKNOWN to 5 for CLOSING, together with its
 * text, so inserting or reordering an enum member fails here even if the texts stay right.
 */
#include "app/core/ticket_state.h"

#include <gtest/gtest.h>

using tarvo::core::TicketServerState;

TEST(TicketServerState, MembersInOrderWithTheirValues) {
    const std::pair<TicketServerState, const char*> members[] = {
        {TicketServerState::UNKNOWN, "unknown"}, {TicketServerState::SYNCING, "syncing"},
        {TicketServerState::INACTIVE, "inactive"}, {TicketServerState::ACTIVE, "active"},
        {TicketServerState::OPENING, "opening"}, {TicketServerState::CLOSING, "closing"}};
    int index = 0;
    for (const auto& [state, value] : members) {
        EXPECT_EQ(static_cast<int>(state), index++) << value;
        EXPECT_EQ(tarvo::core::ticket_state_value(state), QString(value));
    }
}

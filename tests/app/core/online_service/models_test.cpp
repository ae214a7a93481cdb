/*
 * Builds live session records from server JSON and checks which fields are required, which
 * defaults fill the gaps and how loosely typed values are converted. The second test changes one
 * payload between two conversions, so it also shows that a finished record does not follow later
 * changes to its source.
 */
#include "app/core/online_service/models.h"

#include <gtest/gtest.h>

namespace os = tarvo::core::online_service;
using tarvo::utils::Json;

namespace {
// Turns the outcome into text: empty when the payload is accepted, otherwise the message. Only
// invalid_argument is caught, so another exception type fails the test.
std::string failure(const Json& payload) {
    try {
        os::OnlineLiveSessionInfo::from_mapping(payload);
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}
}  // namespace

TEST(OnlineLiveSessionInfo, MissingRequiredFields) {
    EXPECT_EQ(failure(Json{{"session_handle", "h"}, {"live_session_id", "s"}}),
              "online live response missing fields: entry_code");
    EXPECT_EQ(failure(Json::object()),
              "online live response missing fields: session_handle, live_session_id, entry_code");
    // An empty string counts as missing, and the message names only the fields that lack a value.
    EXPECT_EQ(failure(Json{{"session_handle", "h"}, {"live_session_id", ""}, {"entry_code", "e"}}),
              "online live response missing fields: live_session_id");
    // Text that is not a number is refused rather than replaced by a default. The wording is left
    // open, so only the presence of a message is checked.
    EXPECT_NE(failure(Json{{"session_handle", "h"}, {"live_session_id", "s"}, {"entry_code", "e"},
                           {"next_revision", "seven"}}),
              "");
}

TEST(OnlineLiveSessionInfo, DefaultsAndConversions) {
    Json raw{{"producer_state", "idle"}};
    Json payload{{"session_handle", 42},  {"live_session_id", "s"}, {"entry_code", "E1"},
                 {"next_revision", 0},    {"available_languages", Json::array({1, "en"})},
                 {"raw", raw},            {"unknown", "ignored"}};
    const auto info = os::OnlineLiveSessionInfo::from_mapping(payload);
    EXPECT_EQ(info.session_handle(), "42");
    EXPECT_EQ(info.status(), "standby");
    EXPECT_EQ(info.session_type(), "");
    EXPECT_EQ(info.ticket_claim_mode(), "none");
    // The payload says 0, but the record holds 1.
    EXPECT_EQ(info.next_revision(), 1);
    EXPECT_EQ(info.server_time_ms(), 0);
    EXPECT_EQ(info.available_languages(), (QStringList{"1", "en"}));
    EXPECT_EQ(info.raw(), raw);
    payload["raw"]["producer_state"] = "live";  // the record keeps its own copy
    EXPECT_EQ(info.raw()["producer_state"], "idle");

    // Numeric text is accepted and becomes 12, while the fraction in 99.9 is cut off, not rounded,
    // and gives 99.
    payload["next_revision"] = "12";
    payload["server_time_ms"] = 99.9;
    // A list where a mapping is expected becomes an empty mapping, and null languages become an
    // empty list; neither is an error.
    payload["raw"] = Json::array({1});
    payload["available_languages"] = nullptr;
    const auto second = os::OnlineLiveSessionInfo::from_mapping(payload);
    EXPECT_EQ(second.next_revision(), 12);
    EXPECT_EQ(second.server_time_ms(), 99);
    EXPECT_EQ(second.raw(), Json::object());
    EXPECT_TRUE(second.available_languages().isEmpty());
    EXPECT_FALSE(second == info);
    EXPECT_TRUE(second == os::OnlineLiveSessionInfo::from_mapping(payload));
}

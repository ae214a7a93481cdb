// The live backend's error tree, error-body reading and result records.
#include <gtest/gtest.h>

#include "app/comm/http_session.h"
#include "app/comm/live_backend_errors.h"
#include "app/comm/live_backend_results.h"

namespace tarvo::comm {
namespace {

using utils::Json;

// The two values follow different rules. A numeric code is turned into text, so 42 gives "42", but
// a numeric end reason is ignored. A null top-level code gives way to the one in the error object,
// while an empty one wins. The end reason is trimmed, and a blank one in the error object lets the
// top-level detail supply it.
TEST(LiveBackendErrors, CodeAndEndReasonFromPayload) {
    struct Case {
        const char* name;
        // No value stands for an error without a body, which must be readable just like one whose
        // body has an unexpected form.
        std::optional<Json> payload;
        std::optional<QString> code;
        std::optional<QString> end_reason;
    } cases[] = {
        {"session ended", Json::parse(R"({"error":{"code":"LIVE_SESSION_ENDED","detail":{"end_reason":"  operator_ended "}}})"),
         QStringLiteral("LIVE_SESSION_ENDED"), QStringLiteral("operator_ended")},
        {"numeric top code", Json{{"code", 42}}, QStringLiteral("42"), std::nullopt},
        {"null top code falls back", Json::parse(R"({"code":null,"error":{"code":"STALE_REVISION"}})"),
         QStringLiteral("STALE_REVISION"), std::nullopt},
        {"empty top code wins", Json::parse(R"({"code":"","error":{"code":"STALE_REVISION"}})"), QString(""), std::nullopt},
        {"error is text", Json{{"error", "boom"}}, std::nullopt, std::nullopt},
        {"blank first reason falls through",
         Json::parse(R"({"error":{"detail":{"end_reason":"  "}},"detail":{"end_reason":"billing_overdraft_limit"}})"),
         std::nullopt, QStringLiteral("billing_overdraft_limit")},
        {"numeric reason", Json::parse(R"({"detail":{"end_reason":3}})"), std::nullopt, std::nullopt},
        {"detail is text", Json::parse(R"({"detail":"gone"})"), std::nullopt, std::nullopt},
        {"list", Json::array({1}), std::nullopt, std::nullopt},
        {"text", Json("x"), std::nullopt, std::nullopt},
        {"none", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const LiveBackendGoneError error(410, QStringLiteral("m"), c.payload);
        EXPECT_EQ(error.code().has_value(), c.code.has_value()) << c.name;
        if (c.code && error.code()) { EXPECT_EQ(*error.code(), *c.code) << c.name; }
        EXPECT_EQ(error.end_reason(), c.end_reason) << c.name;
        EXPECT_STREQ(error.what(), "[410] m") << c.name;
        // The free function and the error's own accessor must agree for each payload, so that code
        // holding only the payload reaches the same reason.
        EXPECT_EQ(end_reason_from_error_payload(c.payload), c.end_reason) << c.name;
    }
}

// Code and end reason are derived from the payload, so status, message and payload are enough to
// build an equal error again. A field added to the errors that cannot be derived this way would be
// lost on such a rebuild.
TEST(LiveBackendErrors, RebuiltFromStatusMessageAndPayload) {
    const Json payload = Json::parse(R"({"error":{"code":"STALE_REVISION"},"current_revision":9})");
    const LiveBackendConflictError original(409, QStringLiteral("stale"), payload);
    const LiveBackendConflictError rebuilt(original.status_code(), original.message(), original.payload());
    EXPECT_EQ(rebuilt.code(), original.code());
    EXPECT_EQ(rebuilt.end_reason(), original.end_reason());
    EXPECT_EQ(*rebuilt.payload(), payload);
}

TEST(LiveBackendErrors, ProtocolErrorIsAPayloadErrorNotAnHttpError) {
    bool payload_handler = false, http_handler = false;
    try {
        throw LiveBackendProtocolError("p");
    } catch (const LiveBackendHTTPError&) {
        http_handler = true;
    } catch (const LiveBackendPayloadError&) {
        payload_handler = true;
    }
    EXPECT_TRUE(payload_handler);
    EXPECT_FALSE(http_handler);
    EXPECT_THROW(throw LiveBackendProtocolError("p"), LiveBackendError);
}

TEST(SystemTrustAdapter, ContextsAndPoolKeys) {
    SystemTrustAdapter first;
    SystemTrustAdapter second;
    ASSERT_TRUE(first.system_ssl_context());
    // Each adapter holds a context of its own; settings made on one do not carry over to another.
    EXPECT_NE(first.system_ssl_context(), second.system_ssl_context());
    HttpRequest plain;
    plain.url = "https://live.example:8443/api";
    const PoolKey key = first.pool_key_for(plain);
    EXPECT_TRUE(key.uses_system_context);
    EXPECT_EQ(key.host, "live.example");
    EXPECT_EQ(key.port, 8443);
    // Same address, different trust: the named bundle must give a different pool key, or a
    // connection checked against the system's certificates could be reused for a request that
    // asked for the bundle.
    HttpRequest bundle = plain;
    bundle.ca_bundle = "/tmp/bundle.pem";
    const PoolKey named = first.pool_key_for(bundle);
    EXPECT_FALSE(named.uses_system_context);
    EXPECT_EQ(named.ca_bundle, "/tmp/bundle.pem");
    EXPECT_FALSE(named == key);
}

TEST(HttpSession, RetryAfterValuesAndLoopback) {
    EXPECT_EQ(parse_retry_after(" 2 ", 0), 2.0);
    // The second argument is the current time in seconds since 1970. The date stands for second
    // 100, so at second 40 the wait is 60.
    EXPECT_EQ(parse_retry_after("Thu, 01 Jan 1970 00:01:40 GMT", 40.0), 60.0);
    // The date is second 10 and already 30 seconds past, so the wait is cut to zero and does not
    // go negative.
    EXPECT_EQ(parse_retry_after("Thu, 01 Jan 1970 00:00:10 GMT", 40.0), 0.0);
    // No value is returned for text that is neither a number nor a date, nor for a negative
    // number. This differs from a zero wait.
    EXPECT_FALSE(parse_retry_after("soon", 0));
    EXPECT_FALSE(parse_retry_after("-1", 0));
    EXPECT_TRUE(is_loopback_url("http://127.0.0.1:8080/x"));
    // The whole 127 range counts as loopback, not just 127.0.0.1.
    EXPECT_TRUE(is_loopback_url("http://127.9.9.9/x"));
    EXPECT_TRUE(is_loopback_url("http://[::1]:1/x"));
    EXPECT_TRUE(is_loopback_url("http://localhost/x"));
    EXPECT_FALSE(is_loopback_url("http://128.0.0.1/x"));
    // The host begins like a loopback address but is an ordinary name, so comparing the start of
    // the text would not be enough.
    EXPECT_FALSE(is_loopback_url("http://127.0.0.1.example.com/x"));
    // Header names match regardless of case. The later list wins, its spelling included, but the
    // entry keeps its earlier position, and new names go to the end.
    const HeaderList merged = merge_headers({{"Accept", "a"}, {"X", "1"}}, {{"accept", "b"}, {"Y", "2"}});
    EXPECT_EQ(merged, (HeaderList{{"accept", "b"}, {"X", "1"}, {"Y", "2"}}));
}

TEST(LiveResults, StartRecord) {
    const auto parse = [](const char* text) { return StartLiveSessionResult::from_mapping(Json::parse(text)); };
    // Returns the text "no error" when parsing succeeds, so a missing exception shows up as a
    // readable mismatch. Only payload errors are caught; other types escape to the test.
    const auto message_of = [&](const char* text) -> std::string {
        try {
            parse(text);
        } catch (const LiveBackendPayloadError& error) {
            return error.what();
        }
        return "no error";
    };
    // The missing fields are gathered into one message and not reported one at a time.
    EXPECT_EQ(message_of(R"({"live_session_id":"s","entry_code":"e"})"),
              "start_session response missing fields: controller_token, session_nonce");
    EXPECT_EQ(message_of(R"({"live_session_id":"s","entry_code":"","controller_token":"c","session_nonce":"n"})"),
              "start_session response missing fields: entry_code");
    // The required fields are checked before next_revision is read. The other way round, the "x"
    // would raise the std::invalid_argument expected at the end of this test, and message_of would
    // not catch it.
    EXPECT_EQ(message_of(R"({"live_session_id":"s","controller_token":"c","session_nonce":"n","next_revision":"x"})"),
              "start_session response missing fields: entry_code");

    // Odd optional values fall back quietly: a revision of 0 becomes 1, a null language list
    // becomes empty, and a "ws" that is text gives no address. The numeric id is turned into "5",
    // and raw keeps unknown fields such as "extra".
    const StartLiveSessionResult defaults =
        parse(R"({"live_session_id":5,"entry_code":"e","controller_token":"c","session_nonce":"n","next_revision":0,
                  "available_languages":null,"ws":"text","extra":true})");
    EXPECT_EQ(defaults.live_session_id, QStringLiteral("5"));
    EXPECT_EQ(defaults.status, QStringLiteral("standby"));
    EXPECT_EQ(defaults.session_type, QString());
    EXPECT_EQ(defaults.ticket_claim_mode, QStringLiteral("none"));
    EXPECT_EQ(defaults.next_revision, 1);
    EXPECT_TRUE(defaults.available_languages.isEmpty());
    EXPECT_EQ(defaults.ws_url, QString());
    EXPECT_EQ(defaults.server_time_ms, 0);
    EXPECT_TRUE(defaults.raw["extra"].get<bool>());
    EXPECT_EQ(defaults.raw["controller_token"], "c");

    // Numbers may arrive as padded text, so " 12 " gives 12, and 7.9 is cut to 7. The empty ws_url
    // lets the nested address be used; when both are filled, the top-level one wins.
    const StartLiveSessionResult full =
        parse(R"({"live_session_id":"s","entry_code":"e","controller_token":"c","session_nonce":"n","next_revision":" 12 ",
                  "available_languages":[1,"fr"],"ws_url":"","ws":{"url":"wss://w"},"server_time_ms":7.9})");
    EXPECT_EQ(full.next_revision, 12);
    EXPECT_EQ(full.available_languages, (QStringList{QStringLiteral("1"), QStringLiteral("fr")}));
    EXPECT_EQ(full.ws_url, QStringLiteral("wss://w"));
    EXPECT_EQ(full.server_time_ms, 7);
    EXPECT_EQ(parse(R"({"live_session_id":"s","entry_code":"e","controller_token":"c","session_nonce":"n","ws_url":"wss://a",
                        "ws":{"url":"wss://b"}})")
                  .ws_url,
              QStringLiteral("wss://a"));
    // With the required fields present, an unreadable revision is an error and does not fall back
    // to 1.
    EXPECT_THROW(parse(R"({"live_session_id":"s","entry_code":"e","controller_token":"c","session_nonce":"n","next_revision":"x"})"),
                 std::invalid_argument);
}

TEST(LiveResults, PushAndEndRecords) {
    const auto push = [](const char* text) { return PushDisplayStateResult::from_mapping(Json::parse(text)); };
    const PushDisplayStateResult empty = push("{}");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.accepted_revision, 0);
    EXPECT_FALSE(empty.duplicate);
    EXPECT_TRUE(empty.raw.empty());
    EXPECT_EQ(push(R"({"revision":7})").accepted_revision, 7);
    EXPECT_EQ(push(R"({"accepted_revision":9,"revision":7})").accepted_revision, 9);
    // The older "revision" field is read only when accepted_revision is absent. A null one is
    // present, so it gives 0 and not 7.
    EXPECT_EQ(push(R"({"accepted_revision":null,"revision":7})").accepted_revision, 0);
    // A missing "ok" means true, as the empty object shows, but an explicit null means false.
    EXPECT_FALSE(push(R"({"ok":null})").ok);
    EXPECT_TRUE(push(R"({"duplicate":"yes"})").duplicate);

    const auto end = [](const char* text) { return EndLiveSessionResult::from_mapping(Json::parse(text)); };
    EXPECT_EQ(end(R"({"live_session_id":"s","ended_at_ms":5})").server_time_ms, 5);
    // A zero server time counts as not given and lets ended_at_ms supply the value, unlike the
    // null revision above, which blocks its substitute.
    EXPECT_EQ(end(R"({"live_session_id":"s","server_time_ms":0,"ended_at_ms":6})").server_time_ms, 6);
    EXPECT_EQ(end(R"({"live_session_id":"s"})").status, QString());
    try {
        // An empty id is treated like a missing one.
        end(R"({"live_session_id":""})");
        ADD_FAILURE();
    } catch (const LiveBackendPayloadError& error) {
        EXPECT_STREQ(error.what(), "end response missing live_session_id");
    }
}

}  // namespace
}  // namespace tarvo::comm

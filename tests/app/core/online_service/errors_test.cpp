#include "app/core/online_service/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace os = tarvo::core::online_service;
using os::Json;

namespace {

// An error with every optional field, as the backend client's HTTP error
// has; named like it so its records take that row.
class BackendError : public std::runtime_error, public os::ErrorFields {
public:
    BackendError(long long status, Json code, std::string message, Json payload)
        : std::runtime_error("[" + std::to_string(status) + "] " + message),
          status(status),
          code(std::move(code)),
          message(std::move(message)),
          payload(std::move(payload)) {}
    Json status_code_field() const override { return Json(status); }
    Json code_field() const override { return code; }
    Json payload_field() const override { return payload; }
    std::optional<std::string> message_field() const override { return message; }
    long long status;
    Json code;
    std::string message;
    Json payload;
};

std::string text_of(const std::exception_ptr& e) { return os::error_text(e); }

// Registers for the test's life and puts back what was registered before.
class ScopedRebuilder {
public:
    ScopedRebuilder(std::string name, os::ErrorRebuilder rebuilder)
        : _name(std::move(name)), _previous(os::register_error_rebuilder(_name, std::move(rebuilder))) {}
    ~ScopedRebuilder() { os::register_error_rebuilder(_name, _previous); }

private:
    std::string _name;
    os::ErrorRebuilder _previous;
};

}  // namespace

TEST(OnlineErrors, SerializeReadsTypeFieldsAndMasks) {
    const BackendError error(409, Json(7), "Bearer abcdef conflict",
                                Json{{"error", {{"code", "X"}}}, {"access_token", "t"}});
    const Json record = os::serialize_exception(error);
    EXPECT_EQ(record["type"], "BackendError");
    EXPECT_EQ(record["message"], "Bearer <redacted> conflict");
    EXPECT_EQ(record["status_code"], 409);
    EXPECT_EQ(record["code"], "7");  // an integer code travels as its decimal text
    EXPECT_EQ(record["payload"]["access_token"], "<redacted>");

    const Json plain = os::serialize_exception(std::make_exception_ptr(std::invalid_argument("bad value")));
    EXPECT_EQ(plain["type"], "invalid_argument");
    EXPECT_EQ(plain["message"], "bad value");
    EXPECT_TRUE(plain["status_code"].is_null());
    EXPECT_TRUE(plain["payload"].is_null());
}

TEST(OnlineErrors, DeserializeTable) {
    struct Case {
        const char* name;
        Json record;
        std::string text;
    };
    const Case cases[] = {
        {"list", Json::array({1}), "online service returned an invalid error"},
        {"text", Json("x"), "online service returned an invalid error"},
        {"empty mapping", Json::object(), "OnlineServiceError: Online service operation failed"},
        {"unknown type", Json{{"type", "KeyError"}, {"message", "m"}}, "KeyError: m"},
        {"unavailable by hand", Json{{"type", "OnlineServiceUnavailable"}, {"message", "busy"}}, "busy"},
        {"masked again", Json{{"type", "OnlineServiceTimeout"}, {"message", "bearer abc"}}, "Bearer <redacted>"},
        {"disposition without details", Json{{"type", "LiveControlDispositionError"}, {"message", "m"}},
         "LiveControlDispositionError: m"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(os::deserialize_exception(c.record)), c.text) << c.name;

    EXPECT_NE(os::error_as<os::OnlineServiceProtocolError>(os::deserialize_exception(Json(3))), nullptr);
    EXPECT_NE(os::error_as<os::OnlineServiceUnavailable>(
                  os::deserialize_exception(Json{{"type", "OnlineServiceUnavailable"}})),
              nullptr);
    EXPECT_NE(os::error_as<os::OnlineServiceTimeout>(os::deserialize_exception(Json{{"type", "OnlineServiceTimeout"}})),
              nullptr);
    // An unregistered accepted type rebuilds as the boundary's base error.
    ScopedRebuilder none("TokenStoreError", {});
    const auto base = os::deserialize_exception(Json{{"type", "TokenStoreError"}, {"message", "locked"}});
    EXPECT_NE(os::error_as<os::OnlineServiceError>(base), nullptr);
    EXPECT_EQ(text_of(base), "TokenStoreError: locked");
}

TEST(OnlineErrors, RegisteredRebuilderGetsRowDefaults) {
    std::vector<os::RebuiltErrorFields> seen;
    ScopedRebuilder backend("BackendError", [&](const os::RebuiltErrorFields& f) {
        seen.push_back(f);
        return std::make_exception_ptr(
            BackendError(f.status_code.value_or(-1), f.code, f.message, f.payload));
    });
    const BackendError original(409, Json("TOC_EXACT_CLOSE_REQUIRED"), "close first",
                                   Json{{"error", {{"code", "TOC_EXACT_CLOSE_REQUIRED"}}}});
    const auto rebuilt = os::deserialize_exception(os::serialize_exception(original));
    const auto* back = os::error_as<BackendError>(rebuilt);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->status, 409);
    EXPECT_EQ(back->code, "TOC_EXACT_CLOSE_REQUIRED");
    EXPECT_EQ(back->message, "close first");
    EXPECT_EQ(back->payload, original.payload);

    // Status 0 or written as text counts as absent and takes the row's 500.
    os::deserialize_exception(Json{{"type", "BackendError"}, {"status_code", 0}});
    os::deserialize_exception(Json{{"type", "BackendError"}, {"status_code", "404"}});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].status_code, 500);
    EXPECT_EQ(seen[2].status_code, 500);

    std::vector<os::RebuiltErrorFields> other;
    auto capture = [&](const os::RebuiltErrorFields& f) {
        other.push_back(f);
        return std::make_exception_ptr(std::runtime_error(f.message));
    };
    std::vector<std::unique_ptr<ScopedRebuilder>> scoped;
    for (const char* n : {"AuthRequiredError", "BillingHTTPError", "BetaQuotaHTTPError", "OAuthLoginError",
                          "EmailLoginError", "LiveBackendGoneError"})
        scoped.push_back(std::make_unique<ScopedRebuilder>(n, capture));
    os::deserialize_exception(Json{{"type", "AuthRequiredError"}});
    os::deserialize_exception(Json{{"type", "BillingHTTPError"}, {"payload", {{"retry_after", 4}}}});
    os::deserialize_exception(Json{{"type", "MeterHTTPError"}, {"code", "disabled"}, {"payload", {{"a", 1}}}});
    os::deserialize_exception(Json{{"type", "OAuthLoginError"}});
    os::deserialize_exception(Json{{"type", "EmailLoginError"}, {"status_code", 0}, {"payload", {{"retry_after", 30}}}});
    os::deserialize_exception(Json{{"type", "LiveBackendGoneError"}});
    ASSERT_EQ(other.size(), 6u);
    EXPECT_EQ(other[0].status_code, 401);
    EXPECT_TRUE(other[0].code.is_null());
    EXPECT_EQ(other[0].message, "Online service operation failed");
    EXPECT_TRUE(other[0].payload.is_null());
    EXPECT_EQ(other[1].status_code, 503);
    EXPECT_EQ(other[1].payload, (Json{{"retry_after", 4}}));
    EXPECT_EQ(other[2].status_code, 503);  // the metering error comes back as the quota error
    EXPECT_EQ(other[2].code, "disabled");
    EXPECT_TRUE(other[2].payload.is_null());
    EXPECT_EQ(other[3].code, "rejected");
    EXPECT_FALSE(other[4].status_code.has_value());
    EXPECT_EQ(other[4].retry_after, 30);
    EXPECT_EQ(other[5].status_code, 500);
    EXPECT_EQ(other[5].payload, Json::object());  // never null for the live backend's HTTP errors
}

TEST(OnlineErrors, DispositionRoundTrip) {
    const os::LiveControlDispositionError original("TAKEN_OVER", "intent-1", Json{{"state", "active"}}, Json("ended"),
                                                   Json{{"code", "E"}});
    EXPECT_STREQ(original.what(), "Original controller disposition: TAKEN_OVER");
    const auto rebuilt = os::deserialize_exception(os::serialize_exception(original));
    const auto* back = os::error_as<os::LiveControlDispositionError>(rebuilt);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->payload(), original.payload());
    EXPECT_EQ(back->code(), "LIVE_CONTROL_DISPOSITION");
    EXPECT_STREQ(back->what(), original.what());

    const os::LiveControlDispositionError no_reason("X", "i", Json(), Json(""), Json("not a mapping"));
    EXPECT_TRUE(no_reason.payload()["end_reason"].is_null());
    EXPECT_TRUE(no_reason.payload()["error"].is_null());
    EXPECT_EQ(no_reason.payload()["controller_lifetime_protocol"], "deliberate-takeover-v1");
}

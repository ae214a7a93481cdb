/*
 * Turns exceptions into JSON records and back, and checks what survives the trip.
 * serialize_exception writes a type, message, status, code and payload; deserialize_exception
 * picks a class from the type string and returns an exception_ptr, which error_as and error_text
 * then inspect. Some records are serialized from real errors, others are written by hand to show
 * the defaults for absent fields and the masking of bearer tokens. A registered rebuilder outlives
 * the call that registers it, so a test that adds one has to put the earlier one back.
 */
#include "app/core/online_service/errors.h"

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/email_login_ops.h"
#include "app/core/online_service/oauth_login_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace os = tarvo::core::online_service;
using os::Json;

namespace {

// An error with every optional field, kept through ErrorFields.
class SampleHttpError : public std::runtime_error, public os::ErrorFields {
public:
    // The parameters hide the members of the same name, so each initializer moves from the
    // parameter. The base class is built first, while message still holds its text: status 409
    // with "conflict" gives what() "[409] conflict", but message_field() gives plain "conflict".
    SampleHttpError(long long status, Json code, std::string message, Json payload)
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
    // The registration call returns the rebuilder it replaces, and that return value is what the
    // destructor later registers again.
    ScopedRebuilder(std::string name, os::ErrorRebuilder rebuilder)
        : _name(std::move(name)), _previous(os::register_error_rebuilder(_name, std::move(rebuilder))) {}
    ~ScopedRebuilder() { os::register_error_rebuilder(_name, _previous); }

private:
    // Must stay declared before _previous: members are initialized in declaration order, and the
    // initializer of _previous passes _name to the registration.
    std::string _name;
    os::ErrorRebuilder _previous;
};

}  // namespace

TEST(OnlineErrors, SerializeReadsTypeFieldsAndMasks) {
    const SampleHttpError error(409, Json(7), "Bearer abcdef conflict",
                                Json{{"error", {{"code", "X"}}}, {"access_token", "t"}});
    const Json record = os::serialize_exception(error);
    EXPECT_EQ(record["type"], "SampleHttpError");
    // There is no "[409]" prefix here, so the text came from message_field() and not from what().
    // The token is masked while the words around it stay.
    EXPECT_EQ(record["message"], "Bearer <redacted> conflict");
    EXPECT_EQ(record["status_code"], 409);
    EXPECT_EQ(record["code"], "7");  // an integer code travels as its decimal text
    EXPECT_EQ(record["payload"]["access_token"], "<redacted>");

    // The exception_ptr form. A standard exception has no ErrorFields, so the message comes from
    // what(), and the type is the class name without its namespace.
    const Json plain = os::serialize_exception(std::make_exception_ptr(std::invalid_argument("bad value")));
    EXPECT_EQ(plain["type"], "invalid_argument");
    EXPECT_EQ(plain["message"], "bad value");
    // The record is const, so operator[] cannot add a missing key: serialize_exception has to
    // write these keys with null even when the error has no such field.
    EXPECT_TRUE(plain["status_code"].is_null());
    EXPECT_TRUE(plain["payload"].is_null());
}

// A record that is not a mapping gives a protocol error with a fixed text. A mapping with a type
// that has no class of its own keeps that type as a prefix, so KeyError with "m" reads "KeyError:
// m", while a known type gives the bare message. An empty mapping takes the default for both
// parts.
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

    // The table compares texts, which cannot tell one class from another, so the classes are
    // checked separately. These records leave out the message and must still rebuild the right
    // class.
    EXPECT_NE(os::error_as<os::OnlineServiceProtocolError>(os::deserialize_exception(Json(3))), nullptr);
    EXPECT_NE(os::error_as<os::OnlineServiceUnavailable>(
                  os::deserialize_exception(Json{{"type", "OnlineServiceUnavailable"}})),
              nullptr);
    EXPECT_NE(os::error_as<os::OnlineServiceTimeout>(os::deserialize_exception(Json{{"type", "OnlineServiceTimeout"}})),
              nullptr);
    EXPECT_NE(os::error_as<os::OnlineServiceError>(os::deserialize_exception(Json{{"type", "KeyError"}})), nullptr);
}

TEST(OnlineErrors, BackendClientErrorsRoundTrip) {
    using tarvo::comm::userbackend::AuthRequiredError;
    using tarvo::comm::userbackend::BackendError;
    const Json payload{{"error", {{"code", "TOC_EXACT_CLOSE_REQUIRED"}, {"message", "close first"}}}};
    const BackendError original(409, QStringLiteral("TOC_EXACT_CLOSE_REQUIRED"), QStringLiteral("close first"), payload);
    const auto rebuilt = os::deserialize_exception(os::serialize_exception(original));
    const auto* back = os::error_as<BackendError>(rebuilt);
    ASSERT_NE(back, nullptr);
    // A plain 409 must not come back as the sign-in error, which callers may catch separately.
    EXPECT_EQ(os::error_as<AuthRequiredError>(rebuilt), nullptr);
    EXPECT_EQ(back->status_code(), 409);
    EXPECT_EQ(back->code(), QStringLiteral("TOC_EXACT_CLOSE_REQUIRED"));
    EXPECT_EQ(back->message(), QStringLiteral("close first"));
    EXPECT_EQ(back->payload(), payload);

    // A status of 0 counts as absent, so the class default of 500 takes its place.
    Json zero = os::serialize_exception(original);
    zero["status_code"] = 0;
    EXPECT_EQ(os::error_as<BackendError>(os::deserialize_exception(zero))->status_code(), 500);

    // With a type and nothing else, each field falls back: status 401, the general message, and
    // empty optionals for code and payload, not empty values.
    const auto auth = os::deserialize_exception(Json{{"type", "AuthRequiredError"}});
    const auto* required = os::error_as<AuthRequiredError>(auth);
    ASSERT_NE(required, nullptr);
    EXPECT_EQ(required->status_code(), 401);
    EXPECT_FALSE(required->code().has_value());
    EXPECT_EQ(required->message(), QStringLiteral("Online service operation failed"));
    EXPECT_FALSE(required->payload().has_value());

    // This class also defaults to 500, but an absent payload becomes an empty object here, whereas
    // AuthRequiredError above leaves it unset.
    const auto gone = os::deserialize_exception(Json{{"type", "LiveBackendGoneError"}, {"message", "ended"}});
    const auto* live = os::error_as<tarvo::comm::LiveBackendGoneError>(gone);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->status_code(), 500);
    EXPECT_EQ(live->payload(), Json::object());  // never null for the live backend's HTTP errors
    EXPECT_NE(os::error_as<tarvo::comm::userbackend::TokenStoreError>(
                  os::deserialize_exception(Json{{"type", "TokenStoreError"}, {"message", "locked"}})),
              nullptr);
}

TEST(OnlineErrors, SignInErrorsRoundTrip) {
    const auto oauth = os::deserialize_exception(Json{{"type", "OAuthLoginError"}, {"message", "no"}});
    ASSERT_NE(os::error_as<os::OAuthLoginError>(oauth), nullptr);
    // The record has no code, so "rejected" is the default for this class.
    EXPECT_EQ(os::error_as<os::OAuthLoginError>(oauth)->code(), "rejected");
    EXPECT_NE(os::error_as<os::OAuthLoginCancelled>(os::deserialize_exception(Json{{"type", "OAuthLoginCancelled"}})),
              nullptr);
    EXPECT_NE(os::error_as<os::WeChatLoginCancelled>(os::deserialize_exception(Json{{"type", "WeChatLoginCancelled"}})),
              nullptr);

    // The arguments are code, message, status and the wait before a retry. The wait has no
    // counterpart among the common fields, so its return shows that the record carries it too.
    const os::EmailLoginError email("rate_limited", "slow down", 429, 30);
    const auto back = os::deserialize_exception(os::serialize_exception(email));
    const auto* e = os::error_as<os::EmailLoginError>(back);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->retry_after(), 30);
    EXPECT_EQ(e->status_code(), 429);
    EXPECT_EQ(e->code(), "rate_limited");
    // Here 0 again means absent, but this class has no default number: the status becomes an empty
    // optional, where BackendError would give 500.
    Json no_status = os::serialize_exception(email);
    no_status["status_code"] = 0;
    EXPECT_FALSE(os::error_as<os::EmailLoginError>(os::deserialize_exception(no_status))->status_code().has_value());
}

TEST(OnlineErrors, RegisteredRebuilderGetsRowDefaults) {
    // Declared before the two rebuilders because both lambdas write to it by reference. Locals are
    // destroyed in reverse order, so the lambdas are unregistered while the vector still exists.
    std::vector<os::RebuiltErrorFields> seen;
    ScopedRebuilder billing("BillingHTTPError", [&](const os::RebuiltErrorFields& f) {
        seen.push_back(f);
        return std::make_exception_ptr(std::runtime_error(f.message));
    });
    ScopedRebuilder quota("BetaQuotaHTTPError", [&](const os::RebuiltErrorFields& f) {
        seen.push_back(f);
        return std::make_exception_ptr(std::runtime_error(f.message));
    });
    // The returned exceptions are dropped on purpose: what matters is the fields each rebuilder
    // was handed, recorded in call order.
    os::deserialize_exception(Json{{"type", "BillingHTTPError"}, {"payload", {{"retry_after", 4}}}});
    os::deserialize_exception(Json{{"type", "MeterHTTPError"}, {"code", 7}, {"payload", {{"a", 1}}}});
    os::deserialize_exception(Json{{"type", "BetaQuotaHTTPError"}, {"status_code", "429"}});
    // Three entries from two rebuilders show that the MeterHTTPError record, which has no
    // rebuilder registered in this test, reached one of them.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].status_code, 503);
    EXPECT_EQ(seen[0].payload, (Json{{"retry_after", 4}}));
    EXPECT_EQ(seen[1].status_code, 503);  // the metering error comes back as the quota error
    EXPECT_EQ(seen[1].code, "7");
    // The record had the payload {"a": 1}, yet the rebuilder sees null: this row drops it, while
    // the billing row above keeps its own.
    EXPECT_TRUE(seen[1].payload.is_null());
    EXPECT_EQ(seen[2].status_code, 503);  // a status written as text counts as absent
}

TEST(OnlineErrors, DispositionRoundTrip) {
    const os::LiveControlDispositionError original("TAKEN_OVER", "intent-1", Json{{"state", "active"}}, Json("ended"),
                                                   Json{{"code", "E"}});
    EXPECT_STREQ(original.what(), "Original controller disposition: TAKEN_OVER");
    const auto rebuilt = os::deserialize_exception(os::serialize_exception(original));
    const auto* back = os::error_as<os::LiveControlDispositionError>(rebuilt);
    ASSERT_NE(back, nullptr);
    // The disposition details live in the payload, so one comparison covers the intent, the state,
    // the end reason and the error together.
    EXPECT_EQ(back->payload(), original.payload());
    EXPECT_EQ(back->code(), "LIVE_CONTROL_DISPOSITION");
    EXPECT_STREQ(back->what(), original.what());

    // An empty end reason and an error that is not a mapping are both stored as null, so a reader
    // of the payload has one form of "nothing" to handle. The protocol name is still filled in.
    const os::LiveControlDispositionError no_reason("X", "i", Json(), Json(""), Json("not a mapping"));
    EXPECT_TRUE(no_reason.payload()["end_reason"].is_null());
    EXPECT_TRUE(no_reason.payload()["error"].is_null());
    EXPECT_EQ(no_reason.payload()["controller_lifetime_protocol"], "deliberate-takeover-v1");
}

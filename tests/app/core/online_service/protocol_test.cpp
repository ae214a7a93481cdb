/*
 * Checks the rules for messages to and from the online service: which actions exist, what a
 * payload may contain, how large it may be, and what is hidden before results and errors are
 * passed on. Most tests are tables whose rows sit on both sides of a limit, so a shift by one
 * shows up. Commands are validated and refused by exception, while outgoing results and errors are
 * cleaned and let through. Expected messages are compared as text, so changing their wording
 * breaks these tests.
 */
#include "app/core/online_service/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace os = tarvo::core::online_service;
using os::Json;

namespace {

// A payload whose one value sits at `depth` (the payload mapping is depth 1).
Json nested_to_depth(int depth, bool scalar_leaf) {
    // The value under "v" is already at depth 2, so depth minus 2 lists go around the leaf. For
    // depth 24 that is 22 lists, with the leaf itself at 24.
    Json leaf = scalar_leaf ? Json(1) : Json::array();
    for (int d = depth; d > 2; --d) leaf = Json::array({leaf});
    return Json{{"v", leaf}};
}

// Gives the message of a refused payload or an empty string for an accepted one. Exceptions of
// other types pass through and fail the test.
std::string rejection(const std::string& action, const Json& payload) {
    try {
        os::validate_command_payload(action, payload);
        return "";
    } catch (const os::PayloadRejected& e) {
        return e.what();
    }
}

// Repeats one UTF-8 encoded character, so n counts code points while the string holds n times the
// length of the unit in bytes.
std::string repeat_cp(const char* unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace

TEST(OnlineProtocol, ActionSetsAreDisjointAndComplete) {
    // Both this count and the sum below have to be changed when an action is added or removed.
    EXPECT_EQ(os::ALLOWED_ACTIONS().size(), 30u);
    std::size_t total = 0;
    for (const os::ActionSet* set : {&os::CONTROL_ACTIONS(), &os::DISPLAY_ACTIONS(), &os::QUOTA_ACTIONS(),
                                     &os::BILLING_ACTIONS(), &os::CAPTURE_ACTIONS(), &os::IMMEDIATE_ACTIONS()})
        total += set->size();
    EXPECT_EQ(total, 30u);  // no action in two sets
    EXPECT_TRUE(os::BILLING_ACTIONS().count(os::HANDOFF_ACTION));
    EXPECT_TRUE(os::CAPTURE_ACTIONS().count("capture_upload_tick"));
}

TEST(OnlineProtocol, PayloadRulesTable) {
    struct Case {
        const char* name;
        std::string action;
        Json payload;
        std::string error;  // empty: accepted
    };
    Json many_items = Json::object();
    Json list_a = Json::array();
    for (int i = 0; i < 99999; ++i) list_a.push_back(i);
    // Items are counted over all levels: one entry in the top mapping and 99999 in the list make
    // exactly 100000.
    const Json exactly_limit{{"a", list_a}};  // 1 + 99999 items
    Json over = exactly_limit;
    over["b"] = 1;  // one more item in the top mapping
    Json languages = Json::object();
    for (int i = 0; i < 32; ++i) languages["l" + std::to_string(i)] = "x";
    // The 32 languages are the largest accepted set; the extra key makes 33.
    Json too_many_languages = languages;
    too_many_languages["extra"] = "x";
    // The JSON library can hold a byte string although JSON text has no form for it, so validation
    // has to refuse it explicitly.
    const Json bytes = Json::binary({1, 2, 3});

    // The character used in the code point rows takes three bytes, so 65536 of them are 196608
    // bytes. That stays far below the 524288 byte limit, and the row with one more can fail only
    // on the code point count. The display rows use live_push because the display_texts rules are
    // tested through that action.
    const Case cases[] = {
        {"empty payload", "bootstrap", Json::object(), ""},
        {"unknown action", "drop_tables", Json::object(), "online service action is not allowed: drop_tables"},
        {"action checked before payload", "nope", Json::array(), "online service action is not allowed: nope"},
        {"not a mapping", "bootstrap", Json::array(), "online service payload must be a mapping"},
        {"scalar at depth 24", "bootstrap", nested_to_depth(24, true), ""},
        {"scalar at depth 25", "bootstrap", nested_to_depth(25, true), "online service payload nesting is too deep"},
        {"container at depth 25", "bootstrap", nested_to_depth(25, false),
         "online service payload nesting is too deep"},
        {"100000 items", "bootstrap", exactly_limit, ""},
        {"100001 items", "bootstrap", over, "online service payload contains too many items"},
        {"text at limit", "bootstrap", Json{{"t", std::string(os::MAX_TEXT_LENGTH, 'a')}}, ""},
        {"text over limit", "bootstrap", Json{{"t", std::string(os::MAX_TEXT_LENGTH + 1, 'a')}},
         "online service payload text is too long"},
        {"key over limit", "bootstrap", Json{{std::string(os::MAX_TEXT_LENGTH + 1, 'k'), 1}},
         "online service payload key is too long"},
        {"byte string", "bootstrap", Json{{"b", bytes}}, "online service payload contains unsupported bytes"},
        {"invalid UTF-8", "bootstrap", Json{{"t", std::string("\xff")}}, "online service payload is not JSON-safe: "},
        {"display without texts", "live_push", Json{{"revision", 1}}, ""},
        {"display texts null", "live_push", Json{{"display_texts", nullptr}}, ""},
        {"display texts empty list", "live_push", Json{{"display_texts", Json::array()}}, ""},
        {"display texts list", "live_push", Json{{"display_texts", Json::array({"a"})}},
         "display_texts must be a mapping"},
        {"32 languages", "live_push", Json{{"display_texts", languages}}, ""},
        {"33 languages", "live_push", Json{{"display_texts", too_many_languages}},
         "display-state contains too many languages"},
        {"language key 64", "live_push", Json{{"display_texts", {{std::string(64, 'k'), "x"}}}}, ""},
        {"language key 65", "live_push", Json{{"display_texts", {{std::string(65, 'k'), "x"}}}},
         "display-state language key is too long"},
        {"display text not text", "live_push", Json{{"display_texts", {{"en", 3}}}},
         "display-state text must be a string"},
        {"display text 65536 code points", "live_push",
         Json{{"display_texts", {{"zh", repeat_cp("\xe5\xad\x97", 65536)}}}}, ""},
        {"display text 65537 code points", "live_push",
         Json{{"display_texts", {{"zh", repeat_cp("\xe5\xad\x97", 65537)}}}}, "display-state text is too long"},
    };
    for (const Case& c : cases) {
        const std::string got = rejection(c.action, c.payload);
        // The empty case needs its own branch: a prefix of length zero matches every message, so
        // the comparison below would accept a wrongly refused payload.
        if (c.error.empty()) {
            EXPECT_EQ(got, "") << c.name;
        } else {
            // Only the start is compared, because the message for invalid UTF-8 goes on after the
            // expected text.
            EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.name;
        }
    }
}

TEST(OnlineProtocol, ByteLimitCountsEncodedUtf8) {
    // {"t":"..."} is 8 bytes around the text.
    const std::size_t room = os::MAX_DISPLAY_PAYLOAD_BYTES - 8;
    // 524280 letters and the 8 framing bytes come to exactly 524288, so the limit itself is still
    // accepted.
    EXPECT_EQ(rejection("live_push", Json{{"t", std::string(room, 'a')}}), "");
    EXPECT_EQ(rejection("live_push", Json{{"t", std::string(room + 1, 'a')}}),
              "online service payload exceeds 524288 bytes");
    // Two-byte characters: half as many fit.
    EXPECT_EQ(rejection("live_push", Json{{"t", repeat_cp("\xc3\xa9", room / 2 + 1)}}),
              "online service payload exceeds 524288 bytes");
    // A quarter is 1048574 letters, and four of them give 4194296. The braces, keys, quotes and
    // commas add 29 bytes, which makes 4194325, 21 over the limit. Splitting the text keeps the
    // limit for a single text from answering first.
    const std::size_t big_room = os::MAX_COMMAND_PAYLOAD_BYTES - 8;
    EXPECT_EQ(rejection("bootstrap", Json{{"t", std::string(big_room / 4, 'a')}, {"u", std::string(big_room / 4, 'a')},
                                          {"v", std::string(big_room / 4, 'a')},
                                          {"w", std::string(big_room / 4, 'a')}}),
              "online service payload exceeds 4194304 bytes");
}

TEST(OnlineProtocol, SecretKeysAndSanitising) {
    struct Case {
        const char* key;
        bool secret;
    };
    // Keys are matched whole, after ignoring case and outer spaces. A search for parts would also
    // hide authorization_url and token_type, which must stay readable.
    const Case keys[] = {{"access_token", true}, {" Authorization ", true}, {"Set-Cookie", true},
                         {"TOKEN", true},        {"authorization_url", false}, {"token_type", false},
                         {"id_token", false},    {"authorization_code", true}, {"wechat_app_secret", true},
                         {"nickname", false}};
    for (const Case& c : keys) EXPECT_EQ(os::_is_secret_key(Json(c.key)), c.secret) << c.key;

    // One value for each way through the cleaning: secrets that are filled, empty, null, a mapping
    // or a list, and then ordinary values with and without a bearer token in the text.
    const Json value{{"access_token", "abc"},
                     {"refresh_token", ""},
                     {"cookie", nullptr},
                     {"authorization", {{"scheme", "basic"}, {"token", "t"}}},
                     {"controller_token", Json::array({"a", "b"})},
                     {"note", "use Bearer abc.def-123 now"},
                     {"n", 5},
                     {"raw", Json::binary({'h', 'i'})},
                     {"list", Json::array({"bearer    x", 1.5, true})}};
    const Json clean = os::sanitize_value(value);
    EXPECT_EQ(clean["access_token"], "<redacted>");
    // Empty and null secrets stay as they are, so a reader can still tell that no value was
    // present.
    EXPECT_EQ(clean["refresh_token"], "");
    EXPECT_TRUE(clean["cookie"].is_null());
    // A mapping under a secret key is entered and cleaned key by key, so the scheme survives. A
    // list under such a key is replaced as a whole.
    EXPECT_EQ(clean["authorization"], (Json{{"scheme", "basic"}, {"token", "<redacted>"}}));
    EXPECT_EQ(clean["controller_token"], "<redacted>");
    EXPECT_EQ(clean["note"], "use Bearer <redacted> now");
    EXPECT_EQ(clean["n"], 5);
    // Bytes come out as text, since the cleaned value has to fit into JSON.
    EXPECT_EQ(clean["raw"], "hi");
    EXPECT_EQ(clean["list"], Json::array({"Bearer <redacted>", 1.5, true}));
}

TEST(OnlineProtocol, TextRedactionTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The shortest token that is hidden has ten characters after eyJ and ten after the dot; a
    // third part is optional but is swallowed when present. The bearer rule ignores case, accepts
    // a tab as the gap and writes the word back as Bearer with one space.
    const Case cases[] = {
        {"BEARER\tzz+/=~", "Bearer <redacted>"},
        {"xbearer abc", "xbearer abc"},  // no word boundary before the word
        {"token eyJabcdefghij.klmnopqrst", "token <redacted-jwt>"},
        {"eyJabcdefghij.klmnopqrst.uvwxyz12", "<redacted-jwt>"},
        {"eyJabcdefghi.klmnopqrst", "eyJabcdefghi.klmnopqrst"},  // first part one short
        {"eyJabcdefghij.klmnopqrs", "eyJabcdefghij.klmnopqrs"},  // second part one short
        {"名字bearer abc", "名字bearer abc"},  // CJK letters are word characters
    };
    for (const Case& c : cases) EXPECT_EQ(os::redact_text(std::string(c.in)), c.out) << c.in;
}

TEST(OnlineProtocol, EnvelopesCarryFieldsInOrder) {
    const Json cmd = os::command_envelope("op1", 3, "bootstrap", Json{{"a", 1}}, 12.5);
    std::vector<std::string> keys;
    for (auto it = cmd.begin(); it != cmd.end(); ++it) keys.push_back(it.key());
    // The keys come back in the order they were inserted, so this comparison also fixes the order
    // in which the envelope is built.
    EXPECT_EQ(keys, (std::vector<std::string>{"protocol", "kind", "operation_id", "generation", "action", "payload",
                                              "deadline"}));
    EXPECT_EQ(cmd["protocol"], 1);
    EXPECT_TRUE(cmd["deadline"].is_number_float());
    // The envelope runs the payload validation itself, so an unknown action never yields a
    // command.
    EXPECT_THROW(os::command_envelope("op", 1, "bogus", Json::object(), 1.0), os::PayloadRejected);

    const Json event = os::event_envelope(2, "starting");
    EXPECT_TRUE(event["payload"].is_null());
    // The secret sits inside a message text under a harmless key, so the text rule has to catch
    // it; the result below is caught by its key name.
    const Json err = os::error_envelope("op", 2, "logout", Json{{"message", "Bearer zzz"}});
    EXPECT_EQ(err["error"]["message"], "Bearer <redacted>");
    const Json res = os::result_envelope("op", 2, "logout", Json{{"access_token", "x"}});
    EXPECT_EQ(res["payload"]["access_token"], "<redacted>");
    EXPECT_EQ(os::shutdown_envelope(4), (Json{{"protocol", 1}, {"kind", "shutdown"}, {"generation", 4}}));
}

/*
 * Checks who may talk to the loopback server and which request bodies it accepts, from header
 * values alone and without a socket. Two tests try the Host and Origin rules one string at a time
 * against a fixed port. The third passes whole header sets to check_request, which combines those
 * rules with the ones on encoding, length and media type and returns the first refusal, or nothing
 * when the request may go on. The tests share constants and a builder of an acceptable request but
 * no changing state, so they can run in any order.
 */
#include "host/request_guard.h"

#include <gtest/gtest.h>

namespace {

using importhost::BodyKind;
using importhost::Refusal;
using importhost::RequestHeaders;

constexpr int PORT = 8123;
// The largest body length accepted: 1000 passes and 1001 is refused.
constexpr std::size_t LIMIT = 1000;

// A request that passes every check, for a case to spoil in one respect. Each field lists all
// values sent under that header, so an absent header is an empty list and a repeated one has two
// elements.
RequestHeaders json_request() {
    RequestHeaders h;
    h.host = {"127.0.0.1:8123"};
    h.content_type = {"application/json"};
    h.content_length = {"10"};
    return h;
}

TEST(RequestGuard, LoopbackNamesWithTheBoundPortOnly) {
    struct Case {
        const char* host;
        bool accepted;
    };
    for (const auto& c : std::vector<Case>{
             {"127.0.0.1:8123", true},
             {"[::1]:8123", true},
             {"localhost:8123", true},
             {"LocalHost:8123", true},
             {"127.0.0.1", false},
             {"127.0.0.1:8124", false},
             {"127.0.0.1:08123", false},
             {"127.0.0.1:+8123", false},
             {"127.0.0.1:8123x", false},
             {"127.0.0.1:", false},
             {"localhost.:8123", false},
             {"localhost.attacker.example:8123", false},
             {"attacker.example:8123", false},
             {"127.0.0.2:8123", false},
             {"[::ffff:127.0.0.1]:8123", false},
             {"user@127.0.0.1:8123", false},
             {"", false},
         }) {
        EXPECT_EQ(importhost::is_loopback_host(c.host, PORT), c.accepted) << c.host;
    }
    // Port 0 stands for a server that is not bound, so even a Host that names port 0 must not
    // match it.
    EXPECT_FALSE(importhost::is_loopback_host("127.0.0.1:0", 0)) << "no port bound yet";
}

// An origin is the scheme http followed by an accepted host and port, and nothing more: a trailing
// slash is already refused. The string null is what browsers send for an origin they will not
// name, so it counts as foreign.
TEST(RequestGuard, OwnOriginsOnly) {
    struct Case {
        const char* origin;
        bool accepted;
    };
    for (const auto& c : std::vector<Case>{
             {"http://127.0.0.1:8123", true},
             {"http://localhost:8123", true},
             {"HTTP://[::1]:8123", true},
             {"https://127.0.0.1:8123", false},
             {"http://127.0.0.1:8124", false},
             {"http://127.0.0.1:8123/", false},
             {"http://attacker.example", false},
             {"null", false},
             {"http://", false},
             {"", false},
         }) {
        EXPECT_EQ(importhost::is_own_origin(c.origin, PORT), c.accepted) << c.origin;
    }
}

TEST(RequestGuard, ChecksInOrder) {
    // One change to the acceptable request, the kind of route it is sent to, and the refusal due;
    // nullopt means that the request is accepted.
    struct Case {
        const char* why;
        std::function<void(RequestHeaders&)> change;
        BodyKind kind;
        std::optional<Refusal> expected;
    };
    const Refusal forbidden{403, "FORBIDDEN"};
    const Refusal unsupported{415, "UNSUPPORTED_MEDIA_TYPE"};
    const Refusal malformed{400, "MALFORMED_REQUEST"};
    const Refusal too_large{413, "RESOURCE_LIMIT"};
    const std::vector<Case> cases = {
        {"a plain JSON request", [](RequestHeaders&) {}, BodyKind::Json, std::nullopt},
        {"no Host", [](RequestHeaders& h) { h.host.clear(); }, BodyKind::Json, forbidden},
        {"two Hosts", [](RequestHeaders& h) { h.host.push_back("127.0.0.1:8123"); }, BodyKind::Json, forbidden},
        {"a Host with spaces", [](RequestHeaders& h) { h.host = {" localhost:8123 "}; }, BodyKind::Json,
         std::nullopt},
        {"own origin", [](RequestHeaders& h) { h.origin = {"http://localhost:8123"}; }, BodyKind::Json, std::nullopt},
        {"foreign origin", [](RequestHeaders& h) { h.origin = {"http://attacker.example"}; }, BodyKind::Upload,
         forbidden},
        {"two origins", [](RequestHeaders& h) { h.origin = {"http://localhost:8123", "http://localhost:8123"}; },
         BodyKind::Json, forbidden},
        {"the sender before the body",
         [](RequestHeaders& h) {
             // Two things are wrong at once, and the 403 must win over the 415: the sender is
             // judged before anything about the body.
             h.origin = {"null"};
             h.content_encoding = {"gzip"};
         },
         BodyKind::Json, forbidden},
        {"gzip", [](RequestHeaders& h) { h.content_encoding = {"gzip"}; }, BodyKind::Upload, unsupported},
        {"br", [](RequestHeaders& h) { h.content_encoding = {"br"}; }, BodyKind::Upload, unsupported},
        {"identity", [](RequestHeaders& h) { h.content_encoding = {" Identity"}; }, BodyKind::Upload, std::nullopt},
        {"identity then gzip", [](RequestHeaders& h) { h.content_encoding = {"identity", "gzip"}; }, BodyKind::Upload,
         unsupported},
        {"chunked", [](RequestHeaders& h) {
             // The builder's length of 10 has to go first, as chunked together with a length is
             // malformed, which a later case checks.
             h.content_length.clear();
             h.transfer_encoding = {"Chunked"};
         },
         BodyKind::Upload, std::nullopt},
        {"gzip as transfer", [](RequestHeaders& h) {
             // Cleared here as well, so that the 400 is due to the gzip coding and not to a length
             // standing beside it.
             h.content_length.clear();
             h.transfer_encoding = {"gzip, chunked"};
         },
         BodyKind::Upload, malformed},
        {"chunked and a length", [](RequestHeaders& h) { h.transfer_encoding = {"chunked"}; }, BodyKind::Upload,
         malformed},
        {"length at the limit", [](RequestHeaders& h) { h.content_length = {"1000"}; }, BodyKind::Upload,
         std::nullopt},
        {"length above the limit", [](RequestHeaders& h) { h.content_length = {"1001"}; }, BodyKind::Upload,
         too_large},
        {"a length beyond any integer", [](RequestHeaders& h) { h.content_length = {"99999999999999999999999"}; },
         BodyKind::Upload, too_large},
        {"a signed length", [](RequestHeaders& h) { h.content_length = {"-1"}; }, BodyKind::Upload, malformed},
        {"two lengths", [](RequestHeaders& h) { h.content_length = {"10", "10"}; }, BodyKind::Upload, malformed},
        {"an empty length", [](RequestHeaders& h) { h.content_length = {""}; }, BodyKind::Upload, malformed},
        {"text to a JSON route", [](RequestHeaders& h) { h.content_type = {"text/plain"}; }, BodyKind::Json,
         unsupported},
        {"a form to a JSON route", [](RequestHeaders& h) { h.content_type = {"application/x-www-form-urlencoded"}; },
         BodyKind::Json, unsupported},
        {"multipart to a JSON route", [](RequestHeaders& h) { h.content_type = {"multipart/form-data; boundary=x"}; },
         BodyKind::Json, unsupported},
        {"no type on a JSON route", [](RequestHeaders& h) { h.content_type.clear(); }, BodyKind::Json, unsupported},
        {"JSON with parameters", [](RequestHeaders& h) { h.content_type = {" Application/JSON ; charset=utf-8"}; },
         BodyKind::Json, std::nullopt},
        {"text to an upload", [](RequestHeaders& h) { h.content_type = {"text/plain"}; }, BodyKind::Upload,
         std::nullopt},
    };
    // Each case changes a fresh request, so no change carries over to the next. JSON routes insist
    // on their media type, while an upload passes with text/plain here because the guard leaves
    // its type to the route.
    for (const auto& c : cases) {
        RequestHeaders h = json_request();
        c.change(h);
        EXPECT_EQ(importhost::check_request(h, c.kind, PORT, LIMIT), c.expected) << c.why;
    }
}

}  // namespace

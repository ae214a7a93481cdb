// The import host under attack, over real loopback connections: bodies that
// inflate or never end, requests from other sites, a full session store and
// clients that send slowly. Memory is the host's own, read from procfs.
#include "host_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using host_test::Host;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 32 MiB plus 64 KiB, 33619968 bytes: the largest upload body the tests expect to be read; one
// byte more has to give 413.
constexpr std::size_t UPLOAD_LIMIT = 33554432 + 65536;
constexpr std::size_t JSON_LIMIT = 1048576;
constexpr std::size_t GIB = 1024ull * 1024 * 1024;
constexpr std::size_t MIB = 1024 * 1024;

// The next piece of a request's bytes into `out`; false once there are none.
using Source = std::function<bool(std::string& out)>;

// A source with a single piece: the flag makes the second call return false, which ends the body.
Source text(std::string bytes) {
    return [bytes = std::move(bytes), sent = false](std::string& out) mutable {
        if (sent) return false;
        out = bytes;
        sent = true;
        return true;
    };
}

// `prefix`, then `total` zero bytes, a MiB at a time.
Source zeros(std::size_t total, std::string prefix = "") {
    // The prefix goes out as a piece of its own and does not count towards `total`. A moved-from
    // string may hold anything, so the clear is what makes the next call go on to the zeros.
    return [prefix = std::move(prefix), total, done = std::size_t(0)](std::string& out) mutable {
        if (!prefix.empty()) {
            out = std::move(prefix);
            prefix.clear();
            return true;
        }
        if (done >= total) return false;
        // The last piece is cut to what remains: UPLOAD_LIMIT + 1 comes as 32 pieces of a MiB and
        // one of 65537 bytes.
        const std::size_t n = std::min(MIB, total - done);
        out.assign(n, '\0');
        done += n;
        return true;
    };
}

// `unit` over and over, `total` bytes in all, about a MiB at a time.
Source repeated(std::string unit, std::size_t total) {
    // Whole units only, so that one block joins the next without a break. The 12 bytes of
    // "X-Flood: a\r\n" fit 87382 times, which makes a block of 1048584 bytes.
    std::string block;
    while (block.size() < MIB) block += unit;
    return [block = std::move(block), total, done = std::size_t(0)](std::string& out) mutable {
        if (done >= total) return false;
        out = block.substr(0, std::min(block.size(), total - done));
        done += out.size();
        return true;
    };
}

// The pieces of `raw` as a chunked body.
Source chunked(Source raw) {
    return [raw = std::move(raw), ended = false](std::string& out) mutable {
        if (ended) return false;
        std::string piece;
        // The closing zero-size chunk is a piece of its own, so this call still returns true and
        // the one after it returns false.
        if (!raw(piece)) {
            out = "0\r\n\r\n";
            ended = true;
            return true;
        }
        char size[32];
        // Chunk sizes are written in hex without a prefix: a piece of one MiB starts with
        // "100000\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out = size + piece + "\r\n";
        return true;
    };
}

// `raw` compressed as gzip as it is read, never whole in memory.
Source gzipped(Source raw) {
    // std::function needs a callable it can copy, and zlib's state points back to its z_stream, so
    // the stream stays at one address and is shared. Copies of this source therefore draw on the
    // same compression state. The deleter frees zlib's part before the struct itself.
    auto z = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* s) {
        deflateEnd(s);
        delete s;
    });
    // 15 is the largest window, 32 KiB, and the added 16 asks for a gzip header and trailer
    // instead of the zlib ones.
    deflateInit2(z.get(), 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    return [raw = std::move(raw), z, ended = false](std::string& out) mutable {
        if (ended) return false;
        out.clear();
        std::string piece;
        const bool more = raw(piece);
        z->next_in = reinterpret_cast<Bytef*>(piece.data());
        z->avail_in = static_cast<uInt>(piece.size());
        char buffer[65536];
        int rc;
        // A buffer filled to the end may mean that zlib holds more output, so it is called again.
        // After the last piece the loop also runs on to Z_STREAM_END, because the gzip trailer is
        // complete only then.
        do {
            z->next_out = reinterpret_cast<Bytef*>(buffer);
            z->avail_out = sizeof buffer;
            rc = deflate(z.get(), more ? Z_NO_FLUSH : Z_FINISH);
            out.append(buffer, sizeof buffer - z->avail_out);
        } while (z->avail_out == 0 || (!more && rc != Z_STREAM_END));
        ended = !more;
        return true;
    };
}

// Each piece of `raw` after waiting `pause`.
Source paced(Source raw, std::chrono::milliseconds pause) {
    // The wait happens in the caller's thread, so exchange neither sends nor reads meanwhile. Put
    // around chunked, it separates whole chunks rather than the bytes inside one.
    return [raw = std::move(raw), pause](std::string& out) mutable {
        std::this_thread::sleep_for(pause);
        return raw(out);
    };
}

// One byte at a time, `text` repeated `times` times.
Source bytewise(std::string text, std::size_t times) {
    // `at` counts over all repetitions and the remainder picks the byte, so the text starts again
    // without a gap after its last character.
    return [text = std::move(text), times, at = std::size_t(0)](std::string& out) mutable {
        if (at >= text.size() * times) return false;
        out.assign(1, text[at++ % text.size()]);
        return true;
    };
}

// What one raw connection brought back. With no answer at all the status stays 0, and `closed`
// then tells a host that hung up from one that stayed silent until the limit.
struct Exchange {
    int status = 0;  // 0: the host answered nothing
    std::string body;
    double seconds = 0;  // until the host's first byte, or its close
    // Set when a read finds the end of the stream or a hard error such as a reset; still false
    // when the time limit ended the exchange.
    bool closed = false;
};

// Sends `head` and then `body` on a new connection and stops sending once
// the host answers or closes; reads until the host closes or `limit` passes.
Exchange exchange(int port, std::string head, Source body, std::chrono::milliseconds limit = 20s) {
    // A single thread sends and receives by polling, because the host may answer while most of the
    // body is still unsent. A client that wrote the whole body first could block on a host that
    // has stopped reading.
    Exchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect itself blocks; only afterwards is the socket made non-blocking, so that a full
    // send buffer returns control to the loop. A failed connect gives the default result, with
    // status 0 and `closed` false.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto start = SteadyClock::now();
    const auto until = start + limit;
    std::string pending = std::move(head);
    bool sending = true;
    std::string received;
    std::optional<SteadyClock::time_point> answered;
    while (SteadyClock::now() < until) {
        // The source is asked for more only when the last piece has gone out in full, so a 1 GiB
        // body needs about a MiB here. A null body or a source that returns false ends the
        // sending, but the socket stays open for the answer.
        if (sending && pending.empty() && !(body && body(pending))) sending = !pending.empty();
        // Writability is asked for only while bytes are waiting. An idle socket is nearly always
        // writable, so poll would otherwise return at once and the loop would spin.
        pollfd p{fd, static_cast<short>(POLLIN | (sending && !pending.empty() ? POLLOUT : 0)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        // At least 1 ms, because poll takes a negative timeout as a wait without end, and `until`
        // may have passed since the loop condition was checked.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
        // Reading comes before sending, so an early answer is noticed before more of the body goes
        // out. Hang-ups and errors come here as well, since recv then returns what is left, or the
        // reason.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // Only the first bytes set the time; later ones extend the answer without moving
                // it.
                if (received.empty()) answered = SteadyClock::now();
                received.append(buffer, static_cast<std::size_t>(n));
                sending = false;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            result.closed = true;
            break;
        }
        if (p.revents & POLLOUT) {
            // Without MSG_NOSIGNAL, writing to a connection the host has closed would raise
            // SIGPIPE and end the whole test program.
            const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // A failed send does not end the exchange: the host may have answered before it
                // closed, and that answer can still be waiting to be read.
                sending = false;
            }
        }
    }
    // If nothing was received, this is the time until the close, or about the whole `limit`.
    result.seconds = std::chrono::duration<double>(answered.value_or(SteadyClock::now()) - start).count();
    ::close(fd);
    // "HTTP/1.1 " takes nine characters, so the three digits of the status are at 9 to 11 and at
    // least 12 bytes are needed.
    if (received.rfind("HTTP/1.1 ", 0) == 0 && received.size() >= 12) result.status = std::stoi(received.substr(9, 3));
    const auto blank = received.find("\r\n\r\n");
    // The bytes after the blank line are kept as they came; a chunked answer would keep its size
    // lines.
    if (blank != std::string::npos) result.body = received.substr(blank + 4);
    return result;
}

// Each line in `headers` must bring its own line end; the final one added here makes the blank
// line that closes the headers.
std::string head(const Host& host, const std::string& target, const std::string& headers) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" + headers + "\r\n";
}

// Parsing runs without exceptions, so an empty or non-JSON body gives a null Json. The caller's
// comparison then fails with its own message instead of a throw ending the test.
Json error_of(const Exchange& e) {
    const Json body = Json::parse(e.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"] : Json();
}

const std::string JSON_TYPE = "Content-Type: application/json\r\n";
const std::string CHUNKED = "Transfer-Encoding: chunked\r\n";
const std::string GZIP = "Content-Encoding: gzip\r\n";
const std::string DOCX = "/docx/sessions?filename=a.docx&schemaVersion=2";
const std::string PPTX = "/ppt/import?filename=a.pptx&sourceLanguage=en";

struct BodyCase {
    const char* why;
    std::string target;
    std::string headers;
    // A function that makes the source rather than the source itself, because a source is used up
    // by one reading and copies of a gzip source share their stream.
    std::function<Source()> body;
    int status;
    Json error;  // null: not checked
    std::size_t growth;  // the most the host's peak resident memory may grow
    bool headers_end = true;  // false: the case's body is more header lines
};

// Runs each case against its own host: peak memory before, the exchange, peak memory after, then
// the comparisons. A failed ASSERT leaves this function and skips the cases after it, while a
// failed EXPECT lets them run.
void run_body_cases(const std::vector<BodyCase>& cases) {
    for (const auto& c : cases) {
        // A fresh host each, so that each peak is the request's own.
        Host host;
        ASSERT_GT(host.port, 0) << c.why;
        const long long before = host.peak_resident_bytes();
        std::string start = head(host, c.target, c.headers);
        // Dropping the last two characters removes the blank line, so the body goes on inside the
        // headers. After "X-Flood: " this leaves the value open; with no extra headers, the text
        // stops just after the Host line.
        if (!c.headers_end) start.resize(start.size() - 2);
        const Exchange e = exchange(host.port, start, c.body());
        // The host is still running here, as its destructor comes at the end of the iteration. The
        // value is a high-water mark, so memory already given back by now is still counted.
        const long long after = host.peak_resident_bytes();
        EXPECT_EQ(e.status, c.status) << c.why << ": " << e.body;
        if (!c.error.is_null()) {
            EXPECT_EQ(error_of(e), c.error) << c.why;
        }
        EXPECT_LE(after - before, static_cast<long long>(c.growth))
            << c.why << ": peak resident " << before / MIB << " MiB before, " << after / MIB << " MiB after";
    }
}

TEST(ImportHostAttacks, CompressedBodiesAreRefusedBeforeTheyAreInflated) {
    // 1 GiB of zeros is about 1 MB as gzip; the host takes no encoding.
    const Json refused{{"code", "UNSUPPORTED_MEDIA_TYPE"}};
    // JSON routes answer with a null path where upload routes have no path member. The comparison
    // is exact, so the two shapes need separate expectations.
    const Json refused_json{{"code", "UNSUPPORTED_MEDIA_TYPE"}, {"path", nullptr}};
    std::string small_gzip;
    for (Source s = gzipped(zeros(64 * MIB)); s(small_gzip);) {
    }
    // The deflate case and the case with two encodings send these same gzip bytes, so they differ
    // from the declared length case only in route and headers.
    const std::string declared = "Content-Length: " + std::to_string(small_gzip.size()) + "\r\n";
    run_body_cases({
        {"a Word upload", DOCX, GZIP + CHUNKED, [] { return chunked(gzipped(zeros(GIB))); }, 415, refused, 8 * MIB},
        {"a presentation", PPTX, GZIP + CHUNKED, [] { return chunked(gzipped(zeros(GIB))); }, 415, refused, 8 * MIB},
        {"a JSON route", "/docx/state", JSON_TYPE + GZIP + CHUNKED, [] { return chunked(gzipped(zeros(GIB))); }, 415,
         refused_json, 8 * MIB},
        {"a declared length", DOCX, GZIP + declared, [&] { return text(small_gzip); }, 415, refused, 8 * MIB},
        {"deflate", PPTX, "Content-Encoding: deflate\r\n" + declared, [&] { return text(small_gzip); }, 415, refused,
         8 * MIB},
        {"an encoding named twice", PPTX, "Content-Encoding: identity\r\n" + GZIP + declared,
         [&] { return text(small_gzip); }, 415, refused, 8 * MIB},
    });
}

TEST(ImportHostAttacks, BodiesStopAtTheRouteLimitWhateverTheirFraming) {
    const Json too_large{{"code", "RESOURCE_LIMIT"}};
    const Json too_large_json{{"code", "RESOURCE_LIMIT"}, {"path", nullptr}};
    const std::string multipart = "Content-Type: multipart/form-data; boundary=x\r\n";
    // Opens a file part that is never closed: the zeros follow directly and no final boundary is
    // sent.
    const std::string part = "--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.docx\"\r\n\r\n";
    // No session has this id, so a 404 shows that the body was accepted, read and parsed.
    const std::string request = "{\"importSessionId\": \"nobody\"}";
    // Spaces after the object keep it valid JSON, so exactly JSON_LIMIT bytes still reach the
    // session lookup. `size` must not be below the length of the request, or the subtraction wraps
    // round.
    const auto padded = [request](std::size_t size) { return request + std::string(size - request.size(), ' '); };
    // Routes that keep an upload may grow by twice the limit, 67239936 bytes, which leaves room
    // for a second copy but is far below 1 GiB. JSON routes, unknown routes and endless headers
    // get 8 MiB. The cases at a limit and one byte past it pin the exact boundary.
    run_body_cases({
        {"1 GiB chunked to the Word upload", DOCX, CHUNKED, [] { return chunked(zeros(GIB)); }, 413, too_large,
         2 * UPLOAD_LIMIT},
        {"1 GiB chunked to the presentation import", PPTX, CHUNKED, [] { return chunked(zeros(GIB)); }, 413, too_large,
         2 * UPLOAD_LIMIT},
        {"1 GiB chunked as a multipart part", DOCX, multipart + CHUNKED, [&] { return chunked(zeros(GIB, part)); }, 413,
         too_large, 2 * UPLOAD_LIMIT},
        {"1 GiB chunked to a JSON route", "/docx/state", JSON_TYPE + CHUNKED, [] { return chunked(zeros(GIB)); }, 413,
         too_large_json, 8 * MIB},
        {"1 GiB chunked to a roster route", "/roster/prepare", JSON_TYPE + CHUNKED,
         [] { return chunked(zeros(GIB)); }, 413, too_large_json, 8 * MIB},
        {"a declared 1 GiB to a JSON route", "/docx/state", JSON_TYPE + "Content-Length: 1073741824\r\n",
         [] { return zeros(GIB); }, 413, too_large_json, 8 * MIB},
        {"a JSON body at the limit is read", "/docx/state", JSON_TYPE + CHUNKED,
         [&] { return chunked(text(padded(JSON_LIMIT))); }, 404, Json(), 8 * MIB},
        {"one byte more is not", "/docx/state", JSON_TYPE + CHUNKED,
         [&] { return chunked(text(padded(JSON_LIMIT + 1))); }, 413, too_large_json, 8 * MIB},
        // The reader itself takes less; its own refusal carries a message.
        {"an upload at the limit is read", PPTX, CHUNKED, [] { return chunked(zeros(UPLOAD_LIMIT)); }, 413,
         Json{{"code", "RESOURCE_LIMIT"}, {"message", "PPT ingestion resource limit exceeded."}}, 2 * UPLOAD_LIMIT},
        {"one byte more is not", PPTX, CHUNKED, [] { return chunked(zeros(UPLOAD_LIMIT + 1)); }, 413, too_large,
         2 * UPLOAD_LIMIT},
        {"1 GiB to an unknown route", "/no/such/route", CHUNKED, [] { return chunked(zeros(GIB)); }, 404,
         Json{{"code", "NOT_FOUND"}}, 8 * MIB},
        {"a body without length or chunks", DOCX, "", [] { return zeros(GIB); }, 413, too_large, 2 * UPLOAD_LIMIT},
        {"a header line that never ends", DOCX, "X-Flood: ", [] { return repeated("a", 256 * MIB); }, 400, Json(),
         8 * MIB, false},
        {"headers that never end", DOCX, "", [] { return repeated("X-Flood: a\r\n", 64 * MIB); }, 400, Json(),
         8 * MIB, false},
    });
}

TEST(ImportHostAttacks, RequestsFromOtherSitesAreRefused) {
    Host host;
    ASSERT_GT(host.port, 0);
    const std::string port = std::to_string(host.port);
    // A valid port that is not the host's own: the next one up, or 1 when the host has 65535.
    const std::string other = std::to_string(host.port == 65535 ? 1 : host.port + 1);
    struct Case {
        const char* why;
        std::string route;
        httplib::Headers headers;
        std::string type;
        int status;
    };
    const std::string state = "/docx/state";
    // On the state route 404 is the passing result: the request got through and only its session
    // is unknown. 403 means that Host or Origin was refused, and 415 that the content type was.
    const std::vector<Case> cases = {
        {"the host's own address", state, {}, "application/json", 404},
        {"localhost", state, {{"Host", "localhost:" + port}}, "application/json", 404},
        {"LOCALHOST", state, {{"Host", "LOCALHOST:" + port}}, "application/json", 404},
        {"IPv6 loopback", state, {{"Host", "[::1]:" + port}}, "application/json", 404},
        {"a rebound name", state, {{"Host", "attacker.example:" + port}}, "application/json", 403},
        {"another port", state, {{"Host", "127.0.0.1:" + other}}, "application/json", 403},
        {"no port", state, {{"Host", "127.0.0.1"}}, "application/json", 403},
        {"a rebound name on an upload", "/ppt/import", {{"Host", "attacker.example:" + port}}, "text/plain", 403},
        {"a page of another site", state, {{"Origin", "http://attacker.example"}}, "application/json", 403},
        {"a page with a hidden origin", state, {{"Origin", "null"}}, "application/json", 403},
        {"a page of another port", state, {{"Origin", "http://127.0.0.1:" + other}}, "application/json", 403},
        {"a page of the host itself", state, {{"Origin", "http://127.0.0.1:" + port}}, "application/json", 404},
        {"an upload from another site", "/docx/sessions?filename=a.docx&schemaVersion=2",
         {{"Origin", "https://attacker.example"}}, "text/plain", 403},
        {"a text post", state, {}, "text/plain", 415},
        {"a form post", state, {}, "application/x-www-form-urlencoded", 415},
        {"a multipart post", state, {}, "multipart/form-data; boundary=x", 415},
        {"JSON with a charset", state, {}, "application/json; charset=utf-8", 404},
    };
    for (const auto& c : cases) {
        httplib::Client client("127.0.0.1", host.port);
        // The body is the same for every case, so a different status comes from the route, the
        // headers or the type.
        const auto res = client.Post(c.route.c_str(), c.headers, "{\"importSessionId\": \"nobody\"}", c.type.c_str());
        ASSERT_TRUE(res) << c.why;
        EXPECT_EQ(res->status, c.status) << c.why << ": " << res->body;
    }
    // A request without Host at all.
    const Exchange bare =
        exchange(host.port, "POST /docx/state HTTP/1.1\r\n" + JSON_TYPE + "Content-Length: 2\r\n\r\n{}", nullptr);
    // This one is written by hand through exchange, because the client library adds a Host header
    // by itself. The two bytes of "{}" are already in the head, so there is no body source.
    EXPECT_EQ(bare.status, 403);
}

// The path is relative to the source root. A file that cannot be opened gives an empty string and
// no error here.
std::string fixture(const std::string& path) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ImportHostAttacks, AFullSessionStoreRefusesRatherThanDropASessionInUse) {
    Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(30, 0);
    const std::string docx = fixture("tests/app/leafmill/fixtures/two_voices.docx");
    std::vector<std::string> ids;
    // Eight uploads fill the store. Each has to succeed, or the ninth would be refused or accepted
    // for another reason than the count.
    for (int i = 0; i < 8; ++i) {
        auto r = client.Post(DOCX.c_str(), docx, "application/octet-stream");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        ids.push_back(Json::parse(r->body)["importSessionId"]);
    }
    auto ninth = client.Post(DOCX.c_str(), docx, "application/octet-stream");
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ninth->status, 413);
    EXPECT_EQ(Json::parse(ninth->body),
              (Json{{"schemaVersion", "2"},
                    {"error", {{"code", "RESOURCE_LIMIT"}, {"path", nullptr}, {"reason", "IMPORT_SESSION_LIMIT"}}}}));
    // Asked after the refusal, each of the eight must still answer, the oldest included; a store
    // that made room by dropping one would give 404 for it.
    for (const auto& id : ids) {
        auto state = client.Post("/docx/state", Json{{"importSessionId", id}}.dump(), "application/json");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, 200) << "session " << id << " is still there";
    }
}

TEST(ImportHostAttacks, SlowSendersDoNotHoldEveryThread) {
    Host host;
    ASSERT_GT(host.port, 0);
    // Far more connections than the host has threads, each stuck in its
    // request line; the library's per-read timeout alone would keep them 30 s.
    std::vector<int> stuck;
    // Each connection sends the first letter of POST and then stays silent, so the host has a
    // request begun on it that does not go on.
    for (int i = 0; i < 32; ++i) {
        std::this_thread::sleep_for(5ms);  // within the listen backlog
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(host.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, "P", 1, MSG_NOSIGNAL), 1);
        stuck.push_back(fd);
    }
    // Gives the host time to take up the stuck connections, so that the request timed below really
    // competes with them.
    std::this_thread::sleep_for(200ms);
    const auto start = SteadyClock::now();
    httplib::Client client("127.0.0.1", host.port);
    // Five seconds is shorter than the 30 s for which stuck connections could hold the host, so a
    // blocked host shows as no answer.
    client.set_read_timeout(5, 0);
    const auto res = client.Post("/docx/state", "{\"importSessionId\": \"nobody\"}", "application/json");
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // Closed before the first ASSERT on the answer, which would leave the test and keep the
    // sockets open.
    for (int fd : stuck) ::close(fd);
    ASSERT_TRUE(res) << "no answer while slow connections hold the host";
    EXPECT_EQ(res->status, 404);
    EXPECT_LT(seconds, 3.0);
}

TEST(ImportHostAttacks, EveryRequestHasAWholeRequestDeadline) {
    Host host({"--request-deadline", "1"});
    ASSERT_GT(host.port, 0);
    struct Case {
        const char* why;
        // Empty for the first case, whose source supplies the request line itself, byte by byte.
        std::string head;
        std::function<Source()> rest;
    };
    const std::string line = "POST /docx/state HTTP/1.1\r\n";
    // At one piece every 50 ms, about 20 pieces go out in a second, while 1000 would take 50 s. In
    // the first case the 27 bytes of the request line are therefore not even complete when the
    // one-second deadline comes.
    const std::vector<Case> cases = {
        {"headers a byte at a time", "", [&] { return paced(bytewise(line + "X-Slow: a\r\n", 1000), 50ms); }},
        {"a body a byte at a time", head(host, "/docx/state", JSON_TYPE + "Content-Length: 1000\r\n"),
         [] { return paced(bytewise(" ", 1000), 50ms); }},
        {"a chunked body a chunk at a time", head(host, "/ppt/import?filename=a.pptx&sourceLanguage=en", CHUNKED),
         [] { return paced(chunked(bytewise("x", 1000)), 50ms); }},
    };
    for (const auto& c : cases) {
        // Each read is well within the per-read timeout; the whole is not.
        const Exchange e = exchange(host.port, c.head, c.rest(), 10s);
        // Either ending counts, an answer or a bare close; only a host still waiting after 10 s
        // fails here.
        EXPECT_TRUE(e.status != 0 || e.closed) << c.why;
        EXPECT_LT(e.seconds, 3.0) << c.why;
        // The lower bound shows that the deadline ended the request and not an earlier refusal. It
        // is a little under 1 s because the two sides start their clocks at different moments.
        EXPECT_GE(e.seconds, 0.9) << c.why;
        if (e.status != 0) {
            EXPECT_EQ(e.status, 408) << c.why;
            EXPECT_EQ(error_of(e)["code"], "REQUEST_TIMEOUT") << c.why;
        }
    }
    // After three requests cut off midway the host must still shut down in order, with exit status
    // 0.
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace

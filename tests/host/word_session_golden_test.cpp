// The answers of a whole Word import session, kept byte for byte: a long
// generated play in each of the three speaker layouts is driven through the
// six requests over HTTP (with the format previews of a few speaker layouts
// asked for after the language, and the application, its source locations
// and its desktop locations asked for again at the end), and every answer (what is drawn at random put back
// to fixed texts) must have the length and SHA-256 recorded in
// fixtures/word_session_golden.json. Work that makes the session faster
// must leave these answers as they are.
//
// Plays made by: python3 bench/make_play.py LAYOUT 300 play_LAYOUT.fodt, then
// libreoffice -env:UserInstallation=file:///<tmp> --headless --convert-to docx
//
// TARVO_RECORD_GOLDEN=1 rewrites the record from the answers given now;
// TARVO_GOLDEN_FOLDER names another folder of plays and record (to check
// larger plays by hand).
#include "host_process.h"
#include "word_session_client.h"

#include "app/leafmill/digest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

std::string folder() {
    const char* other = std::getenv("TARVO_GOLDEN_FOLDER");
    return other && *other ? std::string(other) + "/" : std::string(TARVO_SOURCE_DIR) + "/tests/host/fixtures/";
}
const char* const LAYOUTS[] = {"separate", "colon", "style"};
const std::vector<Json> PREVIEWED = {Json{{"kind", "separate"}}, Json{{"kind", "inline"}, {"continuation", "none"}},
                                     Json{{"kind", "line_head"}},
                                     Json{{"kind", "inline"}, {"continuation", "blank_separated"}}};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool hex_run(const std::string& s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (!is_hex(s[i])) return false;
    return at + n == s.size() || !is_hex(s[at + n]);
}

bool is_uuid(const std::string& s, std::size_t at) {
    if (at + 36 > s.size() || (at > 0 && is_hex(s[at - 1]))) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[at + i] != '-' : !is_hex(s[at + i])) return false;
    }
    return at + 36 == s.size() || !is_hex(s[at + 36]);
}

// "2026-12-27T18:58:54.992379Z": the length of a time stamp at `at`, or 0.
std::size_t time_stamp(const std::string& s, std::size_t at) {
    const char* shape = "dddd-dd-ddTdd:dd:dd";
    std::size_t i = 0;
    for (; shape[i]; ++i) {
        if (at + i >= s.size()) return 0;
        const char c = s[at + i];
        if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i]) return 0;
    }
    if (at + i < s.size() && s[at + i] == '.') {
        ++i;
        while (at + i < s.size() && s[at + i] >= '0' && s[at + i] <= '9') ++i;
    }
    return at + i < s.size() && s[at + i] == 'Z' ? i + 1 : 0;
}

// Time stamps become one fixed text. What is drawn at random in every session (version-4 identifiers, and the
// candidate and occurrence identifiers keyed by the session) is numbered by
// first appearance across the session's answers, so that the record keeps
// which answers name the same thing without the values themselves.
class Masker {
public:
    std::string operator()(const std::string& body) {
        std::string out;
        out.reserve(body.size());
        for (std::size_t i = 0; i < body.size();) {
            if (const std::size_t t = time_stamp(body, i)) {
                out += "<time>";
                i += t;
                continue;
            }
            std::size_t n = 0;
            if (is_uuid(body, i)) {
                n = 36;
            } else {
                for (const char* prefix : {"cand3:", "occl3:"}) {
                    if (body.compare(i, 6, prefix) == 0 && hex_run(body, i + 6, 64)) n = 70;
                }
            }
            if (n == 0) {
                out += body[i++];
                continue;
            }
            const std::string value = body.substr(i, n);
            auto [it, fresh] = _seen.emplace(value, _seen.size());
            out += "<random " + std::to_string(it->second) + ">";
            i += n;
        }
        return out;
    }

private:
    std::map<std::string, std::size_t> _seen;
};

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

// The applied document lists its characters in the order of their random
// identifiers; the record lists them by name.
std::string characters_by_name(const std::string& body) {
    Json answer = Json::parse(body);
    EXPECT_EQ(dumped(answer), body) << "the answer reads back to the same bytes";
    if (!answer.contains("document") || !answer["document"].contains("characters")) return body;
    auto& characters = answer["document"]["characters"];
    std::stable_sort(characters.begin(), characters.end(), [](const Json& a, const Json& b) {
        return a.value("display_name", "") < b.value("display_name", "");
    });
    return dumped(answer);
}

Json record_of(const std::vector<host_test::WordStep>& steps) {
    Masker mask;
    Json out = Json::array();
    for (const auto& s : steps) {
        const bool document = s.route == "/docx/apply" || s.route == "/docx/desktop-locations";
        const std::string body = mask(document ? characters_by_name(s.body) : s.body);
        out.push_back(Json{{"route", s.route},
                           {"status", s.status},
                           {"bytes", body.size()},
                           {"sha256", leafmill::sha256_hex(body)}});
    }
    return out;
}

TEST(WordSessionGolden, EveryAnswerOfTheThreeLayoutsStaysByteForByte) {
    host_test::Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    Json now = Json::object();
    for (const char* layout : LAYOUTS) {
        const std::string name = std::string("play_") + layout + ".docx";
        const std::string docx = read_file(folder() + name);
        ASSERT_FALSE(docx.empty()) << name;
        auto steps = host_test::run_word_session(client, docx, name, "en", PREVIEWED);
        ASSERT_EQ(steps.size(), std::size(host_test::WORD_SESSION_ROUTES) + 1) << name << " stopped at "
                                                                          << steps.back().route << ": "
                                                                          << steps.back().body.substr(0, 300);
        const Json applied = Json::parse(steps.back().body);
        EXPECT_EQ(applied["status"], "complete") << name;
        EXPECT_GT(applied["document"]["blocks"].size(), 300u) << name << ": every speech is a block";
        // What a session keeps after the application, asked for again.
        const std::string id = Json::parse(steps[0].body)["importSessionId"];
        const Json accepted = Json::parse(steps[5].body)["acceptedContext"];
        const std::pair<std::string, Json> later[] = {
            {"/docx/apply", Json{{"schemaVersion", "2"}, {"importSessionId", id}, {"acceptedContext", accepted}}},
            {"/docx/source-locations", Json{{"importSessionId", id}}},
            {"/docx/desktop-locations", Json{{"importSessionId", id}}},
        };
        for (const auto& [route, body] : later) {
            auto r = client.Post(route, body.dump(), "application/json");
            ASSERT_TRUE(r) << route;
            steps.push_back(host_test::WordStep{route, r->status, r->body, 0});
        }
        now[layout] = record_of(steps);
    }
    const std::string golden_path = folder() + "word_session_golden.json";
    if (const char* record = std::getenv("TARVO_RECORD_GOLDEN"); record && std::string(record) == "1") {
        std::ofstream(golden_path, std::ios::binary) << now.dump(1) << "\n";
        GTEST_SKIP() << "recorded " << golden_path;
    }
    const Json golden = Json::parse(read_file(golden_path));
    for (const char* layout : LAYOUTS) {
        ASSERT_TRUE(golden.contains(layout)) << layout;
        ASSERT_EQ(now[layout].size(), golden[layout].size()) << layout;
        for (std::size_t i = 0; i < golden[layout].size(); ++i) {
            EXPECT_EQ(now[layout][i], golden[layout][i]) << layout << " " << golden[layout][i]["route"];
        }
    }
}

}  // namespace

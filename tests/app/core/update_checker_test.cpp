/*
 * Checks version parsing and comparison, the download link policy, channel names and the HTTP
 * opener. The version and link tests are tables of inputs with the exact outcome, so a changed
 * rule shows up as one named row. The opener tests send real requests to a scripted local server
 * whose handlers are registered before it starts. One request object is reused there with a new
 * URL per step, so its headers carry over from step to step.
 */
#include "app/core/update_checker.h"

#include <gtest/gtest.h>

#include "app/config/update_settings.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core::update_checker {
namespace {

TEST(UpdateCheckerVersions, ParseAndCompareByValue) {
    // Segments come back as digit strings: outer whitespace is trimmed, leading zeros are dropped
    // ("01.002" gives 1 and 2), and fullwidth digits are mapped to their ASCII forms.
    EXPECT_EQ(parse_version(QStringLiteral("  1.2.3\n")), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(parse_version(QStringLiteral("01.002")), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(parse_version(QString::fromUtf8("１.２")), (std::vector<std::string>{"1", "2"}));
    struct Row {
        const char* left;
        const char* right;
        int expected;
    };
    const Row rows[] = {{"1.10", "1.9", 1},   {"1.9", "1.10", -1}, {"2", "1.99.99", 1},
                        {"1.2", "1.2.0", 0},  {"0", "0.0.0", 0},   {"1.2", "1.2.0.1", -1},
                        {"100000000000000000000", "99999999999999999999", 1}};
    for (const Row& row : rows)
        EXPECT_EQ(compare_versions(QString::fromLatin1(row.left), QString::fromLatin1(row.right)), row.expected)
            << row.left << " vs " << row.right;
}

TEST(UpdateCheckerVersions, RefusalsNameTheFirstBadSegment) {
    struct Row {
        const char* version;
        const char* message;
    };
    // Only the whole string is trimmed, not its segments: "   " counts as empty, while "1. 2"
    // fails on ' 2' with the space kept in the message. The text between two dots is a segment
    // too, which makes "1..2" fail on ''.
    const Row rows[] = {{"", "Version string is empty"},
                        {"   ", "Version string is empty"},
                        {"V1.2", "Invalid version segment: 'V1'"},
                        {"1.2.3-beta", "Invalid version segment: '3-beta'"},
                        {"1..2", "Invalid version segment: ''"},
                        {"1. 2", "Invalid version segment: ' 2'"},
                        {"-1", "Invalid version segment: '-1'"}};
    for (const Row& row : rows) {
        try {
            parse_version(QString::fromLatin1(row.version));
            ADD_FAILURE() << row.version << " was accepted";
        } catch (const InvalidVersion& error) {
            EXPECT_STREQ(error.what(), row.message) << row.version;
        }
    }
    // Superscript two is a Unicode number but not a decimal digit, so it is refused although the
    // fullwidth digits above are accepted.
    EXPECT_THROW(parse_version(QString::fromUtf8("²")), InvalidVersion);
    try {
        // Both sides are invalid; the message must name the left one.
        compare_versions(QStringLiteral("x"), QStringLiteral("y"));
        ADD_FAILURE();
    } catch (const InvalidVersion& error) {
        EXPECT_STREQ(error.what(), "Invalid version segment: 'x'");
    }
}

TEST(UpdateCheckerLinks, DownloadLinkPolicy) {
    config::UpdateCheckSettings settings;
    // Entries are matched without their outer spaces and letter case. The blank entry must not
    // make a URL without a host acceptable.
    settings.allowed_download_hosts = {QStringLiteral(" Download.Example.COM "), QStringLiteral("")};
    struct Row {
        const char* url;
        bool allowed;
    };
    // The port is judged by value: 0000000000443 is 443 and passes, an empty port after the colon
    // means the default, and 65536 is out of range however many zeros precede it. Hosts must match
    // exactly, so a subdomain or a trailing dot is refused. Any user part is refused as well, even
    // an empty one before the "@".
    const Row rows[] = {
        {"https://download.example.com/x", true},
        {"https://download.example.com:443/x", true},
        {"https://download.example.com:0443/x", true},
        {"https://download.example.com:0000000000443/x", true},
        {"https://download.example.com:0000000000080/x", false},
        {"https://download.example.com:00000000065536/x", false},
        {"https://download.example.com:/x", true},
        {"HTTPS://DOWNLOAD.EXAMPLE.COM/x", true},
        {"  https://download.example.com  ", true},
        {"https://download.example.com:80/x", false},
        {"https://download.example.com:8443/x", false},
        {"https://download.example.com:65536/x", false},
        {"https://download.example.com:ab/x", false},
        {"http://download.example.com/x", false},
        {"download.example.com/x", false},
        {"https://@download.example.com/x", false},
        {"https://user:pw@download.example.com/x", false},
        {"https://sub.download.example.com/x", false},
        {"https://download.example.com./x", false},
        {"https://[::1/x", false},
        {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_allowed_download_url(QString::fromLatin1(row.url), &settings), row.allowed) << row.url;
    // An empty list allows nothing; it does not mean that every host is accepted.
    settings.allowed_download_hosts.clear();
    EXPECT_FALSE(is_allowed_download_url(QStringLiteral("https://download.example.com/"), &settings));
}

TEST(UpdateCheckerLinks, ChannelNormalisation) {
    EXPECT_EQ(normalize_update_channel(QStringLiteral("  Beta ")), QStringLiteral("beta"));
    // Unknown and empty channel names both fall back to "stable".
    EXPECT_EQ(normalize_update_channel(QStringLiteral("nightly")), QStringLiteral("stable"));
    EXPECT_EQ(normalize_update_channel(QString()), QStringLiteral("stable"));
}

TEST(UpdateCheckerOpener, GetsBodyHeadersAndFollowsOnlySameOriginRedirects) {
    // The two servers share a host but have different ports, which makes them different origins.
    testing::ScriptedHttpServer http;
    testing::ScriptedHttpServer other;
    std::string seen_header;
    http.server().Get("/doc", [&](const httplib::Request& req, httplib::Response& res) {
        seen_header = req.get_header_value("X-Test");
        res.set_content("{\"a\":1}", "application/json; charset=utf-8");
    });
    http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
    const std::string away = other.url(QStringLiteral("/doc")).toStdString();
    http.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away); });
    http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    http.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'x'), "text/plain");
    });
    http.start();

    // Only the /doc handler records X-Test, so finding the value there also shows that request
    // headers survive a same-origin redirect.
    HttpRequest request{http.url(QStringLiteral("/moved")), {{"X-Test", "one"}, {"x-test", "two"}}, 5.0, -1};
    const HttpResponse response = open_url(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"a\":1}");
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen_header, "two");  // a later header of the same name replaces the earlier one

    // The other server is never started, so the start of the message is what tells a refused
    // redirect from a failed connection. Calling rfind with position 0 tests just that prefix.
    request.url = http.url(QStringLiteral("/away"));
    try {
        open_url(request);
        ADD_FAILURE() << "redirect to another port was followed";
    } catch (const HttpError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Refusing redirect to another origin: ", 0), 0u);
    }
    request.url = http.url(QStringLiteral("/missing"));
    try {
        open_url(request);
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status, 404);
    }
    // A body over the limit is not an error: of the 5000 bytes sent, exactly 101 are kept and the
    // truncation flag is set.
    request.url = http.url(QStringLiteral("/big"));
    request.max_body_bytes = 101;
    const HttpResponse capped = open_url(request);
    EXPECT_TRUE(capped.body_truncated);
    EXPECT_EQ(capped.body.size(), 101u);
}

TEST(UpdateCheckerOpener, RefusesPlainHttpOutsideLoopbackAndUnreachableHosts) {
    EXPECT_THROW(open_url({QStringLiteral("http://example.com/x"), {}, 1.0, -1}), NetworkError);
    // A loopback address excuses plain http only; other schemes are still refused.
    EXPECT_THROW(open_url({QStringLiteral("ftp://127.0.0.1/x"), {}, 1.0, -1}), NetworkError);
    testing::ScriptedHttpServer closed;  // bound, never listening
    const QString url = closed.url(QStringLiteral("/x"));
    closed.server().stop();
    EXPECT_THROW(open_url({url, {}, 0.5, -1}), NetworkError);
}

}  // namespace
}  // namespace tarvo::core::update_checker

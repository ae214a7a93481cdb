/*
 * Checks how an error report is cut, signed, packed as JSON and sent to the chat webhooks. The
 * addresses come from environment variables, which Env sets for the length of a test, and results
 * show up in the runtime log, which Capture collects. The sending tests pass a callback in place
 * of the real post, so they can count requests and choose each answer. The last tests call
 * post_json itself, once with refused addresses and once against a local HTTP server.
 */
#include "app/utils/webhook_report.h"

#include "app/utils/runtime_log.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/scripted_http_server.h"

using namespace tarvo::utils;
using Json = nlohmann::ordered_json;

namespace {

// Sets an environment variable for one scope. The destructor unsets it and does not bring back an
// earlier value. The object must stay alive until the send has run, since the variable is read
// during that call.
struct Env {
    QByteArray name;
    Env(const char* n, const char* v) : name(n) { qputenv(n, v); }
    ~Env() { qunsetenv(name.constData()); }
};

// Collects log messages while it lives, with every level other than Warning going to infos. The
// sink holds a pointer to this object, so it must not be copied or moved, and the destructor
// removes the sink before the lists are gone.
struct Capture {
    QStringList warnings;
    QStringList infos;
    int sink;
    Capture() {
        sink = RuntimeLog::add_sink([this](const LogRecord& r) {
            (r.level == LogLevel::Warning ? warnings : infos) << r.message;
        });
    }
    ~Capture() { RuntimeLog::remove_sink(sink); }
};

// Uses the same file name each time, so a second call in one directory replaces the first report.
// The file is closed when the function returns, before the caller reads it.
QString write_report(const QTemporaryDir& dir, const QString& text) {
    const QString path = dir.filePath("error_x.log");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    return path;
}

}  // namespace

TEST(WebhookReportTest, SignatureIsBase64OfHmac) {
    // HMAC-SHA256 with key "1700000000\nsecret" over an empty message.
    const QString sign = feishu_gen_sign(1700000000, "secret");
    EXPECT_EQ(sign, "fiWS2+gh28DOydAv7hzONH/mDn9+b1Y4Y5ivXWXy8vA=");
    EXPECT_NE(sign, feishu_gen_sign(1700000001, "secret"));
}

TEST(WebhookReportTest, DetailStartsAtTracebackAndIsCut) {
    QTemporaryDir dir;
    // The filler is longer than both limits and takes three bytes per character in UTF-8. A cut
    // counted in bytes would leave far fewer characters than the limit, so the size checks below
    // prove that characters are counted.
    const QString path = write_report(dir, "Tarvo Error Report\nTraceback:\n" + QString(30000, QChar(0x6587)));
    const QString detail = report_detail(path, FEISHU_DETAIL_LIMIT);
    EXPECT_TRUE(detail.startsWith("Traceback:"));
    EXPECT_EQ(detail.size(), FEISHU_DETAIL_LIMIT);
    EXPECT_EQ(report_detail(path, TEXT_DETAIL_LIMIT).size(), TEXT_DETAIL_LIMIT);
    EXPECT_EQ(report_detail(dir.filePath("gone.log"), 10), QStringLiteral("(无法读取错误详情)"));
    // Without the marker the report is sent from its first character.
    EXPECT_EQ(report_detail(write_report(dir, "plain"), 10), "plain");
}

TEST(WebhookReportTest, FeishuPayloadShape) {
    QTemporaryDir dir;
    const QString path = write_report(dir, "x\nTraceback:\nboom");
    // With an empty secret the payload has no timestamp. With an empty keyword the title goes
    // straight from the product label to the date, whose year starts with "20".
    const Json plain = build_feishu_payload("E: boom", path, "", "");
    EXPECT_EQ(plain["msg_type"], "post");
    EXPECT_FALSE(plain.contains("timestamp"));
    const auto& post = plain["content"]["post"]["zh_cn"];
    EXPECT_TRUE(QString::fromStdString(post["title"].get<std::string>()).startsWith(QStringLiteral("【Tarvo 错误报告】20")));
    ASSERT_EQ(post["content"].size(), 4u);
    EXPECT_EQ(post["content"][1][0]["text"], "摘要：E: boom");
    EXPECT_EQ(post["content"][2][0]["text"], "---");
    const Json signed_payload = build_feishu_payload("E: boom", path, "s3cret", "Tarvo");
    EXPECT_TRUE(QString::fromStdString(signed_payload["content"]["post"]["zh_cn"]["title"].get<std::string>())
                    .startsWith(QStringLiteral("【Tarvo 错误报告】 [Tarvo]20")));
    // The order of keys is checked as well as their presence. That works because the ordered JSON
    // type keeps the order of insertion.
    const auto keys = std::vector<std::string>{"msg_type", "content", "timestamp", "sign"};
    std::vector<std::string> seen;
    for (auto it = signed_payload.begin(); it != signed_payload.end(); ++it) {
        seen.push_back(it.key());
    }
    EXPECT_EQ(seen, keys);
    // Pins the text form: a space after each colon and comma, and Chinese characters written as
    // they are, not as escapes.
    EXPECT_EQ(dump_spaced(Json{{"a", "中"}, {"b", Json::array({1, 2})}}), "{\"a\": \"中\", \"b\": [1, 2]}");
}

// Sets no variables itself, so it relies on none of the three webhook variables being set in the
// environment that runs the tests.
TEST(WebhookReportTest, NothingConfiguredSendsNothing) {
    Capture log;
    int posts = 0;
    send_report_via_webhook("/nope", "E: x", [&](const QString&, const Json&) {
        ++posts;
        return PostResult{};
    });
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(log.warnings, QStringList{QStringLiteral("未配置任何 Webhook（飞书/钉钉/企业微信），跳过错误日志推送")});
}

TEST(WebhookReportTest, EachChannelOnItsOwn) {
    // The spaces and the newline around the address are trimmed before use, as the list of URLs
    // below shows.
    Env feishu("PELSA_WEBHOOK_FEISHU", "  https://feishu.invalid/hook \n");
    Env ding("PELSA_WEBHOOK_DINGTALK", "https://ding.invalid/hook");
    Env wecom("PELSA_WEBHOOK_WECOM", "https://wecom.invalid/hook");
    Capture log;
    QStringList urls;
    std::vector<Json> bodies;
    // Gives each channel a different outcome. The Feishu answer arrives but has no "code" field,
    // which counts as an error and is logged as None. DingTalk fails in transport, and WeCom
    // answers with errcode 0, the one success. All three are still tried, in this order.
    send_report_via_webhook("/nope", "E: x", [&](const QString& url, const Json& payload) {
        urls << url;
        bodies.push_back(payload);
        if (url.contains("ding")) {
            return PostResult{false, {}, "unreachable"};
        }
        if (url.contains("wecom")) {
            return PostResult{true, Json{{"errcode", 0}}, {}};
        }
        return PostResult{true, Json{{"msg", "no code"}}, {}};
    });
    EXPECT_EQ(urls, (QStringList{"https://feishu.invalid/hook", "https://ding.invalid/hook", "https://wecom.invalid/hook"}));
    EXPECT_EQ(bodies[1]["at"]["isAtAll"], false);
    EXPECT_FALSE(bodies[2].contains("at"));
    // The report file does not exist, yet the message goes out with a placeholder in place of the
    // details.
    EXPECT_TRUE(QString::fromStdString(bodies[1]["text"]["content"].get<std::string>()).contains(QStringLiteral("(无法读取错误详情)")));
    ASSERT_EQ(log.warnings.size(), 2);
    EXPECT_EQ(log.warnings[0], QStringLiteral("飞书 Webhook 返回错误: code=None, msg=no code"));
    EXPECT_EQ(log.warnings[1], QStringLiteral("钉钉 Webhook 发送失败: unreachable"));
    EXPECT_EQ(log.infos, QStringList{QStringLiteral("错误日志已通过企业微信 Webhook 发送")});
}

TEST(WebhookReportTest, BlankVariableSkipsTheChannel) {
    // An address of nothing but spaces counts as not set, so no request is made for it.
    Env feishu("PELSA_WEBHOOK_FEISHU", "   ");
    int posts = 0;
    send_report_via_webhook("/nope", "E: x", [&](const QString&, const Json&) {
        ++posts;
        return PostResult{};
    });
    EXPECT_EQ(posts, 0);
}

TEST(WebhookReportTest, DefaultsCarryOnlyTheDingTalkKeyword) {
    const auto s = default_webhook_settings();
    EXPECT_EQ(s.at("error_report").at("dingtalk").at("keyword"), "Tarvo");
    EXPECT_TRUE(s.at("error_report").at("feishu").at("url").isEmpty());
    EXPECT_TRUE(s.at("feedback").at("feishu").at("sign_secret").isEmpty());
}

TEST(WebhookReportTest, OnlyHttpsLeavesTheMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Plain http is accepted for this machine alone: 127.x.x.x, [::1] and localhost. The scheme is
    // matched without regard to case, and the host is compared as a whole, so a name that merely
    // begins with "localhost" is refused. An https address without a host is refused too.
    const std::vector<Case> cases = {
        {"https://open.feishu.invalid/hook", true},   {"HTTPS://ding.invalid/hook", true},
        {"http://open.feishu.invalid/hook", false},   {"http://10.0.0.1/hook", false},
        {"http://127.0.0.1:8080/hook", true},         {"http://127.1.2.3/hook", true},
        {"http://[::1]:9/hook", true},                {"http://localhost:9/hook", true},
        {"http://localhost.evil.invalid/hook", false}, {"ftp://127.0.0.1/hook", false},
        {"file:///etc/passwd", false},                {"https:///nohost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(webhook_url_allowed(c.url), c.allowed) << c.url;

    Env ding("PELSA_WEBHOOK_DINGTALK", "http://ding.invalid/hook");
    Capture log;
    int posts = 0;
    send_report_via_webhook("/nope", "E: x", [&](const QString&, const Json&) {
        ++posts;
        // Would report success if it were called. The count of 0 shows that the address is refused
        // before the callback is reached.
        return PostResult{true, Json{{"errcode", 0}}, {}};
    });
    EXPECT_EQ(posts, 0);
    ASSERT_FALSE(log.warnings.isEmpty());
    EXPECT_EQ(log.warnings[0], QStringLiteral("钉钉 Webhook 发送失败: webhook address must use https"));
    // post_json makes the same check on its own, so a direct caller gets the refusal as well.
    EXPECT_FALSE(post_json("http://ding.invalid/hook", Json::object()).ok);
    EXPECT_EQ(post_json("http://ding.invalid/hook", Json::object()).error, "webhook address must use https");
}

// A webhook that answers with an endless body cannot make the reporter hold
// it: the answer is cut at its bound and the send counts as failed, while a
// normal answer just under the bound still parses.
TEST(WebhookReportTest, AnswerIsReadUpToItsBound) {
    tarvo::testing::ScriptedHttpServer server;
    server.server().Post("/small", [](const httplib::Request&, httplib::Response& res) {
        // The JSON around the padding takes 22 bytes, 20 before and 2 after, so the answer is 42
        // bytes short of the bound.
        const std::string pad(WEBHOOK_MAX_REPLY_BYTES - 64, 'x');
        res.set_content("{\"code\": 0, \"pad\": \"" + pad + "\"}", "application/json");
    });
    server.server().Post("/endless", [](const httplib::Request&, httplib::Response& res) {
        // Called again and again with the number of bytes sent so far. A failed write returns
        // false, which ends the response once the client has hung up.
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            static const std::string head = "{\"code\": 0, \"pad\": \"";
            if (offset == 0) return sink.write(head.data(), head.size());
            // 64 MiB of padding at most, so the old reader would finish too.
            if (offset > 64u * 1024u * 1024u) {
                // Closes the JSON properly, so a reader that took in the whole body would find
                // code 0 and report success. The failure expected below can then come from the
                // bound alone.
                sink.write("\"}", 2);
                sink.done();
                return true;
            }
            static const std::string block(64 * 1024, 'x');
            return sink.write(block.data(), block.size());
        });
    });
    server.start();
    const PostResult small = post_json(server.url("/small"), Json::object());
    EXPECT_TRUE(small.ok) << small.error.toStdString();
    const PostResult endless = post_json(server.url("/endless"), Json::object());
    EXPECT_FALSE(endless.ok);
    EXPECT_EQ(endless.error.toStdString(), QStringLiteral("reply exceeds %1 bytes").arg(WEBHOOK_MAX_REPLY_BYTES).toStdString());
}

/*
 * Sends an error report to the Feishu, DingTalk and WeCom chat webhooks. For each channel,
 * send_report_via_webhook takes the address from the environment or the stored settings, builds
 * the message from the summary and the report file, and hands it to a poster. post_json does the
 * HTTP exchange with curl and returns the parsed reply, whose code field then decides between
 * success and a logged warning. Channels are independent, so a failed result from one does not
 * stop the next. The calls block, and the background variant runs them on a thread of their own.
 */
#include "app/utils/webhook_report.h"

#include "app/utils/global_error_handler.h"
#include "app/utils/runtime_log.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QUrl>
#include <QThread>
#include <curl/curl.h>
#include <openssl/hmac.h>
#include <QByteArray>
#include <thread>

namespace tarvo::utils {
namespace {

void log(LogLevel level, const QString& message) { RuntimeLog::write(level, QString(), message); }

// A variable that is set but empty still wins over the fallback, so it can switch off a channel
// whose address is in the settings.
QString env_or(const char* name, const QString& fallback) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

// Counts a surrogate pair as one and cuts only between code points, so no pair is split. With
// limit 2, "a", an emoji and "b" (4 units) are cut at i = 3, which keeps the "a" and the whole
// emoji.
QString cut_code_points(const QString& text, qsizetype limit) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (count == limit) {
            return text.left(i);
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return text;
}

QString message_time() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Filled by collect while curl runs and read by post_json afterwards. too_large records why the
// transfer was stopped, which curl's own error code would not tell.
struct Reply {
    std::string body;
    bool too_large = false;
};

// curl calls this once per piece of the body, so the limit is tested against the running total.
// The test comes before the append, which keeps body within WEBHOOK_MAX_REPLY_BYTES.
size_t collect(char* data, size_t size, size_t n, void* out) {
    auto* reply = static_cast<Reply*>(out);
    const size_t bytes = size * n;
    if (reply->body.size() + bytes > WEBHOOK_MAX_REPLY_BYTES) {
        reply->too_large = true;
        return 0;  // ends the transfer
    }
    reply->body.append(data, bytes);
    return bytes;
}

// Makes a reply field printable for the log: a string is used without quotes, any other value as
// its JSON text, so the number 19001 gives "19001".
QString reply_text(const nlohmann::ordered_json& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key)) {
        return QStringLiteral("None");
    }
    const auto& v = reply[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

// A missing or non-integer code reads as -1. Callers take 0 as success, so a reply without a
// proper code, even one holding "0" as a string, counts as refused.
long long reply_code(const nlohmann::ordered_json& reply, const char* key) {
    if (!reply.contains(key) || !reply[key].is_number_integer()) {
        return -1;
    }
    return reply[key].get<long long>();
}

}  // namespace

// These entries also fix which names can be configured: webhook_settings looks up just the groups,
// channels and keys present here, so a new setting must be added here to be read from the store.
WebhookSettings default_webhook_settings() {
    WebhookSettings s;
    s["error_report"]["feishu"] = {{"url", ""}, {"keyword", ""}, {"sign_secret", ""}};
    s["error_report"]["dingtalk"] = {{"url", ""}, {"keyword", "Tarvo"}};
    s["error_report"]["wecom"] = {{"url", ""}};
    s["feedback"]["feishu"] = {{"url", ""}, {"keyword", ""}, {"sign_secret", ""}};
    return s;
}

// Loaded on the first call and kept for the life of the process, so later changes in the store
// have no effect until a restart. Initialisation of a local static is thread-safe, which matters
// because a report may be sent from a background thread.
const WebhookSettings& webhook_settings() {
    static const WebhookSettings loaded = [] {
        WebhookSettings s = default_webhook_settings();
        QSettings store(QStringLiteral("Pelsa"), QStringLiteral("Tarvo"));
        for (auto& [group, channels] : s) {
            for (auto& [channel, keys] : channels) {
                for (auto& [key, value] : keys) {
                    // Builds names such as webhooks/error_report/feishu/url. A name absent from
                    // the store leaves the default in place.
                    const QString name = QStringLiteral("webhooks/%1/%2/%3").arg(group, channel, key);
                    if (store.contains(name)) {
                        value = store.value(name).toString();
                    }
                }
            }
        }
        return s;
    }();
    return loaded;
}

// An unknown group or channel gives an empty map, so callers check for a key before reading it.
// The result is a copy that the caller may change freely.
std::map<QString, QString> webhook_channel(const QString& group, const QString& channel) {
    const auto& s = webhook_settings();
    auto g = s.find(group);
    if (g == s.end()) {
        return {};
    }
    auto c = g->second.find(channel);
    return c == g->second.end() ? std::map<QString, QString>{} : c->second;
}

// The timestamp, a newline and the secret together form the HMAC key, and the message is empty.
// The 32-byte SHA-256 digest becomes 44 Base64 characters.
QString feishu_gen_sign(qint64 timestamp, const QString& secret) {
    const QByteArray key = (QString::number(timestamp) + QLatin1Char('\n') + secret).toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()), nullptr, 0, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64());
}

// Returns the part of the report from the first "Traceback:" on, or from the start if there is
// none, cut to limit code points. An unreadable file yields a placeholder text, so the message can
// still be sent with its summary.
QString report_detail(const QString& report_path, qsizetype limit) {
    QFile file(report_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(无法读取错误详情)");
    }
    QString text = QString::fromUtf8(file.readAll());
    // A U+FFFD that was really in the file goes too, as it looks the same after decoding.
    text.remove(QChar::ReplacementCharacter);  // undecodable bytes are dropped
    const qsizetype marker = text.indexOf(QLatin1String("Traceback:"));
    if (marker >= 0) {
        text = text.mid(marker);
    }
    return cut_code_points(text, limit);
}

nlohmann::ordered_json build_feishu_payload(const QString& summary, const QString& report_path,
                                            const QString& sign_secret, const QString& keyword) {
    QString title = QStringLiteral("【Tarvo 错误报告】");
    if (!keyword.isEmpty()) {
        title += QStringLiteral(" [") + keyword + QLatin1Char(']');
    }
    title += message_time();
    // A row is an array holding one text object, and content is an array of rows, hence the two
    // levels of nesting.
    auto row = [](const QString& text) {
        return nlohmann::ordered_json::array({nlohmann::ordered_json{{"tag", "text"}, {"text", text.toStdString()}}});
    };
    nlohmann::ordered_json content = nlohmann::ordered_json::array(
        {row(QStringLiteral("平台：") + platform_line()), row(QStringLiteral("摘要：") + summary),
         row(QStringLiteral("---")), row(report_detail(report_path, FEISHU_DETAIL_LIMIT))});
    nlohmann::ordered_json payload;
    payload["msg_type"] = "post";
    payload["content"]["post"]["zh_cn"] = {{"title", title.toStdString()}, {"content", content}};
    if (!sign_secret.isEmpty()) {
        // The same timestamp must go into the payload and the signature, since the receiver
        // recomputes the one from the other. Without a secret neither field is sent.
        const qint64 timestamp = QDateTime::currentSecsSinceEpoch();
        payload["timestamp"] = QString::number(timestamp).toStdString();
        payload["sign"] = feishu_gen_sign(timestamp, sign_secret).toStdString();
    }
    return payload;
}

QString build_text_message(const QString& summary, const QString& report_path) {
    return QStringLiteral("【Tarvo 错误报告】\n时间：") + message_time() + QStringLiteral("\n平台：") + platform_line() +
           QStringLiteral("\n摘要：") + summary + QStringLiteral("\n") + QStringLiteral("\n---\n") +
           report_detail(report_path, TEXT_DETAIL_LIMIT);
}

std::string dump_spaced(const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += nlohmann::ordered_json(it.key()).dump(-1, ' ', false) + ": " + dump_spaced(it.value());
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (size_t i = 0; i < value.size(); ++i) {
            out += (i ? ", " : "") + dump_spaced(value[i]);
        }
        return out + "]";
    }
    return value.dump(-1, ' ', false);
}

// Accepts https to any host, but plain http only to this machine: localhost or a loopback address
// such as 127.0.0.1.
bool webhook_url_allowed(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = parsed.host().toLower();
    // Only a literal IP address parses here; a host name gives a null address and is not looked
    // up. A name other than localhost is therefore refused over http, even if it resolves to
    // loopback.
    const QHostAddress address(host);
    return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

// Blocks until the exchange ends. ok is set only after the address, transfer, size, status and
// JSON checks have passed; each earlier return leaves a reason in error.
PostResult post_json(const QString& url, const nlohmann::ordered_json& payload) {
    PostResult result;
    if (!webhook_url_allowed(url)) {
        result.error = QStringLiteral("webhook address must use https");
        return result;
    }
    const std::string body = dump_spaced(payload);
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("curl init failed");
        return result;
    }
    Reply reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps this pointer without copying the data, so body must stay alive and unchanged
    // until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Limits the connection phase only. No limit on the total time is set, so a slow transfer that
    // keeps moving may last longer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(WEBHOOK_TIMEOUT_SECONDS));
    // No data for this long counts as a time-out of that wait.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(WEBHOOK_TIMEOUT_SECONDS));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, url.startsWith(QLatin1String("https"), Qt::CaseInsensitive) ? "https" : "http");
    // Keeps curl from using signals for its time-outs, which is needed because this can run
    // outside the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status must be read before the handle is cleaned up. It stays 0 if no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested before code, because stopping in collect also makes curl report a write error, and
    // that message would hide the real cause.
    if (reply.too_large) {
        result.error = QStringLiteral("reply exceeds %1 bytes").arg(WEBHOOK_MAX_REPLY_BYTES);
        return result;
    }
    if (code != CURLE_OK) {
        result.error = QString::fromUtf8(curl_easy_strerror(code));
        return result;
    }
    // curl does not follow redirects unless told to, so a 302 ends here as "HTTP 302".
    if (status < 200 || status >= 300) {
        result.error = QStringLiteral("HTTP %1").arg(status);
        return result;
    }
    // An empty body is not valid JSON, so a 2xx reply without content is reported as an error too.
    try {
        result.reply = nlohmann::ordered_json::parse(reply.body);
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
        return result;
    }
    result.ok = true;
    return result;
}

void send_report_via_webhook(const QString& report_path, const QString& summary, const JsonPoster& poster) {
    bool any_success = false;
    {
        const auto settings = webhook_channel("error_report", "feishu");
        auto get = [&](const char* k) { return settings.count(k) ? settings.at(k) : QString(); };
        const QString url = env_or("PELSA_WEBHOOK_FEISHU", get("url")).trimmed();
        if (!url.isEmpty()) {
            const QString secret = env_or("PELSA_WEBHOOK_FEISHU_SECRET", get("sign_secret")).trimmed();
            const QString keyword = env_or("PELSA_WEBHOOK_FEISHU_KEYWORD", get("keyword")).trimmed();
            // The address rule is applied before poster is called, so it holds whichever poster is
            // passed in.
            const PostResult r = webhook_url_allowed(url)
                                     ? poster(url, build_feishu_payload(summary, report_path, secret, keyword))
                                     : PostResult{false, {}, QStringLiteral("webhook address must use https")};
            // Success takes three steps: the post worked, the reply is an object and its code is
            // 0. A service can answer HTTP 200 and still refuse the message in the body.
            if (!r.ok || !r.reply.is_object()) {
                log(LogLevel::Warning, QStringLiteral("飞书 Webhook 发送失败: ") +
                                           (r.ok ? QStringLiteral("reply is not an object") : r.error));
            } else if (reply_code(r.reply, "code") != 0) {
                log(LogLevel::Warning, QStringLiteral("飞书 Webhook 返回错误: code=%1, msg=%2")
                                           .arg(reply_text(r.reply, "code"), reply_text(r.reply, "msg")));
            } else {
                log(LogLevel::Info, QStringLiteral("错误日志已通过飞书 Webhook 发送"));
                any_success = true;
            }
        }
    }
    // The two plain-text channels share one message format and one reply format (errcode, errmsg),
    // so a table row holds all that differs between them.
    struct TextChannel {
        const char* channel;
        const char* env;
        const char* name;
        bool at_all;
    };
    for (const TextChannel& c : {TextChannel{"dingtalk", "PELSA_WEBHOOK_DINGTALK", "钉钉", true},
                                 TextChannel{"wecom", "PELSA_WEBHOOK_WECOM", "企业微信", false}}) {
        const auto settings = webhook_channel("error_report", c.channel);
        const QString url = env_or(c.env, settings.count("url") ? settings.at("url") : QString()).trimmed();
        if (url.isEmpty()) {
            continue;
        }
        nlohmann::ordered_json payload;
        payload["msgtype"] = "text";
        payload["text"] = {{"content", build_text_message(summary, report_path).toStdString()}};
        // The flag decides whether the payload carries an at object at all; the isAtAll value
        // inside it is false.
        if (c.at_all) {
            payload["at"] = {{"isAtAll", false}};
        }
        const PostResult r = webhook_url_allowed(url) ? poster(url, payload)
                                                      : PostResult{false, {}, QStringLiteral("webhook address must use https")};
        const QString name = QString::fromUtf8(c.name);
        if (!r.ok || !r.reply.is_object()) {
            log(LogLevel::Warning, name + QStringLiteral(" Webhook 发送失败: ") +
                                       (r.ok ? QStringLiteral("reply is not an object") : r.error));
        } else if (reply_code(r.reply, "errcode") != 0) {
            log(LogLevel::Warning, name + QStringLiteral(" Webhook 返回错误: errcode=%1, errmsg=%2")
                                              .arg(reply_text(r.reply, "errcode"), reply_text(r.reply, "errmsg")));
        } else {
            log(LogLevel::Info, QStringLiteral("错误日志已通过") + name + QStringLiteral(" Webhook 发送"));
            any_success = true;
        }
    }
    if (!any_success) {
        log(LogLevel::Warning, QStringLiteral("未配置任何 Webhook（飞书/钉钉/企业微信），跳过错误日志推送"));
    }
}

void send_report_via_webhook_in_background(const QString& report_path, const QString& summary) {
    // Detached: a send still running at exit is abandoned with the process.
    QThread* thread = QThread::create([report_path, summary] {
        run_guarded(QStringLiteral("ErrorReportWebhook"), [&] { send_report_via_webhook(report_path, summary); });
    });
    thread->setObjectName(QStringLiteral("ErrorReportWebhook"));
    // Connected before start, so that even a very short run cannot finish unnoticed. The QThread
    // object belongs to the calling thread, whose event loop carries out the deletion.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace tarvo::utils

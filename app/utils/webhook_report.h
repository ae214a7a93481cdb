#pragma once
// Sends an error report to the chat-bot webhooks the user agreed to (Feishu
// rich text, optionally signed; DingTalk and WeCom plain text). Addresses,
// keywords and signing secrets come from the environment or the settings,
// never from the code, and are never written to the log.
#include <QString>
#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <functional>

namespace tarvo::utils {

inline constexpr int WEBHOOK_TIMEOUT_SECONDS = 15;          // connect and each wait for data
// Largest answer read from a webhook (the chat services answer a few dozen
// bytes); a longer one ends the transfer and counts as a failed send.
inline constexpr std::size_t WEBHOOK_MAX_REPLY_BYTES = 64 * 1024;
inline constexpr qsizetype FEISHU_DETAIL_LIMIT = 18000;     // code points
inline constexpr qsizetype TEXT_DETAIL_LIMIT = 2000;        // code points

// The environment variables that carry the webhook addresses and their
// signing secret and keyword; no other process needs them.
inline constexpr std::array<const char*, 5> WEBHOOK_ENVIRONMENT_VARIABLES = {
    "PELSA_WEBHOOK_FEISHU", "PELSA_WEBHOOK_FEISHU_SECRET", "PELSA_WEBHOOK_FEISHU_KEYWORD", "PELSA_WEBHOOK_DINGTALK",
    "PELSA_WEBHOOK_WECOM"};

// group -> channel -> key -> value
using WebhookSettings = std::map<QString, std::map<QString, std::map<QString, QString>>>;

// Every value empty except the DingTalk keyword "Tarvo".
WebhookSettings default_webhook_settings();
// The settings store's "webhooks/<group>/<channel>/<key>" values over the
// defaults; read once per process.
const WebhookSettings& webhook_settings();
std::map<QString, QString> webhook_channel(const QString& group, const QString& channel);

QString feishu_gen_sign(qint64 timestamp, const QString& secret);
QString report_detail(const QString& report_path, qsizetype limit);
nlohmann::ordered_json build_feishu_payload(const QString& summary, const QString& report_path,
                                            const QString& sign_secret, const QString& keyword);
QString build_text_message(const QString& summary, const QString& report_path);
// JSON with ", " and ": " separators, non-ASCII kept.
std::string dump_spaced(const nlohmann::ordered_json& value);

// Reports go out over https only; plain http is accepted for a loopback
// host (127.0.0.0/8, ::1, "localhost"), which only tests use.
bool webhook_url_allowed(const QString& url);

struct PostResult {
    bool ok = false;
    nlohmann::ordered_json reply;
    QString error;
};
using JsonPoster = std::function<PostResult(const QString& url, const nlohmann::ordered_json& payload)>;
PostResult post_json(const QString& url, const nlohmann::ordered_json& payload);

// Tries each configured channel; outcome only in the log. `poster` replaces
// the HTTP client in tests.
void send_report_via_webhook(const QString& report_path, const QString& summary, const JsonPoster& poster = post_json);
// The same on a detached thread "ErrorReportWebhook".
void send_report_via_webhook_in_background(const QString& report_path, const QString& summary);

}  // namespace tarvo::utils

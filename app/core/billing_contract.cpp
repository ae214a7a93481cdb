/*
 * Turns loosely typed server JSON into checked billing values: notices, rejections and the billing
 * mode of a live session. Rejections can start from an exception, whose stored payload is looked
 * up, narrowed to its "error" member and read field by field. Malformed input does not throw here;
 * it is dropped, replaced by a default or reported as an empty optional. Session modes go through
 * SessionAttribution, which remembers the first confirmed mode for an owner and session and
 * answers later queries from that memory.
 */
#include "app/core/billing_contract.h"

#include <QStringList>

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/api_client.h"
#include "app/core/online_service/billing.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

using utils::Json;

namespace {

// Throws when the value is not a string, so callers test is_string() first.
QString text_of(const Json& value) { return utils::from_utf8(value.get_ref<const std::string&>()); }

// Null means a missing key or a parent that is not an object; a member holding JSON null still
// gives a pointer. The result points into the object and lasts only as long as that is neither
// changed nor destroyed.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_notice_level(const QString& level) {
    for (const char* known : NOTICE_LEVELS)
        if (level == QLatin1String(known)) return true;
    return false;
}

}  // namespace

// MODE_UNKNOWN is not among the names tested, which is what keeps an unknown answer from being
// stored as confirmed.
bool is_session_mode(const QString& mode) {
    return mode == QLatin1String(MODE_BETA_QUOTA) || mode == QLatin1String(MODE_SHADOW) ||
           mode == QLatin1String(MODE_ENFORCED);
}

bool is_action(const QString& action) {
    return action == QLatin1String(ACTION_NONE) || action == QLatin1String(ACTION_UPDATE_CLIENT) ||
           action == QLatin1String(ACTION_SIGN_IN) || action == QLatin1String(ACTION_CONTACT_SUPPORT);
}

std::optional<QString> clean_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    // Split at runs of white space (no-break and ideographic spaces included,
    // zero-width characters not) and join with one ASCII space.
    QString joined;
    // The separator is held back until another visible character arrives, so leading and trailing
    // runs vanish: "  a   b " becomes "a b".
    bool pending_space = false;
    for (const char32_t c : utils::to_code_points(text_of(value))) {
        if (utils::is_strip_space(c)) {
            pending_space = !joined.isEmpty();
            continue;
        }
        if (pending_space) joined.append(QLatin1Char(' '));
        pending_space = false;
        joined.append(QString::fromUcs4(&c, 1));
    }
    // The cut is not trimmed again: a cut just after a word keeps its space.
    const QString cut = utils::code_point_left(joined, MAX_TEXT_LENGTH);
    // Reached by empty or all-blank input, which counts as no text.
    if (cut.isEmpty()) return std::nullopt;
    return cut;
}

NoticeList notices_from(const Json& value) {
    NoticeList notices;
    if (!value.is_array()) return notices;
    // The limit counts entries examined, not entries kept: a malformed one uses up a place, and a
    // good one beyond the limit is not looked at.
    const std::size_t examined = std::min<std::size_t>(value.size(), MAX_NOTICES);
    for (std::size_t i = 0; i < examined; ++i) {
        const Json& element = value[i];
        if (!element.is_object()) continue;
        const Json* text = member(element, "text");
        if (!text) continue;
        Json texts;
        // A bare string is taken as the Chinese text, so "x" is handled exactly like {"zh": "x"}.
        if (text->is_string())
            texts = Json{{"zh", *text}};
        else if (text->is_object())
            texts = *text;
        else
            continue;
        Notice notice;
        for (const char* language : NOTICE_LANGUAGES) {
            const Json* raw = member(texts, language);
            if (!raw) continue;
            if (const std::optional<QString> cleaned = clean_text(*raw))
                notice.text.set(QLatin1String(language), *cleaned);
        }
        // A notice without usable text in a known language is dropped whole, even if its level is
        // valid.
        if (notice.text.empty()) continue;
        const Json* level = member(element, "level");
        // A missing, non-string or unrecognised level falls back to "info" and does not cost the
        // notice its text.
        notice.level = (level && level->is_string() && is_notice_level(text_of(*level))) ? text_of(*level)
                                                                                         : QStringLiteral("info");
        notices.push_back(std::move(notice));
    }
    return notices;
}

// Tries the requested language, then Chinese. Asking for "en" when only "zh" is filled returns the
// Chinese text; if only some third language is filled, the result is empty.
std::optional<QString> localized(const LanguageTexts* texts, const QString& language) {
    if (!texts || texts->empty()) return std::nullopt;
    if (const auto own = texts->get(language); own && !own->isEmpty()) return own;
    if (const auto chinese = texts->get(QStringLiteral("zh")); chinese && !chinese->isEmpty()) return chinese;
    return std::nullopt;
}

// Joins the texts in list order. Notices with nothing to show are skipped, and an empty optional,
// not an empty string, lets display_text() fall back to the message.
std::optional<QString> notices_text(const NoticeList& notices, const QString& language) {
    QStringList kept;
    for (const Notice& notice : notices) {
        if (const std::optional<QString> text = localized(&notice.text, language); text && !text->isEmpty())
            kept.append(*text);
    }
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(QLatin1Char(' '));
}

// The most severe level wins regardless of order: info, warning, error gives "error". An empty
// list gives "info".
QString notices_level(const NoticeList& notices) {
    bool warning = false;
    for (const Notice& notice : notices) {
        if (notice.level == QLatin1String("error")) return QStringLiteral("error");
        warning = warning || notice.level == QLatin1String("warning");
    }
    return warning ? QStringLiteral("warning") : QStringLiteral("info");
}

std::optional<QString> Rejection::display_text(const QString& language) const {
    if (std::optional<QString> text = notices_text(notices, language)) return text;
    return message;
}

// Each field is checked on its own, and a bad one just keeps the default of Rejection. An empty
// object therefore still yields a rejection, while a value that is not an object yields none.
std::optional<Rejection> rejection_from_error(const Json& error) {
    if (!error.is_object()) return std::nullopt;
    Rejection rejection;
    if (const Json* code = member(error, "code"); code && code->is_string() && !code->get_ref<const std::string&>().empty())
        rejection.code = text_of(*code);
    if (const Json* message = member(error, "message")) rejection.message = clean_text(*message);
    if (const Json* retryable = member(error, "retryable"); retryable && retryable->is_boolean())
        rejection.retryable = retryable->get<bool>();
    if (const Json* action = member(error, "action"); action && action->is_string() && is_action(text_of(*action)))
        rejection.action = text_of(*action);
    if (const Json* notices = member(error, "notices")) rejection.notices = notices_from(*notices);
    return rejection;
}

std::optional<Rejection> rejection_from_payload(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const Json* error = member(payload, "error");
    if (!error) return std::nullopt;
    return rejection_from_error(*error);
}

// The returned pointer borrows from the exception and must not be used after it is gone. Null
// means an unlisted exception type or one that carries no payload.
const Json* error_payload(const std::exception& error) {
    // The error families that keep a server answer.
    if (const auto* carrier = dynamic_cast<const ErrorWithPayload*>(&error)) return &carrier->payload();
    if (const auto* billing = dynamic_cast<const online_service::BillingHTTPError*>(&error)) return &billing->payload();
    // Here and in the next family the payload is optional, so its presence is tested before the
    // address is taken.
    if (const auto* live = dynamic_cast<const comm::LiveBackendHTTPError*>(&error))
        return live->payload() ? &*live->payload() : nullptr;
    if (const auto* account = dynamic_cast<const comm::userbackend::BackendError*>(&error))
        return account->payload() ? &*account->payload() : nullptr;
    return nullptr;
}

std::optional<Rejection> rejection_from_exception(const std::exception& error) {
    const Json* payload = error_payload(error);
    if (!payload) return std::nullopt;
    return rejection_from_payload(*payload);
}

std::optional<Rejection> rejection_from_exception(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, hence the early return.
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exc) {
        // The rejection is built by value while the exception is still alive, so nothing borrowed
        // from the payload leaves the handler.
        return rejection_from_exception(exc);
    } catch (...) {
        return std::nullopt;
    }
}

// Has three outcomes: empty when there is no "billing" member, MODE_UNKNOWN when there is one that
// fails a check, and otherwise the stated mode. confirm() treats the first two differently.
std::optional<QString> session_billing_mode(const Json& raw, const QString& live_session_id) {
    const Json* billing = member(raw, "billing");
    if (!billing) return std::nullopt;
    const QString unknown = QString::fromLatin1(MODE_UNKNOWN);
    if (!billing->is_object()) return unknown;
    const Json* mode = member(*billing, "mode");
    if (!mode || !mode->is_string() || !is_session_mode(text_of(*mode))) return unknown;
    const Json* id = member(*billing, "live_session_id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return unknown;
    if (live_session_id.isEmpty()) return unknown;
    // The answer must name the session it was asked about: a valid mode for "s2" counts as unknown
    // when "s1" is expected.
    if (text_of(*id) != live_session_id) return unknown;
    return text_of(*mode);
}

QString SessionAttribution::confirm(const AttributionOwner& owner, const QString& live_session_id, const Json& raw) {
    const auto key = std::make_pair(owner, live_session_id);
    const std::optional<QString> observed = session_billing_mode(raw, live_session_id);
    // The first confirmed mode sticks. If MODE_SHADOW was stored for this owner and session, a
    // later answer saying MODE_ENFORCED still returns MODE_SHADOW.
    if (const auto it = _confirmed.find(key); it != _confirmed.end()) return it->second;
    if (observed && is_session_mode(*observed)) {
        _confirmed.emplace(key, *observed);
        return *observed;
    }
    // Neither fallback is stored, so a later well-formed answer can still confirm the session. An
    // answer without billing data counts as MODE_BETA_QUOTA, an unusable one as MODE_UNKNOWN.
    return observed ? QString::fromLatin1(MODE_UNKNOWN) : QString::fromLatin1(MODE_BETA_QUOTA);
}

// Only reads the memory: empty until confirm() has stored a mode for this exact pair, even if it
// already returned a fallback.
std::optional<QString> SessionAttribution::mode(const AttributionOwner& owner, const QString& live_session_id) const {
    const auto it = _confirmed.find(std::make_pair(owner, live_session_id));
    if (it == _confirmed.end()) return std::nullopt;
    return it->second;
}

}  // namespace tarvo::core

/*
 * Chooses the privacy page from the session configuration, else the cached payload, else a
 * built-in address, and offers a reader for the running session's configuration. An address is
 * returned only after the update checker's allow-list has accepted it, the built-in one included,
 * so callers must be ready for an empty result. Both functions turn standard exceptions into a log
 * entry and an empty result.
 */
#include "app/integrations/privacy_policy.h"

#include <QLoggingCategory>

#include "app/comm/userbackend/frontend_config.h"
#include "app/comm/userbackend/public_config_cache.h"
#include "app/core/update_checker.h"
#include "app/core/user_session.h"

Q_LOGGING_CATEGORY(lcPrivacyPolicy, "app.integrations.privacy_policy")

namespace tarvo::integrations {

namespace {
std::optional<utils::Json> _read_cached_payload() { return comm::userbackend::read_public_config_cache(); }
}  // namespace

std::optional<QString> resolve_privacy_policy_url(const comm::userbackend::FrontendConfig* session_config,
                                                  const PublicConfigCacheReader& cache_reader,
                                                  const std::optional<QString>& fallback) {
    const QString built_in = fallback.value_or(QString::fromLatin1(PRIVACY_POLICY_FALLBACK_URL));
    try {
        std::optional<QString> candidate;
        QString source;
        if (session_config && session_config->privacy_policy_url &&
            !session_config->privacy_policy_url->trimmed().isEmpty()) {
            candidate = session_config->privacy_policy_url->trimmed();
            source = QString::fromLatin1(SOURCE_SESSION);
        } else {
            try {
                // Reading and extracting share one handler, so a throw from either one ends in no
                // candidate and the built-in page is tried next.
                const std::optional<utils::Json> payload = cache_reader ? cache_reader() : _read_cached_payload();
                candidate = payload ? comm::userbackend::privacy_policy_url_from(*payload) : std::nullopt;
                source = QString::fromLatin1(SOURCE_CACHE);
            } catch (const std::exception& error) {
                qCDebug(lcPrivacyPolicy).noquote()
                    << QStringLiteral("Reading the public-config cache for the privacy policy failed") << error.what();
                candidate.reset();
            }
        }
        // A refused server value is logged but does not end the search; control falls through to
        // the built-in page.
        if (candidate) {
            if (core::update_checker::is_allowed_download_url(*candidate)) return candidate;
            qCWarning(lcPrivacyPolicy).noquote()
                << QStringLiteral("Privacy policy URL from %1 is not allowed (%2); using the fallback").arg(source, *candidate);
        }
        // The empty text is how a caller switches the built-in page off, so it is tested before
        // the allow-list is asked.
        if (!built_in.isEmpty() && core::update_checker::is_allowed_download_url(built_in)) return built_in;
    } catch (const std::exception& error) {
        qCWarning(lcPrivacyPolicy).noquote() << QStringLiteral("Resolving the privacy policy URL failed") << error.what();
    }
    return std::nullopt;
}

std::optional<comm::userbackend::FrontendConfig> current_session_config() {
    try {
        // A null session falls through to the empty result. The configuration is returned by
        // value, so the caller holds its own object and not a pointer into the session.
        if (core::UserSession* session = core::existing_user_session()) return session->config();
    } catch (const std::exception& error) {
        qCDebug(lcPrivacyPolicy).noquote() << QStringLiteral("Reading the user session config failed") << error.what();
    }
    return std::nullopt;
}

}  // namespace tarvo::integrations

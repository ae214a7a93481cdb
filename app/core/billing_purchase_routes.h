#pragma once
// Where purchases happen: the maker's web checkout page. This is the policy
// for its address (fixed rules, one normal form, the page language as the
// query "lang", an optional one-time sign-in code as the "#handoff=" fragment)
// and for the billing environment overrides. Stateless: every answer is
// worked out afresh from the arguments, the environment and the build, so
// unchanged arguments give the identical string. Nothing here logs or keeps
// the address or the code. The online-service worker carries the same module.
#include <QString>
#include <optional>

#include "app/utils/json_bridge.h"

namespace tarvo::core {

// The maker's checkout domains (a setting of the build): a checkout host is
// one of them or a subdomain of one. Lower case, no trailing dot.
inline constexpr const char* ALLOWED_ROOT_DOMAINS[] = {"pelsa.app", "pelsa.cn"};
inline constexpr const char* CHECKOUT_LANGUAGES[] = {"zh", "en", "fr"};

inline constexpr const char* ENTRY_ENV = "TARVO_BILLING_ENTRY";
inline constexpr const char* CHECKOUT_URL_ENV = "TARVO_BILLING_CHECKOUT_URL";
inline constexpr const char* API_BASE_URL_ENV = "TARVO_BILLING_API_BASE_URL";
inline constexpr const char* HANDOFF_ENV = "TARVO_BILLING_CHECKOUT_HANDOFF";

// Never in the app-store build; always in the internal build; otherwise
// only when running from source.
bool env_overrides_allowed();
// The rule for given build facts, so every build's answer can be checked here.
bool env_overrides_allowed_for(bool mas, const QString& build_edition, bool packaged);
// The trimmed value of the variable, or none when overrides are not
// honoured or the value is blank.
std::optional<QString> env_override(const char* name);

bool host_allowed(const std::optional<QString>& host);
// "https://" + the network location as written + "/checkout/", or none when
// the value breaks the policy (not a string, not https, user information, a
// port other than 443, a query or fragment, another path, a host outside
// the checkout domains).
std::optional<QString> validate_checkout_url(const utils::Json& value);
// The validated base with "?lang=" and the page language ("zh" for any code
// but zh, en, fr); none in the app-store build or when the value fails.
std::optional<QString> checkout_url(const utils::Json& value, const QString& language);
// The one-time sign-in code of a hand-off reply: the member "code" when it
// is 22 to 512 characters of the URL-safe Base64 alphabet, nothing trimmed.
std::optional<QString> handoff_code(const utils::Json& value);
// `url` + "#handoff=" + the form-encoded code.
QString with_handoff(const QString& url, const QString& code);

// application/x-www-form-urlencoded form of a text (UTF-8 bytes).
QString form_encode(const QString& text);

}  // namespace tarvo::core

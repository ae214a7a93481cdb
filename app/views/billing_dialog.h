#pragma once
// The checkout hand-off shared by every purchase entry: the web checkout
// page opened in the system browser, and the sentence that reports it. The
// address may carry a one-time sign-in code after "#": it is never logged,
// and Qt's own messages have it replaced while the browser is asked.
#include <QString>
#include <functional>
#include <optional>

#include "app/i18n/localized_text.h"

namespace tarvo::core {
class BillingState;
}

namespace tarvo::views {

// "unavailable" at once without a billing state (no completion); otherwise
// the billing state's outcome. The completion gets none when no address
// remained, else whether the browser opened it; it may run before this
// returns.
QString open_checkout_page(core::BillingState* state, std::function<void(std::optional<bool> opened)> on_done);

// The sentence for an opened page, or for one the browser could not open.
i18n::LocalizedText checkout_opened_text(std::optional<bool> opened);

// Opens one address; the fragment is kept out of Qt's messages meanwhile.
bool _open_url(const QString& address);

// Test support: the browser call, replaced by tests (none: the system's).
void set_url_opener_for_tests(std::function<bool(const QString& address)> opener);

}  // namespace tarvo::views

/*
 * Checks when the purchase entry shows, by giving one BillingState a flag, an address and a fetch
 * time and reading entry_visible. The rows share the state, so each call has to replace the result
 * of the row before.
 */
#include "app/core/billing_state.h"

#include <gtest/gtest.h>

#include "app/edition/edition.h"

TEST(BillingState, EntryNeedsAFreshSecureCheckoutAddress) {
    tarvo::core::BillingState state;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        bool flag;
        const char* url;
        QDateTime fetched;
        bool visible;
    } cases[] = {{"fresh", true, "https://pay.example.com/c", now, true},
                 {"flag off", false, "https://pay.example.com/c", now, false},
                 {"plain http", true, "http://pay.example.com/c", now, false},
                 {"no address", true, "", now, false},
                 {"stale", true, "https://pay.example.com/c", now.addSecs(-13 * 3600), false},
                 {"never fetched", true, "https://pay.example.com/c", QDateTime(), false}};
    // Thirteen hours is past the twelve-hour limit, and a default QDateTime is invalid, which
    // stands for no fetch.
    for (const Case& c : cases) {
        state.apply_public_config(c.flag, QString::fromLatin1(c.url), c.fetched);
        EXPECT_EQ(state.entry_visible(), c.visible && !tarvo::edition::is_mas()) << c.name;
    }
}

/*
 * Pins the rules for the checkout address and the sign-in code that may be attached to it.
 * validate_checkout_url turns a JSON value into a base ending in a slash or refuses it,
 * host_allowed judges the host alone, and checkout_url adds the page language. handoff_code takes
 * a code out of a reply and with_handoff appends it to the address. The last test covers which
 * builds read environment overrides.
 */
#include "app/core/billing_purchase_routes.h"

#include <gtest/gtest.h>

#include <QString>

#include "app/edition/edition.h"
#include "support/scoped_env.h"

using namespace tarvo::core;
using Json = tarvo::utils::Json;

namespace {
// The first checkout domain of this build, as D in the cases below.
const std::string D = ALLOWED_ROOT_DOMAINS[0];

std::optional<QString> base(const std::string& address) { return validate_checkout_url(Json(address)); }
QString q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// The result is the checked base with a closing slash, not a full canonical form. Surrounding
// blanks and a lone question mark go and the scheme becomes lower case, yet host case, an explicit
// :443, an empty port and trailing dots stay as given.
TEST(CheckoutAddressPolicy, ValidatesAndNormalisesTheBase) {
    struct Case {
        const char* name;
        std::string address;
        std::optional<QString> expected;
    } cases[] = {
        {"no slash", "https://" + D + "/checkout", q("https://" + D + "/checkout/")},
        {"slash", "https://" + D + "/checkout/", q("https://" + D + "/checkout/")},
        {"blanks around", "  https://" + D + "/checkout \n", q("https://" + D + "/checkout/")},
        {"upper case with port 443", "HTTPS://PAY." + D + ":443/checkout", q("https://PAY." + D + ":443/checkout/")},
        {"trailing dots kept", "https://" + D + "../checkout", q("https://" + D + "../checkout/")},
        {"empty port kept", "https://" + D + ":/checkout", q("https://" + D + ":/checkout/")},
        {"lone question mark dropped", "https://" + D + "/checkout?", q("https://" + D + "/checkout/")},
        {"deep subdomain", "https://a.b.pay." + D + "/checkout", q("https://a.b.pay." + D + "/checkout/")},
        {"http", "http://" + D + "/checkout", std::nullopt},
        {"port 8443", "https://" + D + ":8443/checkout", std::nullopt},
        {"port not a number", "https://" + D + ":44x/checkout", std::nullopt},
        {"port too large", "https://" + D + ":65536/checkout", std::nullopt},
        {"empty user name", "https://@" + D + "/checkout", std::nullopt},
        {"user and password", "https://u:p@" + D + "/checkout", std::nullopt},
        {"query", "https://" + D + "/checkout?x=1", std::nullopt},
        {"lone hash", "https://" + D + "/checkout#", std::nullopt},
        {"fragment", "https://" + D + "/checkout#a", std::nullopt},
        {"path case", "https://" + D + "/Checkout", std::nullopt},
        {"deeper path", "https://" + D + "/checkout/x", std::nullopt},
        {"double slash path", "https://" + D + "/checkout//", std::nullopt},
        {"empty path", "https://" + D, std::nullopt},
        {"domain then a label", "https://" + D + ".evil.com/checkout", std::nullopt},
        {"prefix glued to the domain", "https://evil" + D + "/checkout", std::nullopt},
        {"empty label", "https://pay.." + D + "/checkout", std::nullopt},
        {"leading dot", "https://." + D + "/checkout", std::nullopt},
        {"dots only", "https://.../checkout", std::nullopt},
        {"IPv4 literal", "https://203.0.113.5/checkout", std::nullopt},
        {"IPv6 literal", "https://[2001:db8::1]/checkout", std::nullopt},
        {"unbalanced bracket", "https://[" + D + "/checkout", std::nullopt},
        {"no authority", "https:" + D + "/checkout", std::nullopt},
        {"blanks only", "   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(base(c.address), c.expected) << c.name << ": " << c.address;
    // A value that is not a string, here a number and null, gives no address instead of throwing.
    EXPECT_EQ(validate_checkout_url(Json(5)), std::nullopt);
    EXPECT_EQ(validate_checkout_url(Json()), std::nullopt);
}

// A host passes when it is an allowed domain or ends in a dot followed by one, ignoring case. The
// missing dot is what refuses x + D, and the empty label in "a.." + D fails although its ending
// matches.
TEST(CheckoutAddressPolicy, HostCheckMatchesWholeLabels) {
    struct Case {
        std::optional<QString> host;
        bool allowed;
    } cases[] = {{q(D), true},          {q("PAY.SHOP." + D), true}, {q(D + "."), true},
                 {q("x" + D), false},   {q(D + ".com"), false},     {q("a.." + D), false},
                 {QString(""), false},  {std::nullopt, false},       {q("..."), false}};
    for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host), c.allowed) << c.host.value_or("<none>").toStdString();
    for (const char* domain : ALLOWED_ROOT_DOMAINS) EXPECT_TRUE(host_allowed(QString::fromLatin1(domain)));
}

// The language is matched exactly: en, fr and zh pass through, and the other rows, including EN
// and the empty text, fall back to zh.
TEST(CheckoutAddressPolicy, AddressToOpenCarriesThePageLanguage) {
    const Json address("https://" + D + "/checkout");
    struct Case {
        const char* language;
        const char* expected;
    } cases[] = {{"en", "en"}, {"fr", "fr"}, {"zh", "zh"}, {"EN", "zh"}, {"de", "zh"}, {"", "zh"}};
    for (const Case& c : cases) {
        const std::optional<QString> url = checkout_url(address, c.language);
        // An app-store build has no address to open, so the same call gives nothing there.
        if (tarvo::edition::is_mas()) {
            EXPECT_EQ(url, std::nullopt);
        } else {
            EXPECT_EQ(url, q("https://" + D + "/checkout/?lang=" + c.expected)) << c.language;
        }
    }
    // The address policy applies here too, so a known language does not rescue a plain http
    // address.
    EXPECT_EQ(checkout_url(Json("http://" + D + "/checkout"), "en"), std::nullopt);
    EXPECT_EQ(checkout_url(address, "en"), checkout_url(address, "en")) << "same arguments, same string";
}

// A code has 22 to 512 characters. The 512 row is 510 letters plus - and _, so it tests the upper
// limit and the alphabet at once. Nothing is trimmed or repaired: one blank or line feed refuses
// the whole code.
TEST(CheckoutAddressPolicy, HandoffCodeShape) {
    struct Case {
        const char* name;
        Json reply;
        bool accepted;
    } cases[] = {
        {"21 characters", Json{{"code", std::string(21, 'a')}}, false},
        {"22 characters", Json{{"code", std::string(22, 'a')}}, true},
        {"512 characters", Json{{"code", std::string(510, 'Z') + "-_"}}, true},
        {"513 characters", Json{{"code", std::string(513, 'a')}}, false},
        {"padding", Json{{"code", std::string(22, 'a') + "="}}, false},
        {"line feed", Json{{"code", std::string(22, 'a') + "\n"}}, false},
        {"leading blank", Json{{"code", " " + std::string(22, 'a')}}, false},
        {"plus and slash", Json{{"code", std::string(20, 'a') + "+/"}}, false},
        {"number", Json{{"code", 1234567890}}, false},
        {"missing", Json{{"token", std::string(22, 'a')}}, false},
        {"list", Json::array({std::string(22, 'a')}), false},
        {"none", Json(), false},
        {"extra members", Json{{"code", std::string(30, 'b')}, {"expires_in", 60}}, true},
    };
    for (const Case& c : cases) {
        const std::optional<QString> code = handoff_code(c.reply);
        EXPECT_EQ(code.has_value(), c.accepted) << c.name;
        // An accepted code must come back unchanged. The member is read only in this branch
        // because some refused replies do not have it.
        if (code) { EXPECT_EQ(*code, q(c.reply["code"].get<std::string>())) << c.name; }
    }
    const QString url = q("https://" + D + "/checkout/?lang=en");
    const QString code = q(std::string(22, 'k') + "-_9");
    // The code goes after the hash, a part of the address that browsers do not send in the
    // request.
    EXPECT_EQ(with_handoff(url, code), url + "#handoff=" + code);
    // A blank becomes +, a slash %2F and é its two UTF-8 bytes, %C3%A9, while ~ stays.
    EXPECT_EQ(form_encode(QStringLiteral("a b/é~")), QStringLiteral("a+b%2F%C3%A9~"));
}

// Both app-store rows refuse overrides, even with the internal edition. Among the others only the
// packaged release refuses: running from source or being internal is enough.
TEST(CheckoutAddressPolicy, OverridesFollowTheBuild) {
    struct Case {
        const char* name;
        bool mas;
        const char* edition;
        bool packaged;
        bool allowed;
    } cases[] = {
        {"packaged release", false, "release", true, false},
        {"release from source", false, "release", false, true},
        {"packaged internal", false, "internal", true, true},
        {"internal previewing the app store", true, "internal", false, false},
        {"app store", true, "release", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(env_overrides_allowed_for(c.mas, c.edition, c.packaged), c.allowed) << c.name;

    // This test build runs from source, so the variable itself is read.
    ASSERT_TRUE(env_overrides_allowed());
    // The value is trimmed but keeps its case. Text of blanks only counts as not set, the same as
    // removing the variable.
    tarvo::testing::ScopedEnv entry(ENTRY_ENV, QByteArray("  Yes \t"));
    EXPECT_EQ(env_override(ENTRY_ENV), QString("Yes"));
    entry.set(QByteArray("   "));
    EXPECT_EQ(env_override(ENTRY_ENV), std::nullopt);
    entry.set(std::nullopt);
    EXPECT_EQ(env_override(ENTRY_ENV), std::nullopt);
}

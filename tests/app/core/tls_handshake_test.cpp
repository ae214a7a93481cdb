// Real handshakes against a loopback HTTPS server with a certificate made
// here: no trust without an anchor, trust once the shipped list holds it.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <thread>
#include <tuple>

#include "tests/support/scripted_http_server.h"

#include "app/core/tls.h"
#include "app/core/update_checker.h"

namespace tarvo::core {
namespace {

// test_bundle takes no arguments, so the path it reports sits in a global that the test rewrites
// between steps.
std::string g_bundle;
std::string test_bundle() { return g_bundle; }

// A self-signed certificate for 127.0.0.1 (subject alternative name) and
// its key, written as PEM files.
bool write_self_signed(const std::string& cert_path, const std::string& key_path, const char* ip) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    if (!key || !cert) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The validity starts a minute in the past, so a handshake right after creation does not meet
    // a certificate that is not valid yet.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarvo test"), -1, -1, 0);
    // The issuer is the certificate's own subject, which is what lets the same file serve as both
    // server certificate and trust anchor.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const std::string san = std::string("IP:") + ip;
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext) return false;
        // X509_add_ext stores a copy, so the local extension still has to be freed; -1 appends it
        // at the end.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    X509_sign(cert, key, EVP_sha256());
    FILE* c = fopen(cert_path.c_str(), "wb");
    FILE* k = fopen(key_path.c_str(), "wb");
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // passphrase.
    const bool ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) fclose(c);
    if (k) fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

TEST(TlsHandshake, UnknownServersAreRefusedAndTrustedOnesAccepted) {
    QTemporaryDir dir;
    const std::string cert = dir.filePath(QStringLiteral("cert.pem")).toStdString();
    const std::string key = dir.filePath(QStringLiteral("key.pem")).toStdString();
    const std::string wrong_cert = dir.filePath(QStringLiteral("wrong.pem")).toStdString();
    const std::string wrong_key = dir.filePath(QStringLiteral("wrong_key.pem")).toStdString();
    ASSERT_TRUE(write_self_signed(cert, key, "127.0.0.1"));
    ASSERT_TRUE(write_self_signed(wrong_cert, wrong_key, "127.0.0.2"));

    for (const auto& [cert_file, key_file, trusted_ok] :
         {std::tuple{cert, key, true}, std::tuple{wrong_cert, wrong_key, false}}) {
        httplib::SSLServer server(cert_file.c_str(), key_file.c_str());
        server.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        const int port = server.bind_to_any_port("127.0.0.1");
        // Binding happens before the thread starts so the port is known here, while listening
        // blocks until stop and needs its own thread.
        std::thread thread([&] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
        const QString url = QStringLiteral("https://127.0.0.1:%1/x").arg(port);

        tls::set_bundle_locator(nullptr);  // system roots only: the server is unknown
        EXPECT_THROW(update_checker::open_url({url, {}, 5.0, -1}), update_checker::NetworkError);
        g_bundle = cert;  // the list now holds the right certificate
        // test_bundle reads the global when called, so the later switch to wrong_cert needs no
        // second registration.
        tls::set_bundle_locator(&test_bundle);
        if (trusted_ok) {
            EXPECT_EQ(update_checker::open_url({url, {}, 5.0, -1}).body, "ok");
        } else {
            // Trusted anchor, but the certificate names another address.
            g_bundle = wrong_cert;
            EXPECT_THROW(update_checker::open_url({url, {}, 5.0, -1}), update_checker::NetworkError);
        }
        tls::set_bundle_locator(nullptr);
        // stop must come before join, since it is what makes the listening call return.
        server.stop();
        thread.join();
    }
}

}  // namespace
}  // namespace tarvo::core

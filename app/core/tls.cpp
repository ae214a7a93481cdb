/*
 * Builds a TLS client context that checks servers against a root list and the system's
 * certificates, and attaches it to curl handles. verified_ssl_context loads the list named by the
 * locator or the default path, then adds the system store; trouble with the list is logged, while
 * failure to create the context throws. apply registers a callback that shares the context's
 * certificate store with the SSL_CTX curl makes. A locator must be set before the context is built
 * to affect it.
 */
#include "app/core/tls.h"

#include <QLoggingCategory>
#include <QString>
#include <atomic>
#include <curl/curl.h>
#include <filesystem>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#include <cstring>
#include <vector>
#endif

Q_LOGGING_CATEGORY(lcTls, "app.core.tls")

namespace tarvo::core::tls {

namespace {
// The extended key usage id-kp-serverAuth (RFC 5280).
[[maybe_unused]] constexpr const char* SERVER_AUTH = "1.3.6.1.5.5.7.3.1";
// Atomic, so it can be replaced while another thread builds a context. Null selects
// default_bundle_path.
std::atomic<BundleLocator> g_locator{nullptr};

// Reports the oldest queued error and drops the rest, so that they do not turn up in a later
// message.
std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// SSL_CTX_set_cert_store takes over one reference to the store. The extra reference taken first
// keeps the store alive for the TlsContext when curl frees its own context.
CURLcode install_store(CURL*, void* ssl_ctx, void* user) {
    auto* source = static_cast<SSL_CTX*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(source);
    if (!store || !X509_STORE_up_ref(store)) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}
}  // namespace

TlsContext::TlsContext(SSL_CTX* ctx) : _ctx(ctx) {}
TlsContext::~TlsContext() { SSL_CTX_free(_ctx); }

// The store can also hold revocation lists, so the type is tested. The object list is borrowed and
// must not be freed.
int TlsContext::anchor_count() const {
    X509_STORE* store = SSL_CTX_get_cert_store(_ctx);
    if (!store) return 0;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    int count = 0;
    for (int i = 0; objects && i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
    return count;
}

void TlsContext::apply(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, on top of the chain check
    // above.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // The store replaces curl's own defaults, so only these anchors count.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &install_store);
    // curl keeps the bare pointer and takes no reference, so this object must outlive the
    // transfers made with the handle.
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, _ctx);
}

std::string default_bundle_path() {
    // Debian's ca-certificates ships the public roots as one PEM list.
    return "/etc/ssl/certs/ca-certificates.crt";
}

void set_bundle_locator(BundleLocator locator) { g_locator.store(locator); }

std::pair<int, int> _load_system_store(SSL_CTX* ctx) {
#ifdef _WIN32
    // The ROOT and CA stores are read entry by entry so that one entry the
    // TLS library cannot parse does not lose the rest.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int loaded = 0, skipped = 0;
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                          CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, name);
        if (!system) continue;
        PCCERT_CONTEXT entry = nullptr;
        // Each call frees the entry passed in, so the continue paths below leak nothing, and the
        // loop ends with no entry left to free.
        while ((entry = CertEnumCertificatesInStore(system, entry)) != nullptr) {
            if (entry->dwCertEncodingType != X509_ASN_ENCODING) continue;
            // Trusted for every purpose (no usage list), or for server authentication.
            DWORD size = 0;
            bool server_auth = false;
            // The null buffer asks for the size only; the second call fills a buffer of that size.
            if (!CertGetEnhancedKeyUsage(entry, 0, nullptr, &size)) {
                server_auth = GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
            } else {
                std::vector<BYTE> buffer(size);
                auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
                if (CertGetEnhancedKeyUsage(entry, 0, usage, &size)) {
                    // No identifiers with CRYPT_E_NOT_FOUND: good for every purpose.
                    server_auth = usage->cUsageIdentifier == 0 && GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
                    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
                        server_auth = server_auth || std::strcmp(usage->rgpszUsageIdentifier[i], SERVER_AUTH) == 0;
                }
            }
            if (!server_auth) continue;
            // d2i_X509 advances the pointer it is given, so it works on a copy and the entry's own
            // pointer stays intact.
            const unsigned char* der = entry->pbCertEncoded;
            X509* cert = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
            if (!cert) {
                ++skipped;
                ERR_clear_error();
                continue;
            }
            if (X509_STORE_add_cert(store, cert) == 1) ++loaded;
            else ERR_clear_error();  // already present: not an unparsable entry
            // The store holds its own reference to an added certificate, so the local one is
            // released in either case.
            X509_free(cert);
        }
        CertCloseStore(system, 0);
    }
    return {loaded, skipped};
#else
    // Old errors are cleared so that the text logged below belongs to this call. This branch has
    // no count per certificate: it returns {0, 0} on success and {0, 1} on failure, which makes
    // the caller log as well.
    ERR_clear_error();
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        qCWarning(lcTls).noquote() << QStringLiteral("system certificate store could not be loaded: %1")
                                          .arg(QString::fromStdString(openssl_error_text()));
        return {0, 1};
    }
    return {0, 0};
#endif
}

std::shared_ptr<TlsContext> verified_ssl_context() {
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (!raw) throw std::runtime_error("TLS context could not be created: " + openssl_error_text());
    // From here the shared pointer owns the raw context, so an exception further down still frees
    // it.
    auto context = std::make_shared<TlsContext>(raw);
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);

    const BundleLocator locator = g_locator.load();
    std::string path;
    try {
        path = locator ? locator() : default_bundle_path();
        if (path.empty()) throw std::runtime_error("no root certificate list ships with this build");
        // The error code overload turns a file system error into false instead of an exception, so
        // it is reported as a missing file.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error("missing file " + path);
        ERR_clear_error();
        if (SSL_CTX_load_verify_locations(raw, path.c_str(), nullptr) != 1) throw std::runtime_error(openssl_error_text());
    } catch (const std::exception& error) {
        qCWarning(lcTls).noquote() << QStringLiteral("%1: bundle unavailable (%2); using the system store only")
                                          .arg(QString::fromStdString(path.empty() ? std::string("root list") : path),
                                               QString::fromUtf8(error.what()));
    }

    // Runs whether or not the list was loaded, adding to the same store.
    const auto [loaded, skipped] = _load_system_store(raw);
    if (skipped != 0)
        qCWarning(lcTls).noquote() << QStringLiteral("skipped %1 unparsable certificate(s) in the system store (%2 loaded)")
                                          .arg(skipped)
                                          .arg(loaded);
    return context;
}

}  // namespace tarvo::core::tls

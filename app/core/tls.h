#pragma once
// The TLS client context every HTTPS client uses: peer verification and
// host-name matching always on, trusting the root-certificate list that
// ships with the program plus the system store. A damaged system store costs
// only its own anchors, never the client. No state between calls.
#include <memory>
#include <string>
#include <utility>

typedef struct ssl_ctx_st SSL_CTX;
typedef void CURL;

namespace tarvo::core::tls {

class TlsContext {
public:
    explicit TlsContext(SSL_CTX* ctx);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return _ctx; }
    // Number of trust anchors in the context's store.
    int anchor_count() const;
    // Makes a curl handle verify peers and host names against this
    // context's anchors. The context must outlive the transfer.
    void apply(CURL* handle) const;

private:
    SSL_CTX* _ctx;
};

// A new client context. Throws std::runtime_error only when the context
// itself cannot be created.
std::shared_ptr<TlsContext> verified_ssl_context();

// Adds the platform's trusted roots; (loaded one by one, skipped).
std::pair<int, int> _load_system_store(SSL_CTX* ctx);

// Where the shipped root list lives. Replaceable for tests; an empty path
// means the list is not available.
using BundleLocator = std::string (*)();
std::string default_bundle_path();
void set_bundle_locator(BundleLocator locator);  // nullptr restores the default

}  // namespace tarvo::core::tls

// Key-store items as another program may have left them: the input is cut
// at NUL bytes into the "credential", "access_token", "user_meta" and first
// chunk items; both layouts read them into a record or none, and only the
// store's own error may come out.
#include <map>

#include "app/comm/userbackend/token_store.h"
#include "fuzz/fuzz_support.h"

namespace ub = tarvo::comm::userbackend;

namespace {
class MemoryKeyStore : public ub::KeyStore {
public:
    std::map<std::string, std::string> items;
    std::optional<std::string> read(const std::string&, const std::string& item) override {
        auto it = items.find(item);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string&, const std::string& item, const std::string& secret) override { items[item] = secret; }
    void remove(const std::string&, const std::string& item) override {
        if (!items.erase(item)) throw ub::KeyStoreDeleteError("missing");
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 5);
    MemoryKeyStore layer;
    const char* names[] = {"credential", "access_token", "user_meta", "access_token.0", "access_token.1"};
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!pieces[i].empty()) layer.items[names[i]] = pieces[i];
    ub::TokenStore store(QStringLiteral("https://fuzz.invalid/api/user"), QStringLiteral("/nonexistent/auth/token.json"));
    try {
        (void)store._load_single_item(layer);
    } catch (const ub::TokenStoreError&) {
    }
    try {
        (void)store._load_chunked(layer);
    } catch (const ub::TokenStoreError&) {
    }
    return 0;
}

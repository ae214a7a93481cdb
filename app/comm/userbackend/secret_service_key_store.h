#pragma once
// The Linux Secret Service (through libsecret) as a key-store layer: one
// secret text per service name and item name, in the default collection.
// Built only when libsecret is present; without it, or while no Secret
// Service answers on the session bus, the file-backed layer stands in.
#include <optional>
#include <string>

#include "app/comm/userbackend/key_store.h"

namespace tarvo::comm::userbackend {

class SecretServiceKeyStore : public KeyStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& item) override;
    void write(const std::string& service, const std::string& item, const std::string& secret) override;
    void remove(const std::string& service, const std::string& item) override;
};

// Whether this build carries the Secret Service layer.
bool secret_service_built();
// Whether a Secret Service answers on the session bus now. Without a
// session bus address nothing is asked (no autolaunch).
bool secret_service_reachable();

}  // namespace tarvo::comm::userbackend

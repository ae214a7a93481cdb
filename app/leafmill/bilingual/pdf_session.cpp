#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/pdf/mupdf_limits.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <typeinfo>

namespace leafmill::bilingual::pdf_session {

const std::map<std::string, std::string, std::less<>> NATIVE_FAILURES{
    {"INVALID_INPUT", "INVALID_SOURCE"},
    {"TIMEOUT", "IMPORT_TIMEOUT"},
    {"RESOURCE_LIMIT", "RESOURCE_LIMIT"},
    {"CANCELLED", "SESSION_UNAVAILABLE"},
    {"DEPENDENCY_UNAVAILABLE", "PDF_ENGINE_UNAVAILABLE"},
};

const std::map<std::string, std::vector<std::string>, std::less<>> COMPARE_KEYS{
    {"compare", {"sourceLanguage", "targetLanguage", "profile"}},
    {"compare_groups", {"comparisonRevision", "offset"}},
    {"compare_cancel", {}},
};

void compare_request_shape(std::string_view action, const Json& request) {
    const auto malformed = [] { throw BilingualError("MALFORMED_REQUEST"); };
    const auto own = COMPARE_KEYS.find(action);
    if (own == COMPARE_KEYS.end() || !request.is_object()) malformed();
    std::set<std::string> expected{"schemaVersion", "importSessionId"};
    expected.insert(own->second.begin(), own->second.end());
    std::set<std::string> keys;
    for (auto it = request.begin(); it != request.end(); ++it) keys.insert(it.key());
    if (keys.erase("file")) {
        const Json& file = request["file"];
        if (!file.is_string() || (file != SOURCE && file != TRANSLATION)) malformed();
    }
    if (keys != expected) malformed();
    if (!request["schemaVersion"].is_string() || request["schemaVersion"] != "2") malformed();
    if (!request["importSessionId"].is_string()) malformed();
    if (action == "compare_groups") {
        if (!request["comparisonRevision"].is_string()) malformed();
        const Json& offset = request["offset"];
        // nlohmann keeps booleans apart from integers.
        if (!offset.is_number_integer()) malformed();
        if (!offset.is_number_unsigned() && offset.get<std::int64_t>() < 0) malformed();
    }
}

std::pair<std::string, std::optional<std::string>> _failure(const std::exception& error) {
    if (const auto* refusal = dynamic_cast<const BilingualError*>(&error)) return {refusal->code, std::nullopt};
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && plain ? plain.get() : mangled;
    // The class's own name, without its namespaces.
    const auto colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return {"IMPORT_FAILED", name};
}

void _screen(std::string_view bytes) {
    if (bytes.size() > MAX_PDF_BYTES) throw BilingualError("RESOURCE_LIMIT");
    if (bytes.empty() || bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos)
        throw BilingualError("INVALID_SOURCE");
}

void _native_failure(const pdf::MuPdfProcessError& error) {
    const auto it = NATIVE_FAILURES.find(error.code());
    if (it == NATIVE_FAILURES.end()) throw error;
    if (error.code() == "DEPENDENCY_UNAVAILABLE") {
        try {
            throw error;
        } catch (...) {
            std::throw_with_nested(BilingualError(it->second));
        }
    }
    throw BilingualError(it->second);
}

}  // namespace leafmill::bilingual::pdf_session

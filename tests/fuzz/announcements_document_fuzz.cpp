// An announcement document as the server sends it: decoding, the document
// check and the item parser under the shipped size cap. Only the reader's
// own content and validation errors may end a read.
#include <QStringList>

#include "app/core/announcements.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 262144) return 0;  // larger bodies are refused before parsing
    static const QStringList hosts{QStringLiteral("www.pelsa.app"), QStringLiteral("pelsa.app")};
    try {
        const nlohmann::ordered_json document = tarvo::core::decode_announcement_body(
            std::string(fuzz_support::bytes_of(data, size)), "application/json; charset=utf-8");
        tarvo::core::validate_document(document);
        const std::vector<tarvo::core::AnnouncementEntry> entries = tarvo::core::parse_entries(document, hosts);
        tarvo::config::AnnouncementSettings settings;
        settings.current_version_provider = [] { return QStringLiteral("1.0.9"); };
        (void)tarvo::core::build_snapshot(entries, settings);
    } catch (const tarvo::core::AnnouncementContentError&) {
    } catch (const tarvo::core::AnnouncementValidationError&) {
    }
    return 0;
}

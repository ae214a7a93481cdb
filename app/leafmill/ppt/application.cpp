/*
 * Turns a presentation's pages into a new authoring document with one dialogue block per page, all
 * given to a single placeholder character. Ids and the time are drawn from the sources passed in,
 * and the finished document must pass the schema before the page counts and diagnostics are placed
 * beside it in the result. The shorter overload fills in the validation and leaves the sources at
 * their default.
 */
#include "app/leafmill/ppt/application.h"

#include "app/leafmill/text.h"

#include <openssl/rand.h>

#include <cstdio>
#include <ctime>

namespace leafmill::ppt {

std::string normalize(std::string_view text) { return text::canonical_text(text); }

std::string random_uuid4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for an identifier");
    // The masks set the version and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // Holds 32 hex digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::string import_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto seconds = micros / 1000000;
    auto fraction = micros % 1000000;
    // Division truncates toward zero, so a time before the epoch leaves a negative fraction. For
    // -1 microsecond, seconds 0 and fraction -1 become -1 and 999999, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(fraction));
    return out;
}

Json apply_ppt(const PptDocumentIR& ir, const std::string& source_language, const AuthoringValidation& validation,
               const ApplySources& sources) {
    // The language is checked before any id or time is drawn from the sources.
    if (!validation.language_validator().is_valid(Json(source_language))) {
        fail(INVALID_REQUEST, "Choose a valid source language.");
    }
    // Sources are called in a fixed order: the character id, one id per page, the time, then the
    // document id. Two pages take four ids, and a source with scripted answers depends on this
    // order.
    const std::string character_id = sources.uuid();
    Json blocks = Json::array();
    for (const auto& page : ir.pages) {
        std::string joined;
        // A flag is used instead of testing joined for emptiness, so an empty first paragraph
        // still gets its line break: an empty paragraph and A join as a newline and A.
        bool first = true;
        for (const auto& frame : page.frames) {
            for (const auto& paragraph : frame.paragraphs) {
                if (!first) joined += "\n";
                joined += paragraph.text;
                first = false;
            }
        }
        // A page without paragraphs still gets a block, with text made from an empty string, so
        // blocks and pages stay one to one.
        Json block = Json::object();
        block["id"] = sources.uuid();
        block["type"] = "dialogue";
        block["character_id"] = character_id;
        block["source_text"] = normalize(joined);
        block["translation"] = nullptr;
        blocks.push_back(std::move(block));
    }
    const std::string stamp = import_timestamp(sources.now());
    const auto dot = ir.basename.rfind('.');
    // Only the last extension is cut: deck.v2.pptx gives deck.v2, and a name without a dot is used
    // whole.
    const std::string title = dot == std::string::npos ? ir.basename : ir.basename.substr(0, dot);

    Json document = Json::object();
    document["document_id"] = sources.uuid();
    document["schema_version"] = "2";
    document["revision"] = 0;
    document["title"] = normalize(title);
    document["source_language"] = source_language;
    document["target_language"] = nullptr;
    document["ai_translation"] = false;
    document["created_at"] = stamp;
    document["updated_at"] = stamp;
    document["imported_from"] = Json{{"filename", normalize(ir.basename)}, {"format", "pptx"}};
    Json character = Json::object();
    character["id"] = character_id;
    character["display_name"] = PLACEHOLDER_NAME;
    character["aliases"] = Json::array();
    document["characters"] = Json::array({character});
    // Copied rather than moved, because the summary below still counts over blocks.
    document["blocks"] = blocks;

    auto issues = validation.validator().errors(document);
    if (!issues.empty()) {
        // The message is built first, since issues is moved into the exception on the next
        // statement.
        const std::string what =
            "authoring document fails the schema at " + issues.front().instance_path + ": " + issues.front().message;
        throw AuthoringSchemaViolation(what, std::move(issues));
    }

    std::int64_t text_pages = 0;
    for (const auto& block : blocks) {
        // Tests the normalized text, so a page holding only blank paragraphs counts in pages but
        // not in text_pages.
        if (!text::is_blank(std::string_view(block["source_text"].get_ref<const std::string&>()))) ++text_pages;
    }
    std::int64_t hidden_pages = 0;
    // Hidden pages have blocks like the others and are also included in the pages count.
    for (const auto& page : ir.pages) hidden_pages += page.hidden ? 1 : 0;
    Json summary = Json::object();
    summary["pages"] = blocks.size();
    summary["text_pages"] = text_pages;
    summary["hidden_pages"] = hidden_pages;
    Json diagnostics = Json::array();
    for (const auto& d : ir.diagnostics) {
        Json item = Json::object();
        item["code"] = d.code;
        item["message"] = d.message;
        // A diagnostic not tied to a page keeps the key, with null as its value.
        item["page"] = d.page ? Json(*d.page) : Json(nullptr);
        diagnostics.push_back(std::move(item));
    }
    Json result = Json::object();
    result["version"] = "0";
    result["document"] = std::move(document);
    result["summary"] = std::move(summary);
    result["diagnostics"] = std::move(diagnostics);
    return result;
}

Json apply_ppt(const PptDocumentIR& ir, const std::string& source_language) {
    return apply_ppt(ir, source_language, authoring_validation());
}

}  // namespace leafmill::ppt

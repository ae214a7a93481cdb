#include "app/leafmill/v11/application.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_map>

namespace leafmill::v11 {

const std::set<std::string, std::less<>> APPLICATION_ISSUE_CODES{
    "UNCLASSIFIED_CONTENT",    "UNUSED_SPEAKER_HEADER",  "UNRESOLVED_SPEAKER",
    "EXCLUDED_SOURCE_CONTENT", "SCENE_HEADING_FALLBACK", "CUE_EFFECT_FALLBACK",
    "STRUCTURAL_AMBIGUITY",    "UNSUPPORTED_SOURCE_CONTENT", "NFC_CANONICALIZATION"};

ApplicationIssue::SortKey ApplicationIssue::sort_key() const {
    return {!source_ordinal.has_value(), source_ordinal.value_or(0), code, !document_block_id.has_value(),
            document_block_id.value_or("")};
}

Json ApplicationIssue::to_dict() const {
    Json out = Json::object();
    out["code"] = code;
    out["sourceOrdinal"] = source_ordinal ? Json(*source_ordinal) : Json(nullptr);
    out["documentBlockId"] = document_block_id ? Json(*document_block_id) : Json(nullptr);
    return out;
}

std::size_t hash_value(const ApplicationIssue& issue) {
    return hash_fields(0x41504953ULL, issue.code, issue.source_ordinal, issue.document_block_id);
}

std::int64_t CountMap::operator[](const std::string& key) const {
    const auto it = _counts.find(key);
    return it == _counts.end() ? 0 : it->second;
}

void CountMap::add(const std::string& key, std::int64_t n) { _counts[key] += n; }

void CountMap::add_characters(std::u32string_view text) {
    for (const char32_t c : text) add(text::to_utf8(std::u32string(1, c)));
}

std::vector<std::pair<std::string, std::int64_t>> source_ordinals(const PreparedSource& source) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    std::map<std::string, std::size_t> at;
    const auto put = [&](const std::string& id, std::int64_t ordinal) {
        const auto [it, fresh] = at.emplace(id, out.size());
        if (fresh) out.emplace_back(id, ordinal);
        else out[it->second].second = ordinal;
    };
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source.document)) {
        for (const auto& block : (*word)->blocks) put(block.id, block.ordinal);
        return out;
    }
    for (const auto& page : std::get<PdfDocumentPtr>(source.document)->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) put(line->id, page->ordinal);
    return out;
}

const Regex& _WORD() {
    static const Regex word = [] {
        std::u32string pattern = U"[^";
        for (const char32_t c : HWS) pattern += c;  // ascending code points
        pattern += U"]+";
        return Regex(pattern);
    }();
    return word;
}

std::string _timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::int64_t seconds = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction));
    return buffer;
}

namespace {

std::string basename_of(const PreparedSource& source) {
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source.document)) return (*word)->source.basename;
    return std::get<PdfDocumentPtr>(source.document)->source.basename;
}

std::string canonical_utf8(std::u32string_view text) { return text::to_utf8(canonical_text(text)); }

}  // namespace

AppliedDocument apply_recognition(const std::shared_ptr<const PreparedSource>& source,
                                  const std::shared_ptr<const Roster>& roster, const Recognition& recognition,
                                  const std::string& source_language) {
    validate_roster(roster, source);
    const bool same_context = recognition.source_context == source->context ||
                              (recognition.source_context && source->context &&
                               *recognition.source_context == *source->context);
    if (!same_context) throw EditorDocumentApplicationError("recognition source context mismatch");
    try {
        validate_projection(*source, recognition.projection);
    } catch (const EditorDocumentApplicationError&) {
        throw;
    } catch (const std::invalid_argument&) {
        throw EditorDocumentApplicationError("recognition ledger validation failed");
    }
    const auto& validation = authoring_validation();
    if (!validation.language_validator().is_valid(Json(source_language)))
        throw EditorDocumentApplicationError("invalid source language");
    if (source->profile.source_format == "pdf")
        throw std::logic_error("the presentation of PDF blocks is not available yet");

    std::unordered_map<std::string, std::string> character_ids;
    for (const auto& character : roster->characters) character_ids[character.id] = fresh_source_token();
    const IdentityMap identities = recognition.identity_by_block();
    std::unordered_map<std::string, std::int64_t> ordinals;
    for (auto& [id, ordinal] : source_ordinals(*source)) ordinals[id] = ordinal;

    std::unordered_map<std::string, std::string> block_ids;
    std::vector<ApplicationIssue> issues;
    Json blocks = Json::array();
    for (const auto& recognized : recognition.blocks()) {
        const std::string id = fresh_source_token();
        block_ids[recognized.id] = id;
        const std::u32string text = canonical_text(recognized.text);
        bool changed = text != recognized.text;
        Json block = Json::object();
        block["id"] = id;
        block["type"] = recognized.type;
        block["source_text"] = text::to_utf8(text);
        block["translation"] = nullptr;
        if (recognized.type == "dialogue") {
            const BlockIdentity* identity = identities.find(recognized.id);
            if (!identity) throw KeyError(recognized.id);
            if (identity->character_id) {
                const auto it = character_ids.find(*identity->character_id);
                if (it == character_ids.end()) throw KeyError(*identity->character_id);
                block["character_id"] = it->second;
            } else {
                block["character_id"] = nullptr;
            }
            if (identity->speaker_hint) {
                const std::u32string hint = canonical_text(*identity->speaker_hint);
                block["speaker_hint"] = text::to_utf8(hint);
                changed = changed || hint != *identity->speaker_hint;
            }
        }
        if (changed) {
            std::optional<std::int64_t> ordinal;
            if (!recognized.sources.empty()) {
                const auto it = ordinals.find(recognized.sources.front().source);
                if (it != ordinals.end()) ordinal = it->second;
            }
            issues.push_back({"NFC_CANONICALIZATION", ordinal, id});
        }
        blocks.push_back(std::move(block));
    }
    for (const auto& issue : recognition.issues) {
        if (!APPLICATION_ISSUE_CODES.count(issue.code))
            throw EditorDocumentApplicationError("unsupported recognition issue");
        std::optional<std::string> block;
        if (issue.block_id) {
            const auto it = block_ids.find(*issue.block_id);
            if (it == block_ids.end()) throw KeyError(*issue.block_id);
            block = it->second;
        }
        issues.push_back({issue.code, issue.source_ordinal, block});
    }
    std::vector<std::vector<std::int64_t>> groups;
    for (std::size_t k = 0; k < blocks.size(); ++k) groups.push_back({static_cast<std::int64_t>(k)});
    std::stable_sort(issues.begin(), issues.end(),
                     [](const ApplicationIssue& a, const ApplicationIssue& b) { return a.sort_key() < b.sort_key(); });

    const std::string stamp = _timestamp(std::chrono::system_clock::now());
    const std::string filename = canonical_utf8(text::to_u32(basename_of(*source)));
    const auto dot = filename.rfind('.');
    Json characters = Json::array();
    for (const auto& character : roster->characters) {
        Json entry = Json::object();
        entry["id"] = character_ids.at(character.id);
        entry["display_name"] = text::to_utf8(character.display_name);
        Json aliases = Json::array();
        for (const auto& alias : character.aliases) aliases.push_back(text::to_utf8(alias));
        entry["aliases"] = std::move(aliases);
        characters.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["document_id"] = fresh_source_token();
    document["schema_version"] = "2";
    document["revision"] = 0;
    document["title"] = dot == std::string::npos ? filename : filename.substr(0, dot);
    document["source_language"] = source_language;
    document["target_language"] = nullptr;
    document["ai_translation"] = false;
    document["created_at"] = stamp;
    document["updated_at"] = stamp;
    Json imported = Json::object();
    imported["filename"] = filename;
    imported["format"] = source->profile.source_format;
    document["imported_from"] = std::move(imported);
    document["characters"] = std::move(characters);
    document["blocks"] = std::move(blocks);
    validation.validate_document(document);
    return AppliedDocument{std::move(document), std::move(issues), source, recognition, std::move(groups)};
}

}  // namespace leafmill::v11

/*
 * Turns the recognition of a prepared DOCX or PDF source into an editor document with fresh ids, a
 * sorted issue list and a record of which recognized blocks stand behind each output block.
 * apply_recognition checks its inputs, builds one block per recognized block, and for PDF lets
 * present_pdf clean the texts and, without a structure, join the lines of a speech. That join
 * rewrites blocks, issues and groups together, because they refer to each other by id or position.
 * The AppliedDocument methods later follow the groups back to the source to report diagnostics,
 * locations and page ranges.
 */
#include "app/leafmill/v11/application.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>

namespace leafmill::v11 {

// The recognition's vocabulary is the application's: the same nine codes.
const std::set<std::string, std::less<>> APPLICATION_ISSUE_CODES(std::begin(ISSUE_CODES), std::end(ISSUE_CODES));

// Missing values sort last, since the flag is true for them and false sorts before true. Ordinals
// 3, none and 1 come out as 1, 3, none, and a real ordinal 0 stays distinct from a missing one.
ApplicationIssue::SortKey ApplicationIssue::sort_key() const {
    return {!source_ordinal.has_value(), source_ordinal.value_or(0), code, !document_block_id.has_value(),
            document_block_id.value_or("")};
}

// Missing values are written as null, so the three keys are present in every issue.
Json ApplicationIssue::to_dict() const {
    Json out = Json::object();
    out["code"] = code;
    out["sourceOrdinal"] = source_ordinal ? Json(*source_ordinal) : Json(nullptr);
    out["documentBlockId"] = document_block_id ? Json(*document_block_id) : Json(nullptr);
    return out;
}

// Covers the same three fields that sort_key orders by; a field added to one belongs in the other
// as well.
std::size_t hash_value(const ApplicationIssue& issue) {
    return hash_fields(0x41504953ULL, issue.code, issue.source_ordinal, issue.document_block_id);
}

// Block counts are taken from the finished document, so three PDF lines joined into one speech
// count as one dialogue. Header counts come from the recognition instead.
Json AppliedDocument::diagnostics_dict() const {
    // A set, so an occurrence named by several header entries of the ledger counts once.
    std::set<std::string> consumed;
    for (const auto& entry : recognition.projection->ledger)
        if (entry.disposition == "header" && entry.occurrence) consumed.insert(*entry.occurrence);
    std::set<std::string> kept;
    for (const auto& o : recognition.occurrences)
        if (!consumed.count(o.id)) kept.insert(o.id);
    const auto count = [&](std::string_view type) {
        std::int64_t n = 0;
        for (const auto& block : document["blocks"]) n += block["type"] == type ? 1 : 0;
        return n;
    };
    Json summary = Json::object();
    summary["sourceCount"] = static_cast<std::int64_t>(source->inventory->sources.size());
    summary["unavailableSourceCount"] = recognition.unavailable_source_count;
    summary["dialogueCount"] = count("dialogue");
    summary["stageDirectionCount"] = count("stage_direction");
    summary["textCount"] = count("text");
    summary["consumedHeaderCount"] = static_cast<std::int64_t>(consumed.size());
    summary["keptHeaderCount"] = static_cast<std::int64_t>(kept.size());
    summary["issueCount"] = static_cast<std::int64_t>(issues.size());
    Json listed = Json::array();
    for (const auto& issue : issues) listed.push_back(issue.to_dict());
    Json out = Json::object();
    out["version"] = "3";
    out["sourceFormat"] = source->profile.source_format;
    out["summary"] = std::move(summary);
    out["issues"] = std::move(listed);
    return out;
}

// Maps an output block to the recognized blocks it was made from, in group order. The pointers are
// not copies and must not outlive the recognition. An index or position out of range throws.
std::vector<const RecognizedBlock*> AppliedDocument::source_blocks(std::size_t index) const {
    std::vector<const RecognizedBlock*> out;
    for (const std::int64_t p : block_groups.at(index)) out.push_back(&recognition.blocks().at(static_cast<std::size_t>(p)));
    return out;
}

// The result is keyed by output block id. DOCX blocks list paragraphs and PDF blocks list line
// spans; a range that names an unknown source throws KeyError in both cases.
Json AppliedDocument::source_locations() const {
    Json out = Json::object();
    const auto& blocks = document["blocks"];
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source->document)) {
        std::unordered_map<std::string, const docx::IRParagraph*> paragraphs;
        for (const auto& p : (*word)->blocks) paragraphs[p.id] = &p;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            Json list = Json::array();
            for (const RecognizedBlock* r : source_blocks(i)) {
                std::set<std::string> seen;
                for (const auto& range : r->sources) {
                    // Several ranges within one paragraph give a single location. The set is
                    // renewed for each recognized block, so this holds within a block only.
                    if (!seen.insert(range.source).second) continue;
                    const auto it = paragraphs.find(range.source);
                    if (it == paragraphs.end()) throw KeyError(range.source);
                    const docx::IRParagraph& p = *it->second;
                    Json location = Json::object();
                    location["format"] = "docx";
                    location["blockId"] = p.id;
                    location["ordinal"] = p.ordinal;
                    location["part"] = p.source_locator.part;
                    location["path"] = p.source_locator.path;
                    location["nativeParaId"] = p.source_locator.native_para_id ? Json(*p.source_locator.native_para_id)
                                                                               : Json(nullptr);
                    // This is the recognized text before canonical_text, so it can differ from the
                    // block's source_text.
                    location["sourceText"] = text::to_utf8(r->text);
                    list.push_back(std::move(location));
                }
            }
            out[blocks[i]["id"].get<std::string>()] = std::move(list);
        }
        return out;
    }
    // Lines do not carry their page here, so the page ordinal is stored beside each one.
    std::unordered_map<std::string, std::pair<std::int64_t, const pdf::PdfLine*>> lines;
    for (const auto& page : std::get<PdfDocumentPtr>(source->document)->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) lines[line->id] = {page->ordinal, line.get()};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Json list = Json::array();
        for (const RecognizedBlock* r : source_blocks(i)) {
            for (const auto& range : r->sources) {
                const auto it = lines.find(range.source);
                if (it == lines.end()) throw KeyError(range.source);
                const auto& [page, line] = it->second;
                for (const auto& span : line->spans) {
                    // Both intervals are half-open, so touching is not overlap: a range from 5 to
                    // 10 skips a span from 0 to 5 and keeps one from 4 to 6.
                    if (!(range.start < span->text_end && span->text_start < range.end)) continue;
                    Json location = Json::object();
                    location["format"] = "pdf";
                    location["pageIndex"] = page;
                    if (span->bbox)
                        location["bbox"] = Json::array({span->bbox->x0, span->bbox->y0, span->bbox->x1, span->bbox->y1});
                    else
                        location["bbox"] = nullptr;
                    // A span without a box is still listed, with a null bbox and precision "none",
                    // so the page stays known.
                    location["mappingPrecision"] = span->bbox ? "span" : "none";
                    list.push_back(std::move(location));
                }
            }
        }
        out[blocks[i]["id"].get<std::string>()] = std::move(list);
    }
    return out;
}

// Gives each PDF page a half-open range of output block indexes. It works by a single sweep, which
// needs the blocks' pages to be in ascending order.
Json AppliedDocument::page_ranges() const {
    const auto* pdf_document = std::get_if<PdfDocumentPtr>(&source->document);
    if (!pdf_document) throw EditorDocumentApplicationError("PDF source required for page ranges");
    std::unordered_map<std::string, std::int64_t> ordinals;
    for (auto& [id, ordinal] : source_ordinals(*source)) ordinals[id] = ordinal;
    const std::size_t count = document["blocks"].size();
    std::vector<std::int64_t> pages;
    for (std::size_t i = 0; i < count; ++i) {
        std::set<std::int64_t> found;
        for (const RecognizedBlock* r : source_blocks(i))
            for (const auto& range : r->sources) {
                const auto it = ordinals.find(range.source);
                if (it == ordinals.end()) throw KeyError(range.source);
                found.insert(it->second);
            }
        if (found.empty()) throw EditorDocumentApplicationError("output block has no source page");
        // A block with sources on several pages belongs to the lowest: one spread over pages 2 and
        // 3 counts for page 2 alone.
        pages.push_back(*found.begin());
    }
    if (!std::is_sorted(pages.begin(), pages.end()))
        throw EditorDocumentApplicationError("output page order differs from source order");
    std::set<std::int64_t> unextracted;
    for (const auto& issue : issues)
        if (issue.code == "UNSUPPORTED_SOURCE_CONTENT" && issue.source_ordinal) unextracted.insert(*issue.source_ordinal);
    Json out = Json::array();
    // With block pages 0, 0, 2 and PDF pages 0, 1, 2 the ranges are 0 to 2, 2 to 2 and 2 to 3, so
    // a page without blocks gets an empty range at the cursor.
    std::size_t cursor = 0;
    for (const auto& page : (*pdf_document)->pages) {
        const std::size_t start = cursor;
        while (cursor < count && pages[cursor] == page->ordinal) ++cursor;
        Json range = Json::object();
        range["pageIndex"] = page->ordinal;
        range["blockStart"] = static_cast<std::int64_t>(start);
        range["blockEnd"] = static_cast<std::int64_t>(cursor);
        range["hasUnextractedContent"] = unextracted.count(page->ordinal) > 0;
        out.push_back(std::move(range));
    }
    // Blocks remain when their page ordinal did not turn up in the sweep, and their ranges would
    // otherwise be silently missing.
    if (cursor != count) throw EditorDocumentApplicationError("output page inventory mismatch");
    return out;
}

// Pairs each source id with its ordinal: the paragraph's own for DOCX, the page's for each PDF
// line. A repeated id keeps its first place but takes the latest ordinal, so a:1, b:2, a:3 gives
// a:3, b:2.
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

// Matches one or more characters outside HWS. The pattern is built on the first call and reused
// afterwards.
const Regex& WORD() {
    static const Regex word = [] {
        std::u32string pattern = U"[^";
        for (const char32_t c : HWS) pattern += c;  // ascending code points
        pattern += U"]+";
        return Regex(pattern);
    }();
    return word;
}

// Rounds a left edge so that lines with nearly equal indents share a track: 71.8 and 72.3 both
// give 72. In the default rounding mode halves go to the even number, so 72.5 also gives 72.
// _track_margins and _wrapped must use the same key.
std::int64_t _track_key(double x0) { return static_cast<std::int64_t>(std::nearbyint(x0)); }

// Estimates the right margin of each left-edge track from the right edges of its lines. Tracks
// keep the order in which they were first met, and none is empty because each is created together
// with its first edge.
TrackMargins _track_margins(const PreparedSource& source) {
    if (!source.geometry) throw InvariantError();
    std::vector<std::pair<std::int64_t, std::vector<double>>> tracks;
    std::map<std::int64_t, std::size_t> at;
    for (const auto& unit : source.geometry->units) {
        const std::int64_t key = _track_key(unit.bbox.x0);
        const auto [it, fresh] = at.emplace(key, tracks.size());
        if (fresh) tracks.push_back({key, {}});
        tracks[it->second].second.push_back(unit.bbox.x1);
    }
    TrackMargins margins;
    for (auto& [key, edges] : tracks) {
        std::sort(edges.begin(), edges.end());
        const std::size_t n = edges.size();
        // Short tracks use their widest line. From 20 lines on, the 95 percent position is used so
        // that a few overlong lines do not shift the margin: for 20 lines, 19 * 0.95 is 18.05,
        // which picks index 18 and ignores the widest.
        const double margin =
            n >= 20 ? edges[static_cast<std::size_t>(static_cast<double>(n - 1) * 0.95)] : edges.back();
        margins.emplace_back(key, margin);
    }
    return margins;
}

namespace {

// Takes the part between "block:" and the next colon, or the end, as the unit id: "block:u7:2" and
// "block:u7" both look up "u7". Other forms and unknown units give null.
const Unit* unit_named(const std::map<std::string, const Unit*>& units, const std::string& block) {
    if (block.rfind("block:", 0) != 0) return nullptr;
    const auto second = block.find(':', 6);
    const auto it = units.find(block.substr(6, second == std::string::npos ? std::string::npos : second - 6));
    return it == units.end() ? nullptr : it->second;
}

}  // namespace

// Decides whether the break between two lines is a mere wrap: it is when the start of the second
// line would not have fitted on the first. Missing PDF units, lines that do not follow each other,
// an unknown margin or a blank second line all give false.
bool _wrapped(const std::map<std::string, const Unit*>& units, const TrackMargins& margins, const std::string& before,
              const std::string& after) {
    const Unit* first = unit_named(units, before);
    const Unit* second = unit_named(units, after);
    if (!first || !second || !first->pdf || !second->pdf) return false;
    const pdf::PdfRecognitionUnit& a = *first->pdf;
    const pdf::PdfRecognitionUnit& b = *second->pdf;
    std::optional<double> margin;
    const std::int64_t key = _track_key(a.bbox.x0);
    for (const auto& [k, m] : margins)
        if (k == key) {
            margin = m;
            break;
        }
    const auto hws = [](char32_t c) { return HWS.count(c) > 0; };
    std::size_t lead = 0;
    while (lead < second->text.size() && hws(second->text[lead])) ++lead;
    const std::u32string_view text = std::u32string_view(second->text).substr(lead);
    if (!(a.following && *a.following == b.index) || !margin || text.empty()) return false;
    std::size_t trail = text.size();
    while (trail > 0 && hws(text[trail - 1])) --trail;
    // The text is not empty and starts with a character outside HWS, so trail is at least 1 and
    // the division is defined.
    const double average = (b.bbox.x1 - b.bbox.x0) / static_cast<double>(trail);
    const auto word = WORD().match(text);
    const std::size_t word_length = word ? word->end() - word->start() : 0;
    // A wide script can break after any character, so room for one is enough; otherwise the whole
    // first word plus a space must fit.
    const double need = wide_script(text.front()) ? average : average * static_cast<double>(word_length + 1);
    return a.bbox.x1 + need >= *margin - 0.5 * average;
}

// Formats UTC time with six digits of microseconds.
std::string _timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::int64_t seconds = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    // Integer division truncates toward zero, so times before 1970 leave a negative fraction. One
    // microsecond before the epoch becomes second -1 with fraction 999999.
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

// Rewrites the texts in place and lets pdf_plain_text record what it removed and added in the
// presentation.
void plain_texts(Json& blocks, PdfPresentation& presentation) {
    for (auto& block : blocks)
        block["source_text"] = text::to_utf8(pdf_plain_text(text::to_u32(block["source_text"].get<std::string>()),
                                                            presentation.removed, presentation.added));
}

// A block without an identity and an identity without an occurrence both give an empty value, so
// two such blocks compare as equal in present_pdf.
std::optional<std::string> occurrence_of(const IdentityMap& identities, const std::string& block) {
    const BlockIdentity* identity = identities.find(block);
    return identity ? identity->occurrence_id : std::nullopt;
}

// Plain text for every block; on the line-unit route the lines of one speech
// are joined and the issues follow the blocks they were joined into.
PdfPresentation present_pdf(const PreparedSource& source, const Recognition& recognition,
                            const IdentityMap& identities, const std::unordered_map<std::string, std::int64_t>& ordinals,
                            Json& blocks, std::vector<ApplicationIssue>& issues,
                            std::vector<std::vector<std::int64_t>>& groups) {
    PdfPresentation presentation;
    // With a structure the blocks are not joined, so the one-to-one groups set up by the caller
    // stay valid.
    if (source.structure) {
        plain_texts(blocks, presentation);
        return presentation;
    }
    if (!source.geometry) throw InvariantError();
    const std::set<std::string> marks(source.geometry->page_mark_line_ids.begin(),
                                      source.geometry->page_mark_line_ids.end());
    const auto& recognized = recognition.blocks();
    std::vector<DialogueJoinFacts> facts;
    // Blocks and recognized run in parallel here, because apply_recognition appended one block per
    // recognized block in the same order.
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const Json& block = blocks[k];
        const RecognizedBlock& from = recognized[k];
        DialogueJoinFacts f{block["type"], std::nullopt, std::nullopt};
        if (block.contains("character_id") && block["character_id"].is_string()) f.character = block["character_id"];
        std::set<std::int64_t> pages;
        bool unknown = false;
        for (const auto& range : from.sources) {
            const auto it = ordinals.find(range.source);
            if (it == ordinals.end()) unknown = true;
            else pages.insert(it->second);
        }
        // The page is set only if all sources are known and lie on a single page; otherwise it
        // stays empty.
        if (!unknown && pages.size() == 1) f.page = *pages.begin();
        if (block.contains("speaker_hint")) f.speaker_hint = block["speaker_hint"].get<std::string>();
        if (f.block_type == "dialogue") f.occurrence = occurrence_of(identities, from.id);
        // The emptiness test matters because all_of is true for an empty range, which would turn a
        // block without sources into a page mark.
        f.page_mark = f.block_type == "text" && !from.sources.empty() &&
                      std::all_of(from.sources.begin(), from.sources.end(),
                                  [&](const SourceRange& r) { return marks.count(r.source) > 0; });
        facts.push_back(std::move(f));
    }
    groups = pdf_coalescing_groups(facts);
    plain_texts(blocks, presentation);
    std::map<std::string, const Unit*> units;
    for (const auto& unit : source.units) units[unit.id] = &unit;
    const TrackMargins margins = _track_margins(source);
    Json joined = Json::array();
    std::unordered_map<std::string, std::string> remapped;
    for (const auto& group : groups) {
        // The first block of a group survives with its id, type and speaker; the others add only
        // their text.
        Json survivor = blocks[static_cast<std::size_t>(group.front())];
        std::u32string text = text::to_u32(survivor["source_text"].get<std::string>());
        for (std::size_t i = 0; i + 1 < group.size(); ++i) {
            const auto previous = static_cast<std::size_t>(group[i]);
            const auto next = static_cast<std::size_t>(group[i + 1]);
            const std::u32string following = text::to_u32(blocks[next]["source_text"].get<std::string>());
            const std::string& first = recognized[previous].id;
            const std::string& second = recognized[next].id;
            // Lines are reflowed only within the same occurrence and when the geometry shows a
            // wrap. Otherwise a newline keeps the break visible.
            const bool wrapped = occurrence_of(identities, first) == occurrence_of(identities, second) &&
                                 _wrapped(units, margins, first, second);
            const std::u32string separator = wrapped ? reflow_separator(text, following) : U"\n";
            presentation.separators.add(text::to_utf8(separator));
            text += separator;
            text += following;
        }
        survivor["source_text"] = text::to_utf8(text);
        // Ids of absorbed blocks point to the survivor, and a survivor's id points to itself, so
        // the issues can be moved with one lookup.
        for (const std::int64_t position : group)
            remapped[blocks[static_cast<std::size_t>(position)]["id"].get<std::string>()] = survivor["id"];
        joined.push_back(std::move(survivor));
    }
    // Group positions refer to the old array, so it may be replaced only after all groups are
    // joined.
    blocks = std::move(joined);
    for (auto& issue : issues)
        if (issue.document_block_id) issue.document_block_id = remapped.at(*issue.document_block_id);
    return presentation;
}

}  // namespace

// Checks roster, context, ledger and language before building anything, then assembles the
// document and validates it as a whole. Any failed check throws, so no partial document is
// returned.
AppliedDocument apply_recognition(const std::shared_ptr<const PreparedSource>& source,
                                  const std::shared_ptr<const Roster>& roster, const Recognition& recognition,
                                  const std::string& source_language) {
    validate_roster(roster, source);
    // Contexts match if they are the same object, both absent, or equal in content.
    const bool same_context = recognition.source_context == source->context ||
                              (recognition.source_context && source->context &&
                               *recognition.source_context == *source->context);
    if (!same_context) throw EditorDocumentApplicationError("recognition source context mismatch");
    try {
        validate_projection(*source, recognition.projection);
    } catch (const EditorDocumentApplicationError&) {
        // An application error keeps its own message; other invalid arguments are reported as a
        // ledger failure.
        throw;
    } catch (const std::invalid_argument&) {
        throw EditorDocumentApplicationError("recognition ledger validation failed");
    }
    const auto& validation = authoring_validation();
    if (!validation.language_validator().is_valid(Json(source_language)))
        throw EditorDocumentApplicationError("invalid source language");

    // Characters and blocks get new ids, so references from identities and issues have to pass
    // through character_ids and block_ids.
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
        // One flag covers text and speaker hint, so a block altered in both still yields a single
        // NFC_CANONICALIZATION issue.
        bool changed = text != recognized.text;
        Json block = Json::object();
        block["id"] = id;
        block["type"] = recognized.type;
        block["source_text"] = text::to_utf8(text);
        block["translation"] = nullptr;
        if (recognized.type == "dialogue") {
            const BlockIdentity* identity = identities.find(recognized.id);
            // Dialogue must have an identity, though it may name no character, which gives a null
            // character_id. The speaker_hint key is added only when there is a hint, and
            // present_pdf tests for its presence.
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
            // The issue points to the first source of the block; without a known source it has no
            // ordinal.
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
    // Starts with one group per block; only the joining route of present_pdf replaces this.
    std::vector<std::vector<std::int64_t>> groups;
    for (std::size_t k = 0; k < blocks.size(); ++k) groups.push_back({static_cast<std::int64_t>(k)});
    std::optional<PdfPresentation> presentation;
    if (source->profile.source_format == "pdf")
        presentation = present_pdf(*source, recognition, identities, ordinals, blocks, issues, groups);
    // Sorting comes after present_pdf because joining changes document block ids, which are part
    // of the sort key.
    std::stable_sort(issues.begin(), issues.end(),
                     [](const ApplicationIssue& a, const ApplicationIssue& b) { return a.sort_key() < b.sort_key(); });

    const std::string stamp = _timestamp(std::chrono::system_clock::now());
    const std::string filename = canonical_utf8(text::to_u32(basename_of(*source)));
    // Only the last extension is cut from the title: "play.act1.docx" becomes "play.act1", and a
    // name without a dot is kept whole.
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
    // The source and recognition travel with the result because source_locations, page_ranges and
    // diagnostics_dict read them later.
    return AppliedDocument{std::move(document), std::move(issues), source, recognition, std::move(groups),
                           std::move(presentation)};
}

}  // namespace leafmill::v11

#pragma once
// The bilingual import sessions of PDF scripts: one PDF that carries both
// languages, or a source PDF with a translation PDF attached later. This
// header is the one the bilingual routes share with the sessions: the file
// keys, the size limit, the comparison request keys and their shape check
// live here and nowhere else.
#include "app/leafmill/bilingual/ir_session.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/bilingual/pdf_units.h"
#include "app/leafmill/v12.h"
#include "app/leafmill/v11/preview.h"

#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>

namespace leafmill::pdf {
class MuPdfProcessError;
}

namespace leafmill::bilingual::pdf_session {

using Json = nlohmann::ordered_json;
using ir_session::BilingualError;

// Largest accepted PDF: 32 MiB.
inline constexpr std::size_t MAX_PDF_BYTES = 33'554'432;
// Keys of the two files in every per-file mapping, and the values of a
// request's "file".
inline constexpr std::string_view SOURCE = "source";
inline constexpr std::string_view TRANSLATION = "translation";

using ir_session::PREVIEW_CACHE_LIMIT;
using ir_session::PREVIEW_PROFILE_LIMIT;

// Codes of the isolated extraction that become session codes; the other
// extraction codes reach the caller as they are.
extern const std::map<std::string, std::string, std::less<>> NATIVE_FAILURES;
// The action-specific keys of the three comparison requests ("compare",
// "compare_groups", "compare_cancel"), besides "schemaVersion",
// "importSessionId" and the optional "file".
extern const std::map<std::string, std::vector<std::string>, std::less<>> COMPARE_KEYS;

// MALFORMED_REQUEST unless `request` has exactly the action's keys (plus an
// optional "file" of "source" or "translation"), "schemaVersion" "2", a
// string "importSessionId" and, for "compare_groups", a string
// "comparisonRevision" and an integer "offset" of at least 0.
void compare_request_shape(std::string_view action, const Json& request);

// The code a route report line names for a failure, and the class name of
// an unexpected one: (code, none) for a BilingualError, ("IMPORT_FAILED",
// class name) otherwise.
std::pair<std::string, std::optional<std::string>> _failure(const std::exception& error);

// The loader's first screen of the bytes: RESOURCE_LIMIT above
// MAX_PDF_BYTES, INVALID_SOURCE when empty or without "%PDF-" in the first
// 1024 bytes.
void _screen(std::string_view bytes);
// An extraction failure as the loader raises it: the mapped BilingualError
// for a code of NATIVE_FAILURES (with the failure nested as its cause only
// for DEPENDENCY_UNAVAILABLE), else the failure itself.
[[noreturn]] void _native_failure(const pdf::MuPdfProcessError& error);

// The busy slot the routes share between sessions; acquired without waiting.
using Slot = std::counting_semaphore<>;
using Loaded = std::pair<std::shared_ptr<const pdf::PdfDocumentIRV4>, std::shared_ptr<pdf::PdfSourceAnalysis>>;
// The injectable loader: bytes, file name, confirmed, slot, structure
// units, geometric condition.
using Loader = std::function<Loaded(const std::string& data, const std::string& filename, bool confirmed, Slot* slot,
                                    bool structure_units, std::optional<pdf::Condition> geometric_units)>;

// Screens the bytes, takes the slot (IMPORT_BUSY when it is taken), runs the
// cost preflight (INVALID_SOURCE, RESOURCE_LIMIT or
// COST_CONFIRMATION_REQUIRED), parses in the isolated worker with the
// preflight's time-out and returns the document with its analysis;
// INVALID_SOURCE for a document without extractable text.
Loaded load_pdf(const std::string& data, const std::string& filename, bool confirmed, Slot* slot = nullptr,
                bool structure_units = false, std::optional<pdf::Condition> geometric_units = std::nullopt);

// Every candidate left unresolved, recognised with unresolved recognition on
// and recovery off.
ir_session::PreparedPtr _unresolved(const std::shared_ptr<const v11::PreparedSource>& source, bool cross_script);
// INVALID_PROFILE with the validation issues when the value is no valid
// profile of the analysis's document.
ir_session::PreparedPtr prepared_pdf(pdf::PdfSourceAnalysis& analysis, const Json& value, bool cross_script = false);
v11::Recognition recognize_prepared(const std::shared_ptr<const v11::PreparedSource>& source,
                                    bool cross_script = false);
// The recognition of the document prepared by line units.
v11::Recognition recognize_line_route(pdf::PdfSourceAnalysis& analysis, const v11::ImportProfile& profile,
                                      bool cross_script = false, bool merge = true);
// The router's whole-line side decision when it has a baseline, else none;
// the router is one a PDF session made (a PDF router) or none.
v11::WholeSideFunction _whole_side(const std::shared_ptr<const v11::LanguageRouter>& router);

// The place index of one prepared PDF: the preview locations of its
// blocks and speaker-label occurrences, their reading order, and the merging
// of consecutive places of one speech. One instance serves one thread at a
// time: `occurrence` and `speeches` register what they hand out.
class PdfPlaces : public ir_session::SourcePlaces {
public:
    explicit PdfPlaces(const ir_session::PreparedBilingualSource& prepared);
    // The one place the locations give the block; nothing is registered.
    std::vector<std::string> block(const v11::RecognizedBlock& block) const override;
    // The occurrence's one place, registered before it is returned.
    std::vector<std::string> occurrence(const v11::Occurrence& occurrence) const override;
    // KeyError for a place never registered or merged.
    std::pair<std::int64_t, std::int64_t> order(const std::string& place) const override;
    // Runs of two or more consecutive places of one speech, none a native
    // line ("pdl:"), become the one place the locations give their parts;
    // consecutive repeats are then dropped.
    std::vector<std::string> speeches(const std::vector<std::string>& places) const;
    // Place to its page rectangles, in ascending order of place; KeyError for
    // a place the locations never handed out.
    Json rects(const std::set<std::string>& places) const;

private:
    std::shared_ptr<const v11::PreparedSource> _source;  // the locations point into it
    std::unique_ptr<v11::Locations> _locations;
    std::map<std::string, const v11::Unit*> _units;
    mutable std::map<std::string, std::pair<std::int64_t, std::int64_t>> _order;
    std::map<std::string, std::int64_t> _first;
    mutable std::map<std::string, std::vector<v11::SourceRange>> _parts;
    mutable std::map<std::string, std::optional<std::string>> _speech;
    std::int64_t _late = 0;
};

// What a route report line records besides its file, operation and profile.
struct ReportExtras {
    std::optional<std::string> error = std::nullopt;
    std::optional<std::string> exception = std::nullopt;
    ir_session::PreparedPtr prepared = nullptr;
    v11::RouteFunction route = nullptr;
    v11::WholeSideFunction whole_side = nullptr;
    bool cross_script = false;
};

struct SessionOptions {
    bool confirmed = false;
    Slot* slot = nullptr;
    Loader load = load_pdf;
    std::string profile_version = "11";
};

// One PDF that carries both languages. The loader's and detection's
// failures leave the constructor; no session results then.
class PdfBilingualSession : public ir_session::IrBilingualSession {
public:
    PdfBilingualSession(std::string source, std::string filename, SessionOptions options = {});

    // The answer to the creation: `_described` of the source.
    Json created() const override;

    // The uploaded source bytes as received; MALFORMED_REQUEST for any other key.
    virtual const std::string& original(std::string_view file = SOURCE) const;
    // The page geometry of a loaded file, built afresh; INVALID_STEP for a
    // translation not loaded, MALFORMED_REQUEST for another key not loaded.
    Json geometry(std::string_view file = SOURCE);
    // A PDF session has no Word source view: MALFORMED_REQUEST always.
    std::string source_view() override;

    // The recommended detection of one loaded file and its stage-direction
    // suggestion; DETECTION_FAILED when its detection audit fails.
    std::pair<Json, std::optional<Json>> _detect_pdf(const std::string& file);
    // The line facets of one offered profile, cached per file and canonical
    // profile (first in, first out); none for a value that does not validate.
    std::optional<Json> _facets_of(const std::string& file, const Json& value);
    Json _described(const std::string& file) const;

    // The loader keywords of the route switches.
    Json _switch() const;
    bool _reporting() const;
    virtual bool _pair() const { return false; }

    // The prepare step: stages this preparation's places, commits them when
    // it succeeds and drops them when it fails; with reporting on, numbers
    // the operation and queues one report per prepared file.
    Json prepare(const Json& request) override;
    virtual Json _prepare_operation(const Json& request);
    ir_session::PreparedPtr _prepare_reported(const std::string& file, const Json& value, bool cross_script = false);

    // ---- hooks ----
    void _invalidate() override;
    std::shared_ptr<const ir_session::SourcePlaces> _places(const ir_session::PreparedBilingualSource& prepared) override;
    ir_session::PreparedPtr _prepare_file(const Json& value, bool cross_script) override;
    std::shared_ptr<const v11::LanguageRouter> _language_router(const ir_session::PreparedBilingualSource& prepared,
                                                                const std::string& a, const std::string& b) override;
    ir_session::RoleHints _role_hints(const std::string& a, const std::string& b) override;
    ir_session::Evidence _plausibility_evidence(const ir_session::PreparedBilingualSource& prepared) override;
    v11::IntakePtr _intake(const ir_session::Roles& source_names, const ir_session::Roles& target_names) override;
    Json _summary_tables() const override;

    Loader _load;
    std::string profile_version;
    bool structure_units = false;
    std::optional<pdf::Condition> geometric_units;
    std::optional<std::string> structure_report;
    std::optional<std::string> geometric_report;
    std::map<std::string, std::string> _file_data;
    struct PendingReport {
        std::string file;
        ir_session::PreparedPtr prepared;
        bool cross_script;
    };
    std::vector<PendingReport> _pending_reports;
    std::int64_t _report_operations = 0;
    // File key to the place index of its last successful preparation, and
    // of the running one.
    std::map<std::string, std::shared_ptr<const ir_session::SourcePlaces>> _places_by_file;
    std::map<std::string, std::shared_ptr<const ir_session::SourcePlaces>> _pending_places;
    std::map<std::string, Loaded> files;
    std::optional<std::pair<std::string, std::string>> _report_languages;
    std::optional<std::string> report_operation;
    // (file, canonical profile text) to line facets, oldest insertion first.
    std::vector<std::pair<std::pair<std::string, std::string>, Json>> _line_facets;
    std::optional<Json> translation_stage_suggestion;
    Json translation_detection = Json::object();

    // ---- places, routing of unit blocks, review locations ----
    std::vector<v11::LanguageRun> _route_block(const ir_session::PreparedBilingualSource& prepared,
                                               const v11::RecognizedBlock& block,
                                               const v11::LanguageRouter& router) override;
    ir_session::CandidateRows _candidate_rows(const ir_session::PreparedBilingualSource& prepared,
                                              const v11::LanguageRouter* router,
                                              const std::optional<v11::Side>& fixed_side, const std::string& a,
                                              const std::string& b, const ir_session::RoleHints& hints) override;
    Json _review_extra() const override;
    // The place index the places hook built last.
    std::shared_ptr<const PdfPlaces> _latest_places;
    // File key to the unit choice of its last version-12 preparation.
    std::map<std::string, Json> _units_now;

    // ---- format preview ----
    Json format_preview(const Json& request) override;
    // Checks the request's keys and identity; the file to preview.
    virtual std::string _preview_file(const Json& request);
    Json _format_preview_v12(const std::string& file, const std::shared_ptr<const pdf::PdfDocumentIRV4>& document,
                             const Json& profiles);
    // The cached preview of one profile on one file; EXTRACTION_FAILED when
    // it cannot be computed.
    Json _preview(const std::string& file, const v11::ImportProfile& profile, bool line_only = false);

    // ---- route report lines ----
    // One line per configured report file for one operation on one file;
    // nothing while reporting is off. Never fails once a line is begun.
    void _report(const std::string& file, const std::string& operation,
                 const std::optional<v11::ImportProfile>& profile, const ReportExtras& extras = {});
    // Draws the next sequence number and appends the built line, or the
    // binding with "sessionId", "seq" and "reportError" when building or
    // appending fails. Never raises.
    void _write(const std::string& path, const Json& binding,
                const std::function<nlohmann::json(std::int64_t)>& line);
    // Writes the queued lines of the ending prepare, with its failure when it failed.
    void _flush_reports(const std::optional<std::string>& error = std::nullopt,
                        const std::optional<std::string>& exception = std::nullopt);
    // The line of a file whose preparation failed, with the profile the
    // value validates to, or none.
    void _report_failure(const std::string& file, const Json& value, const std::string& error,
                         const std::optional<std::string>& exception);
    // Sequence numbers of report lines, shared by both files; the last one drawn.
    std::atomic<std::int64_t> _report_lines{0};

    // ---- unit-route comparisons ----
    // Turns: every request that starts, restarts or cancels work on a file
    // takes a new token first, without the session lock; a comparison whose
    // token is no longer current ends with CANCELLED at its next check.
    // The caches are read and written under the session lock only.

    // The next token, made the file's current turn. Safe on any thread.
    std::int64_t _supersede(const std::string& file);
    // CANCELLED when `token` is no longer the file's current turn.
    void _live(const std::string& file, std::int64_t token) const;
    // Supersedes both files; every cache entry stays.
    void close();
    // The file's record for these rules and languages: from the cache, or
    // compared under the deadline and stored within the budget; with `keep`,
    // the selected route's result replaces the file's kept one.
    pdf_units::RecordPtr _record(const std::string& file, const v11::ImportProfile& rules,
                                 const std::pair<std::string, std::string>& languages, std::int64_t token,
                                 bool keep = true);
    // Makes the record's summary the file's most recent one, dropping the
    // oldest (and its record) past IDENTITIES_PER_FILE.
    void _remember(const std::string& file, const pdf_units::Record& record);
    // Evicts records, oldest first, then kept results in the order they
    // were stored, while the estimate is above BUDGET_BYTES. Never a summary.
    void _within_budget();
    // Summaries, records and kept results together, in estimated bytes.
    std::int64_t _cache_bytes() const;
    const Json& _detection_of(const std::string& file) const;
    // INVALID_PROFILE with the issues, their paths behind `prefix`.
    v12::ProfileV12 _v12_value(const std::string& file, const Json& value, const std::string& prefix = "");

    // The file a comparison request addresses, after its checks.
    std::string _compare_file(const Json& request, std::string_view action);
    Json compare(const Json& request);
    Json compare_groups(const Json& request);
    Json compare_cancel(const Json& request);

    struct Selected {
        ir_session::PreparedPtr prepared;
        std::shared_ptr<v11::PdfLanguageRouter> router;
        Json units;  // {"mode", "selection", "route", "state"}
    };
    // The units of one file for a version-12 preparation: from the profile,
    // or for "auto" from the verdict of the comparison `revision` names
    // (none: no revision given); the kept result when it still fits.
    Selected _selected(const std::string& file, const v12::ProfileV12& value, const Json* revision,
                       const std::pair<std::string, std::string>& languages);
    Json _prepare_single_v12(const Json& request);

    pdf_units::Recent<pdf_units::RecordPtr> _records;
    std::map<std::string, pdf_units::Recent<pdf_units::Summary>> _summaries{{std::string(SOURCE), {}},
                                                                           {std::string(TRANSLATION), {}}};
    // File key to its kept result, in the order they were stored.
    std::vector<std::pair<std::string, std::shared_ptr<const pdf_units::Kept>>> _kept;
    std::atomic<std::int64_t> _turn_counter{0};
    std::atomic<std::int64_t> _source_turn{0};
    std::atomic<std::int64_t> _translation_turn{0};
    // The driver and the clock of the deadline; tests put their own here.
    std::function<pdf_units::Compared(const pdf_units::FileComparison&)> _comparer = pdf_units::compare_file;
    pdf_units::Clock _clock = leafmill::monotonic_seconds;
};

// The verdict states whose comparisons have groups to page.
inline const std::vector<std::string>& COMPARABLE = pdf_units::COMPARABLE_STATES;

}  // namespace leafmill::bilingual::pdf_session

// ---- two PDF files: the source at creation, its translation attached later ----

namespace leafmill::bilingual::pdf_session {

// A source-language PDF and its translation PDF, each one language side:
// loaded by the same loader with the same unit switches, detected, previewed
// and prepared on its own; the roles of the two files are paired by their
// speaking order and their speeches aligned into one bilingual document.
// Role review, confirmation and application are the base session's.
class PdfPairBilingualSession : public PdfBilingualSession {
public:
    // While false, the aligner's speech groups never reach across a stage direction.
    static constexpr bool stage_crossing = false;

    // The one-file construction for the source; its errors make no session.
    PdfPairBilingualSession(std::string source, std::string filename, SessionOptions options = {});

    // The source's description with "file": "source"; takes no lock.
    Json created() const override;
    bool _pair() const override { return true; }
    // Parses outside the lock: checked before the load and again after it,
    // so a second attachment costs no PDF work and overlapping ones attach
    // once. INVALID_STEP once attached; the loader's and detection's codes
    // leave the session as it was.
    Json attach_translation(std::string data, std::string filename, bool confirmed = false, Slot* slot = nullptr);
    // The file a format preview names: MALFORMED_REQUEST unless the request
    // holds exactly the transport keys, "file" and "profiles" and names
    // "source" or "translation"; INVALID_STEP for a translation not loaded.
    std::string _preview_file(const Json& request) override;

    Json _prepare_operation(const Json& request) override;
    Json _prepare_pair_v12(const Json& request);

    std::pair<std::vector<std::u32string>, std::vector<std::u32string>> _head_sequences(
        const ir_session::Roles& source, const ir_session::Roles& target) override;
    std::vector<docx::role_matching::RolePair> _pair_suggestions(const ir_session::Roles& source,
                                                                 const ir_session::Roles& target) override;
    std::unique_ptr<group_aligner::CoarseGroupAligner> _aligner() override;
    v11::BilingualGroups _groups(const ir_session::Roles& source_names,
                                 const ir_session::Roles& target_names) override;
    Json _summary_extra() const override;

    // The translation's bytes as attached (INVALID_STEP before), else the
    // source's; MALFORMED_REQUEST for any other name.
    const std::string& original(std::string_view file = SOURCE) const override;
    // The base locations with the translation's digest; a logic error, not
    // a refusal, before the attachment.
    Json locations() override;

    // ---- the translation side: written once by attach_translation, except
    // the head order and prepared source, which each preparation replaces ----
    std::optional<std::string> translation;
    std::string translation_filename;
    std::vector<std::u32string> translation_head_events;
    ir_session::PreparedPtr _translation_prepared;

private:
    // INVALID_STEP until an attachment has completed.
    void _attached() const;
    // The steps both profile models share once both files are recognised:
    // the rows of each file on its own side, NO_DIALOGUE, then the store,
    // the head orders, the reset of the review and the answer.
    Json _prepared_pair(const std::string& x, const std::string& y, ir_session::PreparedPtr first,
                        ir_session::PreparedPtr second, Json source_profile, Json translation_profile,
                        std::optional<std::map<std::string, Json>> units = std::nullopt);
};

}  // namespace leafmill::bilingual::pdf_session

// Route report lines of the PDF bilingual sessions: one JSON line per
// configured report file for every prepared file and computed preview. A
// line that cannot be built or appended gives way to a short fallback line,
// and never to a failed operation.
#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/pdf/diagnostic_capture.h"
#include "app/leafmill/pdf/geometric_report.h"
#include "app/leafmill/pdf/structure_report.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

namespace leafmill::bilingual::pdf_session {

namespace {

namespace sr = pdf::structure_report;
namespace gr = pdf::geometric_report;

// What the structure line reads, from the file's own analysis.
class StructureLineAnalysis : public sr::StructureReportAnalysis {
public:
    // Keeps only a reference, so the analysis has to outlive the view; _report ensures this by
    // holding a shared pointer while the line is built.
    explicit StructureLineAnalysis(pdf::PdfSourceAnalysis& analysis) : _analysis(analysis) {}
    const pdf::structure_route::RouteDecision* route_decision(const v11::ImportProfile& profile) override {
        return _analysis.route_decision(profile);
    }
    const pdf::StructureView& structure_view() override { return _analysis.structure_view(); }
    std::int64_t structure_base_index() override { return _analysis.structure_base_index(); }
    const std::set<std::string>& line_uncertified(const v11::ImportProfile& profile, bool merged) override {
        return _analysis.line_uncertified(profile, merged);
    }

private:
    pdf::PdfSourceAnalysis& _analysis;
};

// What the geometric line reads, from the file's own analysis; the decision
// it hands out lives as long as this view.
class GeometricLineAnalysis : public gr::ReportAnalysis {
public:
    explicit GeometricLineAnalysis(pdf::PdfSourceAnalysis& analysis) : analysis(analysis) {}
    // The pointer handed out aims into `_decision`, so a further call on the same view overwrites
    // what an earlier pointer shows; without a decision the caller gets null.
    const gr::GeometricDecision* geometric_decision(const v11::ImportProfile& profile) override {
        _decision = analysis.geometric_decision(profile);
        return _decision ? &*_decision : nullptr;
    }
    std::optional<pdf::Condition> geometric_units() const override { return analysis.geometric_units(); }
    std::shared_ptr<const pdf::PdfDocumentIRV4> document() const override { return analysis.document(); }
    const pdf::geometric_rows::GeometricRows& geometric_rows() override { return analysis.geometric_rows(); }
    std::int64_t geometric_base_index() override { return analysis.geometric_base_index(); }
    const std::pair<pdf::geometric_units::GeometricUnits, pdf::GeometricView>& geometric_segmentation(
        const v11::ImportProfile& profile) override {
        return analysis.geometric_segmentation(profile);
    }
    const std::set<std::string>& line_uncertified(const v11::ImportProfile& profile, bool merged) override {
        return analysis.line_uncertified(profile, merged);
    }
    std::optional<pdf::geometric_styles::LineStyles> line_styles(const v11::ImportProfile& profile,
                                                                 bool merged) override {
        return analysis.line_styles(profile, merged);
    }
    pdf::GeometricView build_view(const pdf::geometric_rows::GeometricRows& rows,
                                  const pdf::geometric_units::GeometricUnits& units) override {
        return analysis.build_view(rows, units);
    }
    std::optional<std::string> rejection(const pdf::GeometricView& view) override { return analysis.rejection(view); }

    pdf::PdfSourceAnalysis& analysis;

private:
    std::optional<gr::GeometricDecision> _decision;
};

// The recognitions the geometric line runs again, by this module's own line route.
class LineRecognizer : public gr::Recognizer {
public:
    v11::Recognition recognize_line_route(pdf::geometric_route::GeometricAnalysis& analysis,
                                          const v11::ImportProfile& profile, bool cross_script) override {
        // The interface passes only the base type, while this module's recognize_line_route needs
        // the analysis behind it. A view of another class fails the cast and throws; when that
        // happens during report_line, _write turns it into the fallback line.
        auto* own = dynamic_cast<GeometricLineAnalysis*>(&analysis);
        if (!own) throw std::logic_error("line route of an analysis this session did not hand out");
        return pdf_session::recognize_line_route(own->analysis, profile, cross_script);
    }
    v11::Recognition recognize_prepared(const v11::PreparedSource& source, bool cross_script) override {
        // The callee takes a shared pointer but only a reference comes in, so the source is copied
        // into a new owner.
        return pdf_session::recognize_prepared(std::make_shared<const v11::PreparedSource>(source), cross_script);
    }
};

}  // namespace

// Takes what it needs from the session under the lock, then builds and appends the lines after
// releasing it. `file` has to be a key of `files`, since that lookup runs outside the catch in
// _write. The structure and geometric lines are independent: _write absorbs a standard exception
// from one, so the other is still tried.
void PdfBilingualSession::_report(const std::string& file, const std::string& operation,
                                  const std::optional<v11::ImportProfile>& profile, const ReportExtras& extras) {
    if (!_reporting()) return;
    const std::string kind = _pair() ? "pair" : "single";
    std::optional<std::string> operation_id;
    std::optional<std::vector<std::string>> languages;
    std::string_view data;
    std::shared_ptr<pdf::PdfSourceAnalysis> analysis;
    {
        // Previews report without the session lock; a translation may be attached meanwhile.
        std::lock_guard guard(lock);
        if (operation == "prepare") {
            operation_id = report_operation;
            if (_report_languages)
                languages = std::vector<std::string>{_report_languages->first, _report_languages->second};
        }
        // Map nodes stay put: the bytes outlive the lock.
        if (const auto found = _file_data.find(file); found != _file_data.end()) data = found->second;
        // The copied shared pointer keeps the analysis alive after the lock is released, whatever
        // happens to the entry in `files`. `data` stays an empty view when no bytes are stored for
        // the file.
        analysis = files.at(file).second;
    }
    // Borrowed pointers, null whenever `extras.prepared` is absent. They need to last for this
    // call only, because _write runs the builders before it returns.
    const v11::Recognition* recognition = extras.prepared ? &extras.prepared->recognition : nullptr;
    const v11::PreparedSource* source = extras.prepared ? extras.prepared->source.get() : nullptr;
    Json binding = Json::object();
    binding["session"] = kind;
    binding["operationId"] = operation_id ? Json(*operation_id) : Json(nullptr);
    binding["side"] = file;
    binding["operation"] = operation;
    const auto args = [&](std::int64_t seq) {
        sr::ReportArgs out{kind, session_id, seq, file, operation, data, profile};
        out.operation_id = operation_id;
        out.error = extras.error;
        out.exception = extras.exception;
        out.recognition = recognition;
        out.source = source;
        return out;
    };
    if (structure_report && !structure_report->empty())
        _write(*structure_report, binding, [&](std::int64_t seq) {
            auto line = args(seq);
            line.route = extras.route;
            line.whole_side = extras.whole_side;
            StructureLineAnalysis view(*analysis);
            return sr::report_line(line, view);
        });
    if (geometric_report && !geometric_report->empty())
        _write(*geometric_report, binding, [&](std::int64_t seq) {
            gr::GeometricReportArgs line{args(seq), languages, extras.cross_script};
            GeometricLineAnalysis view(*analysis);
            LineRecognizer recognizer;
            return gr::report_line(line, view, recognizer);
        });
}

void PdfBilingualSession::_write(const std::string& path, const Json& binding,
                                 const std::function<nlohmann::json(std::int64_t)>& line) {
    // Taken before anything can fail, so the fallback carries the number of the line it replaces:
    // with the counter at 7 both would bear 8, and the next report gets 9 even if neither was
    // written.
    const std::int64_t seq = ++_report_lines;
    // `line` runs inside the try as well, so a failure to build the line and a failure to append
    // it end in the same fallback.
    try {
        sr::append(path, line(seq));
    } catch (const std::exception& error) {
        try {
            // Going through text turns the session's Json value into a plain nlohmann::json. The
            // dump throws on text that is not valid UTF-8, in which case the inner catch gives the
            // line up.
            nlohmann::json fallback = nlohmann::json::parse(binding.dump());
            fallback["sessionId"] = session_id;
            fallback["seq"] = seq;
            fallback["reportError"] = pdf::diagnostic_capture::error_type(error);
            sr::append(path, fallback);
        } catch (const std::exception&) {
            // The line is lost; its number stays used.
        }
    }
}

void PdfBilingualSession::_flush_reports(const std::optional<std::string>& error,
                                         const std::optional<std::string>& exception) {
    std::vector<PendingReport> pending;
    // Emptied before the loop, so an item is reported at most once and a second flush finds
    // nothing left of this batch.
    pending.swap(_pending_reports);
    // Stays null for a pair, which leaves `route` and `whole_side` unset below.
    const std::shared_ptr<const v11::LanguageRouter> router = _pair() ? nullptr : _router;
    for (const auto& item : pending) {
        ReportExtras extras;
        extras.error = error;
        extras.exception = exception;
        extras.cross_script = item.cross_script;
        // One error stands for every pending item: the result is then withheld, so the lines carry
        // no recognition or source even though the item holds them.
        if (!error) {
            extras.prepared = item.prepared;
            if (router) {
                extras.route = [router](std::u32string_view text) { return router->route(text); };
                extras.whole_side = _whole_side(router);
            }
        }
        // Reads the profile from the item even after an error, so each pending item needs a
        // non-null `prepared` with a source.
        _report(item.file, "prepare", item.prepared->source->profile, extras);
    }
}

void PdfBilingualSession::_report_failure(const std::string& file, const Json& value, const std::string& error,
                                          const std::optional<std::string>& exception) {
    std::optional<v11::ImportProfile> profile;
    // The value may itself be the reason for the failure. If it does not validate, the failure is
    // reported without a profile instead of raising a second exception.
    try {
        const auto document = files.at(file).first;
        profile = v11::validate_profile(value, v11::validation_context(*document)).profile;
    } catch (const std::exception&) {
        profile.reset();
    }
    ReportExtras extras;
    extras.error = error;
    extras.exception = exception;
    _report(file, "prepare", profile, extras);
}

}  // namespace leafmill::bilingual::pdf_session

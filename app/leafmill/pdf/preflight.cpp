/*
 * Runs a cheap trial parse and turns whatever ends it into a verdict. preflight_pdf opens the
 * document under a budget of lowered limits, picks pages with sample_indices and hands each page's
 * content to scan, which calls itself for form XObjects. Every level charges one shared
 * Inspection, so operators and tokens add up across nested streams, and the page count has to be
 * zeroed before each page. Early stops are exceptions: ComplexEnough, Incomplete and the parser's
 * errors unwind to the catch clauses, which set the status and failure code from which the
 * decision follows.
 */
#include "app/leafmill/pdf/preflight.h"

#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <variant>

namespace leafmill::pdf {

namespace {

// The page reached the operator threshold: enough is known.
struct ComplexEnough {};
// The inspection cannot finish within its own bounds.
struct Incomplete {};

// One instance serves the whole preflight. `document` stays null until the file is open and scan
// dereferences it, so it must be set first. The counters keep their partial values when an
// exception ends the scan, and the result reports them.
struct Inspection {
    Budget& budget;
    Document* document = nullptr;
    std::optional<std::int64_t> page_count;
    std::vector<std::int64_t> sampled;
    std::int64_t operators = 0;
    std::int64_t page_operators = 0;
    std::int64_t max_page_operators = 0;
    std::int64_t tokens = 0;
    std::set<std::string> reasons;

    // The reason is stored before the throw because the handler of ComplexEnough changes only the
    // status. The 5000th operator of a page is still counted, then ends the whole inspection, not
    // just that page.
    void operator_seen() {
        ++operators;
        ++page_operators;
        max_page_operators = std::max(max_page_operators, page_operators);
        if (page_operators >= COMPLEX_PAGE_OPERATORS) {
            reasons.insert(std::string(COMPLEX_CONTENT));
            throw ComplexEnough{};
        }
    }
};

// The content parser of one level, charging the inspection as it reads.
class ContentTokens final : public ContentParser {
public:
    ContentTokens(std::vector<StreamPtr> streams, Inspection& inspection)
        : ContentParser(std::move(streams)), inspection(inspection) {}

    Positioned nexttoken() override {
        inspection.budget.check();
        // This count is not reset between pages or nested forms. Token 100000 is still read; the
        // next one stops the inspection.
        if (++inspection.tokens > MAX_INSPECTION_TOKENS) throw Incomplete{};
        return ContentParser::nexttoken();
    }

    Inspection& inspection;

protected:
    bool fillbuf() override {
        inspection.budget.check();
        return ContentParser::fillbuf();
    }
    void do_keyword(std::int64_t pos, const Keyword& token) override {
        // Inline image data is not tokenised: the inspection stops here.
        if (token.text == "BI") throw Incomplete{};
        ContentParser::do_keyword(pos, token);
    }
};

// Tests the object as it stands, without resolving it through the document.
bool is_empty_value(const Object& v) {
    if (v.is_null()) return true;
    if (v.is_dict()) return v.as_dict()->empty();
    return false;
}

// `active` holds the object numbers of the streams open on the path from the page down to this
// level; a page starts with an empty set and depth 0.
void scan(const std::vector<Object>& streams, const Object& resources, const std::set<std::int64_t>& active,
          std::int64_t depth, Inspection& inspection) {
    Budget& budget = inspection.budget;
    Document& document = *inspection.document;
    budget.limit("max_figure_depth", depth);
    std::vector<StreamPtr> resolved;
    std::set<std::int64_t> stream_ids;
    for (const auto& entry : streams) {
        budget.check();
        const Object s = document.resolve(entry);
        // A stream without an object number cannot be tracked, and one found in `active` is a form
        // that draws itself, directly or through others. The same stream listed twice at one level
        // passes, because `stream_ids` is not consulted here.
        if (!s.is_stream() || !s.as_stream()->objid || active.count(*s.as_stream()->objid))
            fail(Code::MALFORMED_PDF, budget.locator);
        resolved.push_back(s.as_stream());
        stream_ids.insert(*s.as_stream()->objid);
    }
    std::unique_ptr<ContentTokens> parser;
    try {
        parser = std::make_unique<ContentTokens>(resolved, inspection);
    } catch (const PdfEndOfInput&) {
        // Content that ends before the parser can start adds no operators and is not an error.
        return;
    }
    // Only the latest operand is kept, because Do takes a single name. The reset after each
    // operator stops an old name from serving a later one: `/Fm0 Do` finds Fm0, while in `/Fm0 Do
    // Do` the second Do fails as malformed.
    std::optional<Object> last_operand;
    for (;;) {
        budget.check();
        std::optional<Object> next = parser->next_or_end();
        if (!next) return;
        Object& obj = *next;
        if (!obj.is_keyword()) {
            last_operand = std::move(obj);
            continue;
        }
        inspection.operator_seen();
        if (obj.is_keyword("Do")) {
            const Object res = document.resolve(resources);
            if (!res.is_dict() || !last_operand || !last_operand->is_name()) fail(Code::MALFORMED_PDF, budget.locator);
            const Object& entry = dict_get(*res.as_dict(), "XObject");
            // A missing XObject entry becomes an empty dictionary, so the lookup below rejects it
            // like an unknown name.
            const Object xobjects = entry.is_null() ? Object(std::make_shared<Dict>()) : document.resolve(entry);
            if (!xobjects.is_dict()) fail(Code::MALFORMED_PDF, budget.locator);
            const auto it = xobjects.as_dict()->find(last_operand->as_name().text);
            if (it == xobjects.as_dict()->end()) fail(Code::MALFORMED_PDF, budget.locator);
            const Object xobject = document.resolve(it->second);
            if (!xobject.is_stream()) fail(Code::MALFORMED_PDF, budget.locator);
            const Object& subtype = xobject.as_stream()->get("Subtype");
            if (subtype.is_name("Form")) {
                const Object& own = xobject.as_stream()->get("Resources");
                // Working on a copy lets a form be drawn twice in a row: it is scanned and counted
                // both times, and only nesting inside itself is refused.
                std::set<std::int64_t> inner = active;
                inner.insert(stream_ids.begin(), stream_ids.end());
                // A form without resources of its own is read with those of the level that draws
                // it. Its operators count towards the same page.
                scan({xobject}, is_empty_value(own) ? resources : own, inner, depth + 1, inspection);
            } else if (!subtype.is_name("Image")) {
                fail(Code::UNSUPPORTED_PDF, budget.locator);
            }
        }
        last_operand.reset();
    }
}

std::vector<std::int64_t> sample_indices(std::int64_t n) {
    std::vector<std::int64_t> out;
    if (n <= static_cast<std::int64_t>(MAX_SAMPLED_PAGES)) {
        for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
    } else {
        // Integer steps from the first page to the last: 10 pages give 0, 2, 4, 6 and 9. Here n is
        // at least 6, so neighbouring steps differ and no page is sampled twice.
        for (std::int64_t i = 0; i < 5; ++i) out.push_back(i * (n - 1) / 4);
    }
    return out;
}

// Two integers are compared exactly, any other pair as doubles. A value equal to the cap is within
// it.
bool within(const LimitDetails::Number& observed, const LimitDetails::Number& cap) {
    if (std::holds_alternative<std::int64_t>(observed) && std::holds_alternative<std::int64_t>(cap))
        return std::get<std::int64_t>(observed) <= std::get<std::int64_t>(cap);
    auto d = [](const LimitDetails::Number& n) { return std::visit([](auto v) { return static_cast<double>(v); }, n); };
    return d(observed) <= d(cap);
}

bool is_white_tail(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

ParserLimits probe_limits(const ParserLimits& caller) {
    ParserLimits::Values v = caller.values();
    // Taking the minimum keeps a stricter caller: a timeout of 2 seconds stays 2, one of 60
    // becomes 3.
    v.timeout_seconds = std::min(v.timeout_seconds, 3.0);
    v.max_object_visits = std::min<std::int64_t>(v.max_object_visits, 20000);
    v.max_stream_bytes = std::min<std::int64_t>(v.max_stream_bytes, 2097152);
    v.max_decoded_bytes = std::min<std::int64_t>(v.max_decoded_bytes, 8388608);
    v.max_figure_depth = std::min<std::int64_t>(v.max_figure_depth, 16);
    return ParserLimits(v);
}

PdfPreflightResult preflight_pdf(std::string_view data, const std::optional<ParseOptions>& options) {
    const ParseOptions caller = options ? *options : ParseOptions{};
    const ParserLimits& own = caller.limits;
    Budget budget(ParseOptions{probe_limits(own), caller.is_cancelled});
    Inspection inspection{budget};
    const auto file_bytes = static_cast<std::int64_t>(data.size());
    if (file_bytes >= LARGE_FILE_BYTES) inspection.reasons.insert(std::string(LARGE_FILE));
    std::string status = "sampled";
    std::optional<Code> failure;
    auto incomplete = [&] {
        status = "incomplete";
        inspection.reasons.insert(std::string(INSPECTION_INCOMPLETE));
    };
    auto reject = [&](Code code) {
        status = "rejected";
        failure = code;
    };
    {
        // Destruction runs in reverse order: the reader is closed while its parser exists and the
        // budget is still active, then the parser goes, then the scope ends. CloseInput refers to
        // the pointer itself because the parser is created later; it finds null when an earlier
        // check fails.
        ActiveBudgetScope active(budget);
        std::unique_ptr<GuardedParser> parser;
        struct CloseInput {
            std::unique_ptr<GuardedParser>& parser;
            ~CloseInput() {
                if (parser) parser->reader().close();
            }
        } close_input{parser};
        try {
            budget.limit("max_file_bytes", file_bytes);
            std::string_view trimmed = data;
            while (!trimmed.empty() && is_white_tail(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
            // The size test precedes the suffix cut, since the subtraction would wrap on a shorter
            // input. `%%EOF` followed by line breaks passes; followed by other bytes it is
            // rejected.
            if (data.substr(0, 5) != "%PDF-" || trimmed.size() < 5 || trimmed.substr(trimmed.size() - 5) != "%%EOF")
                fail(Code::MALFORMED_PDF);
            parser = std::make_unique<GuardedParser>(data, budget);
            GuardedDocument document(*parser, budget);
            inspection.document = &document;
            const auto pages = _pages(document, budget);
            inspection.page_count = static_cast<std::int64_t>(pages.size());
            if (*inspection.page_count >= MANY_PAGES_COUNT) inspection.reasons.insert(std::string(MANY_PAGES));
            for (std::int64_t index : sample_indices(*inspection.page_count)) {
                const PdfPageObject& page = pages[static_cast<std::size_t>(index)];
                // Locator and index are recorded before the scan, so an error names this page and
                // a page that ends the inspection is still listed as sampled.
                budget.locator = PdfSourceLocator(index, page.pageid);
                inspection.sampled.push_back(index);
                inspection.page_operators = 0;
                scan(page.contents, page.resources, {}, 0, inspection);
            }
            budget.check();
            // Even when every sampled page was read to its end, a warning keeps the inspection
            // from counting as complete.
            if (budget.warnings > 0) throw Incomplete{};
        } catch (const ComplexEnough&) {
            status = "incomplete";
        } catch (const Incomplete&) {
            incomplete();
        } catch (const PdfIngestionError& e) {
            const Code code = e.code();
            if (code == Code::CANCELLED || code == Code::INVALID_INPUT) throw;
            if (code == Code::TIMEOUT) {
                incomplete();
            } else if (code == Code::RESOURCE_LIMIT && !e.diagnostics().empty() && e.diagnostics().front().details &&
                       within(e.diagnostics().front().details->observed,
                              own.get(e.diagnostics().front().details->name))) {
                // The probe's lowered cap was hit but the caller's was not, so the file is not
                // refused. If the caller allows 10 MiB per stream, an observed 3 MiB exceeds the
                // probe's 2 MiB and ends as incomplete; if the caller allows 1 MiB, it is a
                // rejection.
                incomplete();
            } else {
                reject(code);
            }
        } catch (const PdfNotImplementedError&) {
            reject(Code::UNSUPPORTED_PDF);
        } catch (const PdfParserError&) {
            reject(Code::MALFORMED_PDF);
        } catch (const FlateError&) {
            reject(Code::MALFORMED_PDF);
        } catch (const std::invalid_argument&) {
            // This type and std::out_of_range derive from std::logic_error, so their handlers must
            // stand before that one.
            reject(Code::MALFORMED_PDF);
        } catch (const std::out_of_range&) {
            reject(Code::MALFORMED_PDF);
        } catch (const std::overflow_error&) {
            reject(Code::MALFORMED_PDF);
        } catch (const std::logic_error&) {
            reject(Code::MALFORMED_PDF);
        } catch (const std::bad_variant_access&) {
            reject(Code::MALFORMED_PDF);
        }
    }
    PdfPreflightResult result;
    result.file_bytes = file_bytes;
    result.page_count = inspection.page_count;
    result.sampled_page_indices = inspection.sampled;
    result.sampled_operators = inspection.operators;
    result.max_sampled_page_operators = inspection.max_page_operators;
    for (auto r : REASON_ORDER)
        if (inspection.reasons.count(std::string(r))) result.reasons.emplace_back(r);
    result.failure_code = failure;
    result.inspection_status = status;
    if (failure) {
        result.decision = "reject";
    } else {
        // Both ways to an incomplete status also add a reason, so an unfinished inspection cannot
        // answer proceed. A 12 MiB file with few, simple pages has LARGE_FILE alone and gets
        // confirm with 180 seconds. A rejection keeps its reasons but recommends no time.
        result.decision = result.reasons.empty() ? "proceed" : "confirm";
        result.recommended_timeout_seconds = result.reasons.empty() ? PROCEED_TIMEOUT_SECONDS : CONFIRM_TIMEOUT_SECONDS;
    }
    return result;
}

}  // namespace leafmill::pdf

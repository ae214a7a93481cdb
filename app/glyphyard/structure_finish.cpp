// The end of a structure audit, and the parent's check of what it produced.
#include <algorithm>
#include <stdexcept>

#include "app/glyphyard/structure.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"

namespace glyphyard::structure {

// Copies what the audit gathered into one immutable document. The lists are copied rather than
// moved, so the audit keeps its own pages, nodes and references afterwards.
std::shared_ptr<const StructureDocument> StructureAudit::finish() {
    std::set<std::int64_t> observed;
    for (const auto& p : pages) observed.insert(p->page_object);
    // One reference to an unobserved page is enough: with pages 10 and 11 observed, a reference to
    // 12 adds the code and ends the search, since further hits would add the same code.
    for (const auto& r : references)
        if (!observed.count(r->page_object)) {
            issues.insert("structure_page_not_present");
            break;
        }
    // Must come after the search above, so that a missing page also turns the status to "invalid".
    if (!issues.empty()) status = "invalid";
    auto ordered = tolerated;
    // Orders a copy by the first two tuple parts; entries equal in both keep the order in which
    // they were added.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::make_pair(std::get<0>(a), std::get<1>(a)) < std::make_pair(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::shared_ptr<const ToleratedLimit>> records;
    for (const auto& t : ordered) records.push_back(std::get<2>(t));
    return std::make_shared<const StructureDocument>(status, Strings(issues.begin(), issues.end()), nodes, references,
                                                     pages, std::move(records));
}

namespace {

[[noreturn]] void broken(const char* rule) { throw std::invalid_argument(rule); }

// "root", or a decimal number without a leading zero (any decimal digits).
bool canonical_address(const std::string& address) {
    if (address == "root") return true;
    const std::u32string text = leafmill::text::to_u32(address);
    // "10" passes, while "007", the empty string and a lone "0" are refused.
    if (text.empty() || text.front() == U'0') return false;
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return leafmill::text::is_decimal(c); });
}

}  // namespace

// Throws std::invalid_argument with the name of the first broken rule, and returns quietly when
// all hold.
void validate(const leafmill::pdf::PdfDocumentIRV4& document, const StructureDocument& evidence,
              const std::vector<std::string>& digests) {
    const auto& status = evidence.status;
    const std::size_t n = document.pages.size();
    // The two size comparisons come first because the page loop uses one index for all three
    // lists.
    if ((status != "absent" && status != "available" && status != "invalid") || evidence.pages.size() != n ||
        digests.size() != n || (status == "available" && !evidence.issues.empty()))
        broken("structure document");
    // A repeated id shrinks the set: ids 5, 5 and 7 leave two entries for three nodes.
    std::set<std::int64_t> node_ids;
    for (const auto& node : evidence.nodes) node_ids.insert(node->object_id);
    if (node_ids.size() != evidence.nodes.size()) broken("structure node identity");
    std::set<std::pair<std::string, std::string>> tolerated;
    for (const auto& t : evidence.tolerated) tolerated.emplace(t->address, t->entry);
    // An address may occur with several entries, but each pair of address and entry only once.
    if ((status == "absent" && !evidence.tolerated.empty()) || tolerated.size() != evidence.tolerated.size())
        broken("structure tolerated records");
    for (const auto& t : evidence.tolerated)
        if (!canonical_address(t->address)) broken("structure tolerated address");
    for (std::size_t i = 0; i < n; ++i) {
        const auto& page = *document.pages[i];
        const auto& record = *evidence.pages[i];
        // A document page without an object id fails here, because an empty optional never equals
        // a filled one.
        if (record.page != page.ordinal || record.digest != digests[i] ||
            std::optional<std::int64_t>(record.page_object) != page.source_locator.page_object_id)
            broken("structure source identity");
        const std::int64_t glyphs = page.provenance.native_glyph_count;
        std::int64_t covered = 0;
        for (const auto& run : record.runs) {
            // Runs must follow each other from glyph 0 without gap or overlap. [0,4) then [4,9)
            // passes for 9 glyphs; [0,4) then [5,9) fails because 5 is not 4.
            if (run->start != covered || run->start >= run->end || run->end > glyphs) broken("structure glyph coverage");
            if (run->owner && !node_ids.count(*run->owner)) broken("structure owner identity");
            if (run->paragraph && !node_ids.count(*run->paragraph)) broken("structure paragraph identity");
            covered = run->end;
        }
        // A page that hit the run budget has its runs dropped by observe, so full coverage is not
        // demanded of it, provided the whole document is marked invalid too.
        const bool incomplete = status == "invalid" && std::find(record.issues.begin(), record.issues.end(),
                                                                 "structure_budget") != record.issues.end();
        if (status != "absent" && !incomplete && covered != glyphs) broken("structure glyph coverage");
    }
}

}  // namespace glyphyard::structure

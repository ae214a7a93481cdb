/*
 * Copies audit and acceptance records into the plain structs that the import engine reads. The
 * structure and the page verdicts are converted separately, each in input order, and
 * structure_certificates joins the two for one document. Only the fields listed here cross over,
 * so a new one has to be added to the copy by hand.
 */
#include "app/glyphyard/structure_facts.h"

namespace glyphyard {

namespace view = leafmill::pdf::structure_view;

view::AuditedStructure audited_structure(const StructureDocument& document) {
    view::AuditedStructure out;
    out.status = document.status;
    for (const auto& r : document.references)
        out.references.push_back({r->page_object, r->stream_object, r->mcid, r->order});
    for (const auto& n : document.nodes) out.nodes.push_back(n->object_id);
    for (const auto& p : document.pages) {
        view::AuditedPage page{p->page_object, {}};
        for (const auto& r : p->runs) page.runs.push_back({r->mcid, r->start, r->end, r->paragraph, r->issues});
        out.pages.push_back(std::move(page));
    }
    return out;
}

std::vector<view::PageVerdict> page_verdicts(const std::vector<std::shared_ptr<const StructureAcceptancePage>>& records) {
    std::vector<view::PageVerdict> out;
    for (const auto& r : records) out.push_back({r->verdict, r->reasons});
    return out;
}

leafmill::pdf::StructureCertificates structure_certificates(const CertificateEvidence& evidence) {
    leafmill::pdf::StructureCertificates out;
    // Each half is optional; when it is absent, the matching field keeps its default.
    if (evidence.structure) out.structure = audited_structure(*evidence.structure);
    if (evidence.acceptance) out.acceptance = page_verdicts(*evidence.acceptance);
    return out;
}

}  // namespace glyphyard

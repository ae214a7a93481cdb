#pragma once
// The certificate stream of one isolated parse: written by the extraction
// worker beside the result stream, read once by the calling process, which
// checks every record against the document it has just rebuilt and retains
// the evidence for that very document object.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/glyphyard/certificates.h"
#include "app/glyphyard/fragment_bridge.h"
#include "app/glyphyard/structure_records.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/experimental_bridge.h"
#include "app/leafmill/pdf/mupdf_limits.h"

namespace glyphyard {

inline constexpr std::string_view MAGIC = "PDFCERT24\n";

// What the certificate file holds for one document, in file order: the
// makings of the fragment collector the parent rebuilds from it.
struct CertificateEvidence {
    std::vector<std::string> source_pages;
    std::vector<std::pair<std::int64_t, std::string>> pages;  // (page, evidence digest)
    std::vector<std::shared_ptr<const LineProof>> proofs;
    std::vector<std::shared_ptr<const Fragment>> fragments;  // identities (page, line_id) unique
    std::vector<std::shared_ptr<const Link>> links;          // identities (page, left, right) unique
    std::shared_ptr<const StructureDocument> structure;
    std::optional<std::vector<std::shared_ptr<const StructureAcceptancePage>>> acceptance;
};

// Writes the certificate file of a fragment collector that has observed
// every page, in one pass: the magic, one certificate page per source digest
// (page n holds the proofs, fragments and links whose page is n, in the
// collector's order), the structure document when there is one, then the
// acceptance records as they are held. The file is created exclusively: a
// path that exists fails (std::filesystem::filesystem_error) and stays as it
// was.
// Budget and encoding failures pass unchanged; a file already begun stays
// as far as it was written.
void write(const std::filesystem::path& path, const fragment_bridge::Collector& collector,
           leafmill::pdf::MuPdfBudget& budget);

// Reads "certificates.bin" for `document`: the magic, one certificate page
// per document page in order, at most one structure document, then the
// acceptance records (only when `acceptance` is asked and the structure is
// "available"), nothing after. Every fragment must match its line and every
// link its fragments. The fragment collector rebuilt from the file (its
// check the budget's while it is read) is bound to `document`, which proves
// every page's source fingerprint and line proof, and is then retained for
// `document` with a check that does nothing. Any defect, a missing file and
// a failed binding among them, is MuPdfProcessError "WORKER_PROTOCOL" with
// the underlying failure nested; budget failures pass unchanged. A failed
// read retains nothing.
void read(const std::filesystem::path& path, const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document,
          leafmill::pdf::MuPdfBudget& budget, bool acceptance = false);

// The retention registry: one entry per document, removed when `take` hands
// it out (once). The entry of a document that has gone is never handed out,
// not even to a new document at the same address, and is dropped at the
// next `retain`.
void retain(const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document,
            std::shared_ptr<fragment_bridge::Collector> collector);
// std::invalid_argument "certificate source identity" when the entry was
// made for another object.
std::shared_ptr<fragment_bridge::Collector> take(
    const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document);
std::size_t retained_count();

// The certificate side of the worker's extraction engine: certificate pages
// built from a collector's records (std::invalid_argument for a record of
// another type), acceptance records with their two digests replaced, an
// acceptance record's page, and the magic.
void set_certificate_parts(leafmill::pdf::PdfExtractionEngine& engine);

// Adds the structure and certificate records to the worker's record
// encoding and registers the certificate reader for isolated parses. Every
// program that runs or supervises the PDF worker calls it once at start;
// later calls do nothing.
void install_pdf_services();

}  // namespace glyphyard

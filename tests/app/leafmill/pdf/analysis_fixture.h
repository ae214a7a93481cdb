/*
 * Lets a test decide which certificates a PDF analysis receives. While a HandOver object lives, it
 * is the registered source of certificates: a test retains some for a document, and the
 * constructor of the next analysis of that document takes them away. FakeCertificates supplies the
 * structure facts and a recognisable geometry assessment, or fails on request.
 */
#pragma once
// A certificate hand-over for tests: certificates handed out once per
// document object, as the extraction runtime's registry does.
#include <map>
#include <memory>
#include <optional>

#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/recognition_units.h"

namespace leafmill::testing {

// Structure facts and a plain assessment with the extension applied; counts
// its assessments.
class FakeCertificates : public pdf::DocumentCertificates {
public:
    explicit FakeCertificates(pdf::StructureCertificates structure = {}) : facts(std::move(structure)) {}
    const pdf::StructureCertificates& structure() const override { return facts; }
    pdf::GeometryAssessment assess(const std::shared_ptr<const pdf::PdfDocumentIRV4>& document,
                                   const pdf::RowRepairHook& row_extension) const override {
        // The count rises before the possible throw, so failed attempts are counted as well.
        ++assessments;
        if (fail) throw std::invalid_argument("source geometry/font/locator mismatch");
        auto result = pdf::assess_geometry(*document, row_extension);
        // This stamp lets a test tell the result from the analysis's own geometry.
        result.policy_revision = "certified";
        return result;
    }
    pdf::StructureCertificates facts;
    mutable int assessments = 0;
    bool fail = false;
};

class HandOver {
public:
    HandOver() {
        // The callback captures this object's address, which is why copying is deleted below. The
        // previous callback is kept and put back by the destructor, so nested objects must end in
        // reverse order.
        _saved = pdf::register_certificate_take([this](const std::shared_ptr<const pdf::PdfDocumentIRV4>& document)
                                                    -> std::shared_ptr<const pdf::DocumentCertificates> {
            auto it = entries.find(document.get());
            if (it == entries.end()) return nullptr;
            auto taken = it->second;
            // Removing the entry makes a second request for the same document return null.
            entries.erase(it);
            return taken;
        });
    }
    ~HandOver() { pdf::register_certificate_take(_saved); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    void retain(const std::shared_ptr<const pdf::PdfDocumentIRV4>& document,
                std::shared_ptr<const pdf::DocumentCertificates> certificates) {
        entries[document.get()] = std::move(certificates);
    }
    // An analysis of `document` that takes `structure` as its certificates.
    std::unique_ptr<pdf::PdfSourceAnalysis> analysis(
        const std::shared_ptr<const pdf::PdfDocumentIRV4>& document, bool structure_units,
        std::shared_ptr<const pdf::StructureCertificates> structure,
        std::optional<pdf::Condition> geometric_units = std::nullopt) {
        // Retaining must come first, because the analysis asks for its certificates while it is
        // being constructed. A null structure retains nothing.
        if (structure) retain(document, std::make_shared<const FakeCertificates>(*structure));
        return std::make_unique<pdf::PdfSourceAnalysis>(document, structure_units, std::move(geometric_units));
    }

    // The key is the document's address, not its content, and does not keep the document alive;
    // the test has to hold it.
    std::map<const pdf::PdfDocumentIRV4*, std::shared_ptr<const pdf::DocumentCertificates>> entries;

private:
    pdf::CertificateTake _saved;
};

}  // namespace leafmill::testing

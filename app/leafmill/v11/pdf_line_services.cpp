/*
 * Keeps one process-wide set of PDF line-unit services behind a mutex and hands out wrappers that
 * look up the current one on each call, so a reference taken before registration still works after
 * it.
 */
#include "app/leafmill/v11/pdf_line_services.h"

#include <mutex>
#include <stdexcept>

namespace leafmill::v11 {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

PdfLineServices& registered() {
    static PdfLineServices services;
    return services;
}

[[noreturn]] void missing(const char* name) {
    throw std::logic_error(std::string("PDF line-unit service not registered: ") + name);
}

}  // namespace

const PdfLineServices& pdf_line_services() {
    // Calls go through the wrappers, which read the registration at call time.
    static const PdfLineServices wrappers{
        [](const PdfDocumentPtr& document) {
            // The function is copied under the lock and called after its release, so an assessment
            // may itself register services without deadlock.
            auto f = [] { std::lock_guard g(lock()); return registered().assess; }();
            if (!f) missing("geometry assessment");
            return f(document);
        },
    };
    return wrappers;
}

PdfLineServices register_pdf_line_services(PdfLineServices services) {
    std::lock_guard g(lock());
    std::swap(registered(), services);
    return services;
}

}  // namespace leafmill::v11

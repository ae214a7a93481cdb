#pragma once
// The PDF sessions behind the bilingual routes: one PDF that holds both
// languages. Every session of a mount is loaded with the mount's loader and
// takes the mount's busy slot, when it has one, while its PDF is loaded.
#include "app/leafmill/bilingual/pdf_session.h"
#include "duetgate/duetgate.h"

#include <memory>

namespace duetgate {

using leafmill::bilingual::pdf_session::Loader;
using leafmill::bilingual::pdf_session::Slot;

class PdfSession : public Session {
public:
    // The loader's and the detection's refusals leave the constructor as
    // BilingualError; no session results then.
    PdfSession(std::string data, std::string filename, bool confirmed, Slot* slot, Loader load,
               std::string profile_version);

    std::string session_id() const override;
    Json created() override;
    Json operate(const std::string& action, const Json& request) override;
    std::string original(std::string_view file) override;
    Json geometry(std::string_view file) override;
    Json locations() override;
    void close() override;

private:
    std::unique_ptr<leafmill::bilingual::pdf_session::PdfBilingualSession> _session;
};

// PDF uploads under the bilingual routes; `slot` (none, or the host's) is
// taken without waiting by every load, and must outlive the mount.
SessionKind pdf_session_kind(Slot* slot = nullptr, Loader load = leafmill::bilingual::pdf_session::load_pdf);

}  // namespace duetgate

#pragma once
// The PDF sessions behind the bilingual routes: one PDF that holds both
// languages, or the source-language PDF to which the translation PDF is
// attached later. Every session of a mount is loaded with the mount's
// loader and takes the mount's busy slot, when it has one, while a PDF of
// it is loaded.
#include "app/leafmill/bilingual/pdf_session.h"
#include "duetgate/duetgate.h"

#include <memory>

namespace duetgate {

using leafmill::bilingual::pdf_session::Loader;
using leafmill::bilingual::pdf_session::Slot;

class PdfSession : public Session {
public:
    // The loader's and the detection's refusals leave the constructor as
    // BilingualError; no session results then. `pair`: a two-file session.
    PdfSession(std::string data, std::string filename, bool confirmed, Slot* slot, Loader load,
               std::string profile_version, bool pair = false);

    std::string session_id() const override;
    Json created() override;
    Json operate(const std::string& action, const Json& request) override;
    std::string original(std::string_view file) override;
    Json geometry(std::string_view file) override;
    Json locations() override;
    // Gives both files a new comparison turn: a comparison still running
    // ends with CANCELLED at its next check.
    void close() override;
    bool takes_translation() const override;
    // Loads the translation with the session's loader, taking the slot.
    Json attach_translation(std::string data, std::string filename, bool confirmed) override;

private:
    std::unique_ptr<leafmill::bilingual::pdf_session::PdfBilingualSession> _session;
    leafmill::bilingual::pdf_session::PdfPairBilingualSession* _pair = nullptr;  // into _session
    Slot* _slot;
};

// PDF uploads under the bilingual routes (one-file, or two-file with
// `pair`); `slot` (none, or the host's) is taken without waiting by every
// load, and must outlive the mount.
SessionKind pdf_session_kind(Slot* slot = nullptr, Loader load = leafmill::bilingual::pdf_session::load_pdf,
                             bool pair = false);

}  // namespace duetgate

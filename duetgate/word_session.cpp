/*
 * Adapts the Word bilingual sessions to the Session interface. _pair points into _session for a
 * two-file session and is null otherwise. Both ways a file comes in, construction and
 * attach_translation, run through refusing_bad_files, so a document refused by the loading code
 * gives the client a code. Comparison and page geometry are refused, and profile version 11 is the
 * one accepted.
 */
#include "duetgate/word_session.h"

#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx_source_input.h"

namespace duetgate {

namespace {

// The file's own refusals reach the client as their codes; anything else
// stays an incident.
template <class F>
auto refusing_bad_files(F&& load) {
    try {
        return load();
    } catch (const leafmill::DocxSourceInputError& e) {
        throw BilingualError(e.code());
    } catch (const leafmill::docx::DocxIngestionError& e) {
        throw BilingualError(std::string(leafmill::docx::code_text(e.code())));
    }
}

}  // namespace

WordSession::WordSession(std::string data, std::string filename, bool pair) {
    using leafmill::bilingual::ir_session::IrBilingualSession;
    using leafmill::bilingual::pair_session::PairBilingualSession;
    refusing_bad_files([&] {
        if (pair) {
            auto made = std::make_unique<PairBilingualSession>(std::move(data), std::move(filename));
            _pair = made.get();
            _session = std::move(made);
        } else {
            _session = std::make_unique<IrBilingualSession>(std::move(data), std::move(filename));
        }
        return 0;
    });
}

bool WordSession::takes_translation() const { return _pair != nullptr; }

Json WordSession::attach_translation(std::string data, std::string filename, bool) {
    if (!_pair) throw BilingualError("MALFORMED_REQUEST");
    return refusing_bad_files([&] { return _pair->attach_translation(std::move(data), std::move(filename)); });
}

std::string WordSession::session_id() const { return _session->session_id; }

Json WordSession::created() { return _session->created(); }

Json WordSession::operate(const std::string& action, const Json& request) {
    if (action == "prepare") return _session->prepare(request);
    if (action == "confirm_roles") return _session->confirm_roles(request);
    if (action == "review_roles") return _session->review_roles(request);
    if (action == "format_preview") return _session->format_preview(request);
    if (action == "apply") return _session->apply(request);
    // The three comparison names end here too: operation_request checks their shape for either
    // kind of session, but they have no branch above.
    throw BilingualError("MALFORMED_REQUEST");
}

std::string WordSession::original(std::string_view file) {
    // The return value is copied out while the lock is held, so code that takes the same lock
    // cannot change the translation midway. A two-file session still without its translation gives
    // INVALID_STEP; a one-file session skips this block and gives MALFORMED_REQUEST.
    if (file == TRANSLATION && _pair) {
        std::lock_guard guard(_pair->lock);
        if (!_pair->translation) throw BilingualError("INVALID_STEP");
        return *_pair->translation;
    }
    if (file != SOURCE) throw BilingualError("MALFORMED_REQUEST");
    return _session->source;
}

std::string WordSession::media_type() const { return std::string(WORD_MEDIA_TYPE); }

Json WordSession::geometry(std::string_view file) {
    throw BilingualError(file == TRANSLATION ? "INVALID_STEP" : "MALFORMED_REQUEST");
}

Json WordSession::locations() { return _session->locations(); }

void WordSession::close() {}

SessionKind word_session_kind(bool pair) {
    SessionKind kind;
    kind.media_type = std::string(WORD_MEDIA_TYPE);
    kind.ending = ".docx";
    kind.make = [pair](std::string data, std::string filename, bool, const std::string& profile_version) {
        // Version 12 gets as far as this on a mount that offers it, because the check before the
        // body looks at the mount's option and not at the kind; it is refused here, before a
        // session is made.
        if (profile_version != "11") throw BilingualError("MALFORMED_REQUEST");
        return std::make_shared<WordSession>(std::move(data), std::move(filename), pair);
    };
    return kind;
}

}  // namespace duetgate

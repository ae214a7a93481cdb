#pragma once
// The Word sessions behind the bilingual routes: one .docx that holds both
// languages, or the source-language .docx to which the translation is
// attached. They have no pages, so no page geometry, and no comparison of
// recognition routes; those operations are refused as requests they cannot take.
#include "app/leafmill/bilingual/pair_session.h"
#include "duetgate/duetgate.h"

namespace duetgate {

inline constexpr std::string_view WORD_MEDIA_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class WordSession : public Session {
public:
    // BilingualError with the code of a refused file (INVALID_SOURCE,
    // UNSUPPORTED_LEGACY_DOC, the parser's codes, DETECTION_FAILED).
    // `pair`: a two-file session, which takes its translation later.
    WordSession(std::string data, std::string filename, bool pair = false);

    std::string session_id() const override;
    Json created() override;
    Json operate(const std::string& action, const Json& request) override;
    std::string original(std::string_view file) override;
    std::string media_type() const override;
    Json geometry(std::string_view file) override;
    Json locations() override;
    void close() override;
    bool takes_translation() const override;
    Json attach_translation(std::string data, std::string filename, bool confirmed) override;

private:
    std::unique_ptr<leafmill::bilingual::ir_session::IrBilingualSession> _session;
    leafmill::bilingual::pair_session::PairBilingualSession* _pair = nullptr;  // into _session
};

// Word uploads under the bilingual routes (one-file, or two-file with
// `pair`); the profile version asked for is refused unless it is the default.
SessionKind word_session_kind(bool pair = false);

}  // namespace duetgate

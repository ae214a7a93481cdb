#pragma once
// The one-file Word session behind the bilingual routes: a .docx that holds
// both languages. It has no pages, so no page geometry, and no comparison of
// recognition routes; those operations are refused as requests it cannot take.
#include "duetgate/duetgate.h"

namespace duetgate {

inline constexpr std::string_view WORD_MEDIA_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class WordSession : public Session {
public:
    // BilingualError with the code of a refused file (INVALID_SOURCE,
    // UNSUPPORTED_LEGACY_DOC, the parser's codes, DETECTION_FAILED).
    WordSession(std::string data, std::string filename);

    std::string session_id() const override;
    Json created() override;
    Json operate(const std::string& action, const Json& request) override;
    std::string original(std::string_view file) override;
    std::string media_type() const override;
    Json geometry(std::string_view file) override;
    Json locations() override;
    void close() override;

private:
    std::unique_ptr<leafmill::bilingual::ir_session::IrBilingualSession> _session;
};

// Word uploads under the bilingual routes; the profile version asked for
// is refused unless it is the default.
SessionKind word_session_kind();

}  // namespace duetgate

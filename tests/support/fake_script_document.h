#pragma once
// The open-script controller as the roster, the character dialogs and the
// cue editor see it: one document, its cue list, and an absent document on
// request.
#include "app/models/models.h"
#include "app/utils/character_manager.h"

namespace tarvo::testing {

class FakeScriptDocument : public utils::ScriptDocumentSource {
public:
    models::SubtitleDocument document_;
    bool has_document = true;

    FakeScriptDocument() { document_.cues = std::make_shared<models::CueList>(); }
    models::SubtitleDocument* document() const override {
        return has_document ? const_cast<models::SubtitleDocument*>(&document_) : nullptr;
    }
    models::CueListPtr cues() const override { return document_.cues; }
    void set_cues(models::CueListPtr cues) override {
        const_cast<models::SubtitleDocument&>(document_).cues = std::move(cues);
    }
};

}  // namespace tarvo::testing

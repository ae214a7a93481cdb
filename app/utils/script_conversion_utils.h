#pragma once
// Stand-alone dialogue converter: adds a cleaned line, a phonetic rendering,
// head and tail words with their renderings, and their n-grams to dialogue
// lists. An optional grapheme-to-phoneme component may be registered; without
// one the French-oriented rule-based fallback renders everything.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/utils/json_bridge.h"

namespace tarvo::utils {

// The optional grapheme-to-phoneme component.
class G2PComponent {
public:
    virtual ~G2PComponent() = default;
    // The whole text rendered phonetically; throws with a readable reason.
    virtual QString convert(const QString& text) = 0;
};
// Builds a component for a language code, or throws with a readable reason.
using G2PFactory = std::function<std::unique_ptr<G2PComponent>(const QString& language)>;
// Registered once at start-up by whoever ships a component; none by default.
void register_g2p_component(G2PFactory factory);
bool g2p_available();

class G2PUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TokenGroups = QList<QStringList>;

class ScriptConverter {
public:
    explicit ScriptConverter(QString language = QStringLiteral("fra-Latn"), bool use_fallback = true);

    static QString clean_french_text(const QString& text);
    QString _simple_phoneme_fallback(const QString& text) const;
    QString convert_to_phonemes(const QString& text);
    static QStringList tokenize_text(const QString& text, bool clean_punctuation = true);
    static TokenGroups create_ngrams(const QStringList& tokens, int n = 3);
    static std::pair<QStringList, QStringList> get_head_tail_tokens(const QStringList& tokens, int head_size = 2,
                                                                    int tail_size = 3);

    Json process_cue(const Json& cue_data, int n = 3, int head_size = 2, int tail_size = 3);
    // False on any failure (logged); the output is written only at the end.
    bool convert_script(const QString& input_file, const QString& output_file, int n = 3, int head_size = 2,
                        int tail_size = 3, bool verbose = true);

    QString language;
    bool use_fallback;
    std::unique_ptr<G2PComponent> g2p;
    bool fallback_mode() const { return _fallback_mode; }

private:
    bool _fallback_mode = false;
};

bool convert_script_dialogues_to_converted(const QString& input_file, const QString& output_file,
                                           const QString& language = QStringLiteral("fra-Latn"), int n = 2,
                                           int head_size = 2, int tail_size = 3, bool verbose = true);

}  // namespace tarvo::utils

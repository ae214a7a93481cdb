/*
 * Turns a JSON dialogue list into one enriched for text and sound matching. convert_script reads
 * and checks the whole input, sends the cues one by one through process_cue and writes the result
 * after the last one has succeeded. process_cue cleans the line, splits it into words, takes some
 * from both ends and stores them with their phonetic forms and n-grams. The phonetic forms come
 * from a registered component or from a table of replacement rules. The component factory is
 * shared process-wide behind a mutex and read when a converter is constructed, so registration has
 * to come first.
 */
#include "app/utils/script_conversion_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <mutex>

#include "app/utils/atomic_file.h"
#include "app/utils/iso_time.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcScriptConversion, "app.utils.script_conversion_utils")

namespace tarvo::utils {

namespace {

// Both statics live inside functions, so they are built on first use and a component can register
// even while other globals are still being initialised.
std::mutex& factory_lock() {
    static std::mutex lock;
    return lock;
}
G2PFactory& factory() {
    static G2PFactory registered;
    return registered;
}

bool is_letter_or_number(char32_t c) { return is_letter(c) || is_numeric(c); }
bool is_word_char(char32_t c) { return c == U'_' || is_letter_or_number(c); }

QString from_code_points(const std::u32string& cps) {
    return QString::fromUcs4(cps.data(), static_cast<qsizetype>(cps.size()));
}

// Runs of non-white-space characters.
QStringList split_on_space(const QString& text) {
    QStringList out;
    std::u32string current;
    for (const char32_t c : to_code_points(text)) {
        if (is_strip_space(c)) {
            // An empty run is dropped, so leading, trailing and doubled spaces produce no empty
            // words.
            if (!current.empty()) out << from_code_points(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out << from_code_points(current);
    return out;
}

// A missing or null line and the empty values false, 0, [] and {} count as empty text. Other
// non-text values, such as true or 5, throw, and that fails the whole conversion.
QString line_text(const Json& cue) {
    const auto it = cue.find("line");
    if (it == cue.end() || it->is_null()) return {};
    if (it->is_string()) return from_utf8(it->get_ref<const std::string&>());
    const bool empty_like = (it->is_boolean() && !it->get<bool>()) || (it->is_number() && it->get<double>() == 0.0) ||
                            (it->is_structured() && it->empty());
    if (empty_like) return {};
    throw std::invalid_argument("line is not text: " + it->dump());
}

Json groups_json(const TokenGroups& groups) {
    Json out = Json::array();
    for (const QStringList& group : groups) out.push_back(to_json(group));
    return out;
}

// Applied top to bottom, each rule working on the result of the one before, so order matters.
// Longer patterns precede their parts: "eau" before "au", "ch" before "c". "j" precedes "tion",
// whose output contains a j that must stay: "nation" becomes "nasjɔ̃". "chanson" goes through
// "ʃanson" and "ʃɑ̃son" to "ʃɑ̃sɔ̃".
const struct {
    const char16_t* pattern;
    const char16_t* replacement;
} FALLBACK_RULES[] = {
    {u"qu", u"k"},         {u"ch", u"\u0283"},         {u"j", u"\u0292"},          {u"gn", u"\u0272"},
    {u"tion", u"sj\u0254\u0303"}, {u"eau", u"o"},      {u"au", u"o"},              {u"ou", u"u"},
    {u"ai", u"\u025B"},    {u"ei", u"\u025B"},         {u"oi", u"wa"},             {u"an", u"\u0251\u0303"},
    {u"en", u"\u0251\u0303"}, {u"in", u"\u025B\u0303"}, {u"on", u"\u0254\u0303"},  {u"un", u"\u0153\u0303"},
    {u"\u00E8", u"\u025B"}, {u"\u00E9", u"e"},         {u"\u00EA", u"\u025B"},     {u"\u00E0", u"a"},
    {u"\u00E7", u"s"},     {u"c", u"k"},               {u"x", u"ks"},
};

Json default_meta(const QString& input_file) {
    const QFileInfo info(input_file);
    Json meta = Json::object();
    // Drops the last suffix alone: "scene.v2.json" gives the title "scene.v2".
    meta["title"] = to_json(info.completeBaseName());
    meta["author"] = "";
    meta["translator"] = "";
    meta["version"] = "1.0";
    meta["description"] = to_json(QStringLiteral("转换自 ") + info.fileName());
    meta["language"] = Json::array({"fra-Latn"});
    meta["created_at"] = to_json(now_iso_local());
    meta["updated_at"] = to_json(now_iso_local());
    meta["license"] = "";
    return meta;
}

Json default_styles() {
    Json style = Json::object();
    style["font"] = "Noto Sans";
    style["size"] = 42;
    style["color"] = "#FFFFFF";
    style["pos"] = "bottom";
    Json styles = Json::object();
    styles["default"] = std::move(style);
    return styles;
}

}  // namespace

// Replaces any earlier factory. Converters that already exist keep the component they were built
// with, and registering an empty function makes g2p_available() false again.
void register_g2p_component(G2PFactory f) {
    const std::lock_guard<std::mutex> guard(factory_lock());
    factory() = std::move(f);
}

bool g2p_available() {
    const std::lock_guard<std::mutex> guard(factory_lock());
    return static_cast<bool>(factory());
}

// Ends in one of three ways: with a working component, in fallback mode, or with an exception when
// the component is absent or fails and fallback is not allowed. The argument is moved from, so the
// body has to use the member.
ScriptConverter::ScriptConverter(QString language_code, bool allow_fallback)
    : language(std::move(language_code)), use_fallback(allow_fallback) {
    G2PFactory make;
    {
        const std::lock_guard<std::mutex> guard(factory_lock());
        // Copied under the lock but called after its release: a slow factory holds up nobody, and
        // one that calls g2p_available() does not deadlock on the non-recursive mutex.
        make = factory();
    }
    if (make) {
        try {
            g2p = make(language);
            // A null result becomes an exception so that it takes the same path as a factory that
            // throws.
            if (!g2p) throw std::runtime_error("component factory returned nothing");
            qCInfo(lcScriptConversion).noquote() << QStringLiteral("G2P转换器初始化成功 (%1)").arg(language);
        } catch (const std::exception& e) {
            g2p.reset();
            qCWarning(lcScriptConversion).noquote() << QStringLiteral("G2P转换器初始化失败: ") + QString::fromUtf8(e.what());
            if (!use_fallback) throw;
            qCInfo(lcScriptConversion).noquote() << QStringLiteral("将使用后备音素转换方案");
            _fallback_mode = true;
        }
        return;
    }
    if (!use_fallback) throw G2PUnavailableError("Epitran库不可用且未启用后备方案");
    qCWarning(lcScriptConversion).noquote() << QStringLiteral("Epitran不可用，使用后备音素转换方案");
    _fallback_mode = true;
}

// Unwanted characters are removed, not replaced by a space, and white space is then collapsed: "Oh
// !  Viens..." becomes "Oh Viens", but "oui,non" becomes "ouinon". Case is kept.
QString ScriptConverter::clean_french_text(const QString& text) {
    std::u32string kept;
    for (const char32_t c : to_code_points(text)) {
        if (is_letter_or_number(c) || is_strip_space(c) || c == U'-' || c == U'\'') kept.push_back(c);
    }
    return split_on_space(from_code_points(kept)).join(QLatin1Char(' '));
}

QString ScriptConverter::_simple_phoneme_fallback(const QString& text) const {
    if (text.isEmpty()) return {};
    // The rule patterns are lower case and matched case-sensitively, so the text has to be lowered
    // first.
    QString out = text.toLower();
    for (const auto& rule : FALLBACK_RULES) {
        out.replace(QString::fromUtf16(rule.pattern), QString::fromUtf16(rule.replacement));
    }
    return out;
}

// A failed conversion falls back for this text alone. The mode is left unchanged, so the next call
// tries the component again; use_fallback governs construction and is not consulted here.
QString ScriptConverter::convert_to_phonemes(const QString& text) {
    if (is_blank(text)) return {};
    if (_fallback_mode || !g2p) return _simple_phoneme_fallback(text);
    try {
        return g2p->convert(text);
    } catch (const std::exception& e) {
        qCWarning(lcScriptConversion).noquote() << QStringLiteral("音素转换失败，使用后备方案: ") + QString::fromUtf8(e.what());
        return _simple_phoneme_fallback(text);
    }
}

// With cleaning, "L'ami, viens!" gives "l'ami" and "viens". Without it, punctuation splits words
// and each mark is a token of its own: "l", "'", "ami", ",", "viens", "!".
QStringList ScriptConverter::tokenize_text(const QString& text, bool clean_punctuation) {
    if (is_blank(text)) return {};
    if (clean_punctuation) return split_on_space(clean_french_text(text).toLower());
    QStringList tokens;
    std::u32string word;
    for (const char32_t c : to_code_points(text.toLower())) {
        if (is_word_char(c)) {
            word.push_back(c);
            continue;
        }
        if (!word.empty()) tokens << from_code_points(word);
        word.clear();
        if (!is_strip_space(c)) tokens << QString::fromUcs4(&c, 1);
    }
    if (!word.empty()) tokens << from_code_points(word);
    return tokens;
}

// A window of n tokens moves one step at a time: a, b, c with n = 2 gives [a, b] and [b, c].
TokenGroups ScriptConverter::create_ngrams(const QStringList& tokens, int n) {
    TokenGroups out;
    // Too few tokens yield no group, not a shorter one. Without the lower bound, n = 0 would yield
    // empty groups.
    if (n < 1 || tokens.size() < n) return out;
    for (qsizetype i = 0; i + n <= tokens.size(); ++i) out << tokens.mid(i, n);
    return out;
}

// The two parts overlap when the line is short: a, b, c, d with sizes 2 and 3 gives the head a, b
// and the tail b, c, d.
std::pair<QStringList, QStringList> ScriptConverter::get_head_tail_tokens(const QStringList& tokens, int head_size,
                                                                          int tail_size) {
    if (tokens.isEmpty()) return {};
    // Keeps the start index from going negative: two tokens with a tail size of 3 start at 0 and
    // return both.
    const qsizetype tail = std::min<qsizetype>(tail_size, tokens.size());
    return {tokens.mid(0, head_size), tokens.mid(tokens.size() - tail)};
}

Json ScriptConverter::process_cue(const Json& cue_data, int n, int head_size, int tail_size) {
    if (!cue_data.is_object()) throw std::invalid_argument("cue is not an object: " + cue_data.dump());
    // Starting from a copy carries unknown fields through. Derived fields are overwritten, so
    // converting a cue again recomputes them.
    Json cue = cue_data;
    const QString pure_line = clean_french_text(line_text(cue_data));
    cue["pure_line"] = to_json(pure_line);
    cue["phonemes"] = to_json(convert_to_phonemes(pure_line));
    // The defaults test for the key alone, so an existing value stays, even null.
    if (!cue.contains("translation")) cue["translation"] = Json::object();
    if (!cue.contains("notes")) cue["notes"] = "";
    if (!cue.contains("style")) cue["style"] = "default";
    // The line is already clean, but splitting without cleaning also separates apostrophes and
    // hyphens. "L'ami est là" gives l, ', ami, est, là; with sizes 2 and 3 the head is l, ' and
    // the tail is ami, est, là.
    const auto [head, tail] = get_head_tail_tokens(tokenize_text(pure_line, false), head_size, tail_size);
    QStringList head_phonemes;
    // Tokens are rendered one at a time, so entry i of the phoneme list belongs to token i and the
    // n-grams of both lists line up.
    for (const QString& token : head) head_phonemes << convert_to_phonemes(token);
    QStringList tail_phonemes;
    for (const QString& token : tail) tail_phonemes << convert_to_phonemes(token);
    cue["head_tok"] = to_json(head);
    cue["head_phonemes"] = to_json(head_phonemes);
    cue["tail_tok"] = to_json(tail);
    cue["tail_phonemes"] = to_json(tail_phonemes);
    // A group needs n tokens: a head of two with n = 3 leaves this list empty, with n = 2 it holds
    // one group.
    cue["head_ngram"] = groups_json(create_ngrams(head, n));
    cue["tail_ngram"] = groups_json(create_ngrams(tail, n));
    cue["head_ngram_phonemes"] = groups_json(create_ngrams(head_phonemes, n));
    cue["tail_ngram_phonemes"] = groups_json(create_ngrams(tail_phonemes, n));
    return cue;
}

bool ScriptConverter::convert_script(const QString& input_file, const QString& output_file, int n, int head_size,
                                     int tail_size, bool verbose) {
    // Silences progress messages only; the failure message below is logged regardless of verbose.
    auto info = [&](const QString& line) {
        if (verbose) qCInfo(lcScriptConversion).noquote() << line;
    };
    try {
        info(QStringLiteral("正在读取输入文件: ") + input_file);
        QByteArray bytes;
        {
            // The inner scope closes the input before anything is written, which matters when both
            // paths name the same file.
            QFile file(input_file);
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error(to_utf8(file.errorString() + QStringLiteral(": ") + input_file));
            }
            bytes = file.readAll();
        }
        const std::string text = bytes.toStdString();
        if (!is_valid_utf8(text)) throw std::runtime_error("input is not valid UTF-8");
        // The JSON parser would skip a byte order mark silently, so it has to be refused
        // explicitly.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) throw std::runtime_error("Unexpected UTF-8 BOM");
        const Json input = Json::parse(text);
        if (!input.is_object() || !input.contains("cues")) {
            throw std::runtime_error("输入文件格式错误：缺少 'cues' 字段");
        }
        const Json& cues_in = input["cues"];
        // An empty object or empty string passes as a list without cues; null, numbers and
        // non-empty values of other types are refused.
        const bool empty_like = (cues_in.is_object() && cues_in.empty()) ||
                                (cues_in.is_string() && cues_in.get_ref<const std::string&>().empty());
        if (!cues_in.is_array() && !empty_like) throw std::runtime_error("cues is not an array");
        // The size of a JSON string is 1, so only an array may supply the count.
        const std::size_t total = cues_in.is_array() ? cues_in.size() : 0;
        info(QStringLiteral("找到 %1 个对话条目").arg(total));
        Json cues = Json::array();
        for (std::size_t i = 0; i < total; ++i) {
            const std::size_t count = i + 1;
            if (count % 10 == 0) info(QStringLiteral("处理进度: %1/%2").arg(count).arg(total));
            cues.push_back(process_cue(cues_in[i], n, head_size, tail_size));
        }
        // Built afresh: meta, styles and cues are the only top-level keys that reach the output.
        Json output = Json::object();
        // Taken over whole or created whole; a partial meta is not filled up with defaults, and
        // the same holds for styles below.
        if (input.contains("meta")) {
            output["meta"] = input["meta"];
            info(QStringLiteral("保留原有 meta 信息"));
        } else {
            output["meta"] = default_meta(input_file);
            info(QStringLiteral("创建默认 meta 信息"));
        }
        if (input.contains("styles")) {
            output["styles"] = input["styles"];
            info(QStringLiteral("保留原有 styles 信息"));
        } else {
            output["styles"] = default_styles();
            info(QStringLiteral("创建默认 styles 信息"));
        }
        output["cues"] = std::move(cues);
        info(QStringLiteral("正在保存输出文件: ") + output_file);
        const AtomicWriteResult written =
            write_file_atomic(std::filesystem::path(output_file.toStdString()), output.dump(2, ' ', false));
        // Turned into an exception so that a failed write is logged and reported like any other
        // failure.
        if (!written) throw std::runtime_error(written.error);
        info(QStringLiteral("转换成功！处理了 %1 个对话条目").arg(total));
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcScriptConversion).noquote() << QStringLiteral("转换失败: ") + QString::fromUtf8(e.what());
        return false;
    }
}

bool convert_script_dialogues_to_converted(const QString& input_file, const QString& output_file,
                                           const QString& language, int n, int head_size, int tail_size,
                                           bool verbose) {
    // Fallback is allowed because the constructor runs outside the try block of convert_script: a
    // missing component must not throw out of this function.
    ScriptConverter converter(language, true);
    return converter.convert_script(input_file, output_file, n, head_size, tail_size, verbose);
}

}  // namespace tarvo::utils

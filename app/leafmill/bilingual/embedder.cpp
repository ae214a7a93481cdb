/*
 * Turns texts into vectors or character sets and compares each text of one list with each of
 * another. initialize() picks the backend; similarity_with_backend() follows it and, when ONNX
 * throws, uses TF-IDF or else Jaccard for that call, leaving _backend unchanged. get_embedder()
 * initialises the shared instance before publishing it, and prewarm threads go through the same
 * call. The facilities slot and the shared instance have separate mutexes; a build takes the
 * facilities lock while holding the instance lock, so code running under the facilities lock must
 * not call get_embedder().
 */
#include "app/leafmill/bilingual/embedder.h"

#include "app/leafmill/bilingual/runtime.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/log.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace leafmill::bilingual {

namespace {

constexpr const char* LOGGER = "app.leafmill.bilingual.embedder";
constexpr std::size_t EMPTY_ENCODE_COLUMNS = 512;
// Reached when _onnx_encode() is called directly with no texts in text mode; encode() answers an
// empty list earlier with the 512-column shape.
constexpr std::size_t EMPTY_TEXT_MODE_COLUMNS = 768;
// Bounds the ids mode, where the tokenizer truncates. Text mode is bounded by characters instead,
// through _onnx_text_safe_char_limit.
constexpr std::size_t MAX_TOKENS = 128;

// Counts code points, not bytes. A negative limit means no limit, and a limit at or beyond the
// length returns the text whole.
std::u32string cut(const std::u32string& text, std::int64_t limit) {
    if (limit < 0 || static_cast<std::size_t>(limit) >= text.size()) return text;
    return text.substr(0, static_cast<std::size_t>(limit));
}

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// Changes ASCII capitals alone, so the bytes of multi-byte UTF-8 characters in file names pass
// through untouched and the locale has no influence.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// ---- facilities ----

std::mutex& facilities_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const Facilities>& facilities_slot() {
    static std::shared_ptr<const Facilities> slot;
    return slot;
}

}  // namespace

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string out = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    if (shape.size() == 1) out += ",";
    return out + ")";
}

// An exception while loading the runtime counts as having no runtime. The tokenizer loader stays
// empty here, so a model that wants token ids cannot load until set_facilities() supplies one; a
// model with a string input can.
Facilities probe_facilities() {
    Facilities f;
    try {
        f.ort = load_onnx_runtime();
    } catch (const std::exception&) {
        f.ort = nullptr;
    }
    f.tfidf_available = true;
    return f;
}

std::shared_ptr<const Facilities> facilities() {
    std::lock_guard lock(facilities_mutex());
    auto& slot = facilities_slot();
    // The probe runs with the lock held, so threads arriving together wait for one result instead
    // of loading the runtime twice.
    if (!slot) slot = std::make_shared<const Facilities>(probe_facilities());
    return slot;
}

void set_facilities(Facilities replacement) {
    std::lock_guard lock(facilities_mutex());
    // Puts a new object in the slot rather than changing the old one. Embedders that already hold
    // the previous set keep it alive and go on reading it without a lock.
    facilities_slot() = std::make_shared<const Facilities>(std::move(replacement));
}

// ---- model location ----

// One lookup for the whole engine, in the runtime module.
std::filesystem::path model_cache_dir() { return runtime::model_cache_dir(); }

std::filesystem::path default_cache() {
    static std::mutex m;
    static std::optional<std::filesystem::path> resolved;
    std::lock_guard lock(m);
    if (!resolved) resolved = model_cache_dir();
    return *resolved;
}

int _intra_op_threads(unsigned reported_processors) {
    const long n = reported_processors == 0 ? 2 : static_cast<long>(reported_processors);
    // Examples: 1 reported processor gives 1 / 2 = 0, raised to 1; 6 give 3; 16 give 8, lowered to
    // 4.
    return static_cast<int>(std::max(1L, std::min(4L, n / 2)));
}

int _intra_op_threads() { return _intra_op_threads(std::thread::hardware_concurrency()); }

// ---- construction, location and loading ----

OnnxEmbedder::OnnxEmbedder(std::optional<std::filesystem::path> cache_dir)
    : _cache_dir(cache_dir && !cache_dir->empty() ? *cache_dir : default_cache()) {}

// Prefers model.onnx directly in the folder, and otherwise searches the whole tree and ranks what
// it finds. Iteration errors, such as an unreadable subfolder, are thrown to the caller.
std::optional<std::filesystem::path> OnnxEmbedder::_resolve_model_path() const {
    namespace fs = std::filesystem;
    const fs::path direct = _cache_dir / "model.onnx";
    // symlink_status does not follow links, so a dangling model.onnx link is returned too and ends
    // the search. _try_load_onnx() then tests the target with exists() and reports the model as
    // absent.
    if (fs::exists(fs::symlink_status(direct))) return direct;
    if (!fs::exists(_cache_dir)) return std::nullopt;

    // Collects regular files whose name ends in lower-case ".onnx". Names containing "tokenizer"
    // are left out of the first pass, since such a file may hold just the tokenizer; they are
    // considered when that pass finds nothing.
    auto collect = [&](bool allow_tokenizer) {
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(_cache_dir); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            const std::string name = it->path().filename().string();
            if (name.size() < 5 || name.compare(name.size() - 5, 5, ".onnx") != 0) continue;
            if (!allow_tokenizer && lower_ascii(name).find("tokenizer") != std::string::npos) continue;
            found.push_back(it->path());
        }
        return found;
    };
    std::vector<fs::path> found = collect(false);
    if (found.empty()) found = collect(true);
    if (found.empty()) return std::nullopt;
    auto rank = [](const fs::path& p) {
        const std::string name = lower_ascii(p.filename().string());
        if (name == "combined_tokenizer_embedded_model.onnx") return 0;
        if (name == "model.onnx") return 1;
        return 10;
    };
    // Orders by rank, then by the length of the full path in code points, so among equally ranked
    // names the one with the shorter path wins. Full ties keep the directory iteration order,
    // which the standard leaves unspecified.
    std::stable_sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
        const auto ka = std::make_pair(rank(a), text::code_point_length(a.string()));
        const auto kb = std::make_pair(rank(b), text::code_point_length(b.string()));
        return ka < kb;
    });
    return found.front();
}

// Returns false for a missing runtime, a missing model or a load failure, so that initialize() can
// choose another backend. Errors from the folder search lie outside the try block and propagate.
bool OnnxEmbedder::_try_load_onnx() {
    // Applies when this is called directly; initialize() has already stored a fresh set.
    if (!_facilities) _facilities = facilities();
    const Facilities& f = *_facilities;
    if (!f.ort) return false;
    const std::optional<std::filesystem::path> model = _resolve_model_path();
    if (!model || !std::filesystem::exists(*model)) {
        log::warning(LOGGER, "[Embedder] 本地模型不存在（" + path_text(_cache_dir) + "），使用词面回退；请把 " +
                                 HF_MODEL_ID + " 放到 ZYL_BILINGUAL_EMBEDDING_MODEL_DIR");
        return false;
    }
    const std::filesystem::path tokenizer_dir = _cache_dir;
    try {
        SessionOptions options;
        options.optimize_all = true;
        options.intra_op_threads = _intra_op_threads();
        options.inter_op_threads = 1;
        // With spinning off, idle ONNX Runtime worker threads block instead of busy-waiting, which
        // spares processor time between runs.
        options.config_entries.emplace_back("session.intra_op.allow_spinning", "0");
        if (f.ort_ext_available && f.ort_ext_library_path) {
            // Has its own try block so that a failed registration is just logged: a model that
            // uses no custom operators can still load, and one that needs them fails at
            // create_session.
            try {
                const std::filesystem::path library = f.ort_ext_library_path();
                f.ort->register_custom_ops_library(options, library);
                log::info(LOGGER, "[Embedder] 已注册自定义算子库: " + path_text(library));
            } catch (const std::exception& e) {
                log::warning(LOGGER, std::string("[Embedder] 注册自定义算子失败: ") + e.what());
            }
        }
        // Set before the input mode is known, so a later tokenizer failure leaves _session filled
        // although this returns false. encode() therefore goes by _backend, not by whether a
        // session exists.
        _session = f.ort->create_session(*model, options);
        // Kept in a local because string_input points into this vector; iterating over a temporary
        // and keeping the pointer would leave it dangling.
        const std::vector<ModelInput> inputs = _session->inputs();
        const ModelInput* string_input = nullptr;
        for (const ModelInput& input : inputs) {
            if (input.type && lower_ascii(*input.type) == "tensor(string)") {
                string_input = &input;
                break;
            }
        }
        // A string input means that the model tokenises by itself, so raw UTF-8 text is fed under
        // that input's name. Otherwise token ids are fed, and a tokenizer from the cache folder is
        // required.
        if (string_input) {
            _onnx_input_mode = "text";
            _onnx_text_input_name = string_input->name;
            _tokenizer = nullptr;
        } else {
            _onnx_input_mode = "ids";
            // The catch below turns this into a warning and a false return, so a missing tokenizer
            // costs the ONNX backend but does not fail initialisation.
            if (!f.tokenizer_loader) throw std::runtime_error("当前 ONNX 模型需要 tokenizer 输入，但分词器库不可用");
            _tokenizer = f.tokenizer_loader(tokenizer_dir);
            if (!_tokenizer) throw std::runtime_error("分词器加载失败: " + path_text(tokenizer_dir));
        }
        std::string mode_line = "[Embedder] ONNX 输入模式: " + _onnx_input_mode;
        if (_onnx_input_mode == "text") mode_line += " (" + _onnx_text_input_name + ")";
        log::info(LOGGER, mode_line);
        log::info(LOGGER, "[Embedder] ONNX 模型加载成功");
        return true;
    } catch (const std::exception& e) {
        log::warning(LOGGER, std::string("[Embedder] ONNX 加载失败: ") + e.what());
        return false;
    }
}

// Must run before the instance is shared, because it writes fields that the scoring methods read
// without a lock. Calling it again takes the facilities current at that moment.
std::string OnnxEmbedder::initialize() {
    _facilities = facilities();
    if (_facilities->ort && _try_load_onnx()) {
        _backend = "onnx";
        log::info(LOGGER, "[Embedder] 使用 ONNX Runtime 后端");
    } else if (_facilities->tfidf_available) {
        _backend = "tfidf";
        log::info(LOGGER, "[Embedder] 使用 TF-IDF 后端");
    } else {
        _backend = "jaccard";
        log::info(LOGGER, "[Embedder] 使用 Jaccard 后端");
    }
    return _backend;
}

// ---- encoding ----

Matrix normalize_rows(Matrix m) {
    for (std::size_t r = 0; r < m.rows; ++r) {
        double sum = 0.0;
        for (std::size_t c = 0; c < m.cols; ++c) {
            const double v = m(r, c);
            sum += v * v;
        }
        // The floor avoids division by zero: an all-zero row stays all zero instead of becoming
        // NaN. A row (3, 4) has norm 5 and becomes (0.6, 0.8).
        const float norm = std::max(static_cast<float>(std::sqrt(sum)), 1e-12f);
        for (std::size_t c = 0; c < m.cols; ++c) m(r, c) = m(r, c) / norm;
    }
    return m;
}

// In text mode, texts that agree in their first 480 code points, the default limit, give the same
// key, matching the cut made before the first inference attempt. Other modes keep the full text.
std::u32string OnnxEmbedder::input_key(const std::u32string& text) const {
    const std::int64_t limit = _onnx_text_safe_char_limit;
    if (_backend == "onnx" && _onnx_input_mode == "text" && limit > 0) return cut(text, limit);
    return text;
}

// Any backend other than "onnx", including "jaccard" and "unloaded", yields TF-IDF vectors. Their
// columns come from the vocabulary of this one call, so rows from two TF-IDF calls must not be
// compared; _tfidf_matrix() fits both lists together for that reason.
Matrix OnnxEmbedder::encode(const std::vector<std::u32string>& texts) const {
    if (texts.empty()) return Matrix(0, EMPTY_ENCODE_COLUMNS);
    if (_backend == "onnx") return _onnx_encode(texts);
    return _tfidf_encode(texts);
}

namespace {

// Lone surrogates have no valid UTF-8 form. Each is replaced one for one by U+FFFD, so the length,
// and with it the effect of the character limits, stays the same.
std::u32string without_surrogates(std::u32string s) {
    for (char32_t& c : s) {
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    }
    return s;
}

void append_rows(Matrix& into, const Matrix& rows) {
    // The first block fixes the width. Later blocks must match it, because with row-major data
    // appending at the end adds rows only when the column counts agree.
    if (into.rows == 0 && into.data.empty()) into.cols = rows.cols;
    if (rows.cols != into.cols) {
        throw std::invalid_argument("all the input array dimensions except for the concatenation axis must match");
    }
    into.data.insert(into.data.end(), rows.data.begin(), rows.data.end());
    into.rows += rows.rows;
}

}  // namespace

// Handles text mode one text per run and ids mode as one batch. An exception for a single text
// discards the whole call, which similarity_with_backend() answers by falling back.
Matrix OnnxEmbedder::_onnx_encode(const std::vector<std::u32string>& original) const {
    if (!_session) throw std::runtime_error("ONNX backend is not initialized");
    std::vector<std::u32string> texts;
    texts.reserve(original.size());
    for (const std::u32string& t : original) texts.push_back(without_surrogates(t));

    if (_onnx_input_mode == "text") {
        if (texts.empty()) return Matrix(0, EMPTY_TEXT_MODE_COLUMNS);
        Matrix stacked;
        for (const std::u32string& t : texts) {
            const std::vector<Tensor> outputs = _run_text_inference_with_retry(t);
            // The batch size is 1 because each run carries one text, however many texts the caller
            // passed.
            append_rows(stacked, _ensure_2d_sentence_embeddings(_select_sentence_output(outputs, 1)));
        }
        return normalize_rows(std::move(stacked));
    }

    if (!_tokenizer) throw std::runtime_error("ONNX ids 模式未初始化 tokenizer");
    std::map<std::string, Int64Tensor> tokens = _tokenizer->tokenize(texts, MAX_TOKENS);
    // A required tokenizer output that is missing throws out_of_range with its key as the message.
    // token_type_ids is optional and is fed only when present.
    auto need = [&](const char* key) -> const Int64Tensor& {
        auto it = tokens.find(key);
        if (it == tokens.end()) throw std::out_of_range(key);
        return it->second;
    };
    const Int64Tensor& ids = need("input_ids");
    const Int64Tensor& mask = need("attention_mask");
    Feed feed{{"input_ids", ids}, {"attention_mask", mask}};
    if (auto it = tokens.find("token_type_ids"); it != tokens.end()) feed.emplace_back("token_type_ids", it->second);
    const std::vector<Tensor> outputs = _session->run(feed);
    Tensor chosen = _select_sentence_output(outputs, static_cast<std::int64_t>(texts.size()));
    // Three axes mean one vector per token, which must be reduced to one per text. This is done
    // here rather than in _ensure_2d_sentence_embeddings() because the plain average there would
    // count padding tokens.
    if (chosen.shape.size() == 3) {
        const std::int64_t n = chosen.shape[0], L = chosen.shape[1], h = chosen.shape[2];
        // The pooling loops index the mask with the output's n and L, so a mask of another shape
        // would be read at wrong positions or past its end.
        if (mask.shape.size() != 2 || mask.shape[0] != n || mask.shape[1] != L) {
            throw std::invalid_argument("operands could not be broadcast together with shapes " +
                                        shape_text(chosen.shape) + " " + shape_text(mask.shape));
        }
        // Masked mean: for mask (1, 1, 0) and token values (2, 4, 9) in one column, the sum is 6,
        // the weight 2 and the result 3; the padding value 9 drops out.
        Tensor pooled{{n, h}, std::vector<float>(static_cast<std::size_t>(n * h), 0.0f)};
        for (std::int64_t i = 0; i < n; ++i) {
            double weight = 0.0;
            for (std::int64_t t = 0; t < L; ++t) weight += static_cast<float>(mask.data[i * L + t]);
            // A mask without ones gives sum 0 over this small floor, so that row becomes zeros
            // rather than NaN.
            const float denominator = std::max(static_cast<float>(weight), 1e-9f);
            for (std::int64_t k = 0; k < h; ++k) {
                double sum = 0.0;
                for (std::int64_t t = 0; t < L; ++t) {
                    const float m = static_cast<float>(mask.data[i * L + t]);
                    sum += static_cast<double>(chosen.data[(i * L + t) * h + k] * m);
                }
                pooled.data[i * h + k] = static_cast<float>(sum) / denominator;
            }
        }
        chosen = std::move(pooled);
    }
    return normalize_rows(_ensure_2d_sentence_embeddings(chosen));
}

// Tries the text at the safe limit, then ever shorter prefixes with the default limits, and
// returns the first run that succeeds. The resulting vector may therefore describe just the
// beginning of the text.
std::vector<Tensor> OnnxEmbedder::_run_text_inference_with_retry(const std::u32string& text) const {
    if (!_session) throw std::runtime_error("ONNX backend is not initialized");
    const std::u32string safe_text = cut(text, _onnx_text_safe_char_limit);
    std::vector<std::u32string> candidates{safe_text};
    // Limits not below the current length are skipped. With the defaults, a text of 600 code
    // points is cut to 480, so 1200 to 550 drop out and the attempts are 480, 420, 320, 240 and
    // 180.
    for (std::int64_t limit : _text_retry_char_limits) {
        if (limit >= 0 && safe_text.size() > static_cast<std::size_t>(limit)) candidates.push_back(cut(safe_text, limit));
    }
    std::set<std::u32string> tried;
    std::exception_ptr last_error;
    for (const std::u32string& candidate : candidates) {
        // Skips a prefix already tried, as happens when the limit list holds a value twice;
        // repeating it would cost another failing run.
        if (!tried.insert(candidate).second) continue;
        try {
            Feed feed{{_onnx_text_input_name, std::vector<std::string>{text::to_utf8(candidate)}}};
            return _session->run(feed);
        } catch (const std::exception&) {
            last_error = std::current_exception();
        }
    }
    // The list holds at least the safe text, so reaching this point means that a run has thrown
    // and last_error is set. The error of the last attempt is the one reported.
    std::rethrow_exception(last_error);
}

// Picks the output that most looks like one vector per text: first a 2-D one with the batch size
// as rows and at least 8 columns, then the first of rank 2 or more with that batch size, then
// output 0. For a batch of 2 with outputs (2, 16, 768) and (2, 512), the second is taken. With no
// outputs, at(0) throws.
Tensor OnnxEmbedder::_select_sentence_output(const std::vector<Tensor>& outputs, std::int64_t batch_size) {
    std::vector<const Tensor*> candidates;
    for (const Tensor& o : outputs) {
        if (o.shape.size() >= 2 && o.shape[0] == batch_size) candidates.push_back(&o);
    }
    for (const Tensor* c : candidates) {
        if (c->shape.size() == 2 && c->shape[1] >= 8) return *c;
    }
    if (!candidates.empty()) return *candidates.front();
    return outputs.at(0);
}

// Brings an output of any rank from 1 up to one row per text. A vector of shape (512) becomes a
// single row, and two axes are copied as they stand.
Matrix OnnxEmbedder::_ensure_2d_sentence_embeddings(const Tensor& arr) {
    const std::size_t rank = arr.shape.size();
    if (rank == 0) throw std::runtime_error("ONNX 输出为空标量，无法构建句向量");
    if (rank == 1) {
        Matrix m(1, static_cast<std::size_t>(arr.shape[0]));
        m.data = arr.data;
        return m;
    }
    const auto first = static_cast<std::size_t>(arr.shape.front());
    const auto last = static_cast<std::size_t>(arr.shape.back());
    Matrix m(first, last);
    if (rank == 2) {
        m.data = arr.data;
        return m;
    }
    // Axes between the first and the last are flattened into one and averaged: (2, 3, 4) gives
    // middle = 3 and a 2 x 4 result. If one of them is 0 there is nothing to average, and the
    // values are NaN.
    std::size_t middle = 1;
    for (std::size_t a = 1; a + 1 < rank; ++a) middle *= static_cast<std::size_t>(arr.shape[a]);
    for (std::size_t i = 0; i < first; ++i) {
        for (std::size_t k = 0; k < last; ++k) {
            double sum = 0.0;
            for (std::size_t t = 0; t < middle; ++t) sum += arr.data[(i * middle + t) * last + k];
            m(i, k) = middle ? static_cast<float>(sum / static_cast<double>(middle)) : NAN;
        }
    }
    return m;
}

// ---- TF-IDF over character n-grams ----

namespace {

// Character n-grams of lengths lo..hi of each text, lower-cased, white-space
// runs folded to one space; smoothed inverse document frequency; rows by
// sorted n-gram. EmptyVocabularyError when no text has any n-gram.
struct TfidfRows {
    std::size_t vocabulary = 0;
    std::vector<std::vector<std::pair<std::size_t, float>>> rows;  // (column, weight), ascending column
};

// A lone white-space character is kept as it is, and only runs of two or more become a space: a
// single tab stays a tab, while two tabs turn into one space. The two cases thus give different
// n-grams.
std::u32string analyser_text(const std::u32string& s) {
    const std::u32string lowered = text::to_lower(s);
    std::u32string out;
    std::size_t i = 0;
    while (i < lowered.size()) {
        if (text::is_whitespace(lowered[i])) {
            std::size_t j = i;
            while (j < lowered.size() && text::is_whitespace(lowered[j])) ++j;
            if (j - i >= 2) {
                out.push_back(U' ');
            } else {
                out.push_back(lowered[i]);
            }
            i = j;
        } else {
            out.push_back(lowered[i++]);
        }
    }
    return out;
}

// Example for lengths 2 to 4 with texts "ab" and "abc": the columns are "ab", "abc", "bc". The
// first row is (1, 0, 0), the second about (0.449, 0.632, 0.632), so their cosine is about 0.449.
TfidfRows fit_transform(const std::vector<std::u32string>& texts, std::size_t lo, std::size_t hi) {
    std::vector<std::map<std::u32string, std::int64_t>> counts(texts.size());
    std::map<std::u32string, std::int64_t> document_frequency;
    for (std::size_t d = 0; d < texts.size(); ++d) {
        const std::u32string s = analyser_text(texts[d]);
        for (std::size_t n = lo; n <= hi; ++n) {
            for (std::size_t i = 0; i + n <= s.size(); ++i) ++counts[d][s.substr(i, n)];
        }
        // counts[d] holds each n-gram once, so this counts the texts that contain it, not its
        // occurrences.
        for (const auto& [gram, _] : counts[d]) ++document_frequency[gram];
    }
    if (document_frequency.empty()) throw EmptyVocabularyError("empty vocabulary; perhaps the documents only contain stop words");
    std::map<std::u32string, std::size_t> column;
    std::vector<double> idf;
    const double n_docs = static_cast<double>(texts.size());
    // The map iterates in sorted order, which fixes the column numbers independently of the order
    // of the texts. sparse_dot() relies on the ascending columns that follow from this.
    for (const auto& [gram, df] : document_frequency) {
        column.emplace(gram, idf.size());
        // With 2 texts, an n-gram found in one gets ln(3 / 2) + 1, about 1.405, and one found in
        // both gets ln(3 / 3) + 1 = 1. The added 1 keeps n-grams shared by all texts from
        // vanishing.
        idf.push_back(std::log((1.0 + n_docs) / (1.0 + static_cast<double>(df))) + 1.0);
    }
    TfidfRows out;
    out.vocabulary = column.size();
    for (const auto& doc : counts) {
        std::vector<std::pair<std::size_t, double>> weights;
        double sum = 0.0;
        for (const auto& [gram, count] : doc) {  // sorted by n-gram, so by column
            const std::size_t c = column.at(gram);
            const double w = static_cast<double>(count) * idf[c];
            weights.emplace_back(c, w);
            sum += w * w;
        }
        const double norm = std::sqrt(sum);
        std::vector<std::pair<std::size_t, float>> row;
        // A text without n-grams of the range yields an empty row, not an error, as long as
        // another text has some.
        for (const auto& [c, w] : weights) row.emplace_back(c, static_cast<float>(norm > 0 ? w / norm : w));
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Single characters are brought in only when no text has two or more after folding. If one text is
// longer, the first range succeeds and a one-character text gets an empty row, which scores 0.
// Nothing is returned when all texts are empty.
std::optional<TfidfRows> fit_either_range(const std::vector<std::u32string>& texts) {
    try {
        return fit_transform(texts, 2, 4);
    } catch (const EmptyVocabularyError&) {
    }
    try {
        return fit_transform(texts, 1, 4);
    } catch (const EmptyVocabularyError&) {
    }
    return std::nullopt;
}

// Merges two rows by column, advancing the side with the smaller one. Both must be in ascending
// order, or matches would be missed.
double sparse_dot(const std::vector<std::pair<std::size_t, float>>& a, const std::vector<std::pair<std::size_t, float>>& b) {
    double sum = 0.0;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].first == b[j].first) {
            sum += static_cast<double>(a[i].second) * static_cast<double>(b[j].second);
            ++i;
            ++j;
        } else if (a[i].first < b[j].first) {
            ++i;
        } else {
            ++j;
        }
    }
    return sum;
}

float clip01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

Matrix OnnxEmbedder::_tfidf_encode(const std::vector<std::u32string>& texts) const {
    const std::shared_ptr<const Facilities> f = _facilities ? _facilities : facilities();
    if (!f->tfidf_available) throw std::runtime_error("TF-IDF facility is not available");
    std::optional<TfidfRows> rows;
    try {
        rows = fit_transform(texts, 2, 4);
    } catch (const EmptyVocabularyError&) {
        try {
            rows = fit_transform(texts, 1, 4);
        } catch (const std::exception&) {
            // No text holds even a single character, so each gets a one-column zero row; the
            // result still has one row per text.
            return Matrix(texts.size(), 1);
        }
    }
    Matrix dense(texts.size(), rows->vocabulary);
    for (std::size_t r = 0; r < rows->rows.size(); ++r) {
        for (const auto& [c, w] : rows->rows[r]) dense(r, c) = w;
    }
    return normalize_rows(std::move(dense));
}

// ---- similarity ----

std::pair<Matrix, std::string> OnnxEmbedder::similarity_with_backend(const std::vector<std::u32string>& texts_a,
                                                                     const std::vector<std::u32string>& texts_b) const {
    // An empty side leaves nothing to score. The result has the right shape with a zero dimension,
    // and the name is the configured backend although no model ran.
    if (texts_a.empty() || texts_b.empty()) return {_jaccard_matrix(texts_a, texts_b), _backend};
    if (_backend == "jaccard") return {_jaccard_matrix(texts_a, texts_b), "jaccard"};
    if (_backend == "onnx") {
        try {
            const Matrix ea = encode(texts_a);
            const Matrix eb = encode(texts_b);
            // The dot product walks both rows with one column index, so differing widths are
            // refused. The throw lands in the catch below and leads to the fallback.
            if (ea.cols != eb.cols) {
                throw std::runtime_error("embedding 维度不一致: Ea=" +
                                         shape_text({static_cast<std::int64_t>(ea.rows), static_cast<std::int64_t>(ea.cols)}) +
                                         ", Eb=" +
                                         shape_text({static_cast<std::int64_t>(eb.rows), static_cast<std::int64_t>(eb.cols)}));
            }
            Matrix s(ea.rows, eb.rows);
            for (std::size_t i = 0; i < ea.rows; ++i) {
                for (std::size_t j = 0; j < eb.rows; ++j) {
                    double dot = 0.0;
                    for (std::size_t k = 0; k < ea.cols; ++k) {
                        dot += static_cast<double>(ea(i, k)) * static_cast<double>(eb(j, k));
                    }
                    // Rows have unit length, so the dot product is the cosine; it is moved from
                    // [-1, 1] to [0, 1]. Cosine 0 gives 0.5 and 0.6 gives 0.8. TF-IDF and Jaccard
                    // scores are not shifted, and unrelated texts score 0 there, so thresholds
                    // must depend on the returned backend name.
                    s(i, j) = clip01((static_cast<float>(dot) + 1.0f) / 2.0f);
                }
            }
            return {std::move(s), "onnx"};
        } catch (const std::exception& e) {
            log::warning(LOGGER, std::string("[Embedder] ONNX 相似度失败，本次回退 TF-IDF/Jaccard: ") + e.what());
        }
    }
    if (std::optional<Matrix> m = _tfidf_matrix(texts_a, texts_b)) return {std::move(*m), "tfidf"};
    return {_jaccard_matrix(texts_a, texts_b), "jaccard"};
}

Matrix OnnxEmbedder::similarity_matrix(const std::vector<std::u32string>& texts_a,
                                       const std::vector<std::u32string>& texts_b) const {
    return similarity_with_backend(texts_a, texts_b).first;
}

std::optional<Matrix> OnnxEmbedder::_tfidf_matrix(const std::vector<std::u32string>& texts_a,
                                                  const std::vector<std::u32string>& texts_b) {
    // Asks the current facilities, not those stored in an instance, because the method is static;
    // set_facilities() therefore affects it at once.
    if (!facilities()->tfidf_available) return std::nullopt;
    std::vector<std::u32string> all = texts_a;
    all.insert(all.end(), texts_b.begin(), texts_b.end());
    // Both lists are fitted together so that they share columns and document frequencies. Rows of
    // texts_a come first, and text j of texts_b is at texts_a.size() + j.
    const std::optional<TfidfRows> rows = fit_either_range(all);
    if (!rows) return std::nullopt;
    auto norm = [](const std::vector<std::pair<std::size_t, float>>& row) {
        double sum = 0.0;
        for (const auto& [c, w] : row) sum += static_cast<double>(w) * static_cast<double>(w);
        return std::sqrt(sum);
    };
    Matrix m(texts_a.size(), texts_b.size());
    for (std::size_t i = 0; i < texts_a.size(); ++i) {
        const auto& a = rows->rows[i];
        const double na = norm(a);
        for (std::size_t j = 0; j < texts_b.size(); ++j) {
            const auto& b = rows->rows[texts_a.size() + j];
            const double nb = norm(b);
            // The norms are computed anew because rounding the weights to float leaves rows
            // slightly off unit length. A zero norm means a text without n-grams, which scores 0
            // instead of dividing by zero.
            const double cosine = (na == 0.0 || nb == 0.0) ? 0.0 : sparse_dot(a, b) / (na * nb);
            m(i, j) = clip01(static_cast<float>(cosine));
        }
    }
    return m;
}

namespace {

// Reduces a text to its distinct ASCII letters, digits and characters from U+4E00 to U+9FFF.
// Decomposing first splits an accented letter into base and mark, so "É" counts as "e". Text
// wholly in another script, such as Cyrillic, gives an empty set.
std::set<char32_t> fold(const std::u32string& s) {
    std::set<char32_t> out;
    for (char32_t c : text::nfd(s)) {
        if (text::combining_class(c) != 0) continue;
        const bool kept = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
                          (c >= 0x4E00 && c <= 0x9FFF);
        if (!kept) continue;
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        out.insert(c);
    }
    return out;
}

}  // namespace

Matrix OnnxEmbedder::_jaccard_matrix(const std::vector<std::u32string>& texts_a,
                                     const std::vector<std::u32string>& texts_b) {
    Matrix m(texts_a.size(), texts_b.size());
    std::vector<std::set<char32_t>> fa, fb;
    for (const auto& t : texts_a) fa.push_back(fold(t));
    for (const auto& t : texts_b) fb.push_back(fold(t));
    for (std::size_t i = 0; i < fa.size(); ++i) {
        for (std::size_t j = 0; j < fb.size(); ++j) {
            std::size_t inter = 0;
            for (char32_t c : fa[i]) inter += fb[j].count(c);
            // Shared characters are in both sizes, so they are subtracted once. "abc" and "bcd"
            // share 2 of 3 + 3 - 2 = 4 characters and score 0.5; two empty sets score 0, not 1.
            const std::size_t uni = fa[i].size() + fb[j].size() - inter;
            m(i, j) = uni == 0 ? 0.0f : static_cast<float>(static_cast<double>(inter) / static_cast<double>(uni));
        }
    }
    return m;
}

// ---- process-wide instance ----

namespace {

std::mutex& global_lock() {
    static std::mutex m;
    return m;
}

std::atomic<std::shared_ptr<OnnxEmbedder>>& global_embedder() {
    static std::atomic<std::shared_ptr<OnnxEmbedder>> instance;
    return instance;
}

// Owns every prewarm thread and joins them when the process ends, before the
// state they touch is destroyed: constructing it first touches that state.
class PrewarmThreads {
public:
    // Function-local statics are destroyed in reverse order of construction, so the objects
    // touched here outlive this owner and remain usable while its destructor joins the threads.
    PrewarmThreads() {
        global_lock();
        global_embedder();
        facilities_mutex();
        log::write(log::Level::Debug, LOGGER, "prewarm owner ready");
    }
    ~PrewarmThreads() { join_all(); }
    std::shared_future<void> start(std::optional<std::filesystem::path> cache_dir) {
        auto done = std::make_shared<std::promise<void>>();
        std::shared_future<void> handle = done->get_future().share();
        std::lock_guard lock(_mutex);
        // The thread owns copies of the folder and the promise, so it depends on neither the
        // caller's arguments nor the returned handle.
        _threads.emplace_back([cache_dir = std::move(cache_dir), done] {
            run(cache_dir);
            // run() catches standard exceptions, so a failed warm-up also makes the handle ready.
            // Readiness tells that the thread's work has ended, not that an instance exists.
            done->set_value();
        });
        return handle;
    }
    void join_all() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(_mutex);
            // The threads are moved out under the lock and joined after it is released, so start()
            // is not blocked for the length of a model load.
            threads.swap(_threads);
        }
        for (std::thread& t : threads) {
            if (t.joinable()) t.join();
        }
    }

private:
    static void run(const std::optional<std::filesystem::path>& cache_dir) {
#if defined(__linux__)
        // Linux allows 15 characters plus the terminator, and this name uses all 15; a longer one
        // would be rejected and the thread would keep its old name.
        pthread_setname_np(pthread_self(), "EmbedderPrewarm");
#endif
        try {
            log::info(LOGGER, "[Embedder] 后台预热开始…");
            (void)get_embedder(cache_dir);
            log::info(LOGGER, "[Embedder] 后台预热完成");
        } catch (const std::exception& e) {
            log::warning(LOGGER, std::string("[Embedder] 后台预热失败（不影响后续流程）: ") + e.what());
        }
    }
    std::mutex _mutex;
    std::vector<std::thread> _threads;
};

PrewarmThreads& prewarm_threads() {
    static PrewarmThreads owner;
    return owner;
}

}  // namespace

// The first check avoids the lock once an instance exists. The second is needed because another
// thread may have finished building while this one waited.
std::shared_ptr<OnnxEmbedder> get_embedder(std::optional<std::filesystem::path> cache_dir) {
    if (auto found = global_embedder().load(std::memory_order_acquire)) return found;
    std::lock_guard lock(global_lock());
    if (auto found = global_embedder().load(std::memory_order_acquire)) return found;
    auto built = std::make_shared<OnnxEmbedder>(std::move(cache_dir));
    built->initialize();
    // Stored after initialize(), with release order matching the acquire loads above, so a thread
    // that sees the pointer also sees the finished fields. If initialize() throws, nothing is
    // stored and the next call tries again.
    global_embedder().store(built, std::memory_order_release);
    return built;
}

std::shared_future<void> prewarm_embedder(std::optional<std::filesystem::path> cache_dir) {
    return prewarm_threads().start(std::move(cache_dir));
}

void join_prewarm_threads() { prewarm_threads().join_all(); }

void reset_embedder() {
    // Waits for a build in progress, so that the instance it publishes is dropped as well instead
    // of appearing just after the reset.
    std::lock_guard lock(global_lock());
    global_embedder().store(nullptr, std::memory_order_release);
}

// Unlike the scoring paths, this does not retry with single characters when the range yields
// nothing. The values are widened from float, so they carry float precision.
std::vector<std::vector<double>> char_ngram_tfidf(const std::vector<std::u32string>& texts, std::size_t lo,
                                                  std::size_t hi) {
    const TfidfRows sparse = fit_transform(texts, lo, hi);
    std::vector<std::vector<double>> dense(sparse.rows.size(), std::vector<double>(sparse.vocabulary, 0.0));
    for (std::size_t r = 0; r < sparse.rows.size(); ++r)
        for (const auto& [c, w] : sparse.rows[r]) dense[r][c] = static_cast<double>(w);
    return dense;
}

}  // namespace leafmill::bilingual

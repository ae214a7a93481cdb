#pragma once
// The multilingual sentence scorer of the bilingual aligners. It runs a local
// embedding model through ONNX Runtime when the model folder holds one, and
// falls back, per process and per call, to character n-gram TF-IDF vectors
// and to the overlap of character sets; every score says which backend made
// it. One instance serves the process (get_embedder). After initialize()
// nothing writes the instance, so any number of threads may score at once.
//
// Arithmetic is fixed: sums run in double in index order and are rounded to
// float once, so scores are the same bit for bit on every run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::bilingual {

// ---- arrays ---------------------------------------------------------------------------

// Row-major 2-D array of 32-bit floats.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> data;

    Matrix() = default;
    Matrix(std::size_t rows, std::size_t cols) : rows(rows), cols(cols), data(rows * cols, 0.0f) {}
    float& operator()(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    float operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
    friend bool operator==(const Matrix&, const Matrix&) = default;
};

// Row-major array of any rank (a model output, converted to 32-bit floats).
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data;
    friend bool operator==(const Tensor&, const Tensor&) = default;
};

// Row-major array of 64-bit integers (token ids and masks).
struct Int64Tensor {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> data;
    friend bool operator==(const Int64Tensor&, const Int64Tensor&) = default;
};

// "(3, 512)", "(5,)", "()".
std::string shape_text(const std::vector<std::int64_t>& shape);

// ---- optional facilities ----------------------------------------------------------------

// One input of a model as its session declares it; `type` like "tensor(string)".
struct ModelInput {
    std::string name;
    std::optional<std::string> type;
};

// A one-dimensional string tensor (UTF-8 elements) or an integer tensor.
using FeedValue = std::variant<std::vector<std::string>, Int64Tensor>;
using Feed = std::vector<std::pair<std::string, FeedValue>>;

// A loaded model. run() requests every output, in the model's output order,
// and may be called from several threads at once.
class InferenceSession {
public:
    virtual ~InferenceSession() = default;
    virtual std::vector<ModelInput> inputs() const = 0;
    virtual std::vector<Tensor> run(const Feed& feed) const = 0;
};

struct SessionOptions {
    bool optimize_all = false;  // graph optimisation level "all"
    int intra_op_threads = 0;
    int inter_op_threads = 0;
    std::vector<std::pair<std::string, std::string>> config_entries;
    std::vector<std::filesystem::path> custom_op_libraries;
};

// The inference runtime. Errors are ordinary exceptions (std::exception).
class OnnxRuntime {
public:
    virtual ~OnnxRuntime() = default;
    // Adds a custom-operator library to the options; fails when it cannot be loaded.
    virtual void register_custom_ops_library(SessionOptions& options, const std::filesystem::path& library) = 0;
    // A session on the CPU execution provider alone.
    virtual std::shared_ptr<const InferenceSession> create_session(const std::filesystem::path& model,
                                                                   const SessionOptions& options) = 0;
};

// The tokenizer of a model: tokenises all texts in one call, padded to the
// longest and truncated to `max_length` tokens. Gives "input_ids",
// "attention_mask" and possibly "token_type_ids", each n x L.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;
    virtual std::map<std::string, Int64Tensor> tokenize(const std::vector<std::u32string>& texts,
                                                        std::size_t max_length) const = 0;
};
using TokenizerLoader = std::function<std::shared_ptr<const Tokenizer>(const std::filesystem::path& folder)>;

// What the process offers the embedder. Probed once, on first use; a host (or
// a test) may replace the set, which instances initialised afterwards see.
struct Facilities {
    std::shared_ptr<OnnxRuntime> ort;  // none: ONNX Runtime unavailable
    // Locator of the custom-operator library, and whether it could be loaded.
    std::function<std::filesystem::path()> ort_ext_library_path;
    bool ort_ext_available = false;
    TokenizerLoader tokenizer_loader;  // none: no tokenizer facility
    bool tfidf_available = true;
};

std::shared_ptr<const Facilities> facilities();
void set_facilities(Facilities replacement);
// The facilities as probed at first use: ONNX Runtime loaded by name (see
// load_onnx_runtime), no custom operators, no tokenizer loader, TF-IDF.
Facilities probe_facilities();

// ONNX Runtime loaded by name at run time: from TARVO_ONNXRUNTIME_LIB when set,
// else libonnxruntime.so.1 from the folder TARVO_ONNXRUNTIME_DIR or
// ~/.cache/tarvo/onnxruntime/lib, else from the loader's search path. None
// when it cannot be loaded or this build has no binding for it.
std::shared_ptr<OnnxRuntime> load_onnx_runtime();

// ---- model location -------------------------------------------------------------------

inline constexpr const char* HF_MODEL_ID = "onnx-community/distiluse-base-multilingual-v2-merged-onnx";

// The default model folder: ZYL_BILINGUAL_EMBEDDING_MODEL_DIR, then
// ZYL_DIALOGUE_EMBEDDING_MODEL_DIR (trimmed, first non-empty), then the same
// names in the backend root's ".env.local", then
// <backend root>/pretrained_models/distiluse-onnx. Not tested for existence.
// A settings file that is not UTF-8 fails with text::EncodingError.
std::filesystem::path model_cache_dir();
// model_cache_dir() as resolved on the first call that succeeded; later
// changes of the environment do not move it.
std::filesystem::path default_cache();

// max(1, min(4, processors / 2)), 2 processors assumed when none are reported.
int _intra_op_threads(unsigned reported_processors);
int _intra_op_threads();

// Raised by the TF-IDF vectoriser when no text holds an n-gram of the range.
class EmptyVocabularyError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---- the scorer -------------------------------------------------------------------------

class OnnxEmbedder {
public:
    // An empty or absent folder selects default_cache(). Touches no file.
    explicit OnnxEmbedder(std::optional<std::filesystem::path> cache_dir = std::nullopt);

    // Chooses "onnx", "tfidf" or "jaccard", stores and returns it. Errors of
    // the folder search reach the caller; model failures fall back.
    std::string initialize();
    bool _try_load_onnx();
    std::optional<std::filesystem::path> _resolve_model_path() const;

    const std::string& backend() const { return _backend; }
    // The text as the first text-mode run sees it: cut to the safe limit.
    std::u32string input_key(const std::u32string& text) const;
    // One unit (or all-zero) row per text; 0 x 512 for no texts.
    Matrix encode(const std::vector<std::u32string>& texts) const;
    Matrix _onnx_encode(const std::vector<std::u32string>& texts) const;
    std::vector<Tensor> _run_text_inference_with_retry(const std::u32string& text) const;
    static Tensor _select_sentence_output(const std::vector<Tensor>& outputs, std::int64_t batch_size);
    static Matrix _ensure_2d_sentence_embeddings(const Tensor& arr);
    Matrix _tfidf_encode(const std::vector<std::u32string>& texts) const;

    // Scores in [0, 1], one row per text of `texts_a`, with the backend that made them.
    std::pair<Matrix, std::string> similarity_with_backend(const std::vector<std::u32string>& texts_a,
                                                           const std::vector<std::u32string>& texts_b) const;
    Matrix similarity_matrix(const std::vector<std::u32string>& texts_a,
                             const std::vector<std::u32string>& texts_b) const;
    // None when TF-IDF scoring is impossible (facility absent, or no n-gram at all).
    static std::optional<Matrix> _tfidf_matrix(const std::vector<std::u32string>& texts_a,
                                               const std::vector<std::u32string>& texts_b);
    static Matrix _jaccard_matrix(const std::vector<std::u32string>& texts_a,
                                  const std::vector<std::u32string>& texts_b);

    // Fields, public for the aligners and tests that read them; written only
    // by the constructor and initialize().
    std::filesystem::path _cache_dir;
    std::shared_ptr<const InferenceSession> _session;
    std::shared_ptr<const Tokenizer> _tokenizer;
    std::string _onnx_input_mode = "ids";
    std::string _onnx_text_input_name = "text";
    std::string _backend = "unloaded";
    std::int64_t _onnx_text_safe_char_limit = 480;
    std::vector<std::int64_t> _text_retry_char_limits = {1200, 900, 700, 550, 420, 320, 240, 180};

private:
    std::shared_ptr<const Facilities> _facilities;  // as seen by initialize()
};

// Divides every row by its Euclidean norm raised to at least 1e-12.
Matrix normalize_rows(Matrix m);

// ---- process-wide instance ---------------------------------------------------------------

// The one instance, built and initialised under a lock on first use;
// `cache_dir` matters only to the call that builds it.
std::shared_ptr<OnnxEmbedder> get_embedder(std::optional<std::filesystem::path> cache_dir = std::nullopt);

// Warms the instance on a thread named "EmbedderPrewarm" and returns at once
// with a handle that is ready when the thread has finished (callers may drop
// it). Every such thread is joined at process exit, or by join_prewarm_threads.
std::shared_future<void> prewarm_embedder(std::optional<std::filesystem::path> cache_dir = std::nullopt);
void join_prewarm_threads();

// Drops the instance; holders keep theirs, the next get_embedder builds anew.
void reset_embedder();

// The character n-gram TF-IDF vectors (lengths lo to hi) of texts fitted
// together, dense, one row per text; EmptyVocabularyError when no text holds
// such an n-gram.
std::vector<std::vector<double>> char_ngram_tfidf(const std::vector<std::u32string>& texts, std::size_t lo,
                                                  std::size_t hi);

}  // namespace leafmill::bilingual

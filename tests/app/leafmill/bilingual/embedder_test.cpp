/*
 * Checks how texts are scored for similarity by three backends: an ONNX model, TF-IDF and Jaccard.
 * An embedder starts unloaded, picks a backend in initialize, and falls back for a single call
 * when the model fails. A scripted runtime and session stand in for the real library, so a test
 * decides what the model returns and sees what it was fed. Facilities and the shared embedder
 * belong to the whole process, so the fixture saves and resets them around each of its tests.
 * Later tests cover threads, process exit, the choice of model folder and, where installed, the
 * real runtime.
 */
#include "app/leafmill/bilingual/embedder.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/log.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace leafmill;
using namespace leafmill::bilingual;
namespace fs = std::filesystem;

namespace {

// Records level and message behind a lock, because prewarm threads log as well as the test thread.
// The sink points to this object, so it is unset on destruction.
struct LogCapture {
    std::mutex m;
    std::vector<std::pair<log::Level, std::string>> lines;
    LogCapture() {
        log::set_sink([this](log::Level level, std::string_view, std::string_view message) {
            std::lock_guard lock(m);
            lines.emplace_back(level, std::string(message));
        });
    }
    ~LogCapture() { log::set_sink(nullptr); }
    // Matches by prefix, so a test can leave out the variable end of a message. The comparison
    // yields true or false and adds 1 or 0.
    std::size_t count(const std::string& prefix) {
        std::lock_guard lock(m);
        std::size_t n = 0;
        for (const auto& [_, line] : lines) n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

// A directory with a random name, so that runs side by side do not meet. Removal reports through
// an error code, since an exception thrown from a destructor would end the process.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("embedder-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates missing parent folders too. The single byte written is no real model, which is
    // enough for the fake runtime because it does not open the path.
    fs::path touch(const std::string& relative) const {
        const fs::path p = path / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
};

// A scripted model: records what it was fed and answers from a function.
class FakeSession : public InferenceSession {
public:
    std::vector<ModelInput> declared;
    std::function<std::vector<Tensor>(const Feed&)> answer;
    // Mutable, as is the list below, because run is const and still has to record its input.
    mutable std::mutex m;
    mutable std::vector<Feed> feeds;
    std::vector<ModelInput> inputs() const override { return declared; }
    std::vector<Tensor> run(const Feed& feed) const override {
        {
            // The lock covers the recording but not the answer, so a slow or throwing answer does
            // not hold up other callers.
            std::lock_guard lock(m);
            feeds.push_back(feed);
        }
        return answer(feed);
    }
};

// Hands out the same session for each creation request and counts the requests, which is how the
// tests tell one load from two. The counter is atomic because several threads may ask for the
// embedder at once.
class FakeRuntime : public OnnxRuntime {
public:
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::atomic<int> created{0};
    SessionOptions last_options;
    void register_custom_ops_library(SessionOptions& options, const fs::path& library) override {
        options.custom_op_libraries.push_back(library);
    }
    std::shared_ptr<const InferenceSession> create_session(const fs::path&, const SessionOptions& options) override {
        ++created;
        last_options = options;
        return session;
    }
};

// Puts each test between a saved and a restored set of process-wide facilities.
class EmbedderTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = *facilities();
        reset_embedder();
    }
    void TearDown() override {
        // Joining comes first: a prewarm thread that is still running could otherwise use the
        // facilities while they are replaced, or publish a shared embedder after the reset.
        join_prewarm_threads();
        reset_embedder();
        set_facilities(saved_);
    }
    // Replaces the whole set of facilities, so a field not given here returns to its default
    // instead of keeping the value of an earlier call.
    static void use(std::shared_ptr<OnnxRuntime> ort, bool tfidf = true, TokenizerLoader tokenizer = nullptr) {
        Facilities f;
        f.ort = std::move(ort);
        f.tfidf_available = tfidf;
        f.tokenizer_loader = std::move(tokenizer);
        set_facilities(std::move(f));
    }
    Facilities saved_;
};

Tensor row_tensor(std::vector<std::int64_t> shape, std::vector<float> data) { return Tensor{std::move(shape), std::move(data)}; }

std::u32string repeat(char32_t c, std::size_t n) { return std::u32string(n, c); }

}  // namespace

TEST(EmbedderFunctions, IntraOpThreadsAndShapes) {
    // Half the processors, rounded down and held between 1 and 4: 5 gives 2, 16 gives 4, and an
    // unknown count of 0 gives 1.
    const std::pair<unsigned, int> table[] = {{0, 1}, {1, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {16, 4}};
    for (const auto& [processors, threads] : table) EXPECT_EQ(_intra_op_threads(processors), threads) << processors;
    EXPECT_EQ(shape_text({3, 512}), "(3, 512)");
    // A single dimension keeps its trailing comma, in the form of a Python tuple.
    EXPECT_EQ(shape_text({5}), "(5,)");
}

TEST(EmbedderFunctions, JaccardFoldsAccentsCaseAndKeepsOnlyAsciiAndIdeographs) {
    // The sets hold single characters, so "ABC" and "cba" score 1. "abcd" and "cdef" share 2 of 6
    // characters, and the two Chinese titles share 2 of 4. Punctuation and Cyrillic are dropped,
    // which leaves two empty sets, and those score 0 even for equal texts.
    const Matrix m = OnnxEmbedder::_jaccard_matrix({U"Café", U"ABC", U"abcd", U"?!", U"привет", U"第一幕"},
                                                   {U"cafe", U"cba", U"cdef", U"?!", U"привет", U"第二幕"});
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(1, 1), 1.0f);
    EXPECT_EQ(m(2, 2), static_cast<float>(2.0 / 6.0));
    EXPECT_EQ(m(3, 3), 0.0f);
    EXPECT_EQ(m(4, 4), 0.0f);
    EXPECT_EQ(m(5, 5), 0.5f);
    EXPECT_EQ(m.rows, 6u);
    EXPECT_EQ(m.cols, 6u);
}

TEST_F(EmbedderTest, TfidfScoresAndRanges) {
    use(nullptr);
    auto m = OnnxEmbedder::_tfidf_matrix({U"hello world", U"zzzz", U""}, {U"hello world", U"qqqq"});
    ASSERT_TRUE(m);
    EXPECT_NEAR((*m)(0, 0), 1.0f, 1e-6f);
    // The score of two equal texts may not rise above 1 through rounding, hence the exact upper
    // bound beside the tolerance.
    EXPECT_LE((*m)(0, 0), 1.0f);
    EXPECT_EQ((*m)(1, 1), 0.0f);   // no shared n-gram
    EXPECT_EQ((*m)(2, 0), 0.0f);   // an empty text scores nothing
    // One-letter texts only fit with unigrams.
    auto single = OnnxEmbedder::_tfidf_matrix({U"a"}, {U"a"});
    ASSERT_TRUE(single);
    EXPECT_NEAR((*single)(0, 0), 1.0f, 1e-6f);
    // No n-gram at all: no TF-IDF matrix, and the call falls to Jaccard.
    EXPECT_FALSE(OnnxEmbedder::_tfidf_matrix({U""}, {U""}));
    OnnxEmbedder e(fs::path("/nonexistent-model-folder"));
    e.initialize();
    const auto [jm, name] = e.similarity_with_backend({U""}, {U""});
    EXPECT_EQ(name, "jaccard");
    EXPECT_EQ(jm(0, 0), 0.0f);
}

TEST_F(EmbedderTest, BackendChoiceWithoutModel) {
    LogCapture logs;
    // A runtime is present but the folder is empty, so the missing model alone causes the fallback
    // and its log line.
    use(std::make_shared<FakeRuntime>());
    TempDir dir;
    OnnxEmbedder e(dir.path);
    EXPECT_EQ(e.backend(), "unloaded");
    EXPECT_EQ(e.initialize(), "tfidf");
    EXPECT_EQ(logs.count("[Embedder] 本地模型不存在（" + dir.path.string() + "）"), 1u);
    EXPECT_EQ(logs.count("[Embedder] 使用 TF-IDF 后端"), 1u);
    // Without runtime and TF-IDF, Jaccard is the remaining backend.
    use(nullptr, false);
    OnnxEmbedder j(dir.path / "missing");
    EXPECT_EQ(j.initialize(), "jaccard");
    const auto [m, name] = j.similarity_with_backend({U"abc"}, {U"abc"});
    EXPECT_EQ(name, "jaccard");
    EXPECT_EQ(m(0, 0), 1.0f);
    // Under "jaccard" the TF-IDF facility is absent, so only an empty encode works.
    EXPECT_EQ(j.encode({}).cols, 512u);
    EXPECT_THROW(j.encode({U"abc"}), std::runtime_error);
}

TEST_F(EmbedderTest, EmptyListsKeepTheCurrentBackendName) {
    use(nullptr);
    OnnxEmbedder e(fs::path("/nonexistent-model-folder"));
    auto [m, name] = e.similarity_with_backend({}, {U"x"});
    // With one list empty there is nothing to score, so no backend is loaded and the name reports
    // the current state. The matrix still has the right shape, 0 x 1.
    EXPECT_EQ(name, "unloaded");
    EXPECT_EQ(m.rows, 0u);
    EXPECT_EQ(m.cols, 1u);
    const Matrix enc = e.encode({});
    EXPECT_EQ(enc.rows, 0u);
    // No text means no vector to measure, so the width is a fixed 512.
    EXPECT_EQ(enc.cols, 512u);
    // Not initialised, TF-IDF present, both lists given: TF-IDF.
    EXPECT_EQ(e.similarity_with_backend({U"abc"}, {U"abc"}).second, "tfidf");
}

TEST_F(EmbedderTest, ModelPathResolution) {
    use(nullptr);
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> chosen;
    };
    // A model.onnx at the top of the folder comes first. Below that, files with "tokenizer" in
    // their name are considered when nothing else is there. A file called model.onnx in any letter
    // case beats other names, even with a longer path, and among equals the shorter path wins.
    const Case cases[] = {
        {"top model wins", {"model.onnx", "onnx/model.onnx"}, "model.onnx"},
        {"shorter path", {"b/c/model.onnx", "a/model.onnx"}, "a/model.onnx"},
        {"combined left out first", {"sub/combined_tokenizer_embedded_model.onnx", "sub/encoder.onnx"}, "sub/encoder.onnx"},
        {"only tokenizer names", {"combined_tokenizer_embedded_model.onnx", "tokenizer.onnx"},
         "combined_tokenizer_embedded_model.onnx"},
        {"rank before length", {"sub/aa.onnx", "sub/MODEL.onnx"}, "sub/MODEL.onnx"},
        {"no model", {"readme.txt"}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) dir.touch(f);
        OnnxEmbedder e(dir.path);
        const auto found = e._resolve_model_path();
        if (c.chosen) {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found, dir.path / *c.chosen) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name;
        }
    }
    EXPECT_FALSE(OnnxEmbedder(fs::path("/nonexistent-model-folder"))._resolve_model_path());
    // An empty path selects the default folder.
    EXPECT_EQ(OnnxEmbedder(fs::path("")).
              _cache_dir, default_cache());
}

TEST_F(EmbedderTest, TextModeLoadEncodeAndRetry) {
    LogCapture logs;
    auto ort = std::make_shared<FakeRuntime>();
    // The string input is listed second, so this shows that the input is chosen by its type and
    // not by its position.
    ort->session->declared = {{"mask", std::string("tensor(int64)")}, {"input_text", std::string("tensor(string)")}};
    // High enough that no text fails until the test lowers it.
    std::atomic<int> fail_above{1 << 30};
    ort->session->answer = [&](const Feed& feed) {
        const auto& s = std::get<std::vector<std::string>>(feed.at(0).second).at(0);
        const std::u32string t = text::to_u32(s);
        if (static_cast<int>(t.size()) > fail_above) throw std::runtime_error("broadcast " + std::to_string(t.size()));
        // Two outputs, of which the first is too narrow to be a sentence vector. The second
        // carries the length of the text it was given, which shows how far the text had been cut.
        return std::vector<Tensor>{row_tensor({1, 7}, std::vector<float>(7, 1.0f)),
                                   row_tensor({1, 8}, {static_cast<float>(t.size()), 0, 0, 0, 0, 0, 0, 0})};
    };
    use(ort);
    TempDir dir;
    dir.touch("model.onnx");
    OnnxEmbedder e(dir.path);
    EXPECT_EQ(e.initialize(), "onnx");
    EXPECT_EQ(e._onnx_input_mode, "text");
    EXPECT_EQ(e._onnx_text_input_name, "input_text");
    EXPECT_EQ(logs.count("[Embedder] ONNX 输入模式: text (input_text)"), 1u);
    // One thread between operators; the parallel work is left to the threads within an operator.
    EXPECT_EQ(ort->last_options.inter_op_threads, 1);
    EXPECT_TRUE(ort->last_options.optimize_all);
    ASSERT_EQ(ort->last_options.config_entries.size(), 1u);
    EXPECT_EQ(ort->last_options.config_entries[0].first, "session.intra_op.allow_spinning");

    // The safe cut and the key.
    const std::u32string long_text = repeat(U'a', 600);
    // The key is the text as cut for the model, so long texts that agree in their first 480
    // characters share one key.
    EXPECT_EQ(e.input_key(long_text).size(), 480u);
    EXPECT_EQ(e.input_key(U"short"), U"short");
    // A lone surrogate reaches the model as U+FFFD; the key keeps it.
    const std::u32string with_surrogate = std::u32string(U"a") + char32_t(0xD800);
    EXPECT_EQ(e.input_key(with_surrogate), with_surrogate);
    const Matrix one = e.encode({with_surrogate});
    // The three bytes are U+FFFD in UTF-8.
    EXPECT_EQ(std::get<std::vector<std::string>>(ort->session->feeds.back().at(0).second).at(0), "a\xEF\xBF\xBD");
    EXPECT_EQ(one.rows, 1u);
    EXPECT_EQ(one.cols, 8u);
    EXPECT_EQ(one(0, 0), 1.0f);  // the 1 x 8 output, normalised

    // Runs at 480 and 420 fail, 320 succeeds.
    fail_above = 320;
    ort->session->feeds.clear();
    const auto outputs = e._run_text_inference_with_retry(long_text);
    EXPECT_EQ(outputs.at(1).data.at(0), 320.0f);
    // One run each for 480, 420 and 320 characters.
    EXPECT_EQ(ort->session->feeds.size(), 3u);
    // Every cut fails: the error of the last (180) run.
    fail_above = 10;
    try {
        e._run_text_inference_with_retry(long_text);
        FAIL();
    } catch (const std::runtime_error& err) {
        EXPECT_STREQ(err.what(), "broadcast 180");
    }
    ort->session->feeds.clear();
    // A text of 100 characters is shorter than the last cut of 180. Cutting would leave it
    // unchanged, so the failed run is not repeated.
    EXPECT_THROW(e._run_text_inference_with_retry(repeat(U'b', 100)), std::runtime_error);
    EXPECT_EQ(ort->session->feeds.size(), 1u);
    // Model scoring fails: one warning, TF-IDF for this call, backend unchanged.
    fail_above = 0;
    const auto [m, name] = e.similarity_with_backend({U"hello"}, {U"hello"});
    EXPECT_EQ(name, "tfidf");
    EXPECT_EQ(e.backend(), "onnx");
    EXPECT_EQ(logs.count("[Embedder] ONNX 相似度失败，本次回退 TF-IDF/Jaccard: broadcast"), 1u);
    // Called directly with no texts, the model path reports a width of 768, not the 512 that
    // encode gives for an embedder without a model.
    EXPECT_EQ(e._onnx_encode({}).cols, 768u);
}

TEST_F(EmbedderTest, ModelScoringMapsCosineToUnitRange) {
    auto ort = std::make_shared<FakeRuntime>();
    // The type name is recognised in upper case too.
    ort->session->declared = {{"t", std::string("TENSOR(STRING)")}};
    // "x" and "-x" point in opposite directions and "y" stands at a right angle to both. Its
    // length of 2 must not affect the score. Other texts get the zero vector.
    ort->session->answer = [](const Feed& feed) {
        const auto& s = std::get<std::vector<std::string>>(feed.at(0).second).at(0);
        std::vector<float> v(8, 0.0f);
        if (s == "x") v[0] = 1;
        if (s == "-x") v[0] = -1;
        if (s == "y") v[1] = 2;
        return std::vector<Tensor>{row_tensor({1, 8}, v)};
    };
    use(ort);
    TempDir dir;
    dir.touch("model.onnx");
    OnnxEmbedder e(dir.path);
    ASSERT_EQ(e.initialize(), "onnx");
    const auto [m, name] = e.similarity_with_backend({U"x", U"zero"}, {U"x", U"-x", U"y"});
    EXPECT_EQ(name, "onnx");
    // Scores are (cosine + 1) / 2: cosine 1 gives 1, cosine -1 gives 0, and cosine 0 gives 0.5.
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(0, 1), 0.0f);
    EXPECT_EQ(m(0, 2), 0.5f);
    // Normalising a zero vector must not divide by its length. The vector stays zero, its cosine
    // is 0 and the score is 0.5.
    EXPECT_EQ(m(1, 0), 0.5f);  // an all-zero vector
}

TEST_F(EmbedderTest, DimensionMismatchFallsBack) {
    LogCapture logs;
    auto ort = std::make_shared<FakeRuntime>();
    ort->session->declared = {{"t", std::string("tensor(string)")}};
    ort->session->answer = [](const Feed& feed) {
        const auto& s = std::get<std::vector<std::string>>(feed.at(0).second).at(0);
        // The width follows the first letter, so the two lists come back with vectors that cannot
        // be multiplied.
        const std::size_t width = s.rfind("a", 0) == 0 ? 512 : 768;
        return std::vector<Tensor>{row_tensor({1, static_cast<std::int64_t>(width)}, std::vector<float>(width, 1.0f))};
    };
    // With TF-IDF switched off, the fallback ends at Jaccard.
    use(ort, false);
    TempDir dir;
    dir.touch("model.onnx");
    OnnxEmbedder e(dir.path);
    ASSERT_EQ(e.initialize(), "onnx");
    const auto [m, name] = e.similarity_with_backend({U"a1", U"a2"}, {U"b1", U"b2", U"b3"});
    EXPECT_EQ(name, "jaccard");
    EXPECT_EQ(logs.count("[Embedder] ONNX 相似度失败，本次回退 TF-IDF/Jaccard: embedding 维度不一致: Ea=(2, 512), Eb=(3, 768)"), 1u);
}

TEST_F(EmbedderTest, IdsModeNeedsTokenizerAndPoolsByMask) {
    LogCapture logs;
    auto ort = std::make_shared<FakeRuntime>();
    // No input takes strings, so the model needs token ids. The missing type of the second input
    // must be tolerated.
    ort->session->declared = {{"input_ids", std::string("tensor(int64)")}, {"attention_mask", std::nullopt}};
    use(ort);
    TempDir dir;
    dir.touch("model.onnx");
    OnnxEmbedder without(dir.path);
    // No tokenizer loader is set, so loading fails after the session has been created, and TF-IDF
    // takes over.
    EXPECT_EQ(without.initialize(), "tfidf");
    EXPECT_TRUE(without._session);  // left over, never used
    EXPECT_EQ(logs.count("[Embedder] ONNX 加载失败: "), 1u);

    class MaskTokenizer : public Tokenizer {
    public:
        std::map<std::string, Int64Tensor> tokenize(const std::vector<std::u32string>& texts, std::size_t) const override {
            // Text i holds i+1 real tokens of ids 1, 2, ...; the third has none.
            const std::int64_t n = static_cast<std::int64_t>(texts.size()), L = 3;
            Int64Tensor ids{{n, L}, {}}, mask{{n, L}, {}};
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t t = 0; t < L; ++t) {
                    ids.data.push_back(t + 1);
                    // Gives the mask rows 1 0 0, 1 1 0 and 0 0 0.
                    mask.data.push_back(i < 2 && t <= i ? 1 : 0);
                }
            return {{"input_ids", ids}, {"attention_mask", mask}};
        }
    };
    // Token states: (id, 1) per position.
    ort->session->answer = [](const Feed& feed) {
        // Reads the first entry of the feed as the token ids. The answer has the shape texts x
        // positions x 2, with the constant 1 in the second channel as a reference for the mean id.
        const auto& ids = std::get<Int64Tensor>(feed.at(0).second);
        Tensor states{{ids.shape[0], ids.shape[1], 2}, {}};
        for (std::int64_t v : ids.data) {
            states.data.push_back(static_cast<float>(v));
            states.data.push_back(1.0f);
        }
        return std::vector<Tensor>{states};
    };
    // The embedder built above has made its choice already; the tokenizer takes effect for the
    // next one.
    use(ort, true, [](const fs::path&) { return std::make_shared<MaskTokenizer>(); });
    OnnxEmbedder e(dir.path);
    ASSERT_EQ(e.initialize(), "onnx");
    const Matrix m = e.encode({U"a", U"b", U"c"});
    ASSERT_EQ(m.rows, 3u);
    ASSERT_EQ(m.cols, 2u);
    // Row 0: mean of (1,1) -> unit (1,1)/sqrt2; row 1: mean of (1,1),(2,1) = (1.5,1).
    EXPECT_FLOAT_EQ(m(0, 0), 1.0f / std::sqrt(2.0f));
    // Dividing the two columns cancels the normalisation and leaves the mean id, (1 + 2) / 2.
    // Without the mask the third position would count too and the result would be 2.
    EXPECT_FLOAT_EQ(m(1, 0) / m(1, 1), 1.5f);
    EXPECT_EQ(m(2, 0), 0.0f);  // an all-zero mask pools to zeros
    EXPECT_EQ(m(2, 1), 0.0f);
}

TEST(EmbedderFunctions, OutputChoiceAndReduction) {
    const Tensor a = row_tensor({1, 7}, std::vector<float>(7)), b = row_tensor({1, 512}, std::vector<float>(512));
    // A width of 7 is too small for a sentence vector, so the wider output is chosen although it
    // comes second.
    EXPECT_EQ(OnnxEmbedder::_select_sentence_output({a, b}, 1), b);
    const Tensor states = row_tensor({1, 6, 384}, std::vector<float>(6 * 384)), pooled = row_tensor({1, 384}, std::vector<float>(384));
    // A two-dimensional output with one row per text is preferred to per-token states.
    EXPECT_EQ(OnnxEmbedder::_select_sentence_output({states, pooled}, 1), pooled);
    EXPECT_EQ(OnnxEmbedder::_select_sentence_output({a}, 1), a);
    const Tensor flat = row_tensor({3}, {1, 2, 3}), other = row_tensor({2, 5}, std::vector<float>(10));
    // Neither output fits one text: the first has no row dimension and the second has two rows.
    // The first output is then taken as it is, like the narrow one above.
    EXPECT_EQ(OnnxEmbedder::_select_sentence_output({flat, other}, 1), flat);
    EXPECT_THROW(OnnxEmbedder::_select_sentence_output({}, 1), std::out_of_range);

    // A scalar has no axis that could serve as rows or columns, so it is refused.
    EXPECT_THROW(OnnxEmbedder::_ensure_2d_sentence_embeddings(row_tensor({}, {1})), std::runtime_error);
    // One dimension is read as a single sentence vector.
    const Matrix one = OnnxEmbedder::_ensure_2d_sentence_embeddings(row_tensor({5}, {1, 2, 3, 4, 5}));
    EXPECT_EQ(one.rows, 1u);
    EXPECT_EQ(one.cols, 5u);
    std::vector<float> d(2 * 4 * 3);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(i);
    const Matrix mean = OnnxEmbedder::_ensure_2d_sentence_embeddings(row_tensor({2, 4, 3}, d));
    EXPECT_EQ(mean.rows, 2u);
    EXPECT_EQ(mean.cols, 3u);
    // The middle axis is averaged: the first column of the first text holds 0, 3, 6 and 9, whose
    // mean is 4.5.
    EXPECT_FLOAT_EQ(mean(0, 0), (0 + 3 + 6 + 9) / 4.0f);
    // With four dimensions all axes between the first and the last are averaged, here 4 x 5 values
    // for each result.
    const Matrix deep = OnnxEmbedder::_ensure_2d_sentence_embeddings(row_tensor({2, 4, 5, 3}, std::vector<float>(120, 2.0f)));
    EXPECT_EQ(deep.rows, 2u);
    EXPECT_EQ(deep.cols, 3u);
    EXPECT_EQ(deep(1, 2), 2.0f);
}

TEST_F(EmbedderTest, SharedInstanceIsBuiltOnceAndResetDropsIt) {
    auto ort = std::make_shared<FakeRuntime>();
    ort->session->declared = {{"t", std::string("tensor(string)")}};
    ort->session->answer = [](const Feed&) { return std::vector<Tensor>{row_tensor({1, 8}, std::vector<float>(8, 1))}; };
    use(ort);
    TempDir dir;
    dir.touch("model.onnx");
    std::vector<std::shared_ptr<OnnxEmbedder>> got(8);
    std::vector<std::thread> threads;
    // Eight threads race for the first build. Each writes to its own slot, so the vector needs no
    // lock, and the index is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = get_embedder(dir.path); });
    for (auto& t : threads) t.join();
    // A second session would mean that two threads had both built an embedder.
    EXPECT_EQ(ort->created.load(), 1);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(get_embedder(fs::path("/elsewhere")), got[0]);  // the folder is ignored once built
    const auto held = got[0];
    reset_embedder();
    EXPECT_EQ(held->backend(), "onnx");  // the old holder keeps working
    const auto rebuilt = get_embedder(dir.path);
    EXPECT_NE(rebuilt, held);
    // After the reset the next request loads the model again, which makes two sessions in all.
    EXPECT_EQ(ort->created.load(), 2);
    reset_embedder();
    reset_embedder();  // nothing to drop
}

TEST_F(EmbedderTest, PrewarmLoadsOnceAndLogs) {
    LogCapture logs;
    auto ort = std::make_shared<FakeRuntime>();
    ort->session->declared = {{"t", std::string("tensor(string)")}};
    ort->session->answer = [](const Feed&) { return std::vector<Tensor>{row_tensor({1, 8}, std::vector<float>(8, 1))}; };
    use(ort);
    TempDir dir;
    dir.touch("model.onnx");
    auto first = prewarm_embedder(dir.path);
    // The second result is not waited for, so the join below is needed before the log lines are
    // counted.
    prewarm_embedder(dir.path);
    first.wait();
    join_prewarm_threads();
    EXPECT_EQ(ort->created.load(), 1);
    // Both prewarms log their start and end, although just one of them loads the model.
    EXPECT_EQ(logs.count("[Embedder] 后台预热开始…"), 2u);
    EXPECT_EQ(logs.count("[Embedder] 后台预热完成"), 2u);
    // Called without a folder, this returns the embedder that the prewarm has published.
    EXPECT_EQ(get_embedder()->backend(), "onnx");
}

// A prewarm still loading when the process ends is joined before the state it
// uses is destroyed, so the exit is clean.
TEST(EmbedderExit, PendingPrewarmIsJoinedAtExit) {
    // Re-run in a fresh process: a fork would inherit runtime state of earlier tests without their threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process exits after 50 ms, while the load still needs 300 ms, so the thread is
    // running when exit begins. The load then throws, and that error has to be caught on the
    // thread: an uncaught one would end the process abnormally and the exit code would not be 3.
    EXPECT_EXIT(
        {
            class SlowRuntime : public OnnxRuntime {
            public:
                void register_custom_ops_library(SessionOptions&, const fs::path&) override {}
                std::shared_ptr<const InferenceSession> create_session(const fs::path&, const SessionOptions&) override {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    throw std::runtime_error("slow failure");
                }
            };
            Facilities f;
            f.ort = std::make_shared<SlowRuntime>();
            set_facilities(f);
            TempDir dir;
            dir.touch("model.onnx");
            prewarm_embedder(dir.path);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(EmbedderFunctions, ModelFolderFromEnvironmentAndSettingsFile) {
    TempDir root;
    const char* saved_root = std::getenv("LEAFMILL_BACKEND_ROOT");
    const std::string saved = saved_root ? saved_root : "";
    ::unsetenv("ZYL_BILINGUAL_EMBEDDING_MODEL_DIR");
    ::unsetenv("ZYL_DIALOGUE_EMBEDDING_MODEL_DIR");
    leafmill::set_backend_root(root.path);
    EXPECT_EQ(model_cache_dir(), root.path / "pretrained_models" / "distiluse-onnx");
    // Spaces around the equals sign and matching quotes are removed. The variable that has
    // priority is empty here and counts as unset, so the second one supplies the folder.
    std::ofstream(root.path / ".env.local") << "# x\nZYL_DIALOGUE_EMBEDDING_MODEL_DIR = 'second'\n"
                                               "ZYL_BILINGUAL_EMBEDDING_MODEL_DIR=\"\"\nOTHER=x\n";
    EXPECT_EQ(model_cache_dir(), fs::path("second"));
    // Appends, so the earlier empty entry is still in the file, and the later one with a value
    // takes effect.
    std::ofstream(root.path / ".env.local", std::ios::app) << "ZYL_BILINGUAL_EMBEDDING_MODEL_DIR= \"first\" \n";
    EXPECT_EQ(model_cache_dir(), fs::path("first"));
    ::setenv("ZYL_DIALOGUE_EMBEDDING_MODEL_DIR", "  rel/dir ", 1);
    // The environment goes before the settings file, even though the file sets the variable of
    // higher priority. Outer spaces are trimmed, and a relative path stays relative.
    EXPECT_EQ(model_cache_dir(), fs::path("rel/dir"));
    ::unsetenv("ZYL_DIALOGUE_EMBEDDING_MODEL_DIR");
    // Bytes that are not UTF-8 fail the lookup instead of ending the process.
    std::ofstream(root.path / ".env.local") << "ZYL_BILINGUAL_EMBEDDING_MODEL_DIR=\xff\xfe\n";
    EXPECT_THROW(model_cache_dir(), std::invalid_argument);
    // Puts back the root that was read from the environment at the start, or an empty one if none
    // was set.
    leafmill::set_backend_root(saved);
}

namespace {

// Writes two tiny models with Debian's python3-onnx: text.onnx takes strings
// and gives one constant 8-vector per text; ids/model.onnx takes token ids and
// a mask and gives per-token states (id, mask).
constexpr const char* MODEL_SCRIPT = R"PY(
import sys, onnx
from onnx import helper, TensorProto as T
out = sys.argv[1]
def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)
text = helper.make_graph(
    [helper.make_node("Shape", ["input_text"], ["n"]),
     helper.make_node("Constant", [], ["w"], value=helper.make_tensor("w", T.INT64, [1], [8])),
     helper.make_node("Concat", ["n", "w"], ["shape"], axis=0),
     helper.make_node("Constant", [], ["one"], value=helper.make_tensor("one", T.FLOAT, [1, 8], [1, 0, 0, 0, 0, 0, 0, 2])),
     helper.make_node("Expand", ["one", "shape"], ["sentence"])],
    "text", [helper.make_tensor_value_info("input_text", T.STRING, ["N"])],
    [helper.make_tensor_value_info("sentence", T.FLOAT, ["N", 8])])
save(text, out + "/text/text.onnx")
ids = helper.make_graph(
    [helper.make_node("Constant", [], ["axis"], value=helper.make_tensor("axis", T.INT64, [1], [2])),
     helper.make_node("Unsqueeze", ["input_ids", "axis"], ["i3"]),
     helper.make_node("Unsqueeze", ["attention_mask", "axis"], ["m3"]),
     helper.make_node("Concat", ["i3", "m3"], ["c"], axis=2),
     helper.make_node("Cast", ["c"], ["states"], to=T.FLOAT)],
    "ids", [helper.make_tensor_value_info("input_ids", T.INT64, ["N", "L"]),
            helper.make_tensor_value_info("attention_mask", T.INT64, ["N", "L"])],
    [helper.make_tensor_value_info("states", T.FLOAT, ["N", "L", 2])])
save(ids, out + "/ids/model.onnx")
)PY";

// Ids are plain code points, which makes the expected means easy to work out by hand, and the
// zeros used as padding would pull a mean down if the mask were ignored.
class CountingTokenizer : public Tokenizer {
public:
    // One token per character (its code point), padded with zeros.
    std::map<std::string, Int64Tensor> tokenize(const std::vector<std::u32string>& texts, std::size_t max_length) const override {
        std::size_t L = 0;
        // The row length is that of the longest text, held to max_length, so all rows form one
        // rectangular tensor.
        for (const auto& t : texts) L = std::max(L, std::min(t.size(), max_length));
        const auto n = static_cast<std::int64_t>(texts.size());
        Int64Tensor ids{{n, static_cast<std::int64_t>(L)}, {}}, mask{{n, static_cast<std::int64_t>(L)}, {}};
        for (const auto& t : texts)
            for (std::size_t i = 0; i < L; ++i) {
                ids.data.push_back(i < t.size() ? static_cast<std::int64_t>(t[i]) : 0);
                mask.data.push_back(i < t.size() ? 1 : 0);
            }
        return {{"input_ids", ids}, {"attention_mask", mask}};
    }
};

}  // namespace

TEST_F(EmbedderTest, RealRuntimeRunsTinyModels) {
    const std::shared_ptr<OnnxRuntime> ort = load_onnx_runtime();
    if (!ort) GTEST_SKIP() << "ONNX Runtime is not installed (scripts/bootstrap.sh puts it in ~/.cache/tarvo/onnxruntime)";
    TempDir dir;
    fs::create_directories(dir.path / "text");
    fs::create_directories(dir.path / "ids");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python reads it.
    std::ofstream(dir.path / "make_models.py") << MODEL_SCRIPT;
    const std::string command = "/usr/bin/python3 '" + (dir.path / "make_models.py").string() + "' '" + dir.path.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3-onnx is not installed";

    use(ort);
    // The file in this folder is text.onnx, so the load also goes through the search for models
    // with other names.
    OnnxEmbedder text_model(dir.path / "text");
    ASSERT_EQ(text_model.initialize(), "onnx");
    EXPECT_EQ(text_model._onnx_input_mode, "text");
    EXPECT_EQ(text_model._onnx_text_input_name, "input_text");
    const Matrix m = text_model.encode({U"hello", U"你好"});
    ASSERT_EQ(m.rows, 2u);
    ASSERT_EQ(m.cols, 8u);
    // The model gives the vector (1, 0, 0, 0, 0, 0, 0, 2), whose length is the square root of 5.
    EXPECT_FLOAT_EQ(m(1, 7), 2.0f / std::sqrt(5.0f));
    const auto [s, name] = text_model.similarity_with_backend({U"a"}, {U"b", U"c"});
    EXPECT_EQ(name, "onnx");
    EXPECT_EQ(s.cols, 2u);
    // The model answers each text with the same vector, so different texts still score 1.
    EXPECT_FLOAT_EQ(s(0, 1), 1.0f);

    // Token-id input without a tokenizer falls back; with one it pools by the mask.
    OnnxEmbedder no_tokenizer(dir.path / "ids");
    EXPECT_EQ(no_tokenizer.initialize(), "tfidf");
    use(ort, true, [](const fs::path&) { return std::make_shared<CountingTokenizer>(); });
    OnnxEmbedder ids_model(dir.path / "ids");
    ASSERT_EQ(ids_model.initialize(), "onnx");
    const Matrix pooled = ids_model.encode({U"ab", U"a"});
    ASSERT_EQ(pooled.rows, 2u);
    ASSERT_EQ(pooled.cols, 2u);
    // "ab": mean id (97 + 98) / 2 against mean mask 1; "a": 97 against 1 (padding ignored).
    EXPECT_FLOAT_EQ(pooled(0, 0) / pooled(0, 1), 97.5f);
    EXPECT_FLOAT_EQ(pooled(1, 0) / pooled(1, 1), 97.0f);
}

TEST_F(EmbedderTest, FailedBuildPublishesNothing) {
    use(std::make_shared<FakeRuntime>());
    TempDir dir;
    // A model "folder" that is a file: the folder search fails outside the guarded load.
    const fs::path file = dir.touch("not-a-folder");
    // The exception reaches the caller and no shared embedder is left behind, so the next call
    // builds a new one.
    EXPECT_THROW(get_embedder(file), fs::filesystem_error);
    const auto built = get_embedder(dir.path / "empty");
    EXPECT_EQ(built->backend(), "tfidf");
    // The path that failed before does no harm now, because the folder is not looked at once an
    // embedder exists.
    EXPECT_EQ(get_embedder(file), built);
}

TEST_F(EmbedderTest, ConcurrentScoresAreIdenticalBitForBit) {
    use(nullptr);
    const auto shared = get_embedder(fs::path("/nonexistent-model-folder"));
    const std::vector<std::u32string> a{U"Bonjour tout le monde", U"Où est la gare ?", U"你好，世界"};
    const std::vector<std::u32string> b{U"Hello world", U"Bonjour le monde", U"世界你好", U""};
    // Computed before the threads start, so the 120 concurrent results are compared with an
    // undisturbed one. The comparison is exact and allows no rounding difference.
    const Matrix reference = shared->similarity_with_backend(a, b).first;
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (!(shared->similarity_with_backend(a, b).first == reference)) ++differing;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
    for (float v : reference.data) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
    EXPECT_GT(reference(0, 1), reference(0, 0));  // shared French n-grams outscore the English line
    // The last text of the second list is empty and shares nothing with any text.
    EXPECT_EQ(reference(2, 3), 0.0f);
}

TEST_F(EmbedderTest, CustomOperatorsAreOptional) {
    LogCapture logs;
    // Overrides the registration alone; sessions still come from the scripted runtime.
    class RefusingRuntime : public FakeRuntime {
    public:
        void register_custom_ops_library(SessionOptions&, const fs::path&) override {
            throw std::runtime_error("no such library");
        }
    };
    auto ort = std::make_shared<RefusingRuntime>();
    ort->session->declared = {{"t", std::string("tensor(string)")}};
    Facilities f;
    f.ort = ort;
    f.ort_ext_available = true;
    f.ort_ext_library_path = [] { return fs::path("/nowhere/libortextensions.so"); };
    set_facilities(f);
    TempDir dir;
    dir.touch("model.onnx");
    OnnxEmbedder e(dir.path);
    // A failed registration is logged and loading goes on, since a model may not need the extra
    // operators.
    EXPECT_EQ(e.initialize(), "onnx");
    EXPECT_EQ(logs.count("[Embedder] 注册自定义算子失败: no such library"), 1u);
    EXPECT_TRUE(ort->last_options.custom_op_libraries.empty());
    // When registration works, the library goes into the session options.
    auto accepting = std::make_shared<FakeRuntime>();
    accepting->session->declared = ort->session->declared;
    // The same facilities are reused with another runtime, which is possible because
    // set_facilities was given a copy of them above.
    f.ort = accepting;
    set_facilities(f);
    OnnxEmbedder with(dir.path);
    EXPECT_EQ(with.initialize(), "onnx");
    // Exactly one entry shows that the library was registered once, before the session was
    // created.
    ASSERT_EQ(accepting->last_options.custom_op_libraries.size(), 1u);
}

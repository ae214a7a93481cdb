/*
 * Lets a test drive the embedder's model path with no real model behind it. The constructor saves
 * the current facilities, writes a stub model file into a temporary directory, installs a runtime
 * that hands out one shared session, and then asks for the embedder. Runs end up in that session,
 * which the test can still inspect or switch to failing. Facilities and embedder are process-wide,
 * so an instance affects the whole process until it is destroyed.
 */
#pragma once
// A sentence model for tests: the embedder on its model backend, answering
// each text with a fixed vector from a table (zeros for unknown texts), with
// every run counted. Installs itself as the process-wide embedder and puts
// the facilities back when it goes.
#include "app/leafmill/bilingual/embedder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace leafmill::bilingual::testing {

class FakeSentenceModel {
public:
    struct Session : InferenceSession {
        std::map<std::string, std::vector<float>> vectors;
        std::size_t width = 4;
        mutable std::atomic<int> runs{0};
        mutable std::atomic<bool> failing{false};
        std::vector<ModelInput> inputs() const override { return {{"t", std::string("TENSOR(STRING)")}}; }
        std::vector<Tensor> run(const Feed& feed) const override {
            // Counted before the failure check, so a failing run adds one too.
            ++runs;
            if (failing) throw std::runtime_error("model run failed");
            const auto& texts = std::get<std::vector<std::string>>(feed.at(0).second);
            Tensor out{{static_cast<std::int64_t>(texts.size()), static_cast<std::int64_t>(width)}, {}};
            for (const auto& t : texts) {
                auto it = vectors.find(t);
                // Rows go in one after the other: 3 texts at width 4 give 12 values for shape {3,
                // 4}. A table vector shorter than width makes at() throw; values beyond width are
                // ignored.
                for (std::size_t c = 0; c < width; ++c) out.data.push_back(it == vectors.end() ? 0.0f : it->second.at(c));
            }
            return {out};
        }
    };
    struct Runtime : OnnxRuntime {
        std::shared_ptr<Session> session = std::make_shared<Session>();
        void register_custom_ops_library(SessionOptions&, const std::filesystem::path&) override {}
        std::shared_ptr<const InferenceSession> create_session(const std::filesystem::path&,
                                                               const SessionOptions&) override {
            // One session for every path and option, so a flag set later through session() also
            // reaches an embedder built earlier.
            return session;
        }
    };

    explicit FakeSentenceModel(std::map<std::string, std::vector<float>> vectors) : _saved(*facilities()) {
        std::random_device rd;
        _dir = std::filesystem::temp_directory_path() / ("sentence-model-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(_dir);
        std::ofstream(_dir / "model.onnx") << "x";
        _runtime->session->vectors = std::move(vectors);
        Facilities f;
        f.ort = _runtime;
        // The runtime must be installed before the old embedder is dropped and a new one
        // requested, or the new one could be built on the previous facilities.
        set_facilities(f);
        reset_embedder();
        embedder = get_embedder(_dir);
    }
    ~FakeSentenceModel() {
        embedder.reset();
        reset_embedder();
        set_facilities(_saved);
        // With an error_code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }
    Session& session() { return *_runtime->session; }

    std::shared_ptr<OnnxEmbedder> embedder;

private:
    Facilities _saved;
    std::filesystem::path _dir;
    std::shared_ptr<Runtime> _runtime = std::make_shared<Runtime>();
};

}  // namespace leafmill::bilingual::testing

// ONNX Runtime bound at run time by name, so that neither the build nor the
// program needs it; the C interface is compiled in only when its headers are
// present (see scripts/bootstrap.sh).
#include "app/leafmill/bilingual/embedder.h"

#include <cstdlib>

#if defined(LEAFMILL_HAVE_ONNXRUNTIME)
#include <onnxruntime_c_api.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#endif

namespace leafmill::bilingual {

#if !defined(LEAFMILL_HAVE_ONNXRUNTIME)

// A build without the headers answers null, which is also what the other build answers when
// loading fails, so a caller needs one null check for both cases.
std::shared_ptr<OnnxRuntime> load_onnx_runtime() { return nullptr; }

#else

namespace {

// Throws the message of a failed call and releases its status.
void ok(const OrtApi* api, OrtStatus* status) {
    // In the C interface a null status means success, so the normal path costs one comparison.
    if (!status) return;
    // The message text belongs to the status object, so it is copied into a string before the
    // status is released.
    const std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    throw std::runtime_error(message);
}

// Spells the element type in the form ONNX itself uses for tensor types. Types outside the five
// listed here share the text "tensor(other)", so a caller cannot tell those apart.
std::string element_type_text(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "tensor(string)";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "tensor(float)";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "tensor(double)";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "tensor(int64)";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "tensor(int32)";
        default: return "tensor(other)";
    }
}

// Owns one released-on-scope-exit runtime object.
template <class T>
struct Owned {
    using Release = void (*)(const OrtApi*, T*);
    // The value may be null here: callers build the owner first and then pass the address of its
    // value to a create call. A failed create leaves null behind and the destructor then releases
    // nothing.
    Owned(const OrtApi* api, T* value, Release release) : api(api), value(value), release(release) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Clearing the source keeps the object from being released twice when a vector of owners grows
    // and moves its elements.
    Owned(Owned&& other) noexcept : api(other.api), value(other.value), release(other.release) { other.value = nullptr; }
    ~Owned() {
        if (value) release(api, value);
    }
    const OrtApi* api;
    T* value;
    Release release;
};

// Takes over the session handle and releases it on destruction. The function table it holds stays
// valid because load_onnx_runtime never unloads the library.
class RuntimeSession : public InferenceSession {
public:
    RuntimeSession(const OrtApi* api, ::OrtSession* session) : _api(api), _session(session) {}
    ~RuntimeSession() override { _api->ReleaseSession(_session); }

    // Asks the session for its declared inputs in index order. An input that is not a tensor is
    // still listed, with its type left unset.
    std::vector<ModelInput> inputs() const override {
        OrtAllocator* allocator = nullptr;
        ok(_api, _api->GetAllocatorWithDefaultOptions(&allocator));
        std::size_t count = 0;
        ok(_api, _api->SessionGetInputCount(_session, &count));
        std::vector<ModelInput> out;
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            ok(_api, _api->SessionGetInputName(_session, i, allocator, &name));
            ModelInput input{name, std::nullopt};
            // The runtime allocated the name with the allocator passed to it, so the same
            // allocator has to free it.
            allocator->Free(allocator, name);
            OrtTypeInfo* info = nullptr;
            ok(_api, _api->SessionGetInputTypeInfo(_session, i, &info));
            ONNXType kind = ONNX_TYPE_UNKNOWN;
            // From here to the release of info the status is kept and not thrown at once. Each
            // further step runs only while it is null, and ok() sees it after info has been
            // released, so an error does not leak info.
            OrtStatus* status = _api->GetOnnxTypeFromTypeInfo(info, &kind);
            if (!status && kind == ONNX_TYPE_TENSOR) {
                // This pointer is a view into info. It has no release call of its own and must not
                // be used after info is released.
                const OrtTensorTypeAndShapeInfo* tensor = nullptr;
                status = _api->CastTypeInfoToTensorInfo(info, &tensor);
                ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
                if (!status && tensor) status = _api->GetTensorElementType(tensor, &element);
                if (!status && tensor) input.type = element_type_text(element);
            }
            _api->ReleaseTypeInfo(info);
            ok(_api, status);
            out.push_back(std::move(input));
        }
        return out;
    }

    // Turns the feed into runtime values, runs the session for its full list of outputs, and
    // converts each output to a float tensor. The result follows the session's own output order.
    // Any failed call throws, and the Owned wrappers release what was created up to then.
    std::vector<Tensor> run(const Feed& feed) const override {
        OrtAllocator* allocator = nullptr;
        ok(_api, _api->GetAllocatorWithDefaultOptions(&allocator));
        Owned<OrtMemoryInfo> memory{_api, nullptr, [](const OrtApi* a, OrtMemoryInfo* m) { a->ReleaseMemoryInfo(m); }};
        ok(_api, _api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.value));

        // These owners must live until Run has returned, because inputs holds only the raw
        // pointers.
        std::vector<Owned<OrtValue>> values;
        values.reserve(feed.size());
        std::vector<const char*> names;
        std::vector<const OrtValue*> inputs;
        for (const auto& [name, value] : feed) {
            values.emplace_back(_api, nullptr, [](const OrtApi* a, OrtValue* v) { a->ReleaseValue(v); });
            // The slot points into the last vector element, so it is used only within this
            // iteration, before another element is added.
            OrtValue** slot = &values.back().value;
            if (const auto* strings = std::get_if<std::vector<std::string>>(&value)) {
                const std::int64_t shape[1] = {static_cast<std::int64_t>(strings->size())};
                ok(_api, _api->CreateTensorAsOrtValue(allocator, shape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING, slot));
                std::vector<const char*> items;
                for (const std::string& s : *strings) items.push_back(s.c_str());
                // FillStringTensor copies the characters into the tensor, so the list of pointers
                // may go out of scope right after it.
                ok(_api, _api->FillStringTensor(*slot, items.data(), items.size()));
            } else {
                const Int64Tensor& t = std::get<Int64Tensor>(value);
                // No data is copied here: the tensor refers to the feed's own buffer, which the
                // caller keeps alive for the length of this call. The interface wants a mutable
                // pointer, hence the cast. The buffer length is given in bytes, so 6 elements are
                // passed as 48.
                ok(_api, _api->CreateTensorWithDataAsOrtValue(
                             memory.value, const_cast<std::int64_t*>(t.data.data()), t.data.size() * sizeof(std::int64_t),
                             t.shape.data(), t.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, slot));
            }
            // Only the pointer is stored, so it relies on the feed staying unchanged until Run
            // returns.
            names.push_back(name.c_str());
            inputs.push_back(*slot);
        }

        std::size_t output_count = 0;
        ok(_api, _api->SessionGetOutputCount(_session, &output_count));
        std::vector<std::string> output_names;
        for (std::size_t i = 0; i < output_count; ++i) {
            char* name = nullptr;
            ok(_api, _api->SessionGetOutputName(_session, i, allocator, &name));
            output_names.emplace_back(name);
            allocator->Free(allocator, name);
        }
        std::vector<const char*> output_name_ptrs;
        // Pointers are taken only after output_names is complete, since a growing vector could
        // move its strings and leave earlier pointers dangling.
        for (const auto& n : output_names) output_name_ptrs.push_back(n.c_str());
        // Null entries tell Run to allocate the outputs itself, which makes this method
        // responsible for releasing them.
        std::vector<OrtValue*> outputs(output_count, nullptr);
        ok(_api, _api->Run(_session, nullptr, names.data(), inputs.data(), inputs.size(), output_name_ptrs.data(),
                           output_count, outputs.data()));
        std::vector<Owned<OrtValue>> owned_outputs;
        // Every output gets its owner before any is read, so an error while converting the first
        // one still releases the rest.
        for (OrtValue* v : outputs) owned_outputs.emplace_back(_api, v, [](const OrtApi* a, OrtValue* x) { a->ReleaseValue(x); });

        std::vector<Tensor> out;
        for (OrtValue* v : outputs) {
            OrtTensorTypeAndShapeInfo* info = nullptr;
            ok(_api, _api->GetTensorTypeAndShape(v, &info));
            Owned<OrtTensorTypeAndShapeInfo> guard{_api, info, [](const OrtApi* a, OrtTensorTypeAndShapeInfo* i) {
                                                       a->ReleaseTensorTypeAndShapeInfo(i);
                                                   }};
            std::size_t rank = 0, count = 0;
            ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
            ok(_api, _api->GetDimensionsCount(info, &rank));
            Tensor t;
            t.shape.resize(rank);
            ok(_api, _api->GetDimensions(info, t.shape.data(), rank));
            // The count is the product of the dimensions. A scalar has rank 0 and count 1, while a
            // shape such as 0 x 384 gives 0 and skips the copy loop.
            ok(_api, _api->GetTensorShapeElementCount(info, &count));
            ok(_api, _api->GetTensorElementType(info, &element));
            void* data = nullptr;
            ok(_api, _api->GetTensorMutableData(v, &data));
            t.data.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Numeric outputs are narrowed or converted to float, the one element type a
                // Tensor carries. The switch sits inside the loop, so an unsupported type throws
                // only if the output has at least one element.
                switch (element) {
                    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: t.data[i] = static_cast<const float*>(data)[i]; break;
                    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
                        t.data[i] = static_cast<float>(static_cast<const double*>(data)[i]);
                        break;
                    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
                        t.data[i] = static_cast<float>(static_cast<const std::int64_t*>(data)[i]);
                        break;
                    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
                        t.data[i] = static_cast<float>(static_cast<const std::int32_t*>(data)[i]);
                        break;
                    default: throw std::runtime_error("unsupported output element type");
                }
            }
            out.push_back(std::move(t));
        }
        return out;
    }

private:
    const OrtApi* _api;
    ::OrtSession* _session;
};

// Creates sessions that share one environment. Each session gets the function table and its own
// handle, not a reference to this object.
class OrtRuntime : public OnnxRuntime {
public:
    OrtRuntime(const OrtApi* api, OrtEnv* env) : _api(api), _env(env) {}

    void register_custom_ops_library(SessionOptions& options, const std::filesystem::path& library) override {
        // A trial load: RTLD_NOW resolves the symbols at once, so a missing file or dependency is
        // reported here with its path and not later during session creation.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot load ") + library.string());
        dlclose(handle);
        // Only the path is recorded. The library takes effect when create_session registers it, so
        // this call has to come before that one.
        options.custom_op_libraries.push_back(library);
    }

    std::shared_ptr<const InferenceSession> create_session(const std::filesystem::path& model,
                                                           const SessionOptions& options) override {
        Owned<OrtSessionOptions> o{_api, nullptr, [](const OrtApi* a, OrtSessionOptions* x) { a->ReleaseSessionOptions(x); }};
        ok(_api, _api->CreateSessionOptions(&o.value));
        ok(_api, _api->SetSessionGraphOptimizationLevel(o.value, options.optimize_all ? ORT_ENABLE_ALL : ORT_ENABLE_BASIC));
        ok(_api, _api->SetIntraOpNumThreads(o.value, options.intra_op_threads));
        ok(_api, _api->SetInterOpNumThreads(o.value, options.inter_op_threads));
        for (const auto& [key, value] : options.config_entries) {
            ok(_api, _api->AddSessionConfigEntry(o.value, key.c_str(), value.c_str()));
        }
        // Registration must precede CreateSession, which needs the custom operators to resolve the
        // model's nodes.
        for (const auto& library : options.custom_op_libraries) {
            ok(_api, _api->RegisterCustomOpsLibrary_V2(o.value, library.c_str()));
        }
        ::OrtSession* session = nullptr;
        ok(_api, _api->CreateSession(_env, model.c_str(), o.value, &session));
        // The session object now owns the handle. The options are released on return, as a created
        // session no longer depends on them.
        return std::make_shared<RuntimeSession>(_api, session);
    }

private:
    const OrtApi* _api;
    OrtEnv* _env;  // lives as long as the process: sessions may outlive the runtime object
};

// Lists the libraries to try, in order. An explicit path is the sole candidate, with no fallback.
// Otherwise the first non-empty variable picks a directory and the bare name follows, leaving the
// search to the system loader. With only HOME=/home/u set, the list is
// /home/u/.cache/tarvo/onnxruntime/lib/libonnxruntime.so.1, then libonnxruntime.so.1.
std::vector<std::string> library_candidates() {
    std::vector<std::string> out;
    if (const char* explicit_path = std::getenv("TARVO_ONNXRUNTIME_LIB"); explicit_path && *explicit_path) {
        out.emplace_back(explicit_path);
        return out;
    }
    std::filesystem::path dir;
    if (const char* d = std::getenv("TARVO_ONNXRUNTIME_DIR"); d && *d) {
        dir = d;
    } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
        dir = std::filesystem::path(cache) / "tarvo" / "onnxruntime";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::filesystem::path(home) / ".cache" / "tarvo" / "onnxruntime";
    }
    if (!dir.empty()) out.push_back((dir / "lib" / "libonnxruntime.so.1").string());
    out.emplace_back("libonnxruntime.so.1");
    return out;
}

}  // namespace

std::shared_ptr<OnnxRuntime> load_onnx_runtime() {
    // The library is loaded once and never unloaded: sessions and the
    // environment refer into it for the rest of the process.
    static std::mutex m;
    static std::shared_ptr<OnnxRuntime> loaded;
    static bool tried = false;
    std::lock_guard lock(m);
    if (tried) return loaded;
    // Set before the work starts, so a failure is remembered too: later calls return null without
    // a new attempt, and changes to the environment variables after the first call have no effect.
    tried = true;
    void* handle = nullptr;
    for (const std::string& candidate : library_candidates()) {
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The first candidate that loads ends the search. The checks below do not go back to the
        // next one.
        if (handle) break;
    }
    if (!handle) return nullptr;
    using GetApiBase = const OrtApiBase* (*)();
    auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    if (!get_api_base) return nullptr;
    const OrtApiBase* base = get_api_base();
    // GetApi returns null when the library is too old for the interface version of the headers,
    // and the runtime then counts as absent.
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) return nullptr;
    OrtEnv* env = nullptr;
    // Here a failed status is released and turned into null, not thrown through ok(), because a
    // runtime that cannot start is treated like one that is not installed.
    if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "leafmill", &env)) {
        api->ReleaseStatus(status);
        return nullptr;
    }
    loaded = std::make_shared<OrtRuntime>(api, env);
    return loaded;
}

#endif

}  // namespace leafmill::bilingual

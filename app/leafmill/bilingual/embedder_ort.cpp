// ONNX Runtime bound at run time by name, so that neither the build nor the
// program needs it; the C interface is compiled in only when its headers are
// present (see scripts/bootstrap.sh).
#include "app/leafmill/bilingual/embedder.h"

#include <cstdlib>

namespace leafmill::bilingual {

#if !defined(LEAFMILL_HAVE_ONNXRUNTIME)
std::shared_ptr<OnnxRuntime> load_onnx_runtime() { return nullptr; }
#endif

}  // namespace leafmill::bilingual

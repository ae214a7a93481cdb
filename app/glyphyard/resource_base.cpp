#include "app/glyphyard/resource_base.h"

#include <dlfcn.h>

#include <cmath>
#include <mutex>

#include "app/glyphyard/native_loader.h"
#include <cstring>
#include <limits>
#include <stdexcept>

namespace glyphyard::resource_base {

using namespace leafmill::pdf;

void* cff_library() {
    static std::mutex mutex;
    static void* handle = nullptr;
    std::lock_guard lock(mutex);
    if (!handle) {
        const auto path = native_loader::library("cff");
        handle = dlopen(path.string().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw native_loader::OsError(why ? why : ("cannot load " + path.string()).c_str());
        }
    }
    return handle;
}

double binary32(double value) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        const float rounded = static_cast<float>(value);
        if (std::isinf(rounded)) throw std::range_error("value beyond binary32");
    }
    return static_cast<double>(static_cast<float>(value));
}

namespace {

bool known_mapping(const PdfFont& font, const Dict& spec, Document* document) {
    if (font.two_byte) return true;
    const Object encoding = document ? document->resolve(dict_get(spec, "Encoding")) : dict_get(spec, "Encoding");
    if (encoding.is_null()) return font.subtype == "TrueType";
    // The parser's font knows whether its base encoding is a standard one and
    // every Differences name gave text.
    return (encoding.is_name() || encoding.is_dict()) && font.encoding_known;
}

}  // namespace

std::shared_ptr<PdfFont> Resources::get_font(std::optional<std::int64_t> objid, const Dict& spec) {
    const Object tounicode = document ? document->resolve(dict_get(spec, "ToUnicode")) : dict_get(spec, "ToUnicode");
    if (!tounicode.is_null() && !tounicode.is_stream() && !tounicode.is_name("Identity-H") &&
        !tounicode.is_name("Identity-V"))
        throw std::domain_error("unsupported named ToUnicode: no mapping proof");
    auto font = GuardedResources::get_font(objid, spec);
    auto fact = std::make_shared<FontFact>();
    fact->obj = objid.value_or(0);
    fact->has_tounicode = spec.count("ToUnicode") != 0;
    fact->known = known_mapping(*font, spec, document);
    facts[font.get()] = std::move(fact);
    return font;
}

void PreparationBudget::add(const std::string& field, std::int64_t amount, std::int64_t maximum) {
    _budget.check();
    std::int64_t* counter = field == "scopes" ? &scopes : field == "bindings" ? &bindings
                           : field == "packet_bytes"                        ? &packet_bytes
                                                                            : nullptr;
    if (!counter) throw std::out_of_range("preparation counter " + field);
    const std::int64_t next = *counter + amount;
    if (next > maximum) fail(Code::RESOURCE_LIMIT, _budget.locator);
    *counter = next;
}

}  // namespace glyphyard::resource_base

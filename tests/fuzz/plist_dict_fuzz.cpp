// An application bundle's Info.plist, XML or binary, read whole: malformed
// input answers nullopt and nothing may escape.
#include <QByteArray>

#include "app/edition/plist_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tarvo::edition::read_plist_dict(bytes);
    return 0;
}

#pragma once
// Cancellation of a running import step. It is not a failure, so it does not
// derive from std::exception: handlers that absorb failures by catching
// std::exception let it pass, and a handler that catches everything must
// rethrow it before absorbing anything else.
#include <string>
#include <utility>

namespace leafmill {

class Cancelled {
public:
    explicit Cancelled(std::string what = "cancelled") : _what(std::move(what)) {}
    virtual ~Cancelled() = default;
    const std::string& what() const { return _what; }

private:
    std::string _what;
};

}  // namespace leafmill

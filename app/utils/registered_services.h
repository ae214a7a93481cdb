#pragma once
// A set of callbacks that a lower module declares and the owning services
// register at start-up; read as a copy so a call never holds the lock.
#include <QMutex>
#include <utility>

namespace tarvo::utils {

template <typename T>
class RegisteredServices {
public:
    RegisteredServices() = default;
    explicit RegisteredServices(T initial) : _services(std::move(initial)) {}
    void set(T services) {
        QMutexLocker locker(&_mutex);
        _services = std::move(services);
    }
    T get() const {
        QMutexLocker locker(&_mutex);
        return _services;
    }

private:
    mutable QMutex _mutex;
    T _services;
};

}  // namespace tarvo::utils

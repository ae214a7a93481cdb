#pragma once
// An optional value kept on the heap: the size of a pointer while absent.
// The document model carries large records that most paragraphs lack
// (indentation, spacing, numbering); held inline they made every paragraph
// of a parsed play weigh about 2 KB. Reads like std::optional; copies copy
// the value.
#include <memory>
#include <optional>
#include <utility>

namespace leafmill::docx {

template <class T>
class Boxed {
public:
    Boxed() = default;
    Boxed(std::nullopt_t) {}
    Boxed(const T& value) : _value(std::make_unique<T>(value)) {}
    Boxed(T&& value) : _value(std::make_unique<T>(std::move(value))) {}
    Boxed(const std::optional<T>& value) : _value(value ? std::make_unique<T>(*value) : nullptr) {}
    Boxed(std::optional<T>&& value) : _value(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    Boxed(const Boxed& other) : _value(other._value ? std::make_unique<T>(*other._value) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) _value = other._value ? std::make_unique<T>(*other._value) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;

    bool has_value() const { return _value != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *_value; }
    T& operator*() { return *_value; }
    const T* operator->() const { return _value.get(); }
    T* operator->() { return _value.get(); }
    const T& value() const {
        if (!_value) throw std::bad_optional_access();
        return *_value;
    }
    void reset() { _value.reset(); }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (!a._value || !b._value) return !a._value && !b._value;
        return *a._value == *b._value;
    }
    friend bool operator==(const Boxed& a, const T& b) { return a._value && *a._value == b; }
    friend bool operator==(const Boxed& a, std::nullopt_t) { return !a._value; }

private:
    std::unique_ptr<T> _value;
};

}  // namespace leafmill::docx

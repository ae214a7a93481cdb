/*
 * Implements texts that remember how they were made. Each one points to a shared Impl that is
 * filled once and then read as const, so copies share it. content() returns the string fixed at
 * construction, while render() runs the renderer again, or for a joined text renders each part
 * again through rendered(), which calls back into render() for translated parts.
 */
#include "app/i18n/localized_text.h"

#include <QLocale>

namespace tarvo::i18n {

struct LocalizedText::Impl {
    QString content;
    QString source;
    TextValues values;
    Renderer renderer;
    bool joined = false;
    std::vector<TextValue> parts;
};

namespace {

QString concat_rendered(const std::vector<TextValue>& parts) {
    QString out;
    for (const auto& part : parts) {
        out += rendered(part);
    }
    return out;
}


}  // namespace

LocalizedText::LocalizedText(QString source, TextValues values, Renderer renderer) {
    auto impl = std::make_shared<Impl>();
    // Rendered before the moves below, which would leave source and values empty.
    impl->content = renderer ? renderer(source, values) : source;
    impl->source = std::move(source);
    impl->values = std::move(values);
    impl->renderer = std::move(renderer);
    _impl = std::move(impl);
}

// Allocates an empty Impl so that the accessors can dereference _impl without a check.
LocalizedText::LocalizedText() : _impl(std::make_shared<Impl>()) {}

LocalizedText::LocalizedText(std::shared_ptr<const Impl> impl) : _impl(std::move(impl)) {}

const QString& LocalizedText::content() const { return _impl->content; }
const QString& LocalizedText::source() const { return _impl->source; }
const TextValues& LocalizedText::values() const { return _impl->values; }
const Renderer& LocalizedText::renderer() const { return _impl->renderer; }
bool LocalizedText::is_joined() const { return _impl->joined; }
const std::vector<TextValue>& LocalizedText::parts() const { return _impl->parts; }

QString LocalizedText::render() const {
    if (_impl->joined) {
        return concat_rendered(_impl->parts);
    }
    return _impl->renderer ? _impl->renderer(_impl->source, _impl->values) : _impl->source;
}

// The base gets a null pointer only until the body sets _impl; no accessor may run before that.
JoinedText::JoinedText(std::vector<TextValue> parts) : LocalizedText(std::shared_ptr<const Impl>()) {
    auto impl = std::make_shared<Impl>();
    impl->joined = true;
    impl->content = concat_rendered(parts);
    impl->parts = std::move(parts);
    _impl = std::move(impl);
}

QString rendered(const TextValue& value) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v;
            } else if constexpr (std::is_same_v<T, long long>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Shortest round-trip form, like a plain number written out.
                return QString::number(v, 'g', QLocale::FloatingPointShortest);
            } else {
                return v.render();
            }
        },
        value.value);
}

// Storing a JoinedText as a LocalizedText part loses nothing, since its parts and joined flag live
// in the shared Impl. Chained sums therefore nest: (a + b) + c has two parts, the first itself
// joined.
JoinedText operator+(const LocalizedText& a, const QString& b) { return JoinedText({TextValue(a), TextValue(b)}); }
JoinedText operator+(const QString& a, const LocalizedText& b) { return JoinedText({TextValue(a), TextValue(b)}); }
JoinedText operator+(const LocalizedText& a, const LocalizedText& b) {
    return JoinedText({TextValue(a), TextValue(b)});
}

// Three parts give five, with the separator second and fourth; an empty list gives an empty text.
// The separator may be a translated text and then follows the language too.
JoinedText join_text(const TextValue& separator, const std::vector<TextValue>& parts) {
    std::vector<TextValue> all;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            all.push_back(separator);
        }
        all.push_back(parts[i]);
    }
    return JoinedText(std::move(all));
}

}  // namespace tarvo::i18n

#pragma once
// A translated interface text: its content is the text rendered when it was
// made; it remembers its source, values and renderer so bindings can render
// it again after a language switch. Immutable and cheap to copy on any thread.
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::i18n {

struct TextValue;
using TextValues = std::vector<std::pair<QString, TextValue>>;
using Renderer = std::function<QString(const QString& source, const TextValues& values)>;

class LocalizedText {
public:
    LocalizedText(QString source, TextValues values, Renderer renderer);
    LocalizedText();  // empty text; needed to carry values in QVariant

    const QString& content() const;
    operator const QString&() const { return content(); }  // usable as plain text
    const QString& source() const;
    const TextValues& values() const;
    const Renderer& renderer() const;
    bool is_joined() const;
    const std::vector<TextValue>& parts() const;  // joined texts only

    // The text in the interface language in force now; content stays as it was.
    QString render() const;

    friend bool operator==(const LocalizedText& a, const LocalizedText& b) {
        return a.content() == b.content();
    }
    friend bool operator==(const LocalizedText& a, const QString& b) { return a.content() == b; }

protected:
    struct Impl;
    explicit LocalizedText(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> _impl;
};

// Texts made of parts (plain or translated), rendered part by part.
class JoinedText : public LocalizedText {
public:
    explicit JoinedText(std::vector<TextValue> parts);
};

// A value of a placeholder or a part: plain text, a number or a translated text.
struct TextValue {
    std::variant<QString, long long, double, LocalizedText> value;

    TextValue(QString text) : value(std::move(text)) {}
    TextValue(const char* text) : value(QString::fromUtf8(text)) {}
    TextValue(int number) : value(static_cast<long long>(number)) {}
    TextValue(long long number) : value(number) {}
    TextValue(double number) : value(number) {}
    TextValue(LocalizedText text) : value(std::move(text)) {}

    const LocalizedText* localized() const { return std::get_if<LocalizedText>(&value); }
};

// The plain text to show: a translated value rendered now, a number in its
// plain form, a text unchanged.
QString rendered(const TextValue& value);

JoinedText operator+(const LocalizedText& a, const QString& b);
JoinedText operator+(const QString& a, const LocalizedText& b);
JoinedText operator+(const LocalizedText& a, const LocalizedText& b);

// Parts with the separator between each two neighbours.
JoinedText join_text(const TextValue& separator, const std::vector<TextValue>& parts);

}  // namespace tarvo::i18n

#include <QMetaType>
Q_DECLARE_METATYPE(tarvo::i18n::LocalizedText)

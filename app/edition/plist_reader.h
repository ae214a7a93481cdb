#pragma once
// Reads one string value from the top-level dictionary of an Apple property
// list, XML or binary form. Malformed input is a failure, never a guess.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace tarvo::edition {

struct PlistValue {
    bool found = false;     // the top level is a dictionary holding the key
    bool is_string = false; // the value is a string (else: another type)
    QString text;
};

// nullopt when the data is no property list or its top level is no dictionary.
std::optional<PlistValue> read_plist_key(const QByteArray& data, const QString& key);

// The whole top-level dictionary as far as callers read it: texts, arrays
// of texts and nested dictionaries; any other value (and an array holding
// one) is kept as no value. Bounded for untrusted files: at most
// MAX_PLIST_BYTES and MAX_PLIST_DEPTH levels; a reference cycle fails.
inline constexpr qsizetype MAX_PLIST_BYTES = 1 << 20;
inline constexpr int MAX_PLIST_DEPTH = 32;
struct PlistNode;
using PlistDict = std::map<QString, PlistNode>;
struct PlistNode {
    std::variant<std::monostate, QString, QStringList, std::shared_ptr<PlistDict>> value;
};
std::optional<PlistDict> read_plist_dict(const QByteArray& data);

}  // namespace tarvo::edition

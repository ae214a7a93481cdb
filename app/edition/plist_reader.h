#pragma once
// Reads one string value from the top-level dictionary of an Apple property
// list, XML or binary form. Malformed input is a failure, never a guess.
#include <QByteArray>
#include <QString>
#include <optional>

namespace tarvo::edition {

struct PlistValue {
    bool found = false;     // the top level is a dictionary holding the key
    bool is_string = false; // the value is a string (else: another type)
    QString text;
};

// nullopt when the data is no property list or its top level is no dictionary.
std::optional<PlistValue> read_plist_key(const QByteArray& data, const QString& key);

}  // namespace tarvo::edition

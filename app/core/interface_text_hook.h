#pragma once
// Interface texts of the console services are Chinese source texts that the
// localisation service renders in the interface language. The services here
// depend only on this hook; the localisation service registers its
// translator at start-up, and until then the source text itself is shown.
#include <QString>
#include <QStringList>
#include <functional>

namespace tarvo::core {

using InterfaceTranslator = std::function<QString(const QString& source)>;

// Replaces the translator (an empty function restores the source-text form).
void set_interface_translator(InterfaceTranslator translator);

// The source rendered in the interface language, then "{v0}", "{v1}", ...
// replaced by the values in order.
QString ui_text(const QString& source, const QStringList& values = {});

}  // namespace tarvo::core

#pragma once
// Interface texts of the views and their services. Every Chinese source
// text passes through `tr` here, so that the live translation catalogue can
// be bound in this one place; until it is, the source text is the shown
// text, with each "{vN}" placeholder replaced by the N-th value.
#include <QString>
#include <QStringList>

namespace tarvo::views {

QString tr(const QString& source, const QStringList& values = {});

}  // namespace tarvo::views

#pragma once
// Small helpers the console's document handling shares: the comparison of
// two script paths as files, whether a view has a cell editor open, and the
// text of a caught error.
#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QWidget>
#include <exception>

#include "app/utils/error_names.h"

namespace tarvo::views {

// The message of a caught error, for the log and the status line.
inline QString exception_text(const std::exception_ptr& error) { return utils::exception_message(error); }

// Absolute, with links followed where the file exists; the cleaned absolute
// form otherwise.
inline QString resolved_script_path(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Both non-empty and naming the same file.
inline bool same_script_file(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    return resolved_script_path(a) == resolved_script_path(b);
}

namespace detail {
// Exposes the view's protected state query through a member pointer.
struct ViewStateReader : QAbstractItemView {
    using QAbstractItemView::state;
    static constexpr QAbstractItemView::State editing = QAbstractItemView::EditingState;
};
}  // namespace detail

// A cell editor of the view is open.
inline bool view_is_editing(const QAbstractItemView* view) {
    if (!view) return false;
    constexpr auto state = &detail::ViewStateReader::state;
    return (view->*state)() == detail::ViewStateReader::editing;
}

}  // namespace tarvo::views

/*
 * Answers the number column's text, tooltip and title itself and leaves all else to the identity
 * proxy. data asks _actual_row_for_proxy_row for the script position, which depends on whether the
 * source is filtered by character.
 */
#include "app/views/theater_table_proxy_model.h"

#include "app/i18n/i18n.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

QVariant TheaterTableProxyModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.column() == 0) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            // Positions count from 0, so position 4 shows as "5". A negative one falls through to
            // the source model's own value.
            const int actual = _actual_row_for_proxy_row(index.row());
            if (actual >= 0) return QString::number(actual + 1);
        } else if (role == Qt::ToolTipRole) {
            return QString(i18n::tr(QString::fromUtf8("全局台词序号（只读）")));
        }
    }
    return QIdentityProxyModel::data(index, role);
}

QVariant TheaterTableProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) {
        return QString(i18n::tr(QString::fromUtf8("序号")));
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

int TheaterTableProxyModel::_actual_row_for_proxy_row(int proxy_row) const {
    if (!sourceModel()) return -1;
    const auto* script_model = qobject_cast<const ScriptTableModel*>(sourceModel());
    // A source of another type cannot be asked for its filter, so its rows are taken as positions
    // unchanged.
    if (!script_model || !script_model->filtered_characters()) return proxy_row;
    return script_model->get_actual_row(proxy_row);
}

}  // namespace tarvo::views

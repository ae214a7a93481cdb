#pragma once
// The performance table's model: an identity proxy over the performance
// copy of the script table model that shows, in the number column, each
// cue's 1-based position in the whole script (read-only); everything else
// passes through unchanged.
#include <QIdentityProxyModel>

namespace tarvo::views {

class TheaterTableProxyModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The cue's position in the script; -1 without a source model. Without a
    // character filter visible rows and positions coincide.
    int _actual_row_for_proxy_row(int proxy_row) const;
};

}  // namespace tarvo::views

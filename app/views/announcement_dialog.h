#pragma once
// The announcement centre: one row card per announcement and the non-modal
// list window that shows the controller's snapshot, warns when its content
// is not fresh, refreshes on request and reports what it displayed. Server
// texts are shown as plain text; links open only when allowed.
#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/core/announcements.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tarvo::views {

// Local "yyyy-MM-dd HH:mm"; empty for no or an unconvertible time. A time
// without a zone counts as UTC.
QString format_announcement_time(const std::optional<QDateTime>& value);
// The same form for epoch seconds; nullopt for none, zero or unconvertible.
std::optional<QString> format_data_time(const std::optional<double>& timestamp);
// A word-wrapped plain-text label whose text can be selected by mouse.
QLabel* _plain_label(const QString& text, QWidget* parent, const QString& object_name = {});

class AnnouncementItemCard : public QFrame {
    Q_OBJECT
public:
    explicit AnnouncementItemCard(const core::Announcement& item, QWidget* parent = nullptr);
    void _open_link();

    QString announcement_id;
    std::optional<QString> link_url;
    QLabel* important_tag = nullptr;
    QLabel* title_label = nullptr;
    QLabel* time_label = nullptr;
    QLabel* body_label = nullptr;
    QPushButton* link_button = nullptr;
};

inline constexpr int REFRESH_GUARD_MS = 20000;

class AnnouncementCenterDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // `controller` may be null; without `snapshot` the controller's is shown.
    AnnouncementCenterDialog(core::AnnouncementController* controller,
                             const std::optional<core::AnnouncementSnapshot>& snapshot = std::nullopt,
                             QWidget* parent = nullptr);

    bool render_snapshot(const std::optional<core::AnnouncementSnapshot>& snapshot);
    QStringList displayed_ids() const;
    void request_refresh();

    std::vector<AnnouncementItemCard*> cards;
    QLabel* banner_label = nullptr;
    QLabel* empty_label = nullptr;
    QScrollArea* scroll_area = nullptr;
    QWidget* _list_widget = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* close_button = nullptr;
    QTimer* _refresh_guard = nullptr;

signals:
    void items_displayed(const QStringList& ids);

private:
    std::optional<core::AnnouncementSnapshot> _controller_snapshot();
    void _on_snapshot_changed(const core::AnnouncementSnapshot& snapshot);
    void _update_banner(const std::optional<core::AnnouncementSnapshot>& snapshot, bool has_items);
    void _end_refreshing();
    void _disconnect_controller();

    QPointer<core::AnnouncementController> _controller;
    std::optional<core::AnnouncementSnapshot> _snapshot;
    std::optional<std::vector<core::Announcement>> _render_key;
    QMetaObject::Connection _snapshot_connection;
};

}  // namespace tarvo::views

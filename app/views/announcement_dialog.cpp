/*
 * Builds the announcement list window and its cards, and formats their times. A snapshot, passed
 * in or read from the controller, goes to render_snapshot(), which sorts the items, settles the
 * banner and rebuilds the cards when the sorted list differs from the last one drawn. A refresh
 * locks the button until the controller's next snapshot_changed or the guard timer releases it.
 * Closing the dialog drops the controller connection, which is made in the constructor alone, so a
 * finished window takes no further snapshots.
 */
#include "app/views/announcement_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/update_checker.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

Q_LOGGING_CATEGORY(lcAnnouncementDialog, "app.views.announcement_dialog")

namespace tarvo::views {

QString format_announcement_time(const std::optional<QDateTime>& value) {
    if (!value || !value->isValid()) return QString();
    // A date-time made without a zone (Qt's local-time spec) carries no zone
    // information: its fields count as UTC. Every other one converts by its
    // own zone.
    QDateTime moment = *value;
    // For example, 12:00 without a zone is taken as 12:00 UTC and shows as 20:00 on a machine at
    // UTC+8.
    if (moment.timeSpec() == Qt::LocalTime) moment = QDateTime(moment.date(), moment.time(), QTimeZone::utc());
    const QDateTime local = moment.toLocalTime();
    if (!local.isValid()) return QString();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::optional<QString> format_data_time(const std::optional<double>& timestamp) {
    // Zero stands for no time. NaN and infinity must go before the cast below, since converting
    // them to an integer is undefined in C++.
    if (!timestamp || *timestamp == 0 || !std::isfinite(*timestamp)) return std::nullopt;
    const double seconds = std::trunc(*timestamp);
    // QDateTime covers far more than the operating system's local-time
    // conversion; keep to years 1..9999 like the platform does.
    if (std::fabs(seconds) > 253402300799.0) return std::nullopt;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds)).toLocalTime();
    if (!local.isValid()) return std::nullopt;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QLabel* _plain_label(const QString& text, QWidget* parent, const QString& object_name) {
    auto* label = new QLabel(parent);
    // QLabel guesses the format by default and would render text that looks like HTML; as plain
    // text, a title with angle brackets shows its characters as they are.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    return label;
}

AnnouncementItemCard::AnnouncementItemCard(const core::Announcement& item, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("announcementCard"));
    announcement_id = item.id;
    // An empty address counts as none: link_url stays unset and link_button null.
    if (item.link_url && !item.link_url->isEmpty()) link_url = item.link_url;
    const bool important = item.level == QLatin1String(core::LEVEL_IMPORTANT);
    setProperty("important", important);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 12, 0, 12);
    main->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    if (important) {
        important_tag = new QLabel(this);
        ui::set_text(important_tag, i18n::tr("重要"));
        important_tag->setObjectName(QStringLiteral("announcementImportantTag"));
        important_tag->setProperty("role", "caption");
        important_tag->setAlignment(Qt::AlignCenter);
        header->addWidget(important_tag, 0, Qt::AlignTop);
    }
    title_label = _plain_label(item.title, this, QStringLiteral("announcementTitle"));
    title_label->setProperty("role", "section");
    header->addWidget(title_label, 1);
    time_label = new QLabel(format_announcement_time(item.published_at.to_datetime()), this);
    time_label->setObjectName(QStringLiteral("announcementTime"));
    time_label->setProperty("role", "caption");
    header->addWidget(time_label, 0, Qt::AlignTop);
    main->addLayout(header);
    body_label = _plain_label(item.body, this, QStringLiteral("announcementBody"));
    main->addWidget(body_label);

    if (link_url) {
        link_button = new QPushButton(this);
        if (item.link_label && !item.link_label->isEmpty())
            link_button->setText(*item.link_label);
        else
            ui::set_text(link_button, i18n::tr("查看详情"));
        link_button->setProperty("variant", "ghost");
        link_button->setCursor(Qt::PointingHandCursor);
        connect(link_button, &QPushButton::clicked, this, [this] { _open_link(); });
        auto* row = new QHBoxLayout();
        row->addWidget(link_button);
        row->addStretch(1);
        main->addLayout(row);
    }
}

// The button exists for every non-empty address; whether it may open is decided here at the click.
// A refused address is logged and nothing opens.
void AnnouncementItemCard::_open_link() {
    const QString candidate = link_url.value_or(QString());
    if (!core::update_checker::is_allowed_download_url(candidate)) {
        qCWarning(lcAnnouncementDialog).noquote()
            << QStringLiteral("Refusing to open an announcement link that is not allowed: %1").arg(candidate);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(candidate)))
        qCWarning(lcAnnouncementDialog).noquote()
            << QStringLiteral("Failed to open announcement link in system browser: %1").arg(candidate);
}

AnnouncementCenterDialog::AnnouncementCenterDialog(core::AnnouncementController* controller,
                                                   const std::optional<core::AnnouncementSnapshot>& snapshot,
                                                   QWidget* parent)
    : FluentFramelessDialogBase(parent), _controller(controller) {
    ui::set_window_title(this, i18n::tr("通知"));
    setModal(false);
    setWindowModality(Qt::NonModal);
    resize(560, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 20);
    layout->setSpacing(10);
    banner_label = new QLabel(this);
    banner_label->setObjectName(QStringLiteral("announcementBanner"));
    banner_label->setWordWrap(true);
    banner_label->hide();
    layout->addWidget(banner_label, 0);
    empty_label = new QLabel(this);
    ui::set_text(empty_label, i18n::tr("暂无公告"));
    empty_label->setObjectName(QStringLiteral("announcementEmpty"));
    empty_label->setProperty("role", "hint");
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->hide();
    layout->addWidget(empty_label, 1);
    scroll_area = new QScrollArea(this);
    scroll_area->setWidgetResizable(true);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list_widget = new QWidget();
    _list_widget->setObjectName(QStringLiteral("announcementList"));
    _list_layout = new QVBoxLayout(_list_widget);
    _list_layout->setContentsMargins(0, 0, 12, 0);
    _list_layout->setSpacing(0);
    // The stretch stays the last item and keeps a short list at the top; render_snapshot() inserts
    // in front of it.
    _list_layout->addStretch(1);
    scroll_area->setWidget(_list_widget);
    layout->addWidget(scroll_area, 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    refresh_button = new QPushButton(this);
    ui::set_text(refresh_button, i18n::tr("刷新"));
    refresh_button->setProperty("variant", "ghost");
    buttons->addWidget(refresh_button);
    buttons->addStretch(1);
    close_button = new QPushButton(this);
    ui::set_text(close_button, i18n::tr("关闭"));
    close_button->setDefault(true);
    buttons->addWidget(close_button);
    layout->addLayout(buttons, 0);

    connect(refresh_button, &QPushButton::clicked, this, [this] { request_refresh(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    _refresh_guard = new QTimer(this);
    _refresh_guard->setSingleShot(true);
    _refresh_guard->setInterval(REFRESH_GUARD_MS);
    connect(_refresh_guard, &QTimer::timeout, this, [this] { _end_refreshing(); });
    if (_controller)
        _snapshot_connection = connect(_controller, &core::AnnouncementController::snapshot_changed, this,
                                       [this](const core::AnnouncementSnapshot& s) { _on_snapshot_changed(s); });
    connect(this, &QDialog::finished, this, [this] { _disconnect_controller(); });
    append_dialog_style(QStringLiteral(
        "QWidget#announcementList { background: transparent; }\n"
        "QFrame#announcementCard { background: transparent; border: none; border-top: 1px solid $hairline; "
        "border-radius: 0px; }\n"
        "QFrame#announcementCard[first=\"true\"] { border-top: none; }\n"
        "QLabel#announcementImportantTag { color: $danger; background: $danger_soft; border-radius: 9px; "
        "padding: 2px 8px; font-weight: 600; }\n"
        "QLabel#announcementBanner { color: $warning; background: $warning_soft; border-radius: 8px; "
        "padding: 8px 12px; }\n"));
    // Comes last because it uses the labels, the scroll area and the list layout created above. A
    // snapshot passed in wins over the controller's own.
    render_snapshot(snapshot ? snapshot : _controller_snapshot());
}

std::optional<core::AnnouncementSnapshot> AnnouncementCenterDialog::_controller_snapshot() {
    if (!_controller) return std::nullopt;
    // A throwing snapshot() is treated like an absent controller: the window opens with the empty
    // list.
    try {
        return _controller->snapshot();
    } catch (const std::exception& error) {
        qCDebug(lcAnnouncementDialog).noquote() << QStringLiteral("Reading the announcement snapshot failed") << error.what();
    }
    return std::nullopt;
}

// Returns true when the cards were rebuilt and false when the same items are already on show;
// _on_snapshot_changed() relies on this to report changed lists only.
bool AnnouncementCenterDialog::render_snapshot(const std::optional<core::AnnouncementSnapshot>& snapshot) {
    _snapshot = snapshot;
    std::vector<core::Announcement> items = snapshot ? snapshot->items : std::vector<core::Announcement>{};
    // Important items come first and the stable sort keeps the incoming order inside both groups:
    // normal A, important B, normal C, important D becomes B, D, A, C.
    std::stable_sort(items.begin(), items.end(), [](const core::Announcement& a, const core::Announcement& b) {
        return (a.level == QLatin1String(core::LEVEL_IMPORTANT)) > (b.level == QLatin1String(core::LEVEL_IMPORTANT));
    });
    // Runs before the early return, because the source, error or data time can change while the
    // items stay the same.
    _update_banner(snapshot, !items.empty());
    // The key is unset before the first render, so even an empty first list passes this test and
    // gets its empty label shown.
    if (_render_key && *_render_key == items) return false;
    _render_key = items;
    for (AnnouncementItemCard* card : cards) {
        // The layout lets go of the card at once, while deleteLater() leaves the object alive
        // until the event loop runs; clearing the vector keeps displayed_ids() off the old
        // pointers.
        _list_layout->removeWidget(card);
        card->deleteLater();
    }
    cards.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* card = new AnnouncementItemCard(items[i], _list_widget);
        // The style sheet drops the top line for first="true", so the property is set right after
        // construction, before the card is shown.
        card->setProperty("first", i == 0);
        // With only the stretch present count() is 1 and the card goes to index 0; the next finds
        // 2 and goes to index 1, so the stretch stays last.
        _list_layout->insertWidget(_list_layout->count() - 1, card);
        cards.push_back(card);
    }
    empty_label->setVisible(items.empty());
    scroll_area->setVisible(!items.empty());
    return true;
}

void AnnouncementCenterDialog::_update_banner(const std::optional<core::AnnouncementSnapshot>& snapshot, bool has_items) {
    const std::optional<QString> source = snapshot ? snapshot->source : std::nullopt;
    const std::optional<QString> error = snapshot ? snapshot->network_error : std::nullopt;
    // The banner hides when the source is not the fallback and no error text is present. A missing
    // source differs from the fallback too, so without a snapshot it stays hidden.
    if (source != QString::fromLatin1(core::update_checker::SOURCE_FALLBACK) && (!error || error->isEmpty())) {
        banner_label->hide();
        return;
    }
    const std::optional<QString> time = format_data_time(snapshot ? snapshot->data_time : std::nullopt);
    // The time describes the content on show, so it is named only when there are items and
    // data_time could be formatted.
    if (time && has_items)
        ui::set_text(banner_label, i18n::tr("暂时无法连接服务器，显示的是 {v0} 的内容", {{QStringLiteral("v0"), *time}}));
    else
        ui::set_text(banner_label, i18n::tr("暂时无法连接服务器，请稍后再试。"));
    banner_label->show();
}

QStringList AnnouncementCenterDialog::displayed_ids() const {
    QStringList ids;
    for (const AnnouncementItemCard* card : cards) ids << card->announcement_id;
    return ids;
}

void AnnouncementCenterDialog::request_refresh() {
    if (!_controller) return;
    bool started = false;
    try {
        started = _controller->refresh_now();
    } catch (const std::exception& error) {
        qCWarning(lcAnnouncementDialog).noquote() << QStringLiteral("Announcement refresh failed to start") << error.what();
        return;
    }
    // False from refresh_now() while the controller is running means an answer is still due, so
    // the button locks for that one. If neither holds, no answer is coming to release it, so it
    // stays usable.
    if (!started && !_controller->is_running()) return;
    refresh_button->setEnabled(false);
    ui::set_text(refresh_button, i18n::tr("正在刷新…"));
    _refresh_guard->start();
}

void AnnouncementCenterDialog::_end_refreshing() {
    // Called both by an arriving snapshot and by the guard itself; stopping the timer here keeps
    // an old countdown from cutting into a later refresh.
    _refresh_guard->stop();
    refresh_button->setEnabled(true);
    ui::set_text(refresh_button, i18n::tr("刷新"));
}

void AnnouncementCenterDialog::_on_snapshot_changed(const core::AnnouncementSnapshot& snapshot) {
    _end_refreshing();
    // Unchanged lists and a hidden window emit nothing. The constructor's first render does not
    // pass through here, so its ids have to be taken from displayed_ids().
    if (render_snapshot(snapshot) && isVisible()) emit items_displayed(displayed_ids());
}

void AnnouncementCenterDialog::_disconnect_controller() {
    if (_snapshot_connection) QObject::disconnect(_snapshot_connection);
    _snapshot_connection = {};
}

}  // namespace tarvo::views

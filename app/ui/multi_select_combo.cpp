/*
 * A combo box whose drop-down is a separate list of check boxes, with the ticked names joined in
 * its read-only text field. _items_data holds the texts and values, _selected_items the ticked
 * values, and the list rows are rebuilt from these two. A tick travels through itemChanged to
 * _on_item_changed, which updates the set and the text and then emits selectionChanged. Hovering
 * or clicking opens the list; a timer shared by the combo and the list closes it after the pointer
 * has left both.
 */
#include "app/ui/multi_select_combo.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <exception>

#include "app/i18n/i18n.h"
#include "app/ui/native/qss_assets.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

Q_LOGGING_CATEGORY(lcMultiSelectCombo, "app.ui.multi_select_combo")

namespace tarvo::ui {

namespace {
const char* const PROMPT = "选择语言...";

// The pop-up is a window of its own, outside every dialog sheet. Under the
// base style an unticked box's edge is drawn from the window colour, about
// 1.1:1 on the dark list; "text_muted" gives 4.9:1 dark and 3.7:1 light.
const char* const LIST_QSS =
    "QListWidget { background-color: $field; color: $text; border: 1px solid $border; outline: none; }\n"
    "QListWidget::item:hover { background-color: $row_hover; }\n"
    "QListWidget::indicator { width: 14px; height: 14px; border: 1px solid $text_muted; border-radius: 3px;"
    " background-color: $field; }\n"
    "QListWidget::indicator:checked { background-color: $accent; border-color: $accent;@check@ }";

QString list_sheet() {
    // Without a private folder for the glyph files the filled box alone marks a tick.
    const QString check = native::url(QStringLiteral("check"), ui::palette().value(QStringLiteral("on_accent")));
    // The glyph goes in after filled_qss has replaced the $ colour names, so its path is not
    // searched for them.
    return ui::filled_qss(QString::fromLatin1(LIST_QSS))
        .replace(QStringLiteral("@check@"), check.isEmpty() ? QString() : QStringLiteral(" image: ") + check + QLatin1Char(';'));
}

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }
}  // namespace

MultiSelectComboBox::MultiSelectComboBox(QWidget* parent) : QComboBox(parent) {
    // Created without a parent because it is a top-level pop-up window; the unique_ptr is its
    // owner. It takes no focus, so opening it on hover does not pull the keyboard away.
    list_widget = std::make_unique<QListWidget>();
    list_widget->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    list_widget->setFocusPolicy(Qt::NoFocus);
    // An editable combo has a line edit that can show free text such as the joined names. Making
    // it read-only keeps the user from typing there.
    setEditable(true);
    if (QLineEdit* edit = lineEdit()) {
        edit->setReadOnly(true);
        set_placeholder_text(edit, i18n::tr(PROMPT));
    }
    _connect_item_changed();
    // The list is a window of its own, so its enter and leave events do not reach the combo
    // without this filter.
    list_widget->installEventFilter(this);
    list_widget->setMouseTracking(true);
    setMaxVisibleItems(0);
    list_widget->setStyleSheet(list_sheet());
    // The colours are written into the sheet as text, so a theme change needs a newly filled
    // sheet.
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this] { list_widget->setStyleSheet(list_sheet()); });
    _hide_timer = new QTimer(this);
    // The delay gives the pointer time to cross from the combo to the list; entering either one
    // stops the timer.
    _hide_timer->setSingleShot(true);
    _hide_timer->setInterval(HIDE_DELAY_MS);
    connect(_hide_timer, &QTimer::timeout, this, [this] { hidePopup(); });
    if (i18n::LanguageEvents* events = i18n::events()) {
        connect(events, &i18n::LanguageEvents::changed, this,
                [this](const QString& code) { _on_interface_language_changed(code); });
    }
}

MultiSelectComboBox::~MultiSelectComboBox() {
    // The list is destroyed with the members, after this body. Removing the filter first keeps
    // events sent during its teardown from reaching a combo that is already half destroyed.
    if (list_widget) list_widget->removeEventFilter(this);
}

void MultiSelectComboBox::_connect_item_changed() {
    connect(list_widget.get(), &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { _on_item_changed(item); });
}

void MultiSelectComboBox::add_item(const i18n::TextValue& text, const QString& userData) {
    // Without userData the text as rendered now becomes the value. It stays that string after a
    // language change, while the row's name follows the new language.
    _items_data.emplace_back(text, userData.isEmpty() ? i18n::rendered(text) : userData);
    _update_list_widget();
}

void MultiSelectComboBox::add_items(const QStringList& texts) {
    // Fills the data first and rebuilds once, where add_item rebuilds for each call.
    for (const QString& text : texts) _items_data.emplace_back(text, text);
    _update_list_widget();
}

void MultiSelectComboBox::clear() {
    _items_data.clear();
    _selected_items.clear();
    list_widget->clear();
    _update_display_text();
}

// Replaces the whole selection without emitting selectionChanged. A value that matches no item
// stays in the set and is returned by getSelectedValues, but has no row and does not appear in the
// text.
void MultiSelectComboBox::setSelectedValues(const QStringList& values) {
    _selected_items = QSet<QString>(values.begin(), values.end());
    _update_list_widget();
    _update_display_text();
}

// The order is that of a QSet, so it is unspecified and follows neither the rows nor the order of
// ticking.
QStringList MultiSelectComboBox::getSelectedValues() const { return QStringList(_selected_items.begin(), _selected_items.end()); }

void MultiSelectComboBox::setPlaceholderText(const QString& text) {
    QLineEdit* edit = lineEdit();
    if (!edit) return;
    edit->setPlaceholderText(text);
    // The field shows its prompt as ordinary text, which would cover the placeholder, so both are
    // set while nothing is selected.
    if (_selected_items.isEmpty()) edit->setText(text);
}

void MultiSelectComboBox::_update_list_widget() {
    try {
        // Drops every itemChanged connection of the list, including one made elsewhere;
        // _connect_item_changed below restores the combo's own. Without the disconnect, each
        // rebuild would add another connection, and one tick would then emit selectionChanged
        // several times.
        disconnect(list_widget.get(), &QListWidget::itemChanged, nullptr, nullptr);
        list_widget->clear();
        for (const auto& [name, value] : _items_data) {
            // Caught per row, so an item that fails is logged and left out while the rest are
            // still added.
            try {
                auto* item = new QListWidgetItem(i18n::rendered(name));
                item->setData(Qt::UserRole, value);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(_selected_items.contains(value) ? Qt::Checked : Qt::Unchecked);
                list_widget->addItem(item);
            } catch (const std::exception& e) {
                qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("添加列表项时出错: ") + error_text(e);
            }
        }
    } catch (const std::exception& e) {
        qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("更新列表组件时出错: ") + error_text(e);
        disconnect(list_widget.get(), &QListWidget::itemChanged, nullptr, nullptr);
    }
    _connect_item_changed();
}

// itemChanged reports a change to the row's data, not just to its tick. The check state is
// therefore read afresh, and inserting or removing a value twice does no harm.
void MultiSelectComboBox::_on_item_changed(QListWidgetItem* item) {
    const QString value = item->data(Qt::UserRole).toString();
    if (item->checkState() == Qt::Checked) {
        _selected_items.insert(value);
    } else {
        _selected_items.remove(value);
    }
    _update_display_text();
    emit selectionChanged(getSelectedValues());
}

void MultiSelectComboBox::_update_display_text() {
    QLineEdit* edit = lineEdit();
    if (!edit) return;
    if (_selected_items.isEmpty()) {
        const i18n::LocalizedText prompt = i18n::tr(PROMPT);
        edit->setText(prompt);
        set_placeholder_text(edit, prompt);
        return;
    }
    QStringList names;
    // Walks the items, not the set, so the names appear in the order they were added.
    for (const auto& [name, value] : _items_data) {
        if (_selected_items.contains(value)) names << i18n::rendered(name);
    }
    const QString joined = names.join(QStringLiteral(", "));
    // Counted in code points, not UTF-16 units.
    const QList<uint> points = joined.toUcs4();
    // A text of exactly MAX_DISPLAY_CHARS is shown whole. A longer one is cut to leave room for
    // the dots: with a limit of 20, 25 characters become 17 plus "...", again 20.
    if (points.size() > MAX_DISPLAY_CHARS) {
        const QList<uint> head = points.first(MAX_DISPLAY_CHARS - 3);
        edit->setText(QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) +
                      QStringLiteral("..."));
    } else {
        edit->setText(joined);
    }
}

void MultiSelectComboBox::_on_interface_language_changed(const QString&) {
    QLineEdit* edit = lineEdit();
    const bool was_blocked = signalsBlocked();
    const bool edit_was_blocked = edit ? edit->signalsBlocked() : false;
    blockSignals(true);
    if (edit) edit->blockSignals(true);
    // Puts back the earlier blocking state instead of simply unblocking, so a caller that had
    // already blocked signals finds them still blocked. As a destructor it also runs when the
    // rebuild throws.
    struct Restore {
        MultiSelectComboBox* combo;
        QLineEdit* edit;
        bool combo_state;
        bool edit_state;
        ~Restore() {
            combo->blockSignals(combo_state);
            if (edit) edit->blockSignals(edit_state);
        }
    } restore{this, edit, was_blocked, edit_was_blocked};
    // The rows carry rendered names: they are rebuilt in the new language
    // (the rebuild runs no check handler and emits nothing).
    _update_list_widget();
    _update_display_text();
}

void MultiSelectComboBox::showPopup() {
    try {
        _hide_timer->stop();
        _update_list_widget();
        const int rows = list_widget->count();
        // With no rows nothing opens. The base class's showPopup is not called at all, so the
        // combo's built-in list stays closed.
        if (rows == 0) return;
        const QPoint pos = mapToGlobal(rect().bottomLeft());
        // Grows with the rows up to eight, plus 10 pixels, and is capped by MAX_POPUP_HEIGHT. If a
        // row were 25 high, 3 rows would ask for 85 and 8 or more for 210; the list scrolls beyond
        // that.
        const int height = std::min(MAX_POPUP_HEIGHT, ROW_HEIGHT * std::min(8, rows) + 10);
        const int width = std::max(this->width(), MIN_POPUP_WIDTH);
        list_widget->setGeometry(pos.x(), pos.y(), width, height);
        list_widget->show();
        list_widget->raise();
    } catch (const std::exception& e) {
        qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("显示下拉列表时出错: ") + error_text(e);
        list_widget->hide();
    }
}

void MultiSelectComboBox::hidePopup() {
    try {
        _hide_timer->stop();
        if (list_widget->isVisible()) list_widget->hide();
    } catch (const std::exception& e) {
        qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("隐藏下拉列表时出错: ") + error_text(e);
    }
}

// A left click toggles the list and is accepted here, so the base class does not open its own
// pop-up. Other buttons go on to QComboBox.
void MultiSelectComboBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        try {
            if (list_widget->isVisible()) {
                hidePopup();
            } else {
                showPopup();
            }
            event->accept();
            return;
        } catch (const std::exception& e) {
            qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("鼠标点击事件处理出错: ") + error_text(e);
        }
    }
    QComboBox::mousePressEvent(event);
}

void MultiSelectComboBox::enterEvent(QEnterEvent* event) {
    try {
        _hide_timer->stop();
        // The list may still be open when the pointer comes back from it; stopping the timer is
        // then enough.
        if (!list_widget->isVisible()) showPopup();
    } catch (const std::exception& e) {
        qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("鼠标进入事件处理出错: ") + error_text(e);
    }
    QComboBox::enterEvent(event);
}

void MultiSelectComboBox::leaveEvent(QEvent* event) {
    try {
        // Starting a running timer restarts it, so the delay counts from the latest leave.
        _hide_timer->start();
    } catch (const std::exception& e) {
        qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("鼠标离开事件处理出错: ") + error_text(e);
    }
    QComboBox::leaveEvent(event);
}

// Handles the list's half of the hover logic. Returning true ends delivery, so the list itself
// does not see these three events; other events pass through.
bool MultiSelectComboBox::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (list_widget && watched == list_widget.get()) {
            switch (event->type()) {
            case QEvent::Enter:
                _hide_timer->stop();
                return true;
            case QEvent::Leave:
                _hide_timer->start();
                return true;
            case QEvent::WindowDeactivate:
                // Losing activation closes the list at once, without the delay.
                hidePopup();
                return true;
            default:
                break;
            }
        }
        return QComboBox::eventFilter(watched, event);
    } catch (const std::exception& e) {
        qCCritical(lcMultiSelectCombo).noquote() << QStringLiteral("事件过滤器出错: ") + error_text(e);
        return false;
    }
}

}  // namespace tarvo::ui

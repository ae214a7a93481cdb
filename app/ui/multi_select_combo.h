#pragma once
// A combo box for choosing several values from a short list. The choices
// live in a frameless pop-up list of checkable rows (not in the combo's own
// model); it opens on hover and closes 300 ms after the pointer left both
// the combo box and the list.
#include <QComboBox>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "app/i18n/localized_text.h"

class QListWidget;
class QListWidgetItem;

namespace tarvo::ui {

class MultiSelectComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int HIDE_DELAY_MS = 300;
    static constexpr int ROW_HEIGHT = 25;
    static constexpr int MAX_POPUP_HEIGHT = 200;
    static constexpr int MIN_POPUP_WIDTH = 200;
    static constexpr int MAX_DISPLAY_CHARS = 30;

    explicit MultiSelectComboBox(QWidget* parent = nullptr);
    ~MultiSelectComboBox() override;

    // An absent or empty value stores the display name as the value.
    void add_item(const i18n::TextValue& text, const QString& userData = QString());
    void add_items(const QStringList& texts);
    void clear();
    virtual void setSelectedValues(const QStringList& values);
    virtual QStringList getSelectedValues() const;
    void setPlaceholderText(const QString& text);

    void showPopup() override;
    void hidePopup() override;

    // Members subclasses build on.
    std::unique_ptr<QListWidget> list_widget;
    std::vector<std::pair<i18n::TextValue, QString>> _items_data;
    QSet<QString> _selected_items;
    QTimer* _hide_timer = nullptr;

signals:
    void selectionChanged(const QStringList& values);

protected:
    virtual void _update_list_widget();
    virtual void _on_item_changed(QListWidgetItem* item);
    virtual void _update_display_text();
    virtual void _on_interface_language_changed(const QString& code);

    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _connect_item_changed();
};

}  // namespace tarvo::ui

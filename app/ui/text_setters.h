#pragma once
// The call layer through which widgets set their translatable texts: a
// translated value is shown in the language in force and stays bound to its
// slot; a plain text is shown unchanged and releases the slot's binding.
#include "app/i18n/localized_text.h"

#include <vector>

class QAbstractButton;
class QAction;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QWidget;
class QObject;
class QListWidget;
class QListWidgetItem;
class QTableWidget;
class QTableWidgetItem;

namespace tarvo::ui {

using i18n::TextValue;

void set_text(QLabel* label, const TextValue& text);
void set_text(QAbstractButton* button, const TextValue& text);
void set_text(QAction* action, const TextValue& text);
void set_window_title(QWidget* widget, const TextValue& text);
void set_tool_tip(QWidget* widget, const TextValue& text);
void set_status_tip(QWidget* widget, const TextValue& text);
void set_whats_this(QWidget* widget, const TextValue& text);
void set_accessible_name(QWidget* widget, const TextValue& text);
void set_title(QGroupBox* box, const TextValue& text);
void set_title(QMenu* menu, const TextValue& text);
void set_placeholder_text(QLineEdit* edit, const TextValue& text);
void set_placeholder_text(QTextEdit* edit, const TextValue& text);
void set_placeholder_text(QPlainTextEdit* edit, const TextValue& text);
void set_prefix(QSpinBox* box, const TextValue& text);
void set_suffix(QSpinBox* box, const TextValue& text);
void set_prefix(QDoubleSpinBox* box, const TextValue& text);
void set_suffix(QDoubleSpinBox* box, const TextValue& text);
void set_tab_text(QTabWidget* tabs, int index, const TextValue& text);
void set_item_text(QComboBox* combo, int index, const TextValue& text);
void add_item(QComboBox* combo, const TextValue& text);
void set_label_text(QProgressDialog* dialog, const TextValue& text);
// Rich-text slots stay bound only while the edit is read-only: text the
// user can edit is never overwritten.
void set_plain_text(QTextEdit* edit, const TextValue& text);
void set_html(QTextEdit* edit, const TextValue& text);
void set_plain_text(QPlainTextEdit* edit, const TextValue& text);

// List and table items: a translated text travels with the item and binds
// once the item is placed in its view; clearing the view releases it.
void set_text(QListWidgetItem* item, const TextValue& text);
void set_text(QTableWidgetItem* item, const TextValue& text);
QListWidgetItem* add_item(QListWidget* list, const TextValue& text);
void add_item(QListWidget* list, QListWidgetItem* item);
void set_item(QTableWidget* table, int row, int column, QTableWidgetItem* item);
void set_horizontal_header_item(QTableWidget* table, int column, QTableWidgetItem* item);
void set_horizontal_header_labels(QTableWidget* table, const std::vector<TextValue>& labels);
void clear(QListWidget* list);
void clear(QTableWidget* table);
void clear_contents(QTableWidget* table);

QAction* add_action(QMenu* menu, const TextValue& text);
QMenu* add_menu(QMenu* menu, const TextValue& text);

// Releases a slot without changing the shown text (another window took over
// presenting the caption).
void unbind_text(QObject* object, const char* method);

}  // namespace tarvo::ui

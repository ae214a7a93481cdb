// The performance table's text size and weight, written as one style-sheet
// rule after the table's themed sheet, and what a theme switch must redo in
// code: the selected text colour, that rule and the mode badge.
#include <QDebug>
#include <QPalette>
#include <QTableView>
#include <QFont>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/ui/theme.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
constexpr const char* FONT_RULE_PROPERTY = "_theater_table_font_style_rule";

// The rule selects the table by its object name, so it beats the plain
// table rules of the themed sheet and reaches no other table.
QString font_rule(int size, bool bold) {
    return QStringLiteral("QTableView#theaterTable { font-size: ") + QString::number(size) +
           QStringLiteral("px; font-weight: ") + QString::number(bold ? 700 : 400) + QStringLiteral("; }");
}
}  // namespace

void MainConsoleWindow::on_theater_table_font_size_changed(int font_size) {
    // A failure ends this handler only: the dialog's next signal still comes.
    try {
        _apply_theater_table_font_settings(font_size, std::nullopt);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("应用剧场表格字号失败: ") + QString::fromUtf8(error.what());
    }
}

void MainConsoleWindow::on_theater_table_font_bold_changed(bool is_bold) {
    try {
        _apply_theater_table_font_settings(std::nullopt, is_bold);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("应用剧场表格字重失败: ") + QString::fromUtf8(error.what());
    }
}

void MainConsoleWindow::_apply_theater_table_font_size(double font_size) {
    _apply_theater_table_font_settings(font_size, std::nullopt);
}

void MainConsoleWindow::_apply_theater_table_font_settings(std::optional<double> font_size,
                                                           std::optional<bool> is_bold) {
    const double requested = font_size.value_or(static_cast<double>(_theater_table_font_size));
    if (!std::isfinite(requested)) throw std::invalid_argument("table font size is not a number");
    // Cut toward zero, then into the allowed range (both bounds allowed).
    const double cut = std::trunc(std::clamp(requested, -1e9, 1e9));
    const int size = std::max(THEATER_TABLE_MIN_FONT_SIZE,
                              std::min(THEATER_TABLE_MAX_FONT_SIZE, static_cast<int>(cut)));
    _theater_table_font_size = size;
    if (is_bold) _theater_table_font_bold = *is_bold;
    const bool bold = _theater_table_font_bold;
    // Without a table the values wait for its set-up.
    QTableView* table = theater_table;
    if (!table) return;

    QFont font = table->font();
    font.setPointSize(size);
    font.setBold(bold);
    table->setFont(font);

    QString sheet = table->styleSheet();
    const QVariant previous = table->property(FONT_RULE_PROPERTY);
    if (previous.typeId() == QMetaType::QString && !previous.toString().isEmpty())
        sheet.replace(previous.toString(), QString());
    const QString rule = font_rule(size, bold);
    table->setStyleSheet(sheet + QLatin1Char('\n') + rule);
    table->setProperty(FONT_RULE_PROPERTY, rule);
    table->viewport()->update();
    // Wrapped rows change height with the text; one refresh per burst.
    _schedule_theater_row_height_refresh();
}

void MainConsoleWindow::_on_interface_theme_changed(const ui::Palette*) {
    QTableView* table = theater_table;
    if (!table) return;
    try {
        const QColor text = ui::color(QStringLiteral("text"));
        for (QWidget* widget : {static_cast<QWidget*>(table), table->viewport()}) {
            QPalette palette = widget->palette();
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                palette.setColor(group, QPalette::HighlightedText, text);
            widget->setPalette(palette);
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("剧场表格主题调色板更新失败: ") + QString::fromUtf8(error.what());
    }
    // The theme service has set the whole sheet again from its template, so
    // the remembered rule is no longer in it.
    table->setProperty(FONT_RULE_PROPERTY, QVariant());
    _apply_theater_table_font_settings();
    if (_last_badge_snapshot) _update_theater_mode_badge(*_last_badge_snapshot);
    table->viewport()->update();
}

void MainConsoleWindow::_register_theater_table_commands() {
    register_command(QStringLiteral("show_theater_language_dialog"), [this](bool) { show_theater_language_dialog(); });
}

}  // namespace tarvo::views

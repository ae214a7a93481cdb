// The two cue tables: models, delegates, hover tracking, row heights, style
// sheets, the performance table's transparent selection and key filter, and
// the frame with the mode badge around the performance table.
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPalette>
#include <QTableView>
#include <QVBoxLayout>

#include "app/ui/native/rows.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/character_delegate.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_event_filter.h"

namespace tarvo::views {

namespace {
// Prepares both cue tables in one pass: models are attached first, then selection rules, styles,
// delegates, hover trackers and row heights are set. The performance table also gets a palette
// without a visible highlight, an event filter that runs the previous and next commands, and a
// frame that carries the mode badge. The badge step moves the table out of the page's main layout
// into that frame, and can be repeated because an existing frame is kept.
void make_highlight_transparent(QWidget* widget) {
    const QColor transparent(0, 0, 0, 0);
    const QColor text = ui::color(QStringLiteral("text"));
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight, transparent);
        palette.setColor(group, QPalette::HighlightedText, text);
    }
    widget->setPalette(palette);
}

// Runs a console command that a concern registered, when there is one.
std::function<void()> command_caller(MainConsoleWindow* console, const char* name) {
    // QPointer turns null when the window is destroyed, so a callback that outlives it does
    // nothing.
    QPointer<MainConsoleWindow> guard(console);
    const QString command_name = QString::fromLatin1(name);
    return [guard, command_name] {
        if (!guard) return;
        // The command is looked up by name at each call, so one registered or replaced after this
        // callback was made is still found.
        if (const MainConsoleWindow::Command command = guard->command(command_name)) command(false);
    };
}
}  // namespace

void MainConsoleWindow::_setup_table_models_and_properties() {
    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("设置表格模型...");
    // Setting a model gives the view a new selection model, so connections to the selection model
    // have to be made after this step.
    if (script_table) script_table->setModel(script_model.get());
    if (theater_table) theater_table->setModel(theater_proxy_model);
    setup_table_properties();
    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("表格设置完成");
}

// Each call creates new delegates, hover trackers and an event filter, so a second call would
// leave two filters on the performance table. Either table may be absent and is then skipped.
void MainConsoleWindow::setup_table_properties() {
    if (QTableView* table = script_table) {
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setAlternatingRowColors(false);
        ui::themed(table, QString::fromLatin1(SCRIPT_TABLE_QSS));
        table->setShowGrid(false);
        // Fallback for columns without a delegate of their own; the character column below and the
        // text columns in _setup_multiline_text_delegates override it.
        table->setItemDelegate(new CueRowDelegate(table));
        _script_row_hover = new ui::native::RowHoverTracker(table);
        table->verticalHeader()->setDefaultSectionSize(52);
        table->verticalHeader()->setMinimumSectionSize(30);
        table->verticalHeader()->hide();
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (QHeaderView* header = table->horizontalHeader()) {
            header->setStretchLastSection(true);
            header->setSectionResizeMode(QHeaderView::Interactive);
            header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            header->setHighlightSections(false);
            ui::themed(header, QString::fromLatin1(CUE_TABLE_HEADER_QSS));
        }
        if (character_delegate) {
            table->setItemDelegateForColumn(ScriptTableModel::COLUMN_CHARACTER, character_delegate);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("已为编辑模式角色列设置下拉菜单委托");
        }
        // With this policy Qt shows no menu itself but emits customContextMenuRequested, so the
        // menu depends on a slot connected to that signal.
        table->setContextMenuPolicy(Qt::CustomContextMenu);
    }

    if (QTableView* table = theater_table) {
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setAlternatingRowColors(false);
        table->setMouseTracking(true);
        // Item views receive mouse moves through the viewport. Without tracking there, moves would
        // arrive only while a button is held down.
        table->viewport()->setMouseTracking(true);
        table->setShowGrid(false);
        // Wrapping lets a row's content height depend on its column widths, which is why width
        // changes lead to a row-height refresh.
        table->setWordWrap(true);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        ui::themed(table, QString::fromLatin1(THEATER_TABLE_QSS));
        _theater_row_hover = new ui::native::RowHoverTracker(table);
        try {
            // The row stays selected in the selection model, but the palette paints no fill for it
            // and keeps its text in the theme's text colour. All three colour groups are set, so
            // losing focus does not bring the default highlight back.
            make_highlight_transparent(table);
            make_highlight_transparent(table->viewport());
        } catch (const std::exception& error) {
            qDebug().noquote() << QString::fromUtf8("设置剧场表格透明高亮调色板时忽略异常: ") + QString::fromUtf8(error.what());
        }
        if (QHeaderView* header = table->horizontalHeader()) {
            header->setStretchLastSection(true);
            header->setSectionResizeMode(QHeaderView::Interactive);
            header->setMinimumHeight(40);
        }
        if (QHeaderView* header = table->verticalHeader()) header->hide();
        // No click or key opens an editor in this table, unlike the edit table.
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->verticalHeader()->setDefaultSectionSize(56);
        table->verticalHeader()->setMinimumSectionSize(46);
        // _refresh_theater_selected_row_layout fetches this table-wide delegate and casts it to
        // ask for the highlighted row's height, so another delegate type would leave only the
        // minimum height.
        table->setItemDelegate(new TheaterTableDelegate(table));
        _theater_event_filter = new TheaterTableEventFilter(this, command_caller(this, "prev_subtitle"),
                                                             command_caller(this, "next_subtitle"));
        table->installEventFilter(_theater_event_filter);
        _setup_merge_hover_ui();
        _setup_split_hover_ui();
        _setup_theater_mode_badge();
        _apply_theater_table_font_size(_theater_table_font_size);
    }
}

// Wraps the performance table in a frame that takes first place in the main layout. If the table
// or layout is not there yet it changes nothing, and _update_theater_mode_badge tries again later.
void MainConsoleWindow::_setup_theater_mode_badge() {
    if (!theater_table || !ui || !ui->theaterMainLayout) return;
    if (_theater_mode_frame) {
        if (!_theater_mode_badge) {
            _theater_mode_badge = _theater_mode_frame->findChild<QLabel*>(QStringLiteral("theaterModeBadge"));
        }
        return;
    }
    QVBoxLayout* main_layout = ui->theaterMainLayout;
    auto* frame = new QFrame(theater_tab);
    _theater_mode_frame = frame;
    frame->setObjectName(QStringLiteral("theaterModeFrame"));
    frame->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(frame);
    // The border drawn by _update_theater_mode_badge is at most 2 pixels wide, which these margins
    // keep clear of the table.
    layout->setContentsMargins(2, 2, 2, 8);
    layout->setSpacing(0);
    // The table leaves the main layout before it changes parent, so that only the frame's layout
    // manages its geometry.
    main_layout->removeWidget(theater_table);
    theater_table->setParent(frame);
    layout->addWidget(theater_table, 1);
    _theater_head = new TheaterTableHead(theater_table->horizontalHeader());
    _theater_mode_badge = _theater_head->badge;
    // Index 0 with stretch 1 lets the frame take the spare height of the page.
    main_layout->insertWidget(0, frame, 1);
    main_layout->setStretch(0, 1);
}

}  // namespace tarvo::views

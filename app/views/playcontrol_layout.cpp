// The workbench re-layout of the play-control form: tiles, spacing and
// compact one-row position pads. Every control keeps its name and class.
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <algorithm>

#include "app/ui/text_setters.h"
#include "app/ui/ui_playcontrol.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

// Style rules for the pad keys, which are picked out by the positionControl property that
// _apply_workbench_style sets. Equal minimum and maximum sizes pin a key to 36 by 30 pixels. The $
// names are not Qt style syntax and have to be replaced before Qt parses the sheet.
const char* const PLAYCONTROL_QSS = R"(QToolButton[positionControl="true"] {
    min-width: 36px; max-width: 36px;
    min-height: 30px; max-height: 30px;
    padding: 0;
    color: $accent_text;
    background: $accent_soft;
    border: 1px solid transparent;
    border-radius: 6px;
}
QToolButton[positionControl="true"]:hover { background: $accent_soft_hover; }
QToolButton[positionControl="true"]:pressed { background: $accent_soft_hover; border-color: $accent_border; }
QToolButton[positionControl="true"]:disabled { background: $inset; color: $text_disabled; }
QFrame[role="tile"] QPushButton:disabled { background-color: $inset; }
)";

namespace {

// Sort key and pad column of a button by its arrow; 9 for any other arrow.
int pad_order(Qt::ArrowType arrow) {
    switch (arrow) {
        case Qt::LeftArrow: return 0;
        case Qt::UpArrow: return 1;
        case Qt::DownArrow: return 2;
        case Qt::RightArrow: return 3;
        case Qt::NoArrow: return 4;
    }
    return 9;
}

}  // namespace

// Replaces a layout nested in the page with a frame that holds it, at the same position. Without a
// box layout on the page, the tile is still created as a child of the page but is not placed in
// any layout.
QFrame* PlayControlWindow::_wrap_in_tile(QWidget* page, QLayout* inner) {
    auto* box = qobject_cast<QBoxLayout*>(page->layout());
    // The position has to be read before the item is removed, because afterwards indexOf could no
    // longer find it.
    int index = box ? box->indexOf(inner) : -1;
    if (index < 0) {
        index = 0;
    }
    if (box) {
        box->removeItem(inner);
    }
    // A layout that still has a parent cannot be installed on another widget.
    inner->setParent(nullptr);
    auto* tile = new QFrame(page);
    tile->setProperty("role", QStringLiteral("tile"));
    // The frame takes ownership of the layout, and Qt reparents the widgets in it to the frame.
    tile->setLayout(inner);
    if (box) {
        box->insertWidget(index, tile);
    }
    return tile;
}

// Rearranges the finished form in place, so the widgets and layouts must already exist. It is
// meant to run once per form, because another call would insert further rows and wrap the grids
// again.
void PlayControlWindow::_apply_workbench_style() {
    setObjectName(QStringLiteral("dialog_root"));

    ui->gridLayout_main->setContentsMargins(20, 16, 20, 16);
    ui->gridLayout_main->setHorizontalSpacing(16);
    ui->gridLayout_main->setVerticalSpacing(12);
    // The stretch factors give spare height to row 0 and spare width to column 1.
    ui->gridLayout_main->setRowStretch(0, 1);
    ui->gridLayout_main->setColumnStretch(1, 1);

    ui->left_panel->setFrameShape(QFrame::NoFrame);
    ui->left_panel->setProperty("role", QStringLiteral("tile"));
    ui->left_panel->setMinimumWidth(220);
    ui->left_panel->setMaximumWidth(320);
    ui->verticalLayout->setContentsMargins(10, 10, 10, 10);
    ui->verticalLayout->setSpacing(6);
    ui->horizontalLayout_audio->setSpacing(8);
    ui->horizontalLayout_stt->setSpacing(8);

    ui->right_panel->setFrameShape(QFrame::NoFrame);
    ui->verticalLayout_2->setSpacing(8);

    // Plain text drops the form's fixed fonts; the words stay, no longer
    // following the language (they are the log's first line).
    for (QTextBrowser* browser : {ui->textBrowser_status, ui->textBrowser_log}) {
        // The words are read first because setPlainText replaces the whole document.
        const QString words = browser->toPlainText();
        ui::unbind_text(browser, "setHtml");
        browser->setPlainText(words);
    }

    for (int screen = 1; screen <= 3; ++screen) {
        const ui::Ui_MainWindow::ScreenPage page = ui->screen(screen);
        page.layout->setContentsMargins(0, 10, 0, 0);
        page.layout->setSpacing(8);
        page.top_row->setSpacing(16);
        page.assign_combo->setMinimumWidth(160);
        // removeWidget takes a widget out of the layout without deleting it. The label and box are
        // then free to go into a row of their own.
        page.top_row->removeWidget(page.assign_label);
        page.top_row->removeWidget(page.assign_combo);
        // Index 3 is counted after the two removals, so this line cannot move above them.
        page.top_row->insertStretch(3, 1);
        auto* assign_row = new QHBoxLayout();
        assign_row->setSpacing(8);
        assign_row->addWidget(page.assign_label);
        assign_row->addWidget(page.assign_combo);
        assign_row->addStretch(1);
        // Index 1 places the new row directly after the page's first item, and the page layout
        // takes ownership of it.
        page.layout->insertLayout(1, assign_row);

        for (int slot = 1; slot <= 2; ++slot) {
            const ui::Ui_MainWindow::LanguagePage language = ui->language_page(screen, slot);
            language.layout->setContentsMargins(0, 8, 0, 0);
            // The spacer shrinks to nothing but may grow vertically, so it soaks up spare height.
            // Qt needs the layout invalidated after changeSize, which happens further down once
            // the tile is in place.
            language.spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
            QFrame* tile = _wrap_in_tile(language.page, language.grid);
            tile->setObjectName(QStringLiteral("settings_tile_%1_%2").arg(screen).arg(slot));
            language.layout->invalidate();

            QGridLayout* grid = language.grid;
            grid->setContentsMargins(16, 12, 16, 12);
            grid->setHorizontalSpacing(16);
            grid->setVerticalSpacing(8);
            grid->setColumnStretch(1, 1);
            grid->setColumnStretch(3, 1);
            grid->removeWidget(language.pad_frame);
            // Left alignment and the fixed size policy keep the pad at its natural size instead of
            // filling the stretched column.
            grid->addWidget(language.pad_frame, 3, 1, 1, 1, Qt::AlignLeft);
            language.pad_frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

            // The pad frame must carry a QGridLayout, since the cast result is used directly.
            auto* pad_grid = qobject_cast<QGridLayout*>(language.pad_frame->layout());
            pad_grid->setContentsMargins(0, 0, 0, 0);
            pad_grid->setSpacing(6);
            QList<QToolButton*> buttons = language.pad_frame->findChildren<QToolButton*>();
            // Sorting by arrow gives left, up, down, right and then the key without an arrow,
            // which land in columns 0 to 4 of a single row. Being stable, the sort keeps the found
            // order for keys with the same arrow.
            std::stable_sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) {
                return pad_order(a->arrowType()) < pad_order(b->arrowType());
            });
            for (int column = 0; column < buttons.size(); ++column) {
                QToolButton* button = buttons[column];
                button->setProperty("positionControl", true);
                // The key leaves its old cell before it is added again, so the grid holds a single
                // item for it.
                pad_grid->removeWidget(button);
                pad_grid->addWidget(button, 0, column);
            }
        }
    }

    // Applied last because Qt evaluates property selectors when it styles a widget. A role or
    // positionControl value set afterwards would not show until the widget is styled again.
    apply_dialog_style(this, QString::fromUtf8(PLAYCONTROL_QSS));
}

}  // namespace tarvo::views

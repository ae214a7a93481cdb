/*
 * Builds a control form with a button panel, two text browsers and three screen tabs that each
 * hold two language pages, then labels it and hands out its parts. Two tables of member pointers
 * describe the repeated pages, so one builder, one labelling routine and one accessor serve them
 * all. `setupUi` must run first: it creates the widgets and stores them through the tables.
 * `retranslateUi` and the accessors then read the same members, and `setupUi` itself calls
 * `retranslateUi` last.
 */
#include "app/ui/ui_playcontrol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <type_traits>
#include <utility>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::ui {

namespace {

using i18n::tr;

// One form attribute and the object name it carries (spacers carry none).
template <class T>
struct Ref {
    // A pointer to a member of the form, not to a widget. It can sit in a constant table before
    // any form exists, and `ui->*ref.member` reads or sets that field on a given form.
    T* Ui_MainWindow::*member;
    const char* name;
};
// Builds a Ref from a member name alone, with the widget type deduced from the declaration.
// `M(screen_1)` yields a reference to `Ui_MainWindow::screen_1` with the name "screen_1". Renaming
// a member therefore also changes its Qt object name, which style sheets and `findChild` may look
// up.
#define M(x) Ref<std::remove_pointer_t<decltype(Ui_MainWindow::x)>>{&Ui_MainWindow::x, #x}

// Describes one screen tab. The table rows fill these fields by position, so keep the order here
// and there the same. The compiler rejects a wrong widget type, but two swapped neighbours of one
// type, such as the checkboxes, still compile.
struct ScreenRefs {
    Ref<QWidget> page;
    Ref<QVBoxLayout> layout;
    Ref<QHBoxLayout> top_row;
    Ref<QCheckBox> activate;
    Ref<QCheckBox> second_language;
    Ref<QCheckBox> hide_names;
    Ref<QLabel> assign_label;
    Ref<QComboBox> assign_combo;
    Ref<QPushButton> show_button;
    Ref<QTabWidget> language_tabs;
};

// Describes one language page, filled by position like ScreenRefs. With 24 entries and many labels
// and combo boxes of equal type, a swapped pair would compile and show up only as a wrongly placed
// or captioned widget.
struct LanguageRefs {
    Ref<QWidget> page;
    Ref<QVBoxLayout> layout;
    Ref<QGridLayout> grid;
    Ref<QLabel> language_label;
    Ref<QComboBox> language_combo;
    // The member behind this role differs by page: on screen 1 it is an audio source checkbox, on
    // screens 2 and 3 a `checkBox_subtab` one. `retranslate_language_page` chooses the caption to
    // match.
    Ref<QCheckBox> check_box;
    Ref<QComboBox> check_combo;
    Ref<QLabel> font_label;
    Ref<QComboBox> font_combo;
    Ref<QLabel> size_label;
    Ref<QComboBox> size_combo;
    Ref<QLabel> font_color_label;
    Ref<QComboBox> font_color_combo;
    Ref<QLabel> bg_color_label;
    Ref<QComboBox> bg_color_combo;
    Ref<QLabel> position_label;
    Ref<QFrame> pad_frame;
    Ref<QGridLayout> pad_grid;
    Ref<QToolButton> up;
    Ref<QToolButton> left;
    Ref<QToolButton> center;
    Ref<QToolButton> right;
    Ref<QToolButton> down;
    // Only the member pointer of this entry is used. QSpacerItem is not a QObject and cannot carry
    // an object name.
    Ref<QSpacerItem> spacer;
};

// Screen 3's top row and assignment label break the naming pattern.
const ScreenRefs SCREENS[3] = {
    {M(screen_1), M(verticalLayout_tab1), M(horizontalLayout_tab_top_1), M(activate_screen_1),
     M(activate_2nd_lang_1), M(hideCharname_1), M(screen_AsignTo_1), M(comboBox_screen_assign_1),
     M(pushButton_showscreen_1), M(lang_subtabs_1)},
    {M(screen_2), M(verticalLayout_tab2), M(horizontalLayout_tab_top_2), M(activate_screen_2),
     M(activate_2nd_lang_2), M(hideCharname_2), M(screen_AsignTo_2), M(comboBox_screen_assign_2),
     M(pushButton_showscreen_2), M(lang_subtabs_2)},
    {M(screen_3), M(verticalLayout_tab3), M(horizontalLayout_tab3_top), M(activate_screen_3),
     M(activate_2nd_lang_3), M(hideCharname_3), M(label_tab3_assign), M(comboBox_screen_assign_3),
     M(pushButton_showscreen_3), M(lang_subtabs_3)},
};

// Pages in the order 1_1, 1_2, 2_1, 2_2, 3_1, 3_2; screen 1's names are irregular.
const LanguageRefs PAGES[6] = {
    {M(sub_lang_1_1), M(verticalLayout_subtab1), M(gridLayout_subtab_1_1), M(label_lang_1_1), M(comboBox_lang_1_1), M(checkBox_audio_source_1_1), M(comboBox_audio_source_1_1), M(label_font_1_1), M(comboBox_font_1_1), M(label_size_1_1), M(comboBox_size_1_1), M(label_font_color), M(comboBox_font_color_1_1), M(label_bg_color_1_1), M(comboBox_bg_color), M(label_position_1_1), M(frame_dpad_1_1), M(gridLayout_dpad), M(toolButton_up_1_1), M(toolButton_left_1_1), M(toolButton_center_1_1), M(toolButton_right_1_1), M(toolButton_down_1_1), M(verticalSpacer_subtab_1_1)},
    {M(sub_lang_1_2), M(verticalLayout_subtab2), M(gridLayout_subtab_1_2), M(label_lang_1_2), M(comboBox_lang_1_2), M(checkBox_audio_source_1_2), M(comboBox_subtab_1_2), M(label_font_1_2), M(comboBox_font_1_2), M(label_size_1_2), M(comboBox_size_1_2), M(label_font_color_1_2), M(comboBox_font_color_1_2), M(label_bg_color_1_2), M(comboBox_bg_color_1_2), M(label_position_1_2), M(frame_dpad_1_2), M(gridLayout_dpad_2), M(toolButton_up_2), M(toolButton_left_1_2), M(toolButton_center_1_2), M(toolButton_right_1_2), M(toolButton_down_1_2), M(verticalSpacer_subtab_1_2)},
    {M(sub_lang_2_1), M(verticalLayout_subtab3), M(gridLayout_subtab_2_1), M(label_lang_2_1), M(comboBox_lang_2_1), M(checkBox_subtab_2_1), M(comboBox_subtab_2_1), M(label_font_2_1), M(comboBox_font_2_1), M(label_size_2_1), M(comboBox_size_2_1), M(label_font_color_2_1), M(comboBox_font_color_2_1), M(label_bg_color_2_1), M(comboBox_bg_color_2_1), M(label_position_2_1), M(frame_dpad_2_1), M(gridLayout_dpad_2_1), M(toolButton_up_2_1), M(toolButton_left_2_1), M(toolButton_center_2_1), M(toolButton_right_2_1), M(toolButton_down_2_1), M(verticalSpacer_subtab_2_1)},
    {M(sub_lang_2_2), M(verticalLayout_subtab4), M(gridLayout_subtab_2_2), M(label_lang_2_2), M(comboBox_lang_2_2), M(checkBox_subtab_2_2), M(comboBox_subtab_2_2), M(label_font_2_2), M(comboBox_font_2_2), M(label_size_2_2), M(comboBox_size_2_2), M(label_font_color_2_2), M(comboBox_font_color_2_2), M(label_bg_color_2_2), M(comboBox_bg_color_2_2), M(label_position_2_2), M(frame_dpad_2_2), M(gridLayout_dpad_2_2), M(toolButton_up_2_2), M(toolButton_left_2_2), M(toolButton_center_2_2), M(toolButton_right_2_2), M(toolButton_down_2_2), M(verticalSpacer_subtab_2_2)},
    {M(sub_lang_3_1), M(verticalLayout_subtab5), M(gridLayout_subtab_3_1), M(label_lang_3_1), M(comboBox_lang_3_1), M(checkBox_subtab_3_1), M(comboBox_subtab_3_1), M(label_font_3_1), M(comboBox_font_3_1), M(label_size_3_1), M(comboBox_size_3_1), M(label_font_color_3_1), M(comboBox_font_color_3_1), M(label_bg_color_3_1), M(comboBox_bg_color_3_1), M(label_position_3_1), M(frame_dpad_3_1), M(gridLayout_dpad_3_1), M(toolButton_up_3_1), M(toolButton_left_3_1), M(toolButton_center_3_1), M(toolButton_right_3_1), M(toolButton_down_3_1), M(verticalSpacer_subtab_3_1)},
    {M(sub_lang_3_2), M(verticalLayout_subtab6), M(gridLayout_subtab_3_2), M(label_lang_3_2), M(comboBox_lang_3_2), M(checkBox_subtab_3_2), M(comboBox_subtab_3_2), M(label_font_3_2), M(comboBox_font_3_2), M(label_size_3_2), M(comboBox_size_3_2), M(label_font_color_3_2), M(comboBox_font_color_3_2), M(label_bg_color_3_2), M(comboBox_bg_color_3_2), M(label_position_3_2), M(frame_dpad_3_2), M(gridLayout_dpad_3_2), M(toolButton_up_3_2), M(toolButton_left_3_2), M(toolButton_center_3_2), M(toolButton_right_3_2), M(toolButton_down_3_2), M(verticalSpacer_subtab_3_2)},
};
#undef M

// The two rich-text documents are the exact strings Qt writes for them, so
// that the status document matches its catalogue key character for character.
QString browser_document(const QString& text) {
    // Wraps the text in a fixed document without escaping it, so `<` or `&` in the argument would
    // be read as markup. The callers here pass plain literals. Line breaks and spaces count too,
    // because the whole result serves as a translation key.
    return QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" />"
               "<style type=\"text/css\">\n"
               "p, li { white-space: pre-wrap; }\n"
               "hr { height: 1px; border-width: 0; }\n"
               "li.unchecked::marker { content: \"\\2610\"; }\n"
               "li.checked::marker { content: \"\\2612\"; }\n"
               "</style></head><body style=\" font-family:'Microsoft YaHei UI'; font-size:9pt; font-weight:400; "
               "font-style:normal;\">\n"
               "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
               "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'Segoe UI';\">") +
           text + QStringLiteral("</span></p></body></html>");
}

}  // namespace

// The complete document, markup included, is what `retranslateUi` passes to `tr`. Editing this
// text or the shared wrapper changes the key, and a catalogue entry stored under the old one would
// no longer be found.
QString playcontrol_status_document() { return browser_document(QStringLiteral("SYSTEM STATUS AREA (动态文字框)")); }
QString playcontrol_log_document() { return browser_document(QStringLiteral("SYSTEM LOG AREA")); }

namespace {

// Creates the object, names it after its member and stores it in the form, so a table entry is
// filled as soon as it is built. The extra arguments go to the constructor, where they are usually
// the parent. Without one the object has no owner until a layout or tab widget adopts it. T must
// be a QObject type because of the naming call.
template <class T, class... Args>
T* make(Ui_MainWindow* ui, const Ref<T>& ref, Args&&... args) {
    auto* object = new T(std::forward<Args>(args)...);
    object->setObjectName(QString::fromLatin1(ref.name));
    ui->*ref.member = object;
    return object;
}

// Fills one page from its table row and adds it to the given tab widget. Calling it twice with the
// same row would overwrite the stored pointers while the first widgets lived on.
void build_language_page(Ui_MainWindow* ui, const LanguageRefs& r, QTabWidget* tabs) {
    // The page starts without a parent; `addTab` at the end gives it one. Its child widgets take
    // `page` as parent from the start, so they belong to it throughout.
    auto* page = make(ui, r.page);
    auto* layout = make(ui, r.layout, page);
    // Created without a parent because `page` already has `layout` as its top-level layout.
    // `addLayout` below nests the grid inside it.
    auto* grid = make(ui, r.grid);
    // The grid has four columns, used as two label and field pairs per row. The first row differs
    // in its second pair, which is a checkbox with a combo box.
    grid->addWidget(make(ui, r.language_label, page), 0, 0, 1, 1);
    grid->addWidget(make(ui, r.language_combo, page), 0, 1, 1, 1);
    grid->addWidget(make(ui, r.check_box, page), 0, 2, 1, 1);
    grid->addWidget(make(ui, r.check_combo, page), 0, 3, 1, 1);
    grid->addWidget(make(ui, r.font_label, page), 1, 0, 1, 1);
    grid->addWidget(make(ui, r.font_combo, page), 1, 1, 1, 1);
    grid->addWidget(make(ui, r.size_label, page), 1, 2, 1, 1);
    grid->addWidget(make(ui, r.size_combo, page), 1, 3, 1, 1);
    grid->addWidget(make(ui, r.font_color_label, page), 2, 0, 1, 1);
    grid->addWidget(make(ui, r.font_color_combo, page), 2, 1, 1, 1);
    grid->addWidget(make(ui, r.bg_color_label, page), 2, 2, 1, 1);
    grid->addWidget(make(ui, r.bg_color_combo, page), 2, 3, 1, 1);
    // The position label has row 3 to itself; the pad it belongs to goes underneath in row 4.
    grid->addWidget(make(ui, r.position_label, page), 3, 0, 1, 1);

    auto* pad = make(ui, r.pad_frame, page);
    pad->setFrameShape(QFrame::NoFrame);
    pad->setFrameShadow(QFrame::Plain);
    // Passing `pad` as parent installs this grid as the frame's own layout, so no separate
    // `setLayout` call is needed.
    auto* pad_grid = make(ui, r.pad_grid, pad);
    auto* up = make(ui, r.up, pad);
    up->setArrowType(Qt::UpArrow);
    // The five buttons form a cross in a 3 by 3 grid: up at (0, 1), left at (1, 0), centre at (1,
    // 1), right at (1, 2) and down at (2, 1). The corners stay empty.
    pad_grid->addWidget(up, 0, 1, 1, 1);
    auto* left = make(ui, r.left, pad);
    left->setArrowType(Qt::LeftArrow);
    pad_grid->addWidget(left, 1, 0, 1, 1);
    // The centre button has no arrow type; its caption comes from `retranslate_language_page`.
    pad_grid->addWidget(make(ui, r.center, pad), 1, 1, 1, 1);
    auto* right = make(ui, r.right, pad);
    right->setArrowType(Qt::RightArrow);
    pad_grid->addWidget(right, 1, 2, 1, 1);
    auto* down = make(ui, r.down, pad);
    down->setArrowType(Qt::DownArrow);
    pad_grid->addWidget(down, 2, 1, 1, 1);
    // Spans two of the four columns, so the pad lies under the first label and field pair.
    grid->addWidget(pad, 4, 0, 1, 2);

    layout->addLayout(grid);
    // Built by hand because `make` needs a QObject. The expanding vertical policy takes up spare
    // height and keeps the grid at the top of the page.
    auto* spacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    ui->*r.spacer.member = spacer;
    // The layout takes ownership of the spacer. The form's member only points at it and must not
    // be used to delete it.
    layout->addItem(spacer);
    // The title is left blank for `retranslateUi`, which finds the tab again through its page. The
    // screen tabs are added the same way.
    tabs->addTab(page, QString());
}

// Expects an index from 0 to 2 and an existing `screen_tabs`; neither is checked here.
void build_screen_page(Ui_MainWindow* ui, int index) {
    const ScreenRefs& r = SCREENS[index];
    auto* page = make(ui, r.page);
    auto* layout = make(ui, r.layout, page);
    auto* top = make(ui, r.top_row);
    top->addWidget(make(ui, r.activate, page));
    top->addWidget(make(ui, r.second_language, page));
    top->addWidget(make(ui, r.hide_names, page));
    top->addWidget(make(ui, r.assign_label, page));
    top->addWidget(make(ui, r.assign_combo, page));
    top->addWidget(make(ui, r.show_button, page));
    layout->addLayout(top);
    auto* tabs = make(ui, r.language_tabs, page);
    // Two consecutive rows of PAGES belong to each screen. Index 2, the third screen, takes rows 4
    // and 5, which are pages 3_1 and 3_2.
    build_language_page(ui, PAGES[index * 2], tabs);
    build_language_page(ui, PAGES[index * 2 + 1], tabs);
    layout->addWidget(tabs);
    // Tab order follows call order, so the loop in `setupUi` must count upwards to show the
    // screens as 1, 2, 3.
    ui->screen_tabs->addTab(page, QString());
}

// Labels one page through its table row, which must already have been filled by
// `build_language_page`. The form can be const because only the widgets it points to change, not
// its pointers. The combo boxes get no entries here.
void retranslate_language_page(const Ui_MainWindow* ui, const LanguageRefs& r, bool first_screen) {
    set_text(ui->*r.language_label.member, tr("语言"));
    // The checkbox caption is the one text that depends on the screen: an audio source label on
    // the first, a generic one on the other two.
    set_text(ui->*r.check_box.member, first_screen ? tr("音频源") : tr("Check Box"));
    set_text(ui->*r.font_label.member, tr("字体:"));
    set_text(ui->*r.size_label.member, tr("尺寸"));
    set_text(ui->*r.font_color_label.member, tr("字体颜色"));
    set_text(ui->*r.bg_color_label.member, tr("背景颜色"));
    set_text(ui->*r.position_label.member, tr("位置微调"));
    set_text(ui->*r.up.member, tr("▲"));
    set_text(ui->*r.left.member, tr("◄"));
    set_text(ui->*r.center.member, tr("B"));
    set_text(ui->*r.right.member, tr("►"));
    set_text(ui->*r.down.member, tr("▼"));
}

}  // namespace

// Run this once per form, on a widget that has no layout yet, since a second layout cannot be
// installed on the same widget. The caller's widget becomes the parent of the panels and tabs, so
// Qt deletes them with it.
void Ui_MainWindow::setupUi(QWidget* MainWindow) {
    // A name the caller has already set is kept, so lookups and style sheets that rely on it go on
    // working.
    if (MainWindow->objectName().isEmpty()) {
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    }
    MainWindow->resize(1024, 768);

    gridLayout_main = new QGridLayout(MainWindow);
    gridLayout_main->setObjectName(QStringLiteral("gridLayout_main"));

    left_panel = new QFrame(MainWindow);
    left_panel->setObjectName(QStringLiteral("left_panel"));
    left_panel->setMinimumSize(200, 0);
    // 16777215 is Qt's maximum widget size, so only the width is limited, to between 200 and 250
    // pixels, while the height stays free.
    left_panel->setMaximumSize(250, 16777215);
    left_panel->setFrameShape(QFrame::StyledPanel);
    left_panel->setFrameShadow(QFrame::Raised);
    verticalLayout = new QVBoxLayout(left_panel);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Creates a button in the left panel, stores it in the given member and returns it so the call
    // can sit inside `addWidget`. It reads `left_panel` when called, so the panel must exist by
    // then.
    auto button = [this](QPushButton*& field, const char* name) {
        field = new QPushButton(left_panel);
        field->setObjectName(QString::fromLatin1(name));
        return field;
    };
    verticalLayout->addWidget(button(initialNreset, "initialNreset"));
    verticalLayout->addWidget(button(startAligner, "startAligner"));
    verticalLayout->addWidget(button(showAllscrenns, "showAllscrenns"));
    verticalLayout->addWidget(button(hideSubtitle, "hideSubtitle"));

    // Has no parent because `left_panel` already has a layout; `addLayout` below hands it over.
    // The STT row is built the same way.
    horizontalLayout_audio = new QHBoxLayout();
    horizontalLayout_audio->setObjectName(QStringLiteral("horizontalLayout_audio"));
    label_audio_source = new QLabel(left_panel);
    label_audio_source->setObjectName(QStringLiteral("label_audio_source"));
    horizontalLayout_audio->addWidget(label_audio_source);
    comboBox_audio_source = new QComboBox(left_panel);
    comboBox_audio_source->setObjectName(QStringLiteral("comboBox_audio_source"));
    horizontalLayout_audio->addWidget(comboBox_audio_source);
    horizontalLayout_audio->addWidget(button(placeholder_1, "placeholder_1"));
    verticalLayout->addLayout(horizontalLayout_audio);

    horizontalLayout_stt = new QHBoxLayout();
    horizontalLayout_stt->setObjectName(QStringLiteral("horizontalLayout_stt"));
    label_STT_engine = new QLabel(left_panel);
    label_STT_engine->setObjectName(QStringLiteral("label_STT_engine"));
    horizontalLayout_stt->addWidget(label_STT_engine);
    comboBox_STT_engine = new QComboBox(left_panel);
    comboBox_STT_engine->setObjectName(QStringLiteral("comboBox_STT_engine"));
    horizontalLayout_stt->addWidget(comboBox_STT_engine);
    horizontalLayout_stt->addWidget(button(placeholder_2, "placeholder_2"));
    verticalLayout->addLayout(horizontalLayout_stt);

    // Pushes the buttons and rows above it to the top of the panel. The layout owns it once added.
    verticalSpacer_left = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer_left);
    gridLayout_main->addWidget(left_panel, 0, 0, 1, 1);

    right_panel = new QFrame(MainWindow);
    right_panel->setObjectName(QStringLiteral("right_panel"));
    right_panel->setFrameShape(QFrame::StyledPanel);
    right_panel->setFrameShadow(QFrame::Raised);
    verticalLayout_2 = new QVBoxLayout(right_panel);
    // Zero spacing and margins let the two browsers touch each other and fill the frame to its
    // edges.
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    textBrowser_status = new QTextBrowser(right_panel);
    textBrowser_status->setObjectName(QStringLiteral("textBrowser_status"));
    // Caps the status area at 100 pixels high, so extra height in this panel goes to the log below
    // it.
    textBrowser_status->setMaximumSize(16777215, 100);
    verticalLayout_2->addWidget(textBrowser_status);
    textBrowser_log = new QTextBrowser(right_panel);
    textBrowser_log->setObjectName(QStringLiteral("textBrowser_log"));
    verticalLayout_2->addWidget(textBrowser_log);
    gridLayout_main->addWidget(right_panel, 0, 1, 1, 1);

    // Must be created before the loop, because `build_screen_page` adds its finished pages to it.
    screen_tabs = new QTabWidget(MainWindow);
    screen_tabs->setObjectName(QStringLiteral("screen_tabs"));
    for (int index = 0; index < 3; ++index) {
        build_screen_page(this, index);
    }
    // Row 1 spans both columns, placing the tabs under the left and right panels together.
    gridLayout_main->addWidget(screen_tabs, 1, 0, 1, 2);

    // Comes after the build loop because it dereferences members that only the loop fills. It also
    // supplies the tab titles that were added blank.
    retranslateUi(MainWindow);

    // Both calls restate the default, since QTabWidget selects the first page added. That is why
    // `lang_subtabs_3` also starts on its first page without a call.
    lang_subtabs_1->setCurrentIndex(0);
    lang_subtabs_2->setCurrentIndex(0);
}

// Needs a form that `setupUi` has filled, because no pointer is tested for null. It creates
// nothing and finds tabs by page, so it can be run again on the same form.
void Ui_MainWindow::retranslateUi(QWidget* MainWindow) {
    set_window_title(MainWindow, tr("App UI"));
    set_text(initialNreset, tr("初始化/重置"));
    set_text(startAligner, tr("开始对齐"));
    set_text(showAllscrenns, tr("显示所有字幕窗口"));
    set_text(hideSubtitle, tr("遮蔽字幕"));
    set_text(label_audio_source, tr("音频源"));
    set_text(placeholder_1, tr("Button"));
    set_text(label_STT_engine, tr("STT引擎"));
    set_text(placeholder_2, tr("Button"));
    // The browsers need `set_html`, because the translated value is a full HTML document rather
    // than plain text.
    set_html(textBrowser_status, tr(playcontrol_status_document()));
    set_html(textBrowser_log, tr(playcontrol_log_document()));

    for (int index = 0; index < 3; ++index) {
        const ScreenRefs& r = SCREENS[index];
        set_text(this->*r.activate.member, tr("激活屏幕"));
        set_text(this->*r.second_language.member, tr("激活第二语言"));
        set_text(this->*r.hide_names.member, tr("隐藏角色名"));
        set_text(this->*r.assign_label.member, tr("此屏幕分配给:"));
        set_text(this->*r.show_button.member, tr("显示屏幕"));
        QTabWidget* tabs = this->*r.language_tabs.member;
        for (int slot = 1; slot <= 2; ++slot) {
            // Turns a 0-based screen and a 1-based slot into a table row. Index 1 with slot 2
            // gives 1 * 2 + 2 - 1 = 3, which is page 2_2.
            const LanguageRefs& page = PAGES[index * 2 + slot - 1];
            retranslate_language_page(this, page, index == 0);
            set_tab_text(tabs, tabs->indexOf(this->*page.page.member), slot == 1 ? tr("语言1") : tr("语言2"));
        }
        QWidget* screen_page = this->*r.page.member;
        // These are the source strings that `tr` looks up, one per screen in table order. A new
        // screen needs an entry here as well as rows in SCREENS and PAGES.
        const char* titles[] = {"屏幕1", "屏幕2", "屏幕3"};
        set_tab_text(screen_tabs, screen_tabs->indexOf(screen_page), tr(titles[index]));
    }
}

// Screens are numbered from 1 here, while the table starts at 0. A number outside 1 to 3 returns
// an empty struct instead of reading past the table, so callers should check a pointer before
// using it. The result copies pointers only; the widgets still belong to the form.
Ui_MainWindow::ScreenPage Ui_MainWindow::screen(int screen) const {
    if (screen < 1 || screen > 3) {
        return {};
    }
    const ScreenRefs& r = SCREENS[screen - 1];
    // Filled by position, so this list must follow the field order of ScreenPage. Called before
    // `setupUi`, it would return members that have not been assigned yet.
    return {this->*r.page.member,          this->*r.layout.member,          this->*r.top_row.member,
            this->*r.activate.member,      this->*r.second_language.member, this->*r.hide_names.member,
            this->*r.assign_label.member,  this->*r.assign_combo.member,    this->*r.show_button.member,
            this->*r.language_tabs.member};
}

// Both numbers count from 1, and either one out of range gives an empty struct. Screen 3 with slot
// 1 reads row (3 - 1) * 2 + 1 - 1 = 4, which is page 3_1.
Ui_MainWindow::LanguagePage Ui_MainWindow::language_page(int screen, int slot) const {
    if (screen < 1 || screen > 3 || slot < 1 || slot > 2) {
        return {};
    }
    const LanguageRefs& r = PAGES[(screen - 1) * 2 + slot - 1];
    // The order must match the fields of LanguagePage. A role added to LanguageRefs has to be
    // added here too before callers can reach it.
    return {this->*r.page.member,           this->*r.layout.member,          this->*r.grid.member,
            this->*r.language_label.member, this->*r.language_combo.member,  this->*r.check_box.member,
            this->*r.check_combo.member,    this->*r.font_label.member,      this->*r.font_combo.member,
            this->*r.size_label.member,     this->*r.size_combo.member,      this->*r.font_color_label.member,
            this->*r.font_color_combo.member, this->*r.bg_color_label.member, this->*r.bg_color_combo.member,
            this->*r.position_label.member, this->*r.pad_frame.member,       this->*r.pad_grid.member,
            this->*r.up.member,             this->*r.left.member,            this->*r.center.member,
            this->*r.right.member,          this->*r.down.member,            this->*r.spacer.member};
}

}  // namespace tarvo::ui

/*
 * Declares a window form as a set of plain pointers: a left panel, two text browsers, and three
 * screen pages with two language pages each. setupUi fills the pointers and then hands over to
 * retranslateUi, so it has to run before a member or a lookup is of use. Code that treats pages
 * alike asks screen() or language_page() for a struct of pointers instead of spelling out member
 * names, which do not follow one pattern. Struct and members point at the same widgets, so a
 * change made through one shows through the other.
 */
#pragma once
// Widget tree of the play-control window: the left control panel, the status
// and log browsers, and one page per subtitle screen with its two language
// pages. The form only builds and labels; the window wires every control.
// Every widget belongs to the host; the form keeps plain pointers to them.

#include <QString>

// Forward declarations are enough because the form only stores pointers. A file that calls a
// method on one of these widgets, or passes it where a QWidget* is expected, must include the Qt
// header itself, as the base classes are not known from here.
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTabWidget;
class QTextBrowser;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tarvo::ui {

// The initial rich-text documents of the status and log browsers; the status
// document is also the catalogue key of its translations.
QString playcontrol_status_document();
// Returned by value, so a caller may alter its copy without touching what later callers get.
QString playcontrol_log_document();

// The form is no QObject and declares no destructor: destroying it leaves the widgets alive, while
// destroying the host leaves these pointers dangling. Copying the form copies the pointers only,
// so both copies would drive the same window.
class Ui_MainWindow {
public:
    // Builds the tree on the host (named "MainWindow" only when it has no
    // name), then sets every text once through retranslateUi.
    void setupUi(QWidget* MainWindow);
    // Sets every text through the translation; the bindings keep them
    // following later language switches.
    void retranslateUi(QWidget* MainWindow);

    // The controls of one screen page, looked up by screen number.
    struct ScreenPage {
        // Null after a lookup with an unknown screen number, so testing this one field tells
        // whether the page was found.
        QWidget* page = nullptr;
        QVBoxLayout* layout = nullptr;
        // A layout is not a widget, so hiding or disabling the row means doing it to each control
        // in it.
        QHBoxLayout* top_row = nullptr;
        QCheckBox* activate = nullptr;
        QCheckBox* second_language = nullptr;
        QCheckBox* hide_names = nullptr;
        // The members of this kind change their stem between screens: screen_AsignTo_1 and
        // screen_AsignTo_2, but label_tab3_assign.
        QLabel* assign_label = nullptr;
        QComboBox* assign_combo = nullptr;
        QPushButton* show_button = nullptr;
        QTabWidget* language_tabs = nullptr;
    };
    // The controls of one language page, looked up by screen and slot.
    struct LanguagePage {
        // The 24 fields keep the order and types of the six member blocks further down, so a block
        // can be checked against this struct line by line. A new control needs a field here, a
        // member in each block and its place in the lookup.
        QWidget* page = nullptr;
        QVBoxLayout* layout = nullptr;
        QGridLayout* grid = nullptr;
        QLabel* language_label = nullptr;
        QComboBox* language_combo = nullptr;
        // Neutral name, because the members differ: checkBox_audio_source_ on the two pages of
        // screen 1, checkBox_subtab_ on those of screens 2 and 3.
        QCheckBox* check_box = nullptr;
        // The naming splits at another point than for the check box: only page 1_1 has
        // comboBox_audio_source_1_1, the other five pages use comboBox_subtab_.
        QComboBox* check_combo = nullptr;
        QLabel* font_label = nullptr;
        QComboBox* font_combo = nullptr;
        QLabel* size_label = nullptr;
        QComboBox* size_combo = nullptr;
        QLabel* font_color_label = nullptr;
        QComboBox* font_color_combo = nullptr;
        QLabel* bg_color_label = nullptr;
        QComboBox* bg_color_combo = nullptr;
        QLabel* position_label = nullptr;
        QFrame* pad_frame = nullptr;
        QGridLayout* pad_grid = nullptr;
        // The pad buttons are listed from top to bottom and, in the middle row, from left to
        // right.
        QToolButton* up = nullptr;
        QToolButton* left = nullptr;
        QToolButton* center = nullptr;
        QToolButton* right = nullptr;
        QToolButton* down = nullptr;
        // A spacer is a layout item and no QObject: it has no object name and findChild cannot
        // reach it. The layout that takes it in owns it.
        QSpacerItem* spacer = nullptr;
    };
    // Screens 1..3 and slots 1..2; any other number gives all null pointers.
    ScreenPage screen(int screen) const;
    // For example, (2, 1) stands for the block around sub_lang_2_1, while (4, 1) and (1, 3) are
    // out of range and give nulls. The struct comes back by value, so assigning to its fields does
    // not alter the form, and a copy taken before setupUi stays null.
    LanguagePage language_page(int screen, int slot) const;

    // Frame
    QGridLayout* gridLayout_main = nullptr;
    QFrame* left_panel = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* initialNreset = nullptr;
    QPushButton* startAligner = nullptr;
    QPushButton* showAllscrenns = nullptr;
    QPushButton* hideSubtitle = nullptr;
    QHBoxLayout* horizontalLayout_audio = nullptr;
    QLabel* label_audio_source = nullptr;
    // Has no page suffix because it belongs to the window as a whole; comboBox_audio_source_1_1 on
    // the first language page is a separate control.
    QComboBox* comboBox_audio_source = nullptr;
    QPushButton* placeholder_1 = nullptr;
    QHBoxLayout* horizontalLayout_stt = nullptr;
    QLabel* label_STT_engine = nullptr;
    QComboBox* comboBox_STT_engine = nullptr;
    QPushButton* placeholder_2 = nullptr;
    // Reachable only through this pointer or the layout that holds it, as spacers carry no name.
    QSpacerItem* verticalSpacer_left = nullptr;
    QFrame* right_panel = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    // Starts with the status document. Rewording that document also changes the key its
    // translations are found by, so the catalogue has to change with it.
    QTextBrowser* textBrowser_status = nullptr;
    QTextBrowser* textBrowser_log = nullptr;
    // QTabWidget counts its pages from 0 while screen() counts from 1, so a tab index must not be
    // passed on unchanged.
    QTabWidget* screen_tabs = nullptr;

    // Screen page 1
    QWidget* screen_1 = nullptr;
    QVBoxLayout* verticalLayout_tab1 = nullptr;
    QHBoxLayout* horizontalLayout_tab_top_1 = nullptr;
    QCheckBox* activate_screen_1 = nullptr;
    QCheckBox* activate_2nd_lang_1 = nullptr;
    QCheckBox* hideCharname_1 = nullptr;
    QLabel* screen_AsignTo_1 = nullptr;
    QComboBox* comboBox_screen_assign_1 = nullptr;
    QPushButton* pushButton_showscreen_1 = nullptr;
    // The same offset applies here: tab indexes start at 0, slots at 1.
    QTabWidget* lang_subtabs_1 = nullptr;

    // Screen page 2
    QWidget* screen_2 = nullptr;
    QVBoxLayout* verticalLayout_tab2 = nullptr;
    QHBoxLayout* horizontalLayout_tab_top_2 = nullptr;
    QCheckBox* activate_screen_2 = nullptr;
    QCheckBox* activate_2nd_lang_2 = nullptr;
    QCheckBox* hideCharname_2 = nullptr;
    QLabel* screen_AsignTo_2 = nullptr;
    QComboBox* comboBox_screen_assign_2 = nullptr;
    QPushButton* pushButton_showscreen_2 = nullptr;
    QTabWidget* lang_subtabs_2 = nullptr;

    // Screen page 3
    QWidget* screen_3 = nullptr;
    QVBoxLayout* verticalLayout_tab3 = nullptr;
    // The number sits in the middle of this name, unlike horizontalLayout_tab_top_1 and _2, so a
    // name put together from the screen number would miss it.
    QHBoxLayout* horizontalLayout_tab3_top = nullptr;
    QCheckBox* activate_screen_3 = nullptr;
    QCheckBox* activate_2nd_lang_3 = nullptr;
    QCheckBox* hideCharname_3 = nullptr;
    QLabel* label_tab3_assign = nullptr;
    QComboBox* comboBox_screen_assign_3 = nullptr;
    QPushButton* pushButton_showscreen_3 = nullptr;
    QTabWidget* lang_subtabs_3 = nullptr;

    // Language page 1_1
    QWidget* sub_lang_1_1 = nullptr;
    // These layouts are numbered straight through the six pages, as (screen - 1) * 2 + slot. Page
    // 1_1 gives 1, and page 3_1 gives 2 * 2 + 1 = 5.
    QVBoxLayout* verticalLayout_subtab1 = nullptr;
    QGridLayout* gridLayout_subtab_1_1 = nullptr;
    QLabel* label_lang_1_1 = nullptr;
    QComboBox* comboBox_lang_1_1 = nullptr;
    QCheckBox* checkBox_audio_source_1_1 = nullptr;
    QComboBox* comboBox_audio_source_1_1 = nullptr;
    QLabel* label_font_1_1 = nullptr;
    QComboBox* comboBox_font_1_1 = nullptr;
    QLabel* label_size_1_1 = nullptr;
    QComboBox* comboBox_size_1_1 = nullptr;
    // Carries no page suffix although it belongs to page 1_1 alone; the other pages have
    // label_font_color_1_2 and so on. The same goes for comboBox_bg_color and gridLayout_dpad in
    // this block.
    QLabel* label_font_color = nullptr;
    QComboBox* comboBox_font_color_1_1 = nullptr;
    QLabel* label_bg_color_1_1 = nullptr;
    QComboBox* comboBox_bg_color = nullptr;
    QLabel* label_position_1_1 = nullptr;
    QFrame* frame_dpad_1_1 = nullptr;
    QGridLayout* gridLayout_dpad = nullptr;
    QToolButton* toolButton_up_1_1 = nullptr;
    QToolButton* toolButton_left_1_1 = nullptr;
    QToolButton* toolButton_center_1_1 = nullptr;
    QToolButton* toolButton_right_1_1 = nullptr;
    QToolButton* toolButton_down_1_1 = nullptr;
    QSpacerItem* verticalSpacer_subtab_1_1 = nullptr;
    // Language page 1_2
    QWidget* sub_lang_1_2 = nullptr;
    QVBoxLayout* verticalLayout_subtab2 = nullptr;
    QGridLayout* gridLayout_subtab_1_2 = nullptr;
    QLabel* label_lang_1_2 = nullptr;
    QComboBox* comboBox_lang_1_2 = nullptr;
    QCheckBox* checkBox_audio_source_1_2 = nullptr;
    QComboBox* comboBox_subtab_1_2 = nullptr;
    QLabel* label_font_1_2 = nullptr;
    QComboBox* comboBox_font_1_2 = nullptr;
    QLabel* label_size_1_2 = nullptr;
    QComboBox* comboBox_size_1_2 = nullptr;
    QLabel* label_font_color_1_2 = nullptr;
    QComboBox* comboBox_font_color_1_2 = nullptr;
    QLabel* label_bg_color_1_2 = nullptr;
    QComboBox* comboBox_bg_color_1_2 = nullptr;
    QLabel* label_position_1_2 = nullptr;
    QFrame* frame_dpad_1_2 = nullptr;
    // The 2 is a running number and not a screen: this grid belongs to page 1_2, and the one of
    // page 2_1 is gridLayout_dpad_2_1.
    QGridLayout* gridLayout_dpad_2 = nullptr;
    // Also a page 1_2 member despite its short suffix; toolButton_up_2_1 and toolButton_up_2_2 are
    // the buttons of screen 2.
    QToolButton* toolButton_up_2 = nullptr;
    QToolButton* toolButton_left_1_2 = nullptr;
    QToolButton* toolButton_center_1_2 = nullptr;
    QToolButton* toolButton_right_1_2 = nullptr;
    QToolButton* toolButton_down_1_2 = nullptr;
    QSpacerItem* verticalSpacer_subtab_1_2 = nullptr;
    // Language page 2_1
    QWidget* sub_lang_2_1 = nullptr;
    // Third in the running count: (2 - 1) * 2 + 1 = 3.
    QVBoxLayout* verticalLayout_subtab3 = nullptr;
    QGridLayout* gridLayout_subtab_2_1 = nullptr;
    QLabel* label_lang_2_1 = nullptr;
    QComboBox* comboBox_lang_2_1 = nullptr;
    QCheckBox* checkBox_subtab_2_1 = nullptr;
    QComboBox* comboBox_subtab_2_1 = nullptr;
    QLabel* label_font_2_1 = nullptr;
    QComboBox* comboBox_font_2_1 = nullptr;
    QLabel* label_size_2_1 = nullptr;
    QComboBox* comboBox_size_2_1 = nullptr;
    QLabel* label_font_color_2_1 = nullptr;
    QComboBox* comboBox_font_color_2_1 = nullptr;
    QLabel* label_bg_color_2_1 = nullptr;
    QComboBox* comboBox_bg_color_2_1 = nullptr;
    QLabel* label_position_2_1 = nullptr;
    QFrame* frame_dpad_2_1 = nullptr;
    // From this block on, the pad members carry the full screen and slot suffix.
    QGridLayout* gridLayout_dpad_2_1 = nullptr;
    QToolButton* toolButton_up_2_1 = nullptr;
    QToolButton* toolButton_left_2_1 = nullptr;
    QToolButton* toolButton_center_2_1 = nullptr;
    QToolButton* toolButton_right_2_1 = nullptr;
    QToolButton* toolButton_down_2_1 = nullptr;
    QSpacerItem* verticalSpacer_subtab_2_1 = nullptr;
    // Language page 2_2
    QWidget* sub_lang_2_2 = nullptr;
    QVBoxLayout* verticalLayout_subtab4 = nullptr;
    QGridLayout* gridLayout_subtab_2_2 = nullptr;
    QLabel* label_lang_2_2 = nullptr;
    QComboBox* comboBox_lang_2_2 = nullptr;
    QCheckBox* checkBox_subtab_2_2 = nullptr;
    QComboBox* comboBox_subtab_2_2 = nullptr;
    QLabel* label_font_2_2 = nullptr;
    QComboBox* comboBox_font_2_2 = nullptr;
    QLabel* label_size_2_2 = nullptr;
    QComboBox* comboBox_size_2_2 = nullptr;
    QLabel* label_font_color_2_2 = nullptr;
    QComboBox* comboBox_font_color_2_2 = nullptr;
    QLabel* label_bg_color_2_2 = nullptr;
    QComboBox* comboBox_bg_color_2_2 = nullptr;
    QLabel* label_position_2_2 = nullptr;
    QFrame* frame_dpad_2_2 = nullptr;
    QGridLayout* gridLayout_dpad_2_2 = nullptr;
    QToolButton* toolButton_up_2_2 = nullptr;
    QToolButton* toolButton_left_2_2 = nullptr;
    QToolButton* toolButton_center_2_2 = nullptr;
    QToolButton* toolButton_right_2_2 = nullptr;
    QToolButton* toolButton_down_2_2 = nullptr;
    QSpacerItem* verticalSpacer_subtab_2_2 = nullptr;
    // Language page 3_1
    QWidget* sub_lang_3_1 = nullptr;
    QVBoxLayout* verticalLayout_subtab5 = nullptr;
    QGridLayout* gridLayout_subtab_3_1 = nullptr;
    QLabel* label_lang_3_1 = nullptr;
    QComboBox* comboBox_lang_3_1 = nullptr;
    QCheckBox* checkBox_subtab_3_1 = nullptr;
    QComboBox* comboBox_subtab_3_1 = nullptr;
    QLabel* label_font_3_1 = nullptr;
    QComboBox* comboBox_font_3_1 = nullptr;
    QLabel* label_size_3_1 = nullptr;
    QComboBox* comboBox_size_3_1 = nullptr;
    QLabel* label_font_color_3_1 = nullptr;
    QComboBox* comboBox_font_color_3_1 = nullptr;
    QLabel* label_bg_color_3_1 = nullptr;
    QComboBox* comboBox_bg_color_3_1 = nullptr;
    QLabel* label_position_3_1 = nullptr;
    QFrame* frame_dpad_3_1 = nullptr;
    QGridLayout* gridLayout_dpad_3_1 = nullptr;
    QToolButton* toolButton_up_3_1 = nullptr;
    QToolButton* toolButton_left_3_1 = nullptr;
    QToolButton* toolButton_center_3_1 = nullptr;
    QToolButton* toolButton_right_3_1 = nullptr;
    QToolButton* toolButton_down_3_1 = nullptr;
    QSpacerItem* verticalSpacer_subtab_3_1 = nullptr;
    // Language page 3_2
    QWidget* sub_lang_3_2 = nullptr;
    // Last of the running count, (3 - 1) * 2 + 2 = 6; a fourth screen would go on with 7 and 8.
    QVBoxLayout* verticalLayout_subtab6 = nullptr;
    QGridLayout* gridLayout_subtab_3_2 = nullptr;
    QLabel* label_lang_3_2 = nullptr;
    QComboBox* comboBox_lang_3_2 = nullptr;
    QCheckBox* checkBox_subtab_3_2 = nullptr;
    QComboBox* comboBox_subtab_3_2 = nullptr;
    QLabel* label_font_3_2 = nullptr;
    QComboBox* comboBox_font_3_2 = nullptr;
    QLabel* label_size_3_2 = nullptr;
    QComboBox* comboBox_size_3_2 = nullptr;
    QLabel* label_font_color_3_2 = nullptr;
    QComboBox* comboBox_font_color_3_2 = nullptr;
    QLabel* label_bg_color_3_2 = nullptr;
    QComboBox* comboBox_bg_color_3_2 = nullptr;
    QLabel* label_position_3_2 = nullptr;
    QFrame* frame_dpad_3_2 = nullptr;
    QGridLayout* gridLayout_dpad_3_2 = nullptr;
    QToolButton* toolButton_up_3_2 = nullptr;
    QToolButton* toolButton_left_3_2 = nullptr;
    QToolButton* toolButton_center_3_2 = nullptr;
    QToolButton* toolButton_right_3_2 = nullptr;
    QToolButton* toolButton_down_3_2 = nullptr;
    QSpacerItem* verticalSpacer_subtab_3_2 = nullptr;
};

}  // namespace tarvo::ui

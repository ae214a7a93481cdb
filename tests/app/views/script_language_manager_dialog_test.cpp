#include "app/views/script_language_manager_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "support/chinese_interface.h"
#include "support/wait_until.h"

using tarvo::views::ScriptLanguageManagerDialog;

namespace {

class LanguageManagerTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    QStringList added, removed;
    bool answer = true;

    void install(ScriptLanguageManagerDialog& d) {
        d.set_handlers([this](const QString& name) { return added << name, answer; },
                       [this](const QString& name) { return removed << name, answer; });
    }
};

// Sends a key event to a widget through the application, as a real key press travels.
bool key(QWidget* target, QEvent::Type type, int k) {
    QKeyEvent event(type, k, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

}  // namespace

TEST_F(LanguageManagerTest, StateButtonsAndHandlers) {
    ScriptLanguageManagerDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("剧本语言管理"));
    EXPECT_TRUE(d.isModal());
    EXPECT_FALSE(d.add_button->isEnabled());
    EXPECT_FALSE(d.remove_button->isEnabled());
    EXPECT_TRUE(d.close_button->isDefault());
    EXPECT_EQ(d.summary_label->text(), QString());

    d.set_language_state({"英语", "法语"}, {"德语"}, {{"英语", "en"}, {"法语", "fr"}, {"德语", "de"}});
    // No handlers yet: both stay disabled.
    EXPECT_FALSE(d.add_button->isEnabled());
    install(d);
    EXPECT_FALSE(d.add_button->isEnabled());  // set_handlers re-evaluates nothing
    d.set_language_state({"英语", "法语"}, {"德语", "意大利语"}, {});
    EXPECT_EQ(d.summary_label->text(), QStringLiteral("当前已添加 2 种翻译语言，可继续添加 2 种。"));
    EXPECT_TRUE(d.add_button->isEnabled());
    EXPECT_FALSE(d.remove_button->isEnabled());  // no row is current after a refresh
    EXPECT_EQ(d.current_language_list->currentRow(), -1);
    ASSERT_EQ(d.current_language_list->count(), 2);
    EXPECT_EQ(d.current_language_list->item(0)->data(Qt::UserRole).toString(), "英语");

    d.available_language_combo->setCurrentIndex(1);
    d.add_button->click();
    EXPECT_EQ(added, QStringList{"意大利语"});
    d.current_language_list->setCurrentRow(1);
    EXPECT_TRUE(d.remove_button->isEnabled());
    answer = false;  // the console refused, or the user declined its confirmation
    d.remove_button->click();
    EXPECT_EQ(removed, QStringList{"法语"});
    EXPECT_EQ(d.current_language_list->currentRow(), 1);
    EXPECT_EQ(d.current_language_list->count(), 2);

    // Nothing addable, nothing current.
    d.set_language_state({}, {}, {});
    EXPECT_EQ(d.summary_label->text(), QStringLiteral("当前已添加 0 种翻译语言，可继续添加 0 种。"));
    EXPECT_FALSE(d.add_button->isEnabled());
    EXPECT_FALSE(d.remove_button->isEnabled());
    d._handle_add_clicked();
    d._handle_remove_clicked();
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(removed.size(), 1);

    // Names are shown translated and handed over untranslated.
    tarvo::i18n::set_current_language_for_tests("en");
    d.set_language_state({"英语"}, {"德语"}, {});
    EXPECT_EQ(d.current_language_list->item(0)->text(), QStringLiteral("English"));
    EXPECT_EQ(d.available_language_combo->itemText(0), QStringLiteral("German"));
    answer = true;
    d.add_button->click();
    EXPECT_EQ(added.last(), "德语");
    tarvo::i18n::set_current_language_for_tests("zh");
}

TEST_F(LanguageManagerTest, PopupIsThemedTrackedOnceAndClosedByEscOrClose) {
    auto d = std::make_unique<ScriptLanguageManagerDialog>();
    install(*d);
    d->set_language_state({"英语"}, {"德语", "法语"}, {});
    QComboBox* combo = d->available_language_combo;
    auto* view = qobject_cast<QListView*>(combo->view());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->objectName(), "scriptLanguagePopupView");
    EXPECT_TRUE(view->styleSheet().contains(tarvo::ui::palette().value("accent_soft_hover")));
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_TRUE(view->styleSheet().contains(tarvo::ui::DARK_PALETTE.value("accent_soft_hover")));
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    tarvo::ui::reset_theme_for_tests();
    EXPECT_EQ(d->_combo_popup_trackers.size(), 1u);
    d->_polish_combo_popup(combo);
    EXPECT_EQ(d->_combo_popup_trackers.size(), 1u);

    // ESC without an open pop-up is passed on.
    d->show();
    QKeyEvent idle_esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(d->_global_key_filter->eventFilter(d.get(), &idle_esc));
    // Open the pop-up: the tracker activates the poll.
    combo->showPopup();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_active_combo != nullptr; }));
    EXPECT_TRUE(d->_combo_focus_timer->isActive());
    // A key other than ESC goes on to the list; ESC is consumed and closes only the pop-up.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_FALSE(d->_global_key_filter->eventFilter(view, &down));
    QKeyEvent override_esc(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(d->_global_key_filter->eventFilter(view, &override_esc));
    EXPECT_TRUE(d->_active_combo);  // the override dismisses nothing
    EXPECT_TRUE(key(view, QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_EQ(d->_last_dismiss_reason, "esc-key");
    EXPECT_FALSE(d->_active_combo);
    EXPECT_FALSE(d->_combo_focus_timer->isActive());
    EXPECT_TRUE(d->isVisible());

    // The pop-up hiding by itself stops the poll.
    combo->showPopup();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_active_combo != nullptr; }));
    combo->hidePopup();
    EXPECT_FALSE(d->_active_combo);
    EXPECT_FALSE(d->_combo_focus_timer->isActive());

    // Closing while open closes the pop-up and removes the filter; a second close is harmless.
    combo->showPopup();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return d->_active_combo != nullptr; }));
    d->close();
    EXPECT_EQ(d->_last_dismiss_reason, "dialog-close");
    EXPECT_FALSE(view->window()->isVisible());
    EXPECT_EQ(d->_global_key_filter, nullptr);
    d->close();
    d->_dismiss_active_combo_popup();  // nothing open: only stops the stopped timer
    EXPECT_FALSE(d->_combo_focus_timer->isActive());

    // Destroying the combo box drops its tracker entry.
    delete combo;
    EXPECT_TRUE(d->_combo_popup_trackers.empty());
    d->_cleanup_tracker(nullptr);
}

// Count words follow the number in every language, one included.
TEST_F(LanguageManagerTest, SummaryCountWordsFollowTheNumber) {
    ScriptLanguageManagerDialog d;
    const struct {
        QStringList current, available;
        const char* en;
        const char* fr;
    } cases[] = {
        {{"英语"}, {"德语", "法语"}, "1 translation language added; 2 more available.",
         "1 langue de traduction ajoutée ; 2 autres disponibles."},
        {{"英语", "法语"}, {"德语"}, "2 translation languages added; 1 more available.",
         "2 langues de traduction ajoutées ; 1 autre disponible."},
        {{"英语"}, {"德语"}, "1 translation language added; 1 more available.",
         "1 langue de traduction ajoutée ; 1 autre disponible."},
        {{"英语", "法语"}, {"德语", "意大利语"}, "2 translation languages added; 2 more available.",
         "2 langues de traduction ajoutées ; 2 autres disponibles."},
    };
    for (const auto& c : cases) {
        tarvo::i18n::set_current_language_for_tests("en");
        d.set_language_state(c.current, c.available, {});
        EXPECT_EQ(d.summary_label->text(), QString::fromUtf8(c.en));
        tarvo::i18n::set_current_language_for_tests("fr");
        d.set_language_state(c.current, c.available, {});
        EXPECT_EQ(d.summary_label->text(), QString::fromUtf8(c.fr));
        tarvo::i18n::set_current_language_for_tests("zh");
    }
}

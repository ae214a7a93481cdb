#include "app/views/language_selection_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

using tarvo::views::LanguageSelectionDialog;

namespace {

const LanguageSelectionDialog::LanguageMap LANGUAGES = {
    {QStringLiteral("英语"), QStringLiteral("en")},
    {QStringLiteral("德语"), QStringLiteral("de")},
    {QStringLiteral("法语"), QStringLiteral("fr")},
};

QStringList rows(const LanguageSelectionDialog& d) {
    QStringList out;
    for (int i = 0; i < d.selected_list->count(); ++i) out << d.selected_list->item(i)->data(Qt::UserRole).toString();
    return out;
}
QCheckBox* box(const LanguageSelectionDialog& d, const char* code) {
    for (const auto& [c, b] : d.language_checkboxes)
        if (c == QLatin1String(code)) return b;
    return nullptr;
}

class LanguageSelectionTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    std::unique_ptr<LanguageSelectionDialog> open(std::optional<QStringList> selected) {
        LanguageSelectionDialog::Services services;
        services.show_warning = [this](QWidget*, const QString& t, const QString& m) { warnings << t + "|" + m; };
        return std::make_unique<LanguageSelectionDialog>(LANGUAGES, selected, nullptr, services);
    }
    QStringList warnings;
};

}  // namespace

TEST_F(LanguageSelectionTest, BuildsOneBoxPerLanguageWithTheSourceAdded) {
    const QStringList given = {"de", "xx", "en"};
    auto d = open(given);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("字幕窗口语言选择与顺序调整"));
    ASSERT_EQ(d->language_checkboxes.size(), 4u);
    // Sorted by display name in code order: 原始语言 (U+539F), 德语 (U+5FB7), 法语 (U+6CD5), 英语 (U+82F1).
    EXPECT_EQ(d->language_checkboxes[0].first, "original");
    EXPECT_EQ(d->language_checkboxes[1].first, "de");
    EXPECT_EQ(d->language_checkboxes[3].first, "en");
    EXPECT_EQ(box(*d, "original")->text(), QStringLiteral("原始语言"));
    EXPECT_EQ(rows(*d), (QStringList{"de", "en"}));  // the unknown code is dropped, the order kept
    EXPECT_EQ(d->selected_list->item(0)->text(), QStringLiteral("德语"));
    EXPECT_EQ(d->available_count_label->text(), QStringLiteral("4 项"));
    EXPECT_EQ(d->selected_count_label->text(), QStringLiteral("已选 2/2"));
    EXPECT_FALSE(box(*d, "fr")->isEnabled());
    EXPECT_TRUE(d->ok_button->isEnabled());
    EXPECT_EQ(given, (QStringList{"de", "xx", "en"}));  // the opener's list is untouched
}

TEST_F(LanguageSelectionTest, TickingKeepsTheOrderAndTheLimit) {
    auto d = open(QStringList{"en"});
    box(*d, "de")->setChecked(true);
    EXPECT_EQ(rows(*d), (QStringList{"en", "de"}));  // a new tick goes last
    EXPECT_FALSE(box(*d, "fr")->isEnabled());
    box(*d, "en")->setChecked(false);
    EXPECT_EQ(rows(*d), QStringList{"de"});
    EXPECT_TRUE(box(*d, "fr")->isEnabled());
    box(*d, "de")->setChecked(false);
    EXPECT_TRUE(rows(*d).isEmpty());
    EXPECT_FALSE(d->ok_button->isEnabled());
    EXPECT_EQ(d->selected_count_label->text(), QStringLiteral("已选 0/2"));

    // Reordering through the list, then confirming, reports the new order.
    box(*d, "en")->setChecked(true);
    box(*d, "fr")->setChecked(true);
    d->selected_list->setCurrentRow(1);
    d->_move_selected_up();
    EXPECT_EQ(d->get_selected_languages(), (QStringList{"fr", "en"}));
    d->_move_selected_up();  // already first: nothing
    EXPECT_EQ(d->get_selected_languages(), (QStringList{"fr", "en"}));
    QSignalSpy chosen(d.get(), &LanguageSelectionDialog::languages_selected);
    d->ok_button->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toStringList(), (QStringList{"fr", "en"}));
    EXPECT_EQ(d->result(), QDialog::Accepted);

    // The guards of the confirmation.
    d->set_selected_languages(QStringList{"en", "de", "fr"});
    d->_on_ok_clicked();
    d->set_selected_languages(std::nullopt);
    d->_on_ok_clicked();
    EXPECT_EQ(warnings, (QStringList{QStringLiteral("警告|最多只能选择2种语言"), QStringLiteral("警告|至少需要选择1种语言")}));
}

TEST_F(LanguageSelectionTest, ReadingAndRestoringTheChoice) {
    auto d = open(QStringList{"en"});
    QSignalSpy chosen(d.get(), &LanguageSelectionDialog::languages_selected);
    QStringList copy = d->get_selected_languages();
    copy << "fr";
    EXPECT_EQ(d->get_selected_languages(), QStringList{"en"});

    const struct {
        std::optional<QStringList> given;
        QStringList result;
        bool ok;
    } rows_table[] = {
        {QStringList{"fr", "de"}, {"fr", "de"}, true},          // the given order, whatever the box order
        {QStringList{"de"}, {"de"}, true},                      // only the new language stays ticked
        {QStringList{"xx", "en", "original"}, {"en", "original"}, true},
        {QStringList{"en", "de", "fr"}, {"en", "de", "fr"}, false},  // the limit is not enforced here
        {QStringList{}, {}, false},
        {std::nullopt, {}, false},
    };
    for (const auto& row : rows_table) {
        d->set_selected_languages(row.given);
        EXPECT_EQ(d->get_selected_languages(), row.result);
        EXPECT_EQ(rows(*d), row.result);
        for (const auto& [code, b] : d->language_checkboxes) EXPECT_EQ(b->isChecked(), row.result.contains(code)) << code.toStdString();
        EXPECT_EQ(d->ok_button->isEnabled(), row.ok);
    }
    EXPECT_EQ(d->selected_count_label->text(), QStringLiteral("已选 0/2"));
    for (const auto& [code, b] : d->language_checkboxes) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(chosen.count(), 0);
}

TEST_F(LanguageSelectionTest, DraggingARowReadsTheOrderBack) {
    auto d = open(QStringList{"en", "de"});
    ASSERT_TRUE(d->selected_list->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
    EXPECT_EQ(d->get_selected_languages(), (QStringList{"de", "en"}));
    // A language ticked again after the drag goes last; the dragged order of the rest stays.
    box(*d, "de")->setChecked(false);
    box(*d, "de")->setChecked(true);
    EXPECT_EQ(d->get_selected_languages(), (QStringList{"en", "de"}));
}

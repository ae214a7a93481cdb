// The licences dialog beyond what the About window's own tests see: the
// default notices of a development run and the text view's behaviour.
#include "app/views/licenses_dialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/utils/third_party_notices.h"
#include "support/log_capture.h"

namespace tarvo::views {
namespace {

using tarvo::testing::LogCapture;

TEST(LicensesDialogTest, DefaultTextIsTheDevelopmentRunsNotices) {
    // A run from the build tree has no notices file beside it.
    ASSERT_FALSE(std::filesystem::exists(utils::bundled_notices_path()));
    // Without a loader argument the dialog fetches the notices itself, and with no file present
    // they are generated from the loaded modules.
    LicensesDialog dialog;
    const QString text = dialog.text_view->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Development run: generated from the modules loaded in this process")));
    EXPECT_TRUE(text.contains(QStringLiteral("Appendix: GNU Lesser General Public License, version 3")));
}

TEST(LicensesDialogTest, ReadOnlyWrappedTextAndItsButton) {
    // Created before the dialog, because the notices are read during construction and a warning
    // would be logged there.
    LogCapture log;
    // One word of 3000 characters: wrapping must break inside it, or the horizontal scroll bar
    // would appear.
    const QString long_line(3000, QLatin1Char('x'));
    LicensesDialog dialog(nullptr, [&] { return long_line; });
    EXPECT_EQ(dialog.text_view->objectName(), QStringLiteral("licensesText"));
    EXPECT_EQ(dialog.text_view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Text can be selected and copied but not edited.
    EXPECT_EQ(dialog.text_view->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EXPECT_EQ(dialog.text_view->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(dialog.size(), QSize(680, 560));
    dialog.show();
    // Showing the dialog queues layout work that has to run before the scroll bar's state means
    // anything.
    QApplication::processEvents();
    EXPECT_FALSE(dialog.text_view->horizontalScrollBar()->isVisible());
    // Asks for less than the minimum, so the size must stop at 480 x 360 or above.
    dialog.resize(100, 100);
    EXPECT_GE(dialog.width(), 480);
    EXPECT_GE(dialog.height(), 360);
    EXPECT_EQ(log.count_containing(QStringLiteral("Reading the third-party notices failed")), 0);
    // exec() blocks in its own event loop, so the click is queued first and fires inside it;
    // otherwise the test would hang.
    QTimer::singleShot(0, dialog.close_button, &QPushButton::click);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.close_button->isDefault());
}

TEST(LicensesDialogTest, EmptyTextAndTheFallbackInTheInterfaceLanguage) {
    LogCapture log;
    LicensesDialog empty(nullptr, [] { return QString(); });
    EXPECT_TRUE(empty.text_view->toPlainText().isEmpty());
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    // Throws an int, so a handler for std::exception alone would not catch it.
    LicensesDialog failed(nullptr, []() -> QString { throw 42; });
    EXPECT_EQ(failed.text_view->toPlainText(), QStringLiteral("Cannot read the open-source licence information."));
    EXPECT_EQ(failed.windowTitle(), QStringLiteral("Open-source licences"));
    EXPECT_EQ(failed.close_button->text(), QStringLiteral("Close"));
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    // Exactly one warning for two dialogs: an empty text is a valid result, and only the throwing
    // loader counts as a failure.
    EXPECT_EQ(log.count_containing(QStringLiteral("[WARNING] app.views.licenses_dialog - Reading the third-party notices failed")),
              1);
}

}  // namespace
}  // namespace tarvo::views


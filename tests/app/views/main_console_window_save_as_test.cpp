// Save-as on a real console, its boxes answered by timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_save_services.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console_window.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

using tarvo::views::MainConsoleWindow;
namespace models = tarvo::models;

namespace {

// Clicks the choice button whose text is `button`, then answers the file
// dialog with `path` (or the warning box, when one comes instead).
void answer_dialogs(const QString& button, const QString& path, QString* warning = nullptr) {
    QTimer::singleShot(20, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                if (!button.isEmpty()) {
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == button) {
                            b->click();
                            answer_dialogs(QString(), path, warning);
                            return;
                        }
                }
                if (warning) *warning = box->windowTitle();
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
                return;
            }
            auto* files = qobject_cast<QFileDialog*>(w);
            if (files && files->isVisible() && button.isEmpty()) {
                files->selectFile(path);
                static_cast<QDialog*>(files)->accept();
                if (warning) answer_dialogs(QString(), path, warning);
                return;
            }
        }
        answer_dialogs(button, path, warning);
    });
}

class ConsoleSaveAs : public ::testing::Test {
protected:
    void SetUp() override { tarvo::data::install_script_save_services(); }
    void TearDown() override {
        tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
        QCoreApplication::processEvents();
    }
    QString write_show(const QString& second_character) {
        models::SubtitleDocument doc;
        doc.meta.title = QStringLiteral("Show");
        doc.meta.language = QStringList{QStringLiteral("et")};
        doc.cues->push_back(std::make_shared<models::Cue>(1, QStringLiteral("Anna"), QStringLiteral("Tere")));
        doc.cues->push_back(std::make_shared<models::Cue>(2, second_character, QStringLiteral("Head aega")));
        const QString path = _home.file(QStringLiteral("hamlet.qivs"));
        tarvo::data::save_script(doc, path);
        return path;
    }
    void open(MainConsoleWindow& console, const QString& path) {
        ASSERT_TRUE(console.open_script_from_startup(path));
        ASSERT_TRUE(tarvo::testing::wait_until(
            [&] { return console.script_data && console.script_data->filepath() == path && console.player; }, 10000));
    }
    tarvo::testing::TempHome _home;
};

}  // namespace

TEST_F(ConsoleSaveAs, EmptyCharacterRefusesBeforeAnyChoice) {
    MainConsoleWindow console;
    open(console, write_show(QStringLiteral("   ")));
    QString warning;
    answer_dialogs(QString(), QString(), &warning);
    console.save_script();
    EXPECT_EQ(warning, tarvo::i18n::tr("另存副本失败").render()) << "a character of blanks counts as empty";
    EXPECT_FALSE(QFile::exists(_home.file(QStringLiteral("hamlet_copy.qivs"))));
}

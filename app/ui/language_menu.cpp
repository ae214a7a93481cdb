/*
 * Stores the interface language the user picks, switches the running program to it, and sets the
 * Windows font that suits it. A triggered menu entry passes its code to choose_language, which
 * saves before it calls i18n::initialize, so a failed save leaves the current language in force.
 * The menu then restores its ticks from the stored language. The font function is merely
 * registered here and runs when i18n calls it.
 */
#include "app/ui/language_menu.h"

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

#include <QActionGroup>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace tarvo::ui {

bool choose_language(const QString& code, QWidget* parent) {
    const auto result = i18n::save_language(code);
    if (result == i18n::SaveLanguageResult::Unsupported) {
        return false;
    }
    if (result == i18n::SaveLanguageResult::StorageError) {
        QMessageBox::warning(parent, i18n::tr("保存失败"), i18n::tr("无法保存界面语言，请重试。"));
        return false;
    }
    if (code != i18n::current_language()) {
        i18n::initialize(QCoreApplication::instance(), QVariant(code));
    }
    return true;
}

QMenu* add_language_menu(QMenu* menu, QWidget* parent) {
    const char* title = "界面语言 / Language / Langue";
    QMenu* sub = add_menu(menu, i18n::tr(title));
    set_title(sub, i18n::tr(title));
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    const QString selected = i18n::saved_language();
    for (const auto& language : i18n::LANGUAGES) {
        QAction* action = sub->addAction(QString::fromUtf8(language.native_name));
        action->setCheckable(true);
        action->setChecked(selected == QLatin1String(language.code));
        action->setData(QString::fromLatin1(language.code));
        group->addAction(action);
    }
    // The menu can outlive the widget passed as parent. QPointer turns null in that case, and the
    // warning box then opens without an owner.
    QPointer<QWidget> owner(parent);
    QObject::connect(group, &QActionGroup::triggered, sub, [group, owner](QAction* action) {
        if (!choose_language(action->data().toString(), owner.data())) {
            const QString stored = i18n::saved_language();
            // Qt has already moved the tick to the clicked entry, so a failed choice has to move
            // it back. setChecked does not emit triggered, so this cannot call the handler again.
            for (QAction* a : group->actions()) {
                a->setChecked(a->data().toString() == stored);
            }
        }
    });
    return sub;
}

void install_interface_font_applier() {
    i18n::set_interface_font_applier([](QCoreApplication* app, const QString& code) {
#ifdef Q_OS_WIN
        // Fonts belong to QApplication; a program running on a plain QCoreApplication has none to
        // set.
        if (!qobject_cast<QApplication*>(app)) {
            return;
        }
        QFont font = QApplication::font();
        font.setFamilies(code == QLatin1String("zh")
                             ? QStringList{"Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI"}
                             : QStringList{"Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei"});
        QApplication::setFont(font);
#else
        // macOS and Linux keep the platform's interface font.
        Q_UNUSED(app);
        Q_UNUSED(code);
#endif
    });
}

}  // namespace tarvo::ui

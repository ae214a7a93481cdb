// Position nudges: each pad key moves its screen's subtitle for the
// language of its page by `position_step` pixels, or resets it.
#include <QToolButton>

#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_playcontrol.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {


namespace {

// The key that tells the output window which of its two texts to move. It is an identifier, so it
// stays untranslated, unlike the label below.
QString language_word(int subtab) {
    return subtab == 1 ? QStringLiteral("primary") : QStringLiteral("secondary");
}

// Returns translatable text rather than a finished string, so that the status message can carry it
// as a value.
i18n::LocalizedText language_label(int subtab) { return subtab == 1 ? i18n::tr("主语言") : i18n::tr("第二语言"); }

// Anything other than up, down or left reads as right. The centre key does not come here, because
// its empty direction leads to a reset.
i18n::LocalizedText direction_label(const QString& direction) {
    if (direction == QLatin1String("up")) return i18n::tr("上");
    if (direction == QLatin1String("down")) return i18n::tr("下");
    if (direction == QLatin1String("left")) return i18n::tr("左");
    return i18n::tr("右");
}

}  // namespace

// Finds the pad keys by name and connects them. Nothing here guards against a repeat, so call it
// once, after the form is built; a second call would make one click move the subtitle twice.
void PlayControlWindow::setup_position_signals() {
    // The distance of one click in pixels, so three clicks to the left move the text by 30.
    position_step = 10;
    for (int screen = 1; screen <= 3; ++screen) {
        for (int subtab = 1; subtab <= 2; ++subtab) {
            // Screen 1's second page names its up key "toolButton_up_2".
            const QString place = QStringLiteral("%1_%2").arg(screen).arg(subtab);
            const QString up_name =
                screen == 1 && subtab == 2 ? QStringLiteral("toolButton_up_2") : QStringLiteral("toolButton_up_") + place;
            // For screen 2, page 1 the names end in "_2_1", as in toolButton_left_2_1. An empty
            // direction marks the centre key as the reset.
            const std::vector<std::pair<QString, QString>> keys = {
                {up_name, QStringLiteral("up")},
                {QStringLiteral("toolButton_down_") + place, QStringLiteral("down")},
                {QStringLiteral("toolButton_left_") + place, QStringLiteral("left")},
                {QStringLiteral("toolButton_right_") + place, QStringLiteral("right")},
                {QStringLiteral("toolButton_center_") + place, QString()},
            };
            for (const auto& [name, direction] : keys) {
                auto* button = findChild<QToolButton*>(name);
                // A pad that lacks one of the keys still gets the others connected.
                if (!button) {
                    continue;
                }
                // The direction is copied into the lambda because the list it comes from is gone
                // by the time a key is clicked.
                connect(button, &QToolButton::clicked, this, [this, screen, subtab, direction = direction] {
                    if (direction.isEmpty()) {
                        reset_subtitle_position(screen, subtab);
                    } else {
                        adjust_subtitle_position(screen, subtab, direction);
                    }
                });
            }
        }
    }
}

// Moves one language's text on one screen. Without an output window it does nothing and leaves the
// status line unchanged. position_step is read at the click, so a changed step applies to the next
// one.
void PlayControlWindow::adjust_subtitle_position(int screen, int subtab, const QString& direction) {
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    EnhancedSubtitleWindow* window = manager ? manager->get_window(screen) : nullptr;
    if (!window) {
        return;
    }
    window->adjust_subtitle_position(direction, position_step, language_word(subtab));
    const i18n::LocalizedText label = language_label(subtab);
    // Screen 1, first page, up gives "屏幕1(主语言) 位置调整: 向上移动10像素" in the source language. The label
    // and direction are passed as localized values, while the log line below needs label.render()
    // to get plain text.
    update_status(i18n::tr("屏幕{v0}({v1}) 位置调整: 向{v2}移动{v3}像素", {{QStringLiteral("v0"), screen},
                                                                    {QStringLiteral("v1"), label},
                                                                    {QStringLiteral("v2"), direction_label(direction)},
                                                                    {QStringLiteral("v3"), position_step}}));
    qCDebug(lcPlayControl).noquote() << QStringLiteral("屏幕") + QString::number(screen) + QStringLiteral("(") +
                                            label.render() + QStringLiteral(") 位置调整: ") + direction;
}

// Resets just the language of the given page, so the other language on that screen is not asked to
// move. As with a nudge, a missing window ends it silently.
void PlayControlWindow::reset_subtitle_position(int screen, int subtab) {
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    EnhancedSubtitleWindow* window = manager ? manager->get_window(screen) : nullptr;
    if (!window) {
        return;
    }
    window->reset_subtitle_position(language_word(subtab));
    const i18n::LocalizedText label = language_label(subtab);
    update_status(i18n::tr("屏幕{v0}({v1}) 位置已重置到默认位置",
                     {{QStringLiteral("v0"), screen}, {QStringLiteral("v1"), label}}));
    qCDebug(lcPlayControl).noquote() << QStringLiteral("屏幕") + QString::number(screen) + QStringLiteral("(") +
                                            label.render() + QStringLiteral(") 位置重置完成");
}

}  // namespace tarvo::views

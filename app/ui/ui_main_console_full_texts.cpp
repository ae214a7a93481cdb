// The console layout's translatable texts. Each is set once through `tr`
// and the live-text bindings; a language switch re-renders them in place.
#include "app/ui/ui_main_console_full.h"

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/text_setters.h"

namespace tarvo::ui::ui_main_console_full {

// Members used here without a test, such as `tabWidget`, `logLabel` and the accordions, must be
// built before this runs. Those reached through `attribute_as` or behind an `if` may be absent,
// and their texts are then skipped.
void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
    using i18n::tr;
    ui::set_window_title(MainWindow, tr("Tarvo"));
    ui::set_text(newScriptButton, tr("新建临时字幕"));
    ui::set_text(importFromButton, tr("导入剧本"));
    ui::set_text(loadScriptButton, tr("加载字幕"));
    ui::set_text(saveScriptButton, tr("另存为副本"));
    // Buttons sent through the `_set_icon_button_text` and `_set_eliding_text` helpers should stay
    // with them, because plain `ui::set_text` would bypass whatever those helpers do besides
    // setting the text.
    _set_icon_button_text(undoButton, tr("撤销"));
    _set_icon_button_text(redoButton, tr("重做"));
    _set_icon_button_text(searchReplaceButton, tr("搜索/替换"));
    _set_icon_button_text(addCueButton, tr("添加台词"));
    _set_icon_button_text(duplicateCueButton, tr("创建台词副本"));
    _set_icon_button_text(deleteCueButton, tr("删除台词"));
    _set_icon_button_text(selectAllCuesButton, tr("全选台词"));
    _set_eliding_text(manageLanguageButton, tr("剧本语言管理"));
    _set_eliding_text(editScriptInfoButton, tr("修改剧本信息"));
    ui::set_text(fontLabel, tr("字体"));
    ui::set_text(fontSizeLabel, tr("尺寸"));
    _set_eliding_text(fontColorButton, tr("角色管理"));
    ui::set_text(lineSpacingLabel, tr("行距"));
    ui::set_text(pageMarginLabel, tr("安全边距（全局）"));
    _set_eliding_text(displayLanguageButton, tr("字幕语言管理"));
    _set_eliding_text(detectStyleButton, tr("台词样式检测"));

    // The tab is found through its page widget rather than a fixed number, so reordering the tabs
    // cannot put this title on another page. The theatre tab below works the same way.
    ui::set_tab_text(tabWidget, tabWidget->indexOf(editTab), tr("编辑模式"));
    ui::set_text(hideSubtitleLabel, tr("遮蔽屏幕 (空格键)"));

    // This label gates the whole capture group: when the lookup yields null, the open button and
    // the toggle get no texts either, even if they exist.
    if (auto* label = attribute_as<QLabel>(QStringLiteral("cueTimingCaptureLabel"))) {
        ui::set_text(label, tr("字幕切换采集"));
        if (cueTimingCaptureOpenButton) {
            ui::set_text(cueTimingCaptureOpenButton, tr("打开"));
            ui::set_tool_tip(cueTimingCaptureOpenButton, tr("打开本机的采集数据文件夹"));
        }
        // The toggle receives only a tooltip; its visible caption is the separate label set above.
        if (cueTimingCaptureToggle)
            ui::set_tool_tip(cueTimingCaptureToggle,
                             tr("打开后记录每次切换字幕的时机，关闭即结束本次采集；数据只保存在本机"));
    }

    monitorScreensAccordion->setTitle(tr("屏幕监视控制"));
    controlModeAccordion->setTitle(tr("智能字幕播放"));
    preShowConfigAccordion->setTitle(tr("演出前配置"));
    theaterLanguageSelectButton->setText(tr("台词表自定义"));

    if (auto* title = attribute_as<QLabel>(QStringLiteral("monitorScreensTitle"))) ui::set_text(title, tr("监视屏幕控制"));
    if (auto* add = attribute_as<QPushButton>(QStringLiteral("addMonitorScreenButton"))) ui::set_text(add, tr(""));
    if (auto* remove = attribute_as<QPushButton>(QStringLiteral("removeMonitorScreenButton")))
        ui::set_text(remove, tr(""));
    // The badge text is a fixed literal, not worked out from the state of the screens.
    if (auto* badge = attribute_as<QLabel>(QStringLiteral("monitorScreenCountBadge"))) ui::set_text(badge, tr("1/3"));

    // Names are built from a 1-based number, so n = 2 looks up `thumbnail_2`, `activate_screen_2`
    // and so on. Each lookup is tested by itself, so a screen may have only some of these widgets.
    for (int n = 1; n <= 3; ++n) {
        const QString id = QString::number(n);
        // The number goes in as the named argument `v0`, which lets a translation place it
        // anywhere in its sentence.
        if (auto* thumbnail = attribute_as<QLabel>(QStringLiteral("thumbnail_") + id))
            ui::set_text(thumbnail, tr("屏幕{v0}\n(未激活)", {{QStringLiteral("v0"), n}}));
        // The checkbox looked up as `activate_screen_N` is captioned as hiding the subtitle
        // window, so go by the caption when wiring its checked state.
        if (auto* hide = attribute_as<QCheckBox>(QStringLiteral("activate_screen_") + id))
            ui::set_text(hide, tr("隐藏字幕窗口"));
        if (auto* label = attribute_as<QLabel>(QStringLiteral("character_assign_label_") + id))
            ui::set_text(label, tr("此屏幕分配给:"));
        if (auto* button = attribute_as<ElidingToolbarButton>(QStringLiteral("character_assign_button_") + id))
            _set_eliding_text(button, tr("选择角色"));
        if (auto* button = attribute_as<ElidingToolbarButton>(QStringLiteral("rehearsal_preview_button_") + id))
            _set_eliding_text(button, tr("预览/调整字幕样式"));
        if (auto* button = attribute_as<ElidingToolbarButton>(QStringLiteral("assign_to_screen_") + id))
            _set_eliding_text(button, tr("激活屏幕"));
    }

    ui::set_tab_text(tabWidget, tabWidget->indexOf(theaterTab), tr("剧场模式"));
    ui::set_text(logLabel, tr("就绪"));
    // This caption is left to its own method, so no literal for it belongs here.
    if (imageSlideshowButton) _update_slideshow_button_text();
    // The dialog does not set its texts in its constructor, so this call is what fills them once
    // the dialog exists.
    if (alignmentControlDialog) alignmentControlDialog->retranslateUi();
    if (aiSubtitleNoticeLabel) ui::set_text(aiSubtitleNoticeLabel, edition::ai_subtitle_beta_notice());
}

}  // namespace tarvo::ui::ui_main_console_full

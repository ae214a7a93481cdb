// The recognition-strategy settings entry and the reserved audio-input
// calibration entry of the alignment controls.
#include <QDebug>
#include <QFile>

#include "app/core/alignment_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/alignment_settings_popup.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {

// Opens the recognition-strategy dialog filled from the alignment manager's runtime configuration,
// and hands an applied configuration back to that manager. On opening, a configuration without an
// AWS vocabulary name gets one from the script file on disk, and the result is loaded into a
// single dialog that later calls reuse. The way back runs through the dialog's applied signal: the
// manager must accept the configuration before the highlight style goes to theater_model. The JSON
// helpers reduce loosely typed values to trimmed text, where empty text means no value.
QString normalised_text(const utils::Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number()) return QString::fromStdString(value.dump()).trimmed();
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // Arrays and objects become their JSON text, so an empty object yields "{}", which first_in
    // accepts as a value.
    return QString::fromStdString(value.dump()).trimmed();
}

// The order of the keys is their priority. A key holding null or only blanks is passed over like a
// missing one: with "hotword_id" set to "  " and "asr_hotword_id" set to "abc", the result is
// "abc".
QString first_in(const utils::Json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object()) return {};
    for (const char* key : keys) {
        const auto it = object.find(key);
        if (it == object.end()) continue;
        const QString text = normalised_text(*it);
        if (!text.isEmpty()) return text;
    }
    return {};
}

}  // namespace

void MainConsoleWindow::placeholder_action_1() {
    qInfo().noquote() << QStringLiteral("占位按钮1被点击");
    update_status(i18n::tr("音频输入校准参数入口预留"));
}

// Looks for the word directly in meta first, then in its mics, miscs and misc blocks, and stops at
// the first non-empty text. Every failure ends in an empty result, which the caller treats as no
// vocabulary.
QString MainConsoleWindow::_resolve_script_aws_custom_word() {
    if (!script_data) return {};
    const QString path = script_data->filepath();
    if (path.trimmed().isEmpty()) return {};
    try {
        // The saved file counts, not the document in memory.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Thrown to the catch below, so that an unreadable file and malformed JSON share one
            // exit: a debug line and an empty result.
            throw std::runtime_error(file.errorString().toStdString());
        }
        const utils::Json root = utils::Json::parse(file.readAll().toStdString());
        if (!root.is_object()) throw std::runtime_error("top level is not an object");
        const auto meta_it = root.find("meta");
        // A meta that is missing or no object becomes an empty object, so the lookups below find
        // nothing instead of throwing.
        const utils::Json meta =
            (meta_it != root.end() && meta_it->is_object()) ? *meta_it : utils::Json::object();
        QString found = first_in(meta, {"hotword_id"});
        // The contains test must come first: meta is const, and its operator[] may only be used
        // with a key that exists.
        if (found.isEmpty() && meta.contains("mics")) found = first_in(meta["mics"], {"hotword_id", "asr_hotword_id"});
        if (found.isEmpty() && meta.contains("miscs"))
            found = first_in(meta["miscs"], {"asr_hotword_id", "hotword_id"});
        if (found.isEmpty() && meta.contains("misc")) found = first_in(meta["misc"], {"asr_hotword_id", "hotword_id"});
        return found;
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("读取剧本 AWS custom word 失败: ") + QString::fromUtf8(error.what());
        return {};
    }
}

void MainConsoleWindow::placeholder_action_2() {
    qInfo().noquote() << QStringLiteral("识别策略参数按钮被点击");
    try {
        const ui::AlignmentStrategySettingsDialogFactory factory = ui::alignment_strategy_settings_dialog_factory();
        if (!factory) throw std::runtime_error("AlignmentStrategySettingsDialog is not available");
        auto* dialog = qobject_cast<ui::AlignmentStrategySettingsDialog*>(_alignment_strategy_settings_dialog.data());
        if (!dialog) {
            dialog = factory(this);
            if (!dialog) throw std::runtime_error("AlignmentStrategySettingsDialog could not be created");
            // Connected only when the dialog is created. Connecting on each opening would run the
            // apply handler several times for one signal.
            connect(dialog, &ui::AlignmentStrategySettingsDialog::applied, this,
                    &MainConsoleWindow::_apply_alignment_strategy_settings);
            _alignment_strategy_settings_dialog = dialog;
        }
        // Without a manager the dialog still opens, but no configuration is loaded into it.
        if (alignment_manager) {
            utils::Json config = alignment_manager->get_runtime_config();
            const utils::Json aws =
                config.contains("aws") && config["aws"].is_object() ? config["aws"] : utils::Json::object();
            // A null or blank name reads as empty here and so counts as not set.
            const QString vocabulary = aws.contains("vocabulary_name") ? normalised_text(aws["vocabulary_name"]) : QString();
            // A vocabulary the configuration already names is never replaced.
            if (vocabulary.isEmpty()) {
                const QString word = _resolve_script_aws_custom_word();
                // Starting from a copy of aws keeps its other entries. A word "show-a" gives
                // use_vocabulary true and that name; no word gives false and null, so the two
                // entries agree.
                utils::Json updated = aws;
                updated["use_vocabulary"] = !word.isEmpty();
                updated["vocabulary_name"] = word.isEmpty() ? utils::Json(nullptr) : utils::Json(word.toStdString());
                config["aws"] = updated;
            }
            dialog->load_config(config);
        }
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        update_status(i18n::tr("已打开识别策略参数面板"));
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("打开识别策略参数面板失败: ") + QString::fromUtf8(error.what());
        update_status(i18n::tr("打开识别策略参数面板失败"));
    }
}

void MainConsoleWindow::_apply_alignment_strategy_settings(const utils::Json& config) {
    try {
        if (!alignment_manager) return;
        // A refusal ends the handler here, which leaves the highlight style as it was.
        if (!alignment_manager->set_runtime_config(config)) {
            update_status(i18n::tr("识别策略参数应用失败"));
            return;
        }
        update_status(i18n::tr("识别策略参数已应用；如已初始化请重新执行初始化/重置"));
        if (theater_model) {
            // A missing or wrongly typed colour is passed on as empty text, and such an opacity as
            // 0.
            const QString color = config.contains("assist_highlight_color") && config["assist_highlight_color"].is_string()
                                      ? QString::fromStdString(config["assist_highlight_color"].get<std::string>())
                                      : QString();
            double opacity = config.contains("assist_highlight_opacity") && config["assist_highlight_opacity"].is_number()
                                 ? config["assist_highlight_opacity"].get<double>()
                                 : 0.0;
            // Clamped before the cast to int, which drops the fraction: 150.5 becomes 100 and 37.9
            // becomes 37.
            opacity = std::clamp(opacity, 0.0, 100.0);
            theater_model->set_assist_highlight_style(color, static_cast<int>(opacity));
        }
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("应用识别策略参数失败: ") + QString::fromUtf8(error.what());
        update_status(i18n::tr("应用识别策略参数失败"));
    }
}

}  // namespace tarvo::views

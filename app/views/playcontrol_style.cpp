// Projection of the script's style onto the output windows, with the
// record defaults for whatever the script leaves unset.
#include <exception>

#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

namespace {

using utils::Json;

// Settings for script data that has no document. The single null in selected_languages is the same
// mark _build_style_settings_from_script uses for the original text. The margins of 40 apply only
// here; a document's margins are passed on as they are, zero included.
Json default_style_settings() {
    return Json{{"font", "Arial"},
                {"size", 42},
                {"color", Json{{"default", "#FFFFFF"}}},
                {"position", Json{{"x", 0}, {"y", 0}}},
                {"background_color", "#000000"},
                {"background_alpha", 200},
                {"horizontal_margin", 40},
                {"vertical_margin", 40},
                {"selected_languages", Json::array({nullptr})}};
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// Returns nothing when there is no script data or when building fails, and the caller then leaves
// the window's style untouched. Script data without a document is a different case and gives the
// full defaults.
std::optional<utils::Json> PlayControlWindow::_build_style_settings_from_script() const {
    if (!script_data) {
        return std::nullopt;
    }
    models::SubtitleDocument* document = script_data->document();
    if (!document) {
        return default_style_settings();
    }
    try {
        const models::Style& style = document->style;
        Json color = Json::object();
        for (const auto& [key, value] : style.color) {
            color[utf8(key)] = utf8(value);
        }
        // A copy with the default added; the document's own map stays as it is.
        if (!color.contains("default")) {
            color["default"] = "#FFFFFF";
        }
        // An axis missing from the map counts as 0.
        const auto coordinate = [&](const char* axis) { return style.position.value(QString::fromLatin1(axis), 0); };
        Json languages = Json::array();
        for (const QString& entry : style.selected_languages) {
            // The trimmed, lower-cased key serves only the test: " Original " or a blank entry
            // becomes null, while "EN" goes on exactly as written.
            const QString key = entry.trimmed().toLower();
            if (key.isEmpty() || key == QLatin1String("original") || key == QStringLiteral("源语言")) {
                languages.push_back(nullptr);
            } else {
                languages.push_back(utf8(entry));
            }
        }
        // An empty selection becomes one null, so the list handed on has at least one entry.
        if (languages.empty()) {
            languages.push_back(nullptr);
        }
        // Zero and empty mean unset here: size 0 becomes 42 and background_alpha 0 becomes 200,
        // while an alpha of 1 stays 1.
        return Json{{"font", style.font.isEmpty() ? std::string("Arial") : utf8(style.font)},
                    {"size", style.size == 0 ? 42 : style.size},
                    {"color", color},
                    {"position", Json{{"x", coordinate("x")}, {"y", coordinate("y")}}},
                    {"background_color",
                     style.background_color.isEmpty() ? std::string("#000000") : utf8(style.background_color)},
                    {"background_alpha", style.background_alpha == 0 ? 200 : style.background_alpha},
                    {"horizontal_margin", style.horizontal_margin},
                    {"vertical_margin", style.vertical_margin},
                    {"selected_languages", languages}};
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("构建剧本样式失败(已忽略): ") + QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

// A missing manager or window, absent settings or a std::exception from the window ends here, so
// the loop over all windows still goes on to the next id.
void PlayControlWindow::_apply_script_style_to_window(int window_id) {
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    if (!manager) {
        return;
    }
    EnhancedSubtitleWindow* window = manager->get_window(window_id);
    if (!window) {
        return;
    }
    const std::optional<utils::Json> settings = _build_style_settings_from_script();
    if (!settings) {
        return;
    }
    try {
        window->apply_unified_style(*settings);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("将剧本样式应用到窗口 %1 失败(已忽略): %2")
                                  .arg(window_id)
                                  .arg(QString::fromUtf8(error.what()));
    }
}

void PlayControlWindow::_apply_script_style_to_all_windows() {
    if (!subtitle_window_manager) {
        return;
    }
    // Window ids start at 1. The settings are built anew for each window that exists.
    for (int window_id = 1; window_id <= 3; ++window_id) {
        _apply_script_style_to_window(window_id);
    }
}

}  // namespace tarvo::views

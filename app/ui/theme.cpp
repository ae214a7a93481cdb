#include "app/ui/theme.h"

#include <algorithm>
#include <string>

#include <QApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPalette>
#include <QPointer>
#include <QStringList>
#include <QWidget>

Q_LOGGING_CATEGORY(lcTheme, "app.ui.theme")

namespace tarvo::ui {

namespace {
// Radii and font sizes are the same in both palettes.
const std::vector<Palette::Token> SIZE_TOKENS = {
    {"radius_sm", "6px"},     {"radius", "8px"},      {"radius_lg", "12px"},
    {"font_caption", "12px"}, {"font_body", "13px"},  {"font_subtitle", "14px"},
    {"font_title", "16px"},   {"font_display", "20px"},
};
}  // namespace

Palette::Palette(bool dark, std::vector<Token> colours) : _dark(dark) {
    _tokens.reserve(colours.size() + SIZE_TOKENS.size());
    for (const auto& t : colours) _tokens.emplace_back(QString::fromLatin1(t.name), QString::fromLatin1(t.value));
    for (const auto& t : SIZE_TOKENS) _tokens.emplace_back(QString::fromLatin1(t.name), QString::fromLatin1(t.value));
}

QString Palette::value(const QString& token) const {
    for (const auto& [name, value] : _tokens) {
        if (name == token) return value;
    }
    throw UnknownTokenError("unknown theme token: " + token.toStdString());
}

bool Palette::has_token(const QString& token) const {
    for (const auto& entry : _tokens) {
        if (entry.first == token) return true;
    }
    return false;
}

bool Palette::operator==(const Palette& other) const {
    return _dark == other._dark && _tokens == other._tokens;
}

std::size_t Palette::hash() const {
    std::size_t seed = _dark ? 1u : 0u;
    for (const auto& [name, value] : _tokens) {
        seed = qHashMulti(seed, name, value);
    }
    return seed;
}

const Palette LIGHT_PALETTE(false, {
    {"canvas", "#F4F6F3"}, {"surface", "#FFFFFF"}, {"surface_alt", "#F8FAF7"},
    {"surface_hover", "#E8EEE8"}, {"field", "#FFFFFF"}, {"border", "#DCE2DC"},
    {"border_strong", "#CCD6CF"}, {"scrollbar", "#CBD3CC"}, {"scrollbar_hover", "#8A978F"},
    {"text", "#263C3A"}, {"text_secondary", "#52695F"}, {"text_muted", "#7A887F"},
    {"text_disabled", "#A3ADA6"}, {"accent", "#3F6179"}, {"accent_hover", "#34536A"},
    {"accent_pressed", "#2B465A"}, {"accent_text", "#344E61"}, {"on_accent", "#FFFFFF"},
    {"accent_soft", "#EDF2F6"}, {"accent_soft_hover", "#E1EAF1"}, {"accent_border", "#B8C6D1"},
    {"success", "#1E7B45"}, {"success_soft", "#E4F4EA"}, {"warning", "#9A5B00"},
    {"warning_soft", "#FDF2DC"}, {"danger", "#B4232A"}, {"danger_soft", "#FBE9E8"},
    {"danger_fill", "#C2363C"}, {"danger_fill_hover", "#A92D33"}, {"on_danger", "#FFFFFF"},
    {"live", "#F35B2D"}, {"live_border", "#D9481C"}, {"row_hover", "#EEF2EE"},
    {"cue_marker", "#F97316"}, {"cue_marker_edge", "#FDBA74"}, {"brand", "#315C4C"},
    {"focus", "#438374"}, {"current", "#EDF1F5"}, {"current_bar", "#748B94"},
    {"inset", "#EEF2EE"}, {"scrim", "#24333B"}, {"hairline", "#E4E8E4"},
    {"chrome", "#FAFBF9"}, {"chrome_tile", "#F2F4F1"},
});

const Palette DARK_PALETTE(true, {
    {"canvas", "#151C19"}, {"surface", "#1C2521"}, {"surface_alt", "#19211D"},
    {"surface_hover", "#27322C"}, {"field", "#18201C"}, {"border", "#2D3832"},
    {"border_strong", "#3A4741"}, {"scrollbar", "#3A4741"}, {"scrollbar_hover", "#5C6B63"},
    {"text", "#E1E9E4"}, {"text_secondary", "#A3B4AA"}, {"text_muted", "#7E9086"},
    {"text_disabled", "#5C6B63"}, {"accent", "#8FB0C6"}, {"accent_hover", "#A6C2D5"},
    {"accent_pressed", "#B8D0DF"}, {"accent_text", "#B7CDDC"}, {"on_accent", "#13222C"},
    {"accent_soft", "#25313A"}, {"accent_soft_hover", "#2D3B45"}, {"accent_border", "#465A68"},
    {"success", "#7FD6A0"}, {"success_soft", "#1D3527"}, {"warning", "#F2C46B"},
    {"warning_soft", "#3A2E15"}, {"danger", "#F49A94"}, {"danger_soft", "#3D2120"},
    {"danger_fill", "#D9534D"}, {"danger_fill_hover", "#E66A64"}, {"on_danger", "#FFFFFF"},
    {"live", "#FF7A4D"}, {"live_border", "#E0582B"}, {"row_hover", "#1F2924"},
    {"cue_marker", "#FB923C"}, {"cue_marker_edge", "#C2410C"}, {"brand", "#9CC7B1"},
    {"focus", "#6FB39F"}, {"current", "#222E36"}, {"current_bar", "#8DA3AE"},
    {"inset", "#222C27"}, {"scrim", "#000000"}, {"hairline", "#27312C"},
    {"chrome", "#19211D"}, {"chrome_tile", "#161D1A"},
});

namespace {
// Replaced only by the theme switch.
const Palette* g_palette = &LIGHT_PALETTE;
}  // namespace

const Palette& palette() { return *g_palette; }

bool is_dark() { return g_palette->dark(); }

QColor color(const QString& token) { return QColor(g_palette->value(token)); }

namespace {
bool is_name_start(QChar c) { return (c.isLetter() && c.unicode() < 128) || c == QLatin1Char('_'); }
bool is_name_char(QChar c) { return is_name_start(c) || (c.isDigit() && c.unicode() < 128); }

QString token_text(const Palette& palette, const QString& name) {
    if (name == QLatin1String("dark")) return palette.dark() ? QStringLiteral("True") : QStringLiteral("False");
    if (!palette.has_token(name)) throw TemplateError("unknown theme token: " + name.toStdString());
    return palette.value(name);
}
}  // namespace

QString qss(const QString& style_template, const Palette* given) {
    const Palette& p = given ? *given : palette();
    QString out;
    out.reserve(style_template.size());
    int line = 1;
    qsizetype line_start = 0;
    for (qsizetype i = 0; i < style_template.size(); ++i) {
        const QChar c = style_template.at(i);
        if (c == QLatin1Char('\n')) {
            ++line;
            line_start = i + 1;
        }
        if (c != QLatin1Char('$')) {
            out += c;
            continue;
        }
        const qsizetype next = i + 1;
        if (next < style_template.size() && style_template.at(next) == QLatin1Char('$')) {
            out += QLatin1Char('$');
            i = next;
            continue;
        }
        qsizetype begin = next;
        const bool braced = begin < style_template.size() && style_template.at(begin) == QLatin1Char('{');
        if (braced) ++begin;
        qsizetype end = begin;
        if (end < style_template.size() && is_name_start(style_template.at(end))) {
            ++end;
            while (end < style_template.size() && is_name_char(style_template.at(end))) ++end;
        }
        const bool closed = !braced || (end < style_template.size() && style_template.at(end) == QLatin1Char('}'));
        if (end == begin || !closed) {
            throw TemplateError("invalid placeholder at line " + std::to_string(line) + ", column " +
                                std::to_string(i - line_start + 1));
        }
        out += token_text(p, style_template.mid(begin, end - begin));
        i = braced ? end : end - 1;
    }
    return out;
}

namespace {
struct ThemedEntry {
    QPointer<QObject> widget;
    QString style_template;
};
std::vector<ThemedEntry>& themed_registry() {
    static std::vector<ThemedEntry> registry;
    return registry;
}

void set_style_sheet(QObject* object, const QString& sheet) {
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        widget->setStyleSheet(sheet);
    } else {
        object->setProperty("styleSheet", sheet);
    }
}
}  // namespace

void themed(QObject* widget, const QString& style_template) {
    auto& registry = themed_registry();
    // Drop entries whose widget is gone before looking for this one.
    registry.erase(std::remove_if(registry.begin(), registry.end(), [](const ThemedEntry& e) { return e.widget.isNull(); }),
                   registry.end());
    auto it = std::find_if(registry.begin(), registry.end(), [&](const ThemedEntry& e) { return e.widget == widget; });
    if (it != registry.end()) {
        it->style_template = style_template;
    } else {
        registry.push_back({widget, style_template});
    }
    set_style_sheet(widget, qss(style_template));
}

ThemeEvents* events() {
    static ThemeEvents* object = new ThemeEvents;
    return object;
}

const char* const NATIVE_WIDGETS_QSS =
    "QPushButton[variant=\"secondary\"] { color: $accent_text; background: $accent_soft; border: 1px solid transparent;"
    " border-radius: 6px; padding: 6px 14px; min-height: 20px; font-weight: 500; }\n"
    "QPushButton[variant=\"secondary\"]:hover { background: $accent_soft_hover; }\n"
    "QPushButton[variant=\"secondary\"]:pressed { background: $accent_soft_hover; border-color: $accent_border; }\n"
    "QPushButton[variant=\"primary\"] { color: $on_accent; background: $accent; border: 1px solid transparent;"
    " border-radius: 6px; padding: 6px 14px; min-height: 20px; font-weight: 500; }\n"
    "QPushButton[variant=\"primary\"]:hover { background: $accent_hover; }\n"
    "QPushButton[variant=\"primary\"]:pressed { background: $accent_pressed; }\n"
    "QPushButton[variant=\"secondary\"]:focus, QPushButton[variant=\"primary\"]:focus { border-color: $focus; }\n"
    "QPushButton[variant=\"secondary\"]:disabled, QPushButton[variant=\"primary\"]:disabled {"
    " color: $text_disabled; background: $surface_hover; }\n"
    "QLabel[textRole=\"caption\"] { color: $text_secondary; }\n"
    "CardWidget { background: $surface; border: 1px solid $border; border-radius: 10px; }\n"
    "QFrame#segmentedWidget { background: $inset; border: none; border-radius: 9px; }\n"
    "QPushButton[segment=\"true\"] { color: $text_secondary; background: transparent; border: 1px solid transparent;"
    " border-radius: 7px; padding: 6px 12px; }\n"
    "QPushButton[segment=\"true\"]:hover { color: $text; }\n"
    "QPushButton[segment=\"true\"]:checked { color: $accent_text; background: $surface; border-color: $border;"
    " font-weight: 600; }\n"
    "PlainTextEdit { color: $text; background: $field; border: 1px solid $border_strong; border-radius: 6px;"
    " padding: 4px; selection-background-color: $accent_soft_hover; selection-color: $text; }\n"
    "PlainTextEdit:focus { border-color: $focus; }\n"
    "QToolTip { color: $text; background: $surface; border: 1px solid $border; border-radius: 6px; padding: 4px 8px; }";

namespace {
std::vector<AppStyleBuilder>& app_style_builders() {
    static std::vector<AppStyleBuilder> builders;
    return builders;
}
QString g_mode = QString::fromLatin1(LIGHT);

bool system_is_dark(QApplication* app) {
    if (!app) return false;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5;
}

QPalette qt_palette(const Palette& p) {
    QPalette pal;
    auto c = [&](const char* token) { return QColor(p.value(QString::fromLatin1(token))); };
    pal.setColor(QPalette::Window, c("surface"));
    pal.setColor(QPalette::WindowText, c("text"));
    pal.setColor(QPalette::Base, c("field"));
    pal.setColor(QPalette::AlternateBase, c("surface_alt"));
    pal.setColor(QPalette::Text, c("text"));
    pal.setColor(QPalette::Button, c("accent_soft"));
    pal.setColor(QPalette::ButtonText, c("accent_text"));
    pal.setColor(QPalette::Highlight, c("current"));
    pal.setColor(QPalette::HighlightedText, c("text"));
    pal.setColor(QPalette::ToolTipBase, c("surface"));
    pal.setColor(QPalette::ToolTipText, c("text"));
    pal.setColor(QPalette::PlaceholderText, c("text_muted"));
    pal.setColor(QPalette::Disabled, QPalette::Text, c("text_disabled"));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, c("text_disabled"));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, c("text_disabled"));
    return pal;
}
}  // namespace

void register_app_style(AppStyleBuilder builder) {
    auto& builders = app_style_builders();
    if (std::find(builders.begin(), builders.end(), builder) != builders.end()) return;
    builders.push_back(builder);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && !app->styleSheet().isEmpty()) app->setStyleSheet(_app_style_sheet(palette()));
}

QString _app_style_sheet(const Palette& p) {
    QStringList parts{qss(QString::fromLatin1(NATIVE_WIDGETS_QSS), &p)};
    for (AppStyleBuilder builder : app_style_builders()) {
        try {
            parts << builder(p);
        } catch (const std::exception& error) {
            qCWarning(lcTheme) << "应用样式扩展失败" << error.what();
        }
    }
    return parts.join(QLatin1Char('\n'));
}

const Palette& apply(QApplication* app, const QString& mode) {
    const bool known = mode == QLatin1String(LIGHT) || mode == QLatin1String(DARK) || mode == QLatin1String(SYSTEM);
    g_mode = known ? mode : QString::fromLatin1(LIGHT);
    const bool dark = g_mode == QLatin1String(DARK) || (g_mode == QLatin1String(SYSTEM) && system_is_dark(app));
    g_palette = dark ? &DARK_PALETTE : &LIGHT_PALETTE;
    if (app) {
        app->setPalette(qt_palette(*g_palette));
        app->setStyleSheet(_app_style_sheet(*g_palette));
    }
    auto& registry = themed_registry();
    registry.erase(std::remove_if(registry.begin(), registry.end(), [](const ThemedEntry& e) { return e.widget.isNull(); }),
                   registry.end());
    const std::vector<ThemedEntry> entries = registry;
    for (const ThemedEntry& entry : entries) {
        if (entry.widget) set_style_sheet(entry.widget, qss(entry.style_template));
    }
    emit events()->changed(*g_palette);
    return *g_palette;
}

QString current_mode() { return g_mode; }

}  // namespace tarvo::ui

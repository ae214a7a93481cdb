#include "app/ui/theme.h"

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

#include <QActionGroup>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QWidget>
#include <vector>

Q_LOGGING_CATEGORY(lcTheme, "app.ui.theme")

namespace tarvo::ui {

const Palette LIGHT_PALETTE{
    false,     "#F4F6F3", "#FFFFFF", "#F8FAF7", "#E8EEE8", "#FFFFFF", "#DCE2DC", "#CCD6CF", "#CBD3CC", "#8A978F",
    "#263C3A", "#52695F", "#7A887F", "#A3ADA6", "#3F6179", "#34536A", "#2B465A", "#344E61", "#FFFFFF", "#EDF2F6",
    "#E1EAF1", "#B8C6D1", "#1E7B45", "#E4F4EA", "#9A5B00", "#FDF2DC", "#B4232A", "#FBE9E8", "#C2363C", "#A92D33",
    "#FFFFFF", "#F35B2D", "#D9481C", "#EEF2EE", "#F97316", "#FDBA74", "#315C4C", "#438374", "#EDF1F5", "#748B94",
    "#EEF2EE", "#24333B", "#E4E8E4", "#FAFBF9", "#F2F4F1"};

const Palette DARK_PALETTE{
    true,      "#151C19", "#1C2521", "#19211D", "#27322C", "#18201C", "#2D3832", "#3A4741", "#3A4741", "#5C6B63",
    "#E1E9E4", "#A3B4AA", "#7E9086", "#5C6B63", "#8FB0C6", "#A6C2D5", "#B8D0DF", "#B7CDDC", "#13222C", "#25313A",
    "#2D3B45", "#465A68", "#7FD6A0", "#1D3527", "#F2C46B", "#3A2E15", "#F49A94", "#3D2120", "#D9534D", "#E66A64",
    "#FFFFFF", "#FF7A4D", "#E0582B", "#1F2924", "#FB923C", "#C2410C", "#9CC7B1", "#6FB39F", "#222E36", "#8DA3AE",
    "#222C27", "#000000", "#27312C", "#19211D", "#161D1A"};

namespace {

const Palette* g_palette = &LIGHT_PALETTE;
QString g_mode = QString::fromLatin1(LIGHT);

struct ThemedEntry {
    QPointer<QWidget> widget;
    QString templ;
};
std::vector<ThemedEntry>& themed_registry() {
    static std::vector<ThemedEntry> entries;
    return entries;
}

std::vector<std::pair<QString, std::function<QString(const Palette&)>>>& builders() {
    static std::vector<std::pair<QString, std::function<QString(const Palette&)>>> list;
    return list;
}

constexpr const char* FOLLOW_PROPERTY = "_tarvo_theme_follows_system";
constexpr const char* FUSION_PROPERTY = "_tarvo_fusion_base_style";

bool is_mode(const QString& mode) {
    return mode == QLatin1String(LIGHT) || mode == QLatin1String(DARK) || mode == QLatin1String(SYSTEM);
}

bool name_start(QChar c) { return (c.unicode() < 128 && c.isLetter()) || c == QLatin1Char('_'); }
bool name_char(QChar c) { return name_start(c) || (c.unicode() < 128 && c.isDigit()); }

QString position_of(const QString& text, qsizetype at) {
    const qsizetype line_start = text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    const qsizetype line = text.left(at).count(QLatin1Char('\n')) + 1;
    return QStringLiteral("line %1, col %2").arg(line).arg(at - line_start + 1);
}

bool system_is_dark(QApplication* app) {
    if (!app) {
        return false;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
#else
    return false;  // this Qt cannot report the scheme
#endif
}

void follow_system_changes(QApplication* app) {
    if (!app || app->property(FOLLOW_PROPERTY).toBool()) {
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, app, [app](Qt::ColorScheme) {
        if (g_mode == QLatin1String(SYSTEM)) {
            apply(app, QString::fromLatin1(SYSTEM));
        }
    });
    app->setProperty(FOLLOW_PROPERTY, true);
#endif
}

void use_fusion_base_style(QApplication* app) {
    if (!app) {
        return;
    }
    // Under an application style sheet style() is Qt's style-sheet proxy,
    // which has no name; the mark remembers that Fusion is its base.
    QStyle* current = QApplication::style();
    if (app->property(FUSION_PROPERTY).toBool() || (current && current->name().toLower() == QLatin1String("fusion"))) {
        return;
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    app->setProperty(FUSION_PROPERTY, true);
}

void reapply_registry() {
    auto& reg = themed_registry();
    const std::vector<ThemedEntry> snapshot = reg;
    for (const auto& entry : snapshot) {
        if (!entry.widget) {
            continue;
        }
        QString error;
        if (auto sheet = qss(entry.templ, nullptr, &error)) {
            entry.widget->setStyleSheet(*sheet);
        } else {
            qCWarning(lcTheme) << "style template failed:" << error;
        }
    }
    std::erase_if(reg, [](const ThemedEntry& e) { return e.widget.isNull(); });
}

}  // namespace

const QStringList& Palette::token_names() {
    static const QStringList names{
        "dark",          "canvas",          "surface",        "surface_alt",   "surface_hover",     "field",
        "border",        "border_strong",   "scrollbar",      "scrollbar_hover", "text",            "text_secondary",
        "text_muted",    "text_disabled",   "accent",         "accent_hover",  "accent_pressed",    "accent_text",
        "on_accent",     "accent_soft",     "accent_soft_hover", "accent_border", "success",         "success_soft",
        "warning",       "warning_soft",    "danger",         "danger_soft",   "danger_fill",       "danger_fill_hover",
        "on_danger",     "live",            "live_border",    "row_hover",     "cue_marker",        "cue_marker_edge",
        "brand",         "focus",           "current",        "current_bar",   "inset",             "scrim",
        "hairline",      "chrome",          "chrome_tile",    "radius_sm",     "radius",            "radius_lg",
        "font_caption",  "font_body",       "font_subtitle",  "font_title",    "font_display"};
    return names;
}

std::optional<QString> Palette::value(const QString& token) const {
    const qsizetype index = token_names().indexOf(token);
    if (index < 0) {
        return std::nullopt;
    }
    if (index == 0) {
        return dark ? QStringLiteral("True") : QStringLiteral("False");
    }
    static const char* const Palette::*const FIELDS[] = {
        &Palette::canvas,
        &Palette::surface,
        &Palette::surface_alt,
        &Palette::surface_hover,
        &Palette::field,
        &Palette::border,
        &Palette::border_strong,
        &Palette::scrollbar,
        &Palette::scrollbar_hover,
        &Palette::text,
        &Palette::text_secondary,
        &Palette::text_muted,
        &Palette::text_disabled,
        &Palette::accent,
        &Palette::accent_hover,
        &Palette::accent_pressed,
        &Palette::accent_text,
        &Palette::on_accent,
        &Palette::accent_soft,
        &Palette::accent_soft_hover,
        &Palette::accent_border,
        &Palette::success,
        &Palette::success_soft,
        &Palette::warning,
        &Palette::warning_soft,
        &Palette::danger,
        &Palette::danger_soft,
        &Palette::danger_fill,
        &Palette::danger_fill_hover,
        &Palette::on_danger,
        &Palette::live,
        &Palette::live_border,
        &Palette::row_hover,
        &Palette::cue_marker,
        &Palette::cue_marker_edge,
        &Palette::brand,
        &Palette::focus,
        &Palette::current,
        &Palette::current_bar,
        &Palette::inset,
        &Palette::scrim,
        &Palette::hairline,
        &Palette::chrome,
        &Palette::chrome_tile,
        &Palette::radius_sm,
        &Palette::radius,
        &Palette::radius_lg,
        &Palette::font_caption,
        &Palette::font_body,
        &Palette::font_subtitle,
        &Palette::font_title,
        &Palette::font_display};
    return QString::fromLatin1(this->*FIELDS[index - 1]);
}

const Palette& palette() { return *g_palette; }
bool is_dark() { return g_palette->dark; }

QColor color(const QString& token) {
    const auto value = g_palette->value(token);
    if (!value || token == QLatin1String("dark")) {
        qCWarning(lcTheme) << "unknown colour token" << token;
        return QColor();
    }
    return QColor(*value);
}

QString status_token(const QString& level) {
    if (level == QLatin1String("ok")) {
        return QStringLiteral("success");
    }
    if (level == QLatin1String("pending") || level == QLatin1String("warning")) {
        return QStringLiteral("warning");
    }
    if (level == QLatin1String("error")) {
        return QStringLiteral("danger");
    }
    return QStringLiteral("text_secondary");
}

QString status_color(const QString& level) { return g_palette->value(status_token(level)).value_or(QString()); }

std::optional<QString> qss(const QString& templ, const Palette* pal, QString* error) {
    const Palette& p = pal ? *pal : *g_palette;
    QString out;
    out.reserve(templ.size());
    const qsizetype n = templ.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = templ[i];
        if (c != QLatin1Char('$')) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && templ[j] == QLatin1Char('$')) {
            out += QLatin1Char('$');
            i = j;
            continue;
        }
        bool braced = j < n && templ[j] == QLatin1Char('{');
        qsizetype start = braced ? j + 1 : j;
        qsizetype end = start;
        if (end < n && name_start(templ[end])) {
            ++end;
            while (end < n && name_char(templ[end])) {
                ++end;
            }
        }
        if (end == start || (braced && (end >= n || templ[end] != QLatin1Char('}')))) {
            if (error) {
                *error = QStringLiteral("Invalid placeholder in string: ") + position_of(templ, i);
            }
            return std::nullopt;
        }
        const QString name = templ.mid(start, end - start);
        const auto value = p.value(name);
        if (!value) {
            if (error) {
                *error = QStringLiteral("Unknown theme token: ") + name;
            }
            return std::nullopt;
        }
        out += *value;
        i = braced ? end : end - 1;
    }
    return out;
}

void themed(QWidget* widget, const QString& templ) {
    if (!widget) {
        return;
    }
    auto& reg = themed_registry();
    auto it = std::find_if(reg.begin(), reg.end(), [&](const ThemedEntry& e) { return e.widget == widget; });
    if (it != reg.end()) {
        it->templ = templ;
    } else {
        reg.push_back({QPointer<QWidget>(widget), templ});
    }
    QString error;
    if (auto sheet = qss(templ, nullptr, &error)) {
        widget->setStyleSheet(*sheet);
    } else {
        qCWarning(lcTheme) << "style template failed:" << error;
    }
}

ThemeEvents* events() {
    static ThemeEvents* instance = new ThemeEvents;  // lives until the process ends
    return instance;
}

const char* const SCROLLBAR_QSS = R"(QScrollBar:vertical { background: transparent; border: none; width: 10px; margin: 2px 0; }
QScrollBar:horizontal { background: transparent; border: none; height: 10px; margin: 0 2px; }
QScrollBar::handle:vertical { background: $scrollbar; border-radius: 3px; min-height: 32px; margin: 0 2px; }
QScrollBar::handle:horizontal { background: $scrollbar; border-radius: 3px; min-width: 32px; margin: 2px 0; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: $scrollbar_hover; border-radius: 4px; margin: 0 1px; }
QScrollBar::handle:horizontal:hover, QScrollBar::handle:horizontal:pressed { background: $scrollbar_hover; border-radius: 4px; margin: 1px 0; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QAbstractScrollArea::corner { background: transparent; border: none; }
)";

const char* const NATIVE_WIDGETS_QSS = R"(QPushButton[variant="secondary"] { color: $accent_text; background: $accent_soft; border: 1px solid transparent; border-radius: 6px; padding: 6px 14px; min-height: 20px; font-weight: 500; }
QPushButton[variant="secondary"]:hover { background: $accent_soft_hover; }
QPushButton[variant="secondary"]:pressed { background: $accent_soft_hover; border-color: $accent_border; }
QPushButton[variant="primary"] { color: $on_accent; background: $accent; border: 1px solid transparent; border-radius: 6px; padding: 6px 14px; min-height: 20px; font-weight: 500; }
QPushButton[variant="primary"]:hover { background: $accent_hover; }
QPushButton[variant="primary"]:pressed { background: $accent_pressed; }
QPushButton[variant="secondary"]:focus, QPushButton[variant="primary"]:focus { border-color: $focus; }
QPushButton[variant="secondary"]:disabled, QPushButton[variant="primary"]:disabled { color: $text_disabled; background: $surface_hover; }
QLabel[textRole="caption"] { color: $text_secondary; }
CardWidget { background: $surface; border: 1px solid $border; border-radius: 10px; }
QFrame#segmentedWidget { background: $inset; border: none; border-radius: 9px; }
QPushButton[segment="true"] { color: $text_secondary; background: transparent; border: 1px solid transparent; border-radius: 7px; padding: 6px 12px; }
QPushButton[segment="true"]:hover { color: $text; }
QPushButton[segment="true"]:checked { color: $accent_text; background: $surface; border-color: $border; font-weight: 600; }
PlainTextEdit { color: $text; background: $field; border: 1px solid $border_strong; border-radius: 6px; padding: 4px; selection-background-color: $accent_soft_hover; selection-color: $text; }
PlainTextEdit:focus { border-color: $focus; }
QToolTip { color: $surface; background: $text; border: none; border-radius: 4px; padding: 4px 8px; }
)";

QString saved_mode(QSettings* store) {
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = i18n::settings();
        store = own.get();
    }
    const QString value = store->value(QLatin1String(THEME_KEY), QString::fromLatin1(LIGHT)).toString();
    return is_mode(value) ? value : QString::fromLatin1(LIGHT);
}

bool save_mode(const QString& mode, QSettings* store) {
    if (!is_mode(mode)) {
        qCWarning(lcTheme) << "Unknown theme mode:" << mode;
        return false;
    }
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = i18n::settings();
        store = own.get();
    }
    store->setValue(QLatin1String(THEME_KEY), mode);
    store->sync();
    return store->status() == QSettings::NoError;
}

QString current_mode() { return g_mode; }

QPalette qt_palette(const Palette& pal) {
    QPalette qp;
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, pal.canvas},          {QPalette::WindowText, pal.text},
        {QPalette::Base, pal.field},             {QPalette::AlternateBase, pal.surface_alt},
        {QPalette::Text, pal.text},              {QPalette::Button, pal.surface},
        {QPalette::ButtonText, pal.text},        {QPalette::ToolTipBase, pal.surface},
        {QPalette::ToolTipText, pal.text},       {QPalette::PlaceholderText, pal.text_muted},
        {QPalette::Highlight, pal.accent},       {QPalette::HighlightedText, pal.on_accent},
        {QPalette::Link, pal.accent_text},       {QPalette::Mid, pal.border}};
    for (const auto& [role, value] : roles) {
        qp.setColor(QPalette::All, role, QColor(QLatin1String(value)));
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        qp.setColor(QPalette::Disabled, role, QColor(QLatin1String(pal.text_disabled)));
    }
    return qp;
}

QString app_style_sheet(const Palette& pal) {
    QStringList pieces;
    pieces << qss(QString::fromLatin1(SCROLLBAR_QSS) + QString::fromLatin1(NATIVE_WIDGETS_QSS), &pal).value_or(QString());
    for (const auto& [name, builder] : builders()) {
        try {
            pieces << builder(pal);
        } catch (const std::exception& e) {
            qCWarning(lcTheme) << "应用样式扩展失败" << name << e.what();
        } catch (...) {
            qCWarning(lcTheme) << "应用样式扩展失败" << name;
        }
    }
    return pieces.join(QLatin1Char('\n'));
}

const Palette& apply(QApplication* app, const std::optional<QString>& mode) {
    QString resolved;
    if (mode && is_mode(*mode)) {
        resolved = *mode;
    } else {
        const QString env = qEnvironmentVariable(THEME_ENV);
        resolved = env.isEmpty() ? saved_mode() : env;
    }
    g_mode = is_mode(resolved) ? resolved : QString::fromLatin1(LIGHT);
    const bool dark = g_mode == QLatin1String(DARK) || (g_mode == QLatin1String(SYSTEM) && system_is_dark(app));
    g_palette = dark ? &DARK_PALETTE : &LIGHT_PALETTE;
    use_fusion_base_style(app);
    if (app) {
        QApplication::setPalette(qt_palette(*g_palette));
        app->setStyleSheet(app_style_sheet(*g_palette));
    }
    reapply_registry();
    if (g_mode == QLatin1String(SYSTEM)) {
        follow_system_changes(app);
    }
    emit events()->changed(g_palette);
    return *g_palette;
}

bool choose_mode(const QString& mode, QWidget* parent) {
    if (!save_mode(mode)) {
        QMessageBox::warning(parent, i18n::tr("保存失败"), i18n::tr("无法保存外观设置，请重试。"));
        return false;
    }
    apply(qobject_cast<QApplication*>(QCoreApplication::instance()), mode);
    return true;
}

QMenu* add_theme_menu(QMenu* menu, QWidget* parent) {
    QMenu* sub = add_menu(menu, i18n::tr("外观"));
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    const std::pair<const char*, const char*> modes[] = {{LIGHT, "浅色"}, {DARK, "深色"}, {SYSTEM, "跟随系统"}};
    for (const auto& [mode, label] : modes) {
        QAction* action = add_action(sub, i18n::tr(label));
        action->setCheckable(true);
        action->setChecked(g_mode == QLatin1String(mode));
        action->setData(QString::fromLatin1(mode));
        group->addAction(action);
    }
    QPointer<QWidget> owner(parent);
    QObject::connect(group, &QActionGroup::triggered, sub, [group, owner](QAction* action) {
        if (!choose_mode(action->data().toString(), owner.data())) {
            for (QAction* a : group->actions()) {
                a->setChecked(a->data().toString() == g_mode);
            }
        }
    });
    return sub;
}

void register_app_style(const QString& name, std::function<QString(const Palette&)> builder) {
    auto& list = builders();
    if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.first == name; })) {
        return;
    }
    list.emplace_back(name, std::move(builder));
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && !app->styleSheet().isEmpty()) {
        app->setStyleSheet(app_style_sheet(*g_palette));
    }
}

void reset_theme_for_tests() {
    g_palette = &LIGHT_PALETTE;
    g_mode = QString::fromLatin1(LIGHT);
}

}  // namespace tarvo::ui

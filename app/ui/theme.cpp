/*
 * Holds the light and dark colour tables, fills $token style templates from them and puts the
 * chosen theme on the application. apply() is the centre: it settles the mode, points g_palette at
 * one table, sets the Qt palette and the application style sheet, refills the templates registered
 * through themed(), and then emits changed. choose_mode() saves a choice before applying it, and
 * add_theme_menu() offers it to the user. Mode, palette, widget registry and style builders are
 * globals without a lock, so calls belong on the GUI thread.
 */
#include "app/ui/theme.h"

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

#include <QActionGroup>
#include <QHash>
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

namespace {
// Radii and font sizes are the same in both palettes.
const std::vector<Palette::Token> SIZE_TOKENS = {
    {"radius_sm", "6px"},     {"radius", "8px"},      {"radius_lg", "12px"},
    {"font_caption", "12px"}, {"font_body", "13px"},  {"font_subtitle", "14px"},
    {"font_title", "16px"},   {"font_display", "20px"},
};
}  // namespace

// Reads SIZE_TOKENS, which has to stay defined above the two palette objects: globals of one
// source file are initialised from top to bottom.
Palette::Palette(bool dark, std::vector<Token> colours) : _dark(dark) {
    _tokens.reserve(colours.size() + SIZE_TOKENS.size());
    for (const auto& t : colours) _tokens.emplace_back(QString::fromLatin1(t.name), QString::fromLatin1(t.value));
    for (const auto& t : SIZE_TOKENS) _tokens.emplace_back(QString::fromLatin1(t.name), QString::fromLatin1(t.value));
}

// Searches in order, so the first of two equal names would win. An unknown name throws; qss()
// avoids that by asking has_token() first.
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

// Token order counts too: the same pairs in another order make an unequal palette.
bool Palette::operator==(const Palette& other) const {
    return _dark == other._dark && _tokens == other._tokens;
}

// Covers the same fields as operator==, so equal palettes get equal hashes.
std::size_t Palette::hash() const {
    std::size_t seed = _dark ? 1u : 0u;
    for (const auto& [name, value] : _tokens) {
        seed = qHashMulti(seed, name, value);
    }
    return seed;
}

// Both palettes must define the same names. Lookups go to whichever is current, so a name missing
// from one would make value() throw or a template fail after a switch to that theme.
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

// The accent steps run the other way here: hover and pressed get lighter, while in the light
// palette they get darker, and on_accent is a dark colour.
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

// The reference stays valid, but it keeps pointing to the old table after a switch, so callers
// should ask again instead of storing it.
const Palette& palette() { return *g_palette; }

bool is_dark() { return g_palette->dark(); }

// Throws for an unknown token. A size token such as "radius" has the value "8px", which yields an
// invalid QColor.
QColor color(const QString& token) { return QColor(g_palette->value(token)); }



namespace {

// The mode as chosen, not its result: when following the system this stays SYSTEM while g_palette
// points to light or dark.
QString g_mode = QString::fromLatin1(LIGHT);

// The template is kept unfilled so that it can be filled again from another palette; the QPointer
// turns null when the widget is destroyed.
struct ThemedEntry {
    QPointer<QWidget> widget;
    QString templ;
};
std::vector<ThemedEntry>& themed_registry() {
    static std::vector<ThemedEntry> entries;
    return entries;
}

// Created on first use, so a registration from another file's static initialiser finds the list
// ready.
std::vector<std::pair<QString, std::function<QString(const Palette&)>>>& builders() {
    static std::vector<std::pair<QString, std::function<QString(const Palette&)>>> list;
    return list;
}

constexpr const char* FOLLOW_PROPERTY = "_tarvo_theme_follows_system";
constexpr const char* FUSION_PROPERTY = "_tarvo_fusion_base_style";

bool is_mode(const QString& mode) {
    return mode == QLatin1String(LIGHT) || mode == QLatin1String(DARK) || mode == QLatin1String(SYSTEM);
}

// Token names are limited to ASCII letters, digits and underscores, so a placeholder ends at the
// first other character, including a non-ASCII letter.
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
    // An unknown scheme counts as light.
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
#else
    return false;  // this Qt cannot report the scheme
#endif
}

void follow_system_changes(QApplication* app) {
    // apply() comes here each time it sets SYSTEM; the property on the application limits this to
    // one connection.
    if (!app || app->property(FOLLOW_PROPERTY).toBool()) {
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, app, [app](Qt::ColorScheme) {
        // The connection stays after the user picks a fixed mode, so the mode has to be checked
        // when the signal arrives.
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
    // Works on a copy because setting a style sheet can run widget code that calls themed(), and a
    // growing vector would invalidate the loop's iterators. The copied QPointers still notice
    // widgets destroyed along the way.
    const std::vector<ThemedEntry> snapshot = reg;
    for (const auto& entry : snapshot) {
        if (!entry.widget) {
            continue;
        }
        QString error;
        if (auto sheet = qss(entry.templ, nullptr, &error)) {
            entry.widget->setStyleSheet(*sheet);
        } else {
            // A failing template leaves that widget's previous sheet in place, and the loop goes
            // on with the others.
            qCWarning(lcTheme) << "style template failed:" << error;
        }
    }
    // Dead entries are removed from the live list, not the copy, so entries added during the loop
    // are kept.
    std::erase_if(reg, [](const ThemedEntry& e) { return e.widget.isNull(); });
}

}  // namespace

// Maps a status level to a token name; "pending" shares the warning colour, and an unrecognised
// level gets the neutral text_secondary.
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

// Resolved against the palette of the moment, so the result has to be fetched again after a theme
// switch.
QString status_color(const QString& level) { return g_palette->value(status_token(level)); }

// Replaces $name and ${name} with token values and $$ with a dollar sign. With the light palette
// "1px solid $border;" becomes "1px solid #DCE2DC;". It is all or nothing: the first bad
// placeholder returns nullopt and, if error is given, stores the reason there. Inserted values are
// not scanned again. A null pal means the current palette.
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
        // Braces allow a name character directly after the token: "${radius}x" looks up radius,
        // while "$radiusx" would look up radiusx.
        bool braced = j < n && templ[j] == QLatin1Char('{');
        qsizetype start = braced ? j + 1 : j;
        qsizetype end = start;
        if (end < n && name_start(templ[end])) {
            ++end;
            while (end < n && name_char(templ[end])) {
                ++end;
            }
        }
        // Catches a dollar sign with no name after it, as in "$5", "${}" or a trailing "$", and a
        // brace that is not closed, as in "${border".
        if (end == start || (braced && (end >= n || templ[end] != QLatin1Char('}')))) {
            if (error) {
                *error = QStringLiteral("Invalid placeholder in string: ") + position_of(templ, i);
            }
            return std::nullopt;
        }
        const QString name = templ.mid(start, end - start);
        // "dark" is not in the token table; it is answered from the palette's flag and therefore
        // tested before the lookup.
        if (name == QLatin1String("dark")) {
            out += p.dark() ? QStringLiteral("True") : QStringLiteral("False");
        } else if (p.has_token(name)) {
            out += p.value(name);
        } else {
            if (error) {
                *error = QStringLiteral("Unknown theme token: ") + name;
            }
            return std::nullopt;
        }
        // Leaves i on the last character used, because the loop adds one. For "$border;" at 0, end
        // is 7, i becomes 6 and the semicolon is read next.
        i = braced ? end : end - 1;
    }
    return out;
}

// Styles the widget now and registers it for later switches. A widget has one entry, so a second
// call replaces its template.
void themed(QWidget* widget, const QString& templ) {
    if (!widget) {
        return;
    }
    auto& reg = themed_registry();
    auto it = std::find_if(reg.begin(), reg.end(), [&](const ThemedEntry& e) { return e.widget == widget; });
    if (it != reg.end()) {
        it->templ = templ;
    } else {
        // The entry is stored before the template is tried, so a template that fails now is still
        // tried again at the next switch.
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

// The margins set the visible thumb: 10px minus 2px on both sides leaves 6px, with a radius of
// 3px. On hover 1px margins leave 8px with a radius of 4px, so the ends stay round.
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

// Of equally specific rules the later one wins, so :disabled has to follow :hover and :focus, and
// :checked has to follow the segment's :hover. The transparent 1px borders reserve the space that
// focus and pressed states colour, so buttons do not change size. Selectors on properties such as
// variant are evaluated when a widget is polished; a later property change needs a re-polish.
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
    // Owns the settings object opened when the caller passes none, and keeps it alive until the
    // function returns.
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = i18n::settings();
        store = own.get();
    }
    const QString value = store->value(QLatin1String(THEME_KEY), QString::fromLatin1(LIGHT)).toString();
    // A stored value that is not a known mode falls back to LIGHT.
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
    // setValue() may only change the cached copy; sync() writes it out, so a write error shows in
    // status() only afterwards.
    store->sync();
    return store->status() == QSettings::NoError;
}

QString current_mode() { return g_mode; }

// Carries the theme to what is painted from QPalette instead of the style sheet. A role whose
// token is missing makes value() throw.
QPalette qt_palette(const Palette& pal) {
    QPalette qp;
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, "canvas"},          {QPalette::WindowText, "text"},
        {QPalette::Base, "field"},             {QPalette::AlternateBase, "surface_alt"},
        {QPalette::Text, "text"},              {QPalette::Button, "surface"},
        {QPalette::ButtonText, "text"},        {QPalette::ToolTipBase, "surface"},
        {QPalette::ToolTipText, "text"},       {QPalette::PlaceholderText, "text_muted"},
        {QPalette::Highlight, "accent"},       {QPalette::HighlightedText, "on_accent"},
        {QPalette::Link, "accent_text"},       {QPalette::Mid, "border"}};
    for (const auto& [role, token] : roles) {
        qp.setColor(QPalette::All, role, QColor(pal.value(QLatin1String(token))));
    }
    // Must follow the loop above, which sets the same roles for all colour groups, Disabled
    // included.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        qp.setColor(QPalette::Disabled, role, QColor(pal.value(QStringLiteral("text_disabled"))));
    }
    return qp;
}

QString app_style_sheet(const Palette& pal) {
    QStringList pieces;
    // If the built-in template cannot be filled, an empty piece takes its place and the registered
    // styles are still added.
    pieces << qss(QString::fromLatin1(SCROLLBAR_QSS) + QString::fromLatin1(NATIVE_WIDGETS_QSS), &pal).value_or(QString());
    // Registered styles follow the built-in rules in order of registration, so they win over
    // equally specific ones.
    for (const auto& [name, builder] : builders()) {
        // An exception from one builder is logged and costs only its own piece; the theme switch
        // carries on.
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
    // A valid argument wins, then the environment variable, then the saved setting. An unknown
    // argument is treated like none.
    if (mode && is_mode(*mode)) {
        resolved = *mode;
    } else {
        const QString env = qEnvironmentVariable(THEME_ENV);
        resolved = env.isEmpty() ? saved_mode() : env;
    }
    // Mainly for the environment variable: if it holds an unknown mode the result is LIGHT, and
    // the saved setting is not consulted.
    g_mode = is_mode(resolved) ? resolved : QString::fromLatin1(LIGHT);
    const bool want_dark = g_mode == QLatin1String(DARK) || (g_mode == QLatin1String(SYSTEM) && system_is_dark(app));
    // Has to happen before the steps below, because reapply_registry() fills its templates from
    // the current palette.
    g_palette = want_dark ? &DARK_PALETTE : &LIGHT_PALETTE;
    use_fusion_base_style(app);
    // Without an application object the mode and palette still change; only the application-wide
    // styling is skipped.
    if (app) {
        QApplication::setPalette(qt_palette(*g_palette));
        app->setStyleSheet(app_style_sheet(*g_palette));
    }
    reapply_registry();
    if (g_mode == QLatin1String(SYSTEM)) {
        follow_system_changes(app);
    }
    // Emitted last, so that listeners find palette(), the application sheet and the registered
    // widgets already switched.
    emit events()->changed(g_palette);
    return *g_palette;
}

bool choose_mode(const QString& mode, QWidget* parent) {
    // Saving comes first: if it fails, the user is told and the running theme stays as it was.
    if (!save_mode(mode)) {
        QMessageBox::warning(parent, i18n::tr("保存失败"), i18n::tr("无法保存外观设置，请重试。"));
        return false;
    }
    // Passing the mode explicitly keeps the environment variable from overriding the user's
    // choice.
    apply(qobject_cast<QApplication*>(QCoreApplication::instance()), mode);
    return true;
}

QMenu* add_theme_menu(QMenu* menu, QWidget* parent) {
    QMenu* sub = add_menu(menu, i18n::tr("外观"));
    // Parented to the submenu, so the group and its connection go away with it.
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    const std::pair<const char*, const char*> modes[] = {{LIGHT, "浅色"}, {DARK, "深色"}, {SYSTEM, "跟随系统"}};
    for (const auto& [mode, label] : modes) {
        QAction* action = add_action(sub, i18n::tr(label));
        action->setCheckable(true);
        // Shows the mode at the time the menu is built; SYSTEM is ticked as such, whichever
        // palette it led to.
        action->setChecked(g_mode == QLatin1String(mode));
        action->setData(QString::fromLatin1(mode));
        group->addAction(action);
    }
    // The menu may outlive the parent widget; the message box then gets a null parent.
    QPointer<QWidget> owner(parent);
    QObject::connect(group, &QActionGroup::triggered, sub, [group, owner](QAction* action) {
        if (!choose_mode(action->data().toString(), owner.data())) {
            // The click has already moved the check mark. choose_mode() returned before apply(),
            // so g_mode still names the active mode and the mark goes back to it.
            for (QAction* a : group->actions()) {
                a->setChecked(a->data().toString() == g_mode);
            }
        }
    });
    return sub;
}

void register_app_style(const QString& name, std::function<QString(const Palette&)> builder) {
    auto& list = builders();
    // The first registration under a name stays and later ones are ignored, so repeated calls are
    // harmless. Builders are not removed again, so whatever one captures must live as long as the
    // process.
    if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.first == name; })) {
        return;
    }
    list.emplace_back(name, std::move(builder));
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A non-empty sheet means the application is already styled, so it is rebuilt at once with the
    // new piece. Before that the builder waits in the list for apply().
    if (app && !app->styleSheet().isEmpty()) {
        app->setStyleSheet(app_style_sheet(*g_palette));
    }
}

// Resets the two globals only: the application's styling, the widget registry and the builders
// stay, and changed is not emitted.
void reset_theme_for_tests() {
    g_palette = &LIGHT_PALETTE;
    g_mode = QString::fromLatin1(LIGHT);
}

// For callers that treat a bad template as an error: the message from qss() is thrown as a
// TemplateError.
QString filled_qss(const QString& templ, const Palette* pal) {
    QString error;
    std::optional<QString> filled = qss(templ, pal, &error);
    if (!filled) throw TemplateError(error.toStdString());
    return *filled;
}

}  // namespace tarvo::ui

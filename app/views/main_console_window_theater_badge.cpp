// The performance table's speech-following mode badge, whose colour the
// frame around the table takes as its border.
#include <QFrame>
#include <QLabel>
#include <QTableView>

#include "app/core/player.h"
#include "app/data/script_data.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/main_console.h"

namespace tarvo::views {

namespace {

// Turns a snapshot of the speech-following state into the badge's text and colours and the border
// of the frame around the performance table. The mode is read from the snapshot, normalised to a
// fixed spelling and mapped to colours, which give way to neutral theme colours when the mode is
// manual or nothing is connected or prepared. A key built from the visible state is kept between
// updates so that an unchanged badge is not styled again.
QString json_text(const utils::Json& snapshot, const char* key) {
    auto it = snapshot.find(key);
    return it != snapshot.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A missing key or a value that is not a boolean counts as false, so the text "true" or the number
// 1 does not set the flag.
bool json_flag(const utils::Json& snapshot, const char* key) {
    auto it = snapshot.find(key);
    return it != snapshot.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Case, outer spaces and underscores are evened out before comparing, so " ai_auto " becomes
// AI-AUTO and "resync" becomes RE-SYNC. An absent or blank mode means MANUAL, and an unknown one
// is returned in its evened-out form.
QString MainConsoleWindow::_normalize_alignment_display_mode(const std::optional<QString>& mode) {
    const QString text = mode.value_or(QString()).trimmed().toUpper().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (text.isEmpty()) return QStringLiteral("MANUAL");
    if (text == QLatin1String("AI AUTO") || text == QLatin1String("AI-AUTO")) return QStringLiteral("AI-AUTO");
    if (text == QLatin1String("AI ASSIST") || text == QLatin1String("AI-ASSIST")) return QStringLiteral("AI-ASSIST");
    for (const char* resync : {"AI-RESYNC", "RE-SYNC", "AI RESYNC", "RESYNC", "AI-RE-SYNC"})
        if (text == QLatin1String(resync)) return QStringLiteral("RE-SYNC");
    return text;
}

// Returns background, text and border in that order. The comparison is exact, so the mode must
// already be normalised; MANUAL and unknown modes fall through to the last set.
std::tuple<QString, QString, QString> MainConsoleWindow::_theater_mode_badge_colors(const QString& mode,
                                                                                   const utils::Json& /*snapshot*/) {
    if (mode == QLatin1String("AI-AUTO")) return {QStringLiteral("#1565C0"), QStringLiteral("#FFFFFF"), QStringLiteral("#0D47A1")};
    if (mode == QLatin1String("AI-ASSIST"))
        return {QStringLiteral("#F59E0B"), QStringLiteral("#111827"), QStringLiteral("#D97706")};
    if (mode == QLatin1String("RE-SYNC")) return {QStringLiteral("#C2410C"), QStringLiteral("#FFFFFF"), QStringLiteral("#9A3412")};
    return {QStringLiteral("#1F2937"), QStringLiteral("#FFFFFF"), QStringLiteral("#111827")};
}

void MainConsoleWindow::_update_theater_mode_badge(const std::optional<utils::Json>& snapshot) {
    // Setup may have found no layout earlier, so it is tried again here before giving up.
    if (!_theater_mode_frame || !_theater_mode_badge) _setup_theater_mode_badge();
    if (!_theater_mode_frame || !_theater_mode_badge) return;
    const bool has_data = theater_table && theater_table->model() && theater_table->model()->rowCount() > 0;
    _refresh_theater_position();
    if (!has_data) {
        _theater_mode_badge->hide();
        if (_theater_head) _theater_head->refresh();
        _theater_mode_frame->setStyleSheet(QStringLiteral(
            "QFrame#theaterModeFrame { background: transparent; border: none; }QTableView { background: transparent; border: none; }"));
        // Clearing the key forces a full restyle when rows return, even if the mode is the same.
        // Otherwise the early return below would leave the badge hidden.
        _last_badge_key.clear();
        return;
    }
    // An absent snapshot or one that is not an object becomes an empty object, which reads as a
    // muted MANUAL badge.
    const utils::Json copy = snapshot && snapshot->is_object() ? *snapshot : utils::Json::object();
    _last_badge_snapshot = copy;
    QString source = json_text(copy, "display_mode_label");
    // control_mode is used only when the display label is missing or blank.
    if (source.trimmed().isEmpty()) source = json_text(copy, "control_mode");
    const QString label = _normalize_alignment_display_mode(source.trimmed().isEmpty() ? QStringLiteral("MANUAL") : source);
    // Either flag alone is enough to keep the mode's own colours.
    const bool muted = !json_flag(copy, "connected") && !json_flag(copy, "prepared");
    const bool demo = json_text(copy, "asr_source") == QLatin1String("demo");
    // The palette hash is part of the key, so a theme change restyles the badge even when mode and
    // flags stay the same.
    const QStringList key{label, muted ? QStringLiteral("1") : QStringLiteral("0"), demo ? QStringLiteral("1") : QStringLiteral("0"),
                          QString::number(ui::palette().hash())};
    if (key == _last_badge_key) return;
    _last_badge_key = key;

    auto [background, text, border] = _theater_mode_badge_colors(label, copy);
    QString badge_border = QStringLiteral("transparent");
    _theater_mode_badge->setText(demo ? label + QStringLiteral(" · DEMO") : label);
    // For example, AI-AUTO while connected gets a 2 pixel #0D47A1 frame. With neither flag set it
    // keeps its text but takes surface colours and a transparent 1 pixel frame.
    const bool quiet = muted || label == QLatin1String("MANUAL");
    if (quiet) {
        background = ui::palette().value(QStringLiteral("surface"));
        border = QStringLiteral("transparent");
        text = ui::palette().value(QStringLiteral("text_secondary"));
        badge_border = ui::palette().value(QStringLiteral("border_strong"));
    }
    _theater_mode_frame->setStyleSheet(QStringLiteral("QFrame#theaterModeFrame {background-color: transparent;border: %1px solid %2;"
                                                      "border-radius: 12px;}QTableView {background: transparent;border: none;}"
                                                      "QHeaderView::section {border-top: none;}")
                                           .arg(quiet ? 1 : 2)
                                           .arg(border));
    _theater_mode_badge->setStyleSheet(QStringLiteral("QLabel#theaterModeBadge {background-color: %1;color: %2;border: 1px solid %3;"
                                                      "border-radius: 11px;padding: 2px 10px;font-size: 11px;font-weight: 600;"
                                                      "letter-spacing: 0.8px;}")
                                           .arg(background, text, badge_border));
    _theater_mode_badge->setVisible(edition::ai_tracking_enabled());
    // Refreshed last, after the badge's text, style and visibility have changed.
    if (_theater_head) _theater_head->refresh();
}

}  // namespace tarvo::views

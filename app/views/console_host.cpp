/*
 * Formats and parses the console's window title, and keeps a host's title sink and page container
 * in a child object of the console. The setters create that child on first use; the queries only
 * look for it and treat its absence as having no host.
 */
#include "app/views/console_host.h"

#include <QObject>
#include <QRegularExpression>
#include <QWidget>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::views {

namespace {

// Lives as a child of the console, so the links end with it.
class HostLinks : public QObject {
public:
    explicit HostLinks(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("__console_host_links")); }
    TitleSink sink;
    std::shared_ptr<ConsolePages> pages;
};

HostLinks* links(QWidget* console, bool create) {
    if (!console) return nullptr;
    // HostLinks has no Q_OBJECT, so the search relies on the object name; no other direct child
    // may use it.
    auto* found = console->findChild<HostLinks*>(QStringLiteral("__console_host_links"), Qt::FindDirectChildrenOnly);
    if (!found && create) found = new HostLinks(console);
    return found;
}

// "Tarvo - A  [saved [1]]" gives script "A" and hint "saved [1]". Any change here must match
// build_window_title.
const QRegularExpression& title_pattern() {
    // Lazy script part, greedy hint: the hint runs to the final "]".
    static const QRegularExpression re(QStringLiteral("^Tarvo(?: - (?<script>.*?))?(?:  \\[(?<hint>.*)\\])?$"));
    return re;
}

}  // namespace

i18n::JoinedText build_window_title(const QString& script_title, const std::optional<i18n::LocalizedText>& save_hint) {
    std::vector<i18n::TextValue> parts;
    parts.emplace_back(script_title.isEmpty() ? QStringLiteral("Tarvo") : QStringLiteral("Tarvo - ") + script_title);
    if (save_hint && !save_hint->content().isEmpty()) {
        parts.emplace_back(QStringLiteral("  ["));
        parts.emplace_back(*save_hint);
        parts.emplace_back(QStringLiteral("]"));
    }
    return i18n::JoinedText(std::move(parts));
}

std::optional<WindowTitleParts> parse_window_title(const QString& title) {
    const QRegularExpressionMatch match = title_pattern().match(title);
    if (!match.hasMatch()) return std::nullopt;
    WindowTitleParts parts;
    parts.script = match.captured(QStringLiteral("script"));
    // A start of -1 means the group took no part, which separates a title without a hint from one
    // with empty brackets.
    if (match.capturedStart(QStringLiteral("hint")) >= 0) parts.hint = match.captured(QStringLiteral("hint"));
    return parts;
}

void set_window_title_sink(QWidget* console, TitleSink sink) {
    if (HostLinks* l = links(console, true)) l->sink = std::move(sink);
}

bool has_window_title_sink(QWidget* console) {
    const HostLinks* l = links(console, false);
    return l && l->sink;
}

void set_console_window_title(QWidget* console, const i18n::TextValue& title) {
    // An empty sink counts as none, so installing one hands the title back to the console.
    if (HostLinks* l = links(console, false); l && l->sink) {
        l->sink(title);
        return;
    }
    if (console) ui::set_window_title(console, title);
}

void set_console_pages(QWidget* console, std::shared_ptr<ConsolePages> pages) {
    if (HostLinks* l = links(console, true)) l->pages = std::move(pages);
}

ConsolePages* console_pages(QWidget* console) {
    HostLinks* l = links(console, false);
    // The pointer is borrowed from the stored shared_ptr; do not keep it beyond a later
    // set_console_pages or the console's end.
    return l ? l->pages.get() : nullptr;
}

}  // namespace tarvo::views

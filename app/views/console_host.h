#pragma once
// What a host window takes over from the console when it shows the console's
// pages inside itself: the console's window title (one format, written and
// read only here) and the console's page queries. The console sets its title
// and asks for its pages through these functions; without a host they act on
// the console itself.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/i18n/localized_text.h"

class QWidget;

namespace tarvo::views {

// The console's title: "Tarvo", or "Tarvo - " and the script title; with a
// save hint two blanks and the hint in square brackets follow. One joined
// text, so it follows a language switch wherever it is set.
i18n::JoinedText build_window_title(const QString& script_title,
                                    const std::optional<i18n::LocalizedText>& save_hint = std::nullopt);

// The two parts of a title in that format; nullopt when the whole title does
// not match. `script` is empty when the title names no script.
struct WindowTitleParts {
    QString script;
    std::optional<QString> hint;
};
std::optional<WindowTitleParts> parse_window_title(const QString& title);

// Where the console's titles go once a host has taken them over.
using TitleSink = std::function<void(const i18n::TextValue& title)>;
void set_window_title_sink(QWidget* console, TitleSink sink);
bool has_window_title_sink(QWidget* console);
// The console's way of setting its title: the host's sink when one is
// installed, else the console's own live-translated title.
void set_console_window_title(QWidget* console, const i18n::TextValue& title);

// The console's page container as the host answers it (the QTabWidget
// operations of the same names).
class ConsolePages {
public:
    virtual ~ConsolePages() = default;
    virtual QWidget* widget(int index) const = 0;
    virtual QWidget* currentWidget() const = 0;
    virtual int currentIndex() const = 0;
    virtual void setCurrentWidget(QWidget* widget) = 0;
    virtual void setCurrentIndex(int index) = 0;
    virtual int count() const = 0;
};
void set_console_pages(QWidget* console, std::shared_ptr<ConsolePages> pages);
// The host's answers, or nullptr: the console then asks its own tab widget.
ConsolePages* console_pages(QWidget* console);

}  // namespace tarvo::views

#pragma once
// The About window's legal line: the privacy-policy link (only while a
// privacy page is known) and the open-source licences link, as one rich-text
// label that follows theme switches, and the dispatcher of its links.
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QWidget;

namespace tarvo::views {

inline constexpr const char* LICENSES_LINK = "licenses";

// (href, text) pairs in display order; the licences pair is always last.
std::vector<std::pair<QString, QString>> legal_links();
QString legal_links_html();
// A label "aboutLegalLinks" that never opens a link itself: each activated
// href goes to `on_link`. It re-renders on every theme switch while it lives.
QLabel* legal_links_label(QWidget* parent, std::function<void(const QString&)> on_link);
// True when `link` is a legal link, after opening what it stands for: the
// privacy page in the browser, or the licences dialog run modally over
// `parent`.
bool handle_legal_link(const QString& link, QWidget* parent);

}  // namespace tarvo::views

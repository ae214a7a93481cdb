#pragma once
// Search and replace over every source line and translation of the open
// script: case, whole-word and pattern options, a results table with a
// context preview, and replacement of one hit or all hits through the
// console. Patterns are Qt's PCRE2 expressions with Unicode properties;
// every offset counts code points. A search is bounded in time and in the
// number of hits, so a costly pattern cannot stall the console in a show.
#include <QRegularExpression>
#include <QString>
#include <optional>
#include <tuple>
#include <vector>

#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tarvo::views {

// One hit; offsets count code points of the target's text.
class SearchReplaceMatch {
public:
    int cue_index = 0;
    std::optional<QString> language_display;  // none for the source line
    std::optional<QString> language_code;
    int start = 0;
    int end = 0;
    QString preview;
    QString matched_text;

    bool operator==(const SearchReplaceMatch&) const = default;
};

// Refused query or pattern; the message is shown to the operator as it is.
class SearchPatternError : public std::invalid_argument {
public:
    explicit SearchPatternError(const QString& message)
        : std::invalid_argument(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Throws SearchPatternError for an empty query or a pattern the engine rejects.
QRegularExpression compile_search_pattern(const QString& query, bool case_sensitive, bool whole_word, bool use_regex);

// What the dialog needs of the console window.
class SearchReplaceHost {
public:
    // (cue index, language display name, language code, text); no names for the source line.
    using SearchTarget = std::tuple<int, std::optional<QString>, std::optional<QString>, QString>;
    virtual ~SearchReplaceHost() = default;
    virtual std::vector<SearchTarget> get_search_targets() = 0;
    virtual bool focus_on_search_match(const SearchReplaceMatch& match) = 0;
    virtual bool apply_search_replacement(const SearchReplaceMatch& match, const QString& replacement,
                                          const QRegularExpression& pattern) = 0;
    virtual int apply_search_replace_all(const QRegularExpression& pattern, const QString& replacement,
                                         const std::vector<SearchReplaceMatch>& matches) = 0;
};

class SearchReplaceDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // A search stops when it has taken this long; the hits found so far are
    // listed and the status says the search stopped at its limit. One match
    // attempt is itself bounded by the engine's match limit.
    static constexpr int SEARCH_TIME_BUDGET_MS = 1500;
    // A search lists at most this many hits.
    static constexpr int MAX_RESULTS = 10000;
    static constexpr int PREVIEW_WINDOW = 30;

    struct Services {
        std::function<void(QWidget*, const QString& title, const QString& text)> show_information;
        std::function<void(QWidget*, const QString& title, const QString& text)> show_warning;
    };

    // `main_window` is the Qt parent; `host` answers the console's operations
    // (usually the same window).
    SearchReplaceDialog(QWidget* main_window, SearchReplaceHost* host, Services services = {});

    void _build_ui();
    void _run_search(bool refresh_only = false);
    static QString _make_preview(const QString& text, int start, int end, int window = PREVIEW_WINDOW);
    void refresh_after_data_change();
    void _replace_selected();
    void _replace_all();
    void _populate_results(const std::vector<SearchReplaceMatch>& results);
    void _on_selection_changed();
    std::optional<SearchReplaceMatch> _get_selected_match() const;
    void _activate_result(int row = 0, int column = 0);

    QWidget* _main_window;
    SearchReplaceHost* _host;
    Services _services;
    std::vector<SearchReplaceMatch> _results;
    std::optional<QRegularExpression> _current_pattern;
    QString _last_query;
    // How many searches stopped at a limit (time or hit count).
    int _limit_hits = 0;

    QLineEdit* search_input = nullptr;
    QLineEdit* replace_input = nullptr;
    QCheckBox* case_checkbox = nullptr;
    QCheckBox* whole_word_checkbox = nullptr;
    QCheckBox* regex_checkbox = nullptr;
    QTableWidget* results_table = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* find_button = nullptr;
    QPushButton* replace_button = nullptr;
    QPushButton* replace_all_button = nullptr;
    QPushButton* close_button = nullptr;
};

}  // namespace tarvo::views

/*
 * Searches the texts a host supplies and passes replacements back to it; the dialog never edits
 * those texts itself. A search compiles the query, runs it over the host's targets until a limit
 * stops it, and stores hits, pattern and query together. The table shows one row per hit in the
 * same order, so a row number is also the index of its hit. Replacing uses the stored pattern, not
 * the current state of the checkboxes, and is followed by a new search, because the stored
 * positions no longer hold once a text has changed. Positions count code points, while Qt's
 * matches count UTF-16 units.
 */
#include "app/views/search_replace_dialog.h"

#include <QCheckBox>
#include <algorithm>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::views {

namespace {

// Code-point offset of every UTF-16 position of `text` (one past the end
// included); a surrogate pair counts once.
std::vector<int> code_point_offsets(const QString& text) {
    std::vector<int> offsets(static_cast<size_t>(text.size()) + 1, 0);
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        offsets[static_cast<size_t>(i)] = count;
        // Just the second half of a valid pair is skipped; a lone surrogate counts as one. For the
        // letter a, an emoji and the letter b, which take four UTF-16 units, the table becomes 0,
        // 1, 2, 2, 3.
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) ++count;
    }
    offsets[static_cast<size_t>(text.size())] = count;
    return offsets;
}

// Works on code points, so the cut cannot split a surrogate pair. For a text of 20 with a hit from
// 10 to 13 and a window of 4, it takes 6 to 17 and puts an ellipsis at both ends.
QString preview_of(const std::u32string& points, int start, int end, int window) {
    const int length = static_cast<int>(points.size());
    start = std::clamp(start, 0, length);
    // The lower bound is the clamped start, so a reversed range becomes an empty one and the
    // length passed to substr() cannot turn negative.
    end = std::clamp(end, start, length);
    const int left = std::max(0, start - window);
    const int right = std::min(length, end + window);
    QString preview = QString::fromStdU32String(points.substr(static_cast<size_t>(left), static_cast<size_t>(right - left)));
    if (left > 0) preview.prepend(QChar(0x2026));
    if (right < length) preview.append(QChar(0x2026));
    return preview;
}

// The language column: the translation's name, or the source line's label
// in the interface language now (re-rendered on a language switch).
QString language_label(const SearchReplaceMatch& hit) {
    if (hit.language_display && !hit.language_display->isEmpty()) return *hit.language_display;
    return i18n::tr("原文");
}

}  // namespace

// Reports an empty query and an invalid expression through the same exception, whose message can
// be shown to the user as it is.
QRegularExpression compile_search_pattern(const QString& query, bool case_sensitive, bool whole_word, bool use_regex) {
    if (query.isEmpty()) throw SearchPatternError(i18n::tr("搜索内容不能为空"));
    // Outside regex mode the query is escaped, so that characters such as the dot or brackets
    // match themselves.
    QString pattern = use_regex ? query : QRegularExpression::escape(query);
    if (whole_word) pattern = QStringLiteral("\\b") + pattern + QStringLiteral("\\b");
    // Multiline lets ^ and $ match at line breaks inside a text. The Unicode option makes \b and
    // \w follow Unicode properties; without it they would know ASCII letters only, and word
    // boundaries would fail around Chinese or accented text.
    QRegularExpression::PatternOptions options =
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption;
    if (!case_sensitive) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression compiled(pattern, options);
    // Qt does not throw on a bad pattern, it just marks the object as invalid, so the check has to
    // be made here.
    if (!compiled.isValid()) throw SearchPatternError(compiled.errorString());
    return compiled;
}

// The host is held as a plain pointer and not deleted here, so it has to outlive the dialog.
SearchReplaceDialog::SearchReplaceDialog(QWidget* main_window, SearchReplaceHost* host, Services services)
    : FluentFramelessDialogBase(main_window), _main_window(main_window), _host(host), _services(std::move(services)) {
    // Missing services are replaced by message boxes, so the other methods call both without
    // testing them first.
    if (!_services.show_information)
        _services.show_information = [](QWidget* w, const QString& t, const QString& m) {
            QMessageBox::information(w, t, m);
        };
    if (!_services.show_warning)
        _services.show_warning = [](QWidget* w, const QString& t, const QString& m) { QMessageBox::warning(w, t, m); };
    ui::set_window_title(this, i18n::tr("搜索/替换"));
    // The main window stays usable while the dialog is open, so the cues can change under a list
    // of results. refresh_after_data_change() exists for that case.
    setModal(false);
    // Closing destroys the dialog. Whoever opened it must not use a plain pointer to it
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(720, 540);
    _build_ui();
    // One binding per row would cost a scan of the table per row; the column
    // is re-rendered here instead.
    if (i18n::LanguageEvents* language = i18n::events()) {
        // Passing this as context ends the connection together with the dialog, so a later
        // language switch cannot reach a deleted table.
        connect(language, &i18n::LanguageEvents::changed, this, [this] {
            for (int r = 0; r < results_table->rowCount() && r < static_cast<int>(_results.size()); ++r) {
                if (QTableWidgetItem* item = results_table->item(r, 1))
                    item->setText(language_label(_results[static_cast<size_t>(r)]));
            }
        });
    }
}

void SearchReplaceDialog::_build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 16, 28, 24);
    root->setSpacing(12);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    auto* find_label = new QLabel(this);
    ui::set_text(find_label, i18n::tr("搜索内容"));
    search_input = new QLineEdit(this);
    ui::set_placeholder_text(search_input, i18n::tr("请输入要查找的文本"));
    auto* replace_label = new QLabel(this);
    ui::set_text(replace_label, i18n::tr("替换为"));
    replace_input = new QLineEdit(this);
    ui::set_placeholder_text(replace_input, i18n::tr("若仅搜索可留空"));
    form->addWidget(find_label, 0, 0);
    form->addWidget(search_input, 0, 1, 1, 3);
    form->addWidget(replace_label, 1, 0);
    form->addWidget(replace_input, 1, 1, 1, 3);
    for (int column = 1; column <= 3; ++column) form->setColumnStretch(column, 1);
    root->addLayout(form);

    auto* options = new QHBoxLayout;
    options->setContentsMargins(0, 2, 0, 2);
    options->setSpacing(20);
    case_checkbox = new QCheckBox(this);
    ui::set_text(case_checkbox, i18n::tr("区分大小写"));
    whole_word_checkbox = new QCheckBox(this);
    ui::set_text(whole_word_checkbox, i18n::tr("全字匹配"));
    regex_checkbox = new QCheckBox(this);
    ui::set_text(regex_checkbox, i18n::tr("使用正则表达式"));
    ui::set_tool_tip(regex_checkbox, i18n::tr("支持 PCRE2 正则语法；未安装 PCRE2 时使用标准正则引擎"));
    options->addWidget(case_checkbox);
    options->addWidget(whole_word_checkbox);
    options->addWidget(regex_checkbox);
    options->addStretch(1);
    root->addLayout(options);

    results_table = new QTableWidget(0, 3, this);
    results_table->setObjectName(QStringLiteral("searchResultsTable"));
    // Whole rows and one at a time, so that a selection stands for exactly one hit. Editing is
    // off, which leaves the double click free to jump to the cue.
    results_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_table->setSelectionMode(QAbstractItemView::SingleSelection);
    results_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_table->verticalHeader()->setVisible(false);
    results_table->horizontalHeader()->setStretchLastSection(true);
    results_table->setAlternatingRowColors(true);
    ui::set_horizontal_header_labels(results_table, {i18n::tr("行"), i18n::tr("语言"), i18n::tr("上下文预览")});
    results_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    results_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    results_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    connect(results_table, &QTableWidget::itemSelectionChanged, this, &SearchReplaceDialog::_on_selection_changed);
    connect(results_table, &QTableWidget::cellDoubleClicked, this, &SearchReplaceDialog::_activate_result);
    root->addWidget(results_table, 1);

    status_label = new QLabel(this);
    ui::set_text(status_label, i18n::tr("请输入搜索内容并点击“查找全部”"));
    status_label->setProperty("role", QStringLiteral("hint"));
    root->addWidget(status_label);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    // The text is the source string that i18n::tr() looks up, so it has to be the untranslated
    // wording.
    const auto button = [this](const char* text) {
        auto* b = new QPushButton(this);
        ui::set_text(b, i18n::tr(text));
        return b;
    };
    find_button = button("查找全部");
    find_button->setProperty("variant", QStringLiteral("primary"));
    replace_button = button("替换");
    // Both replace buttons stay disabled until a search has found something; _populate_results()
    // switches them.
    replace_button->setEnabled(false);
    replace_all_button = button("全部替换");
    replace_all_button->setEnabled(false);
    close_button = button("关闭");
    connect(find_button, &QPushButton::clicked, this, [this] { _run_search(false); });
    connect(replace_button, &QPushButton::clicked, this, [this] { _replace_selected(); });
    connect(replace_all_button, &QPushButton::clicked, this, [this] { _replace_all(); });
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
    connect(search_input, &QLineEdit::returnPressed, this, [this] { _run_search(false); });
    buttons->addWidget(replace_button);
    buttons->addWidget(replace_all_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    buttons->addWidget(find_button);
    root->addLayout(buttons);
}

// Reads the input field and the checkboxes as they are now, also on a refresh. refresh_only merely
// suppresses the notice about an empty query; an invalid pattern is reported either way.
void SearchReplaceDialog::_run_search(bool refresh_only) {
    const QString query = search_input->text().trimmed();
    if (query.isEmpty()) {
        if (!refresh_only) _services.show_information(this, i18n::tr("提示"), i18n::tr("请先输入搜索内容。"));
        return;
    }
    QRegularExpression pattern;
    try {
        pattern = compile_search_pattern(query, case_checkbox->isChecked(), whole_word_checkbox->isChecked(),
                                         regex_checkbox->isChecked());
    } catch (const SearchPatternError& error) {
        _services.show_warning(this, i18n::tr("无效的模式"), error.message());
        // Leaving here keeps the earlier hits, pattern and query, which still belong together.
        return;
    }

    std::vector<SearchReplaceMatch> results;
    bool stopped = false;
    QElapsedTimer clock;
    clock.start();
    // Stops on either the number of hits or the elapsed time, so a pattern that matches nearly
    // everywhere cannot flood the table.
    const auto over_limit = [&] {
        return results.size() >= static_cast<size_t>(MAX_RESULTS) || clock.elapsed() > SEARCH_TIME_BUDGET_MS;
    };
    for (const auto& [cue_index, language_display, language_code, text] : _host->get_search_targets()) {
        // Tested per target as well, because a text without hits never enters the inner loop and
        // many of them could otherwise overrun the time budget.
        if (stopped || (stopped = over_limit())) break;
        try {
            // Both conversions are made once per text and shared by all of its hits, instead of
            // being repeated for each one.
            const std::vector<int> offsets = code_point_offsets(text);
            const std::u32string points = text.toStdU32String();
            // Qt moves on by itself after an empty match, so a pattern such as x* reaches the end
            // of the text instead of looping at one place.
            QRegularExpressionMatchIterator it = pattern.globalMatch(text);
            while (it.hasNext()) {
                // Checked between attempts: one attempt is bounded by the engine's match limit.
                if ((stopped = over_limit())) break;
                const QRegularExpressionMatch match = it.next();
                SearchReplaceMatch hit;
                hit.cue_index = cue_index;
                hit.language_display = language_display;
                hit.language_code = language_code;
                // Converts Qt's UTF-16 position into code points. For an emoji followed by ab, the
                // match on ab is at 2 to 4 for Qt and is stored as 1 to 3. The end may equal the
                // text length, which is why the table has one extra entry.
                hit.start = offsets[static_cast<size_t>(match.capturedStart())];
                hit.end = offsets[static_cast<size_t>(match.capturedEnd())];
                hit.matched_text = match.captured(0);
                hit.preview = preview_of(points, hit.start, hit.end, PREVIEW_WINDOW);
                results.push_back(std::move(hit));
            }
        } catch (...) {
            // A failing target keeps what it found; the others are still searched.
        }
    }
    // Counts the searches that were cut short, not the hits that were left out.
    if (stopped) ++_limit_hits;

    _populate_results(results);
    // Stored after the search is done, so the pattern used for replacing is the one that produced
    // the listed hits, even if the user has changed the options since.
    _current_pattern = pattern;
    _last_query = query;
    if (stopped)
        ui::set_text(status_label, i18n::tr("搜索已在上限处停止，已列出 {v0} 个结果",
                                            i18n::TextValues{{QStringLiteral("v0"), static_cast<long long>(results.size())}}));
    else if (!results.empty())
        ui::set_text(status_label,
                     i18n::tr("找到 {v0} 个结果", i18n::TextValues{{QStringLiteral("v0"), static_cast<long long>(results.size())}}));
    else
        ui::set_text(status_label, i18n::tr("未找到匹配项"));
}


// Takes code-point positions like those in a hit, not QString indexes. It converts the whole text
// on each call, which the search loop avoids by calling preview_of() directly.
QString SearchReplaceDialog::_make_preview(const QString& text, int start, int end, int window) {
    return preview_of(text.toStdU32String(), start, end, window);
}

void SearchReplaceDialog::refresh_after_data_change() {
    // Does nothing until a search has been completed, so a change of data does not start a search
    // the user never asked for.
    if (!_last_query.isEmpty()) _run_search(true);
}

void SearchReplaceDialog::_replace_selected() {
    const std::optional<SearchReplaceMatch> match = _get_selected_match();
    if (!match || !_current_pattern) return;
    if (_host->apply_search_replacement(*match, replace_input->text(), *_current_pattern)) {
        // Hits further on in the same text have shifted: replacing three characters by five moves
        // them by two. Searching again renews their positions, and the selection returns to the
        // first row.
        _run_search(true);
    } else {
        _services.show_warning(this, i18n::tr("替换失败"), i18n::tr("未能替换选中的匹配项，可能是文本已被修改。"));
    }
}

void SearchReplaceDialog::_replace_all() {
    if (_results.empty() || !_current_pattern) {
        _services.show_information(this, i18n::tr("提示"), i18n::tr("当前没有可替换的结果。"));
        return;
    }
    const int total = _host->apply_search_replace_all(*_current_pattern, replace_input->text(), _results);
    // The table is renewed before the message appears, so it already shows what is left while the
    // user reads the count.
    _run_search(true);
    _services.show_information(this, i18n::tr("替换完成"),
                               i18n::tr("共替换 {v0} 处匹配。", i18n::TextValues{{QStringLiteral("v0"), total}}));
}

void SearchReplaceDialog::_populate_results(const std::vector<SearchReplaceMatch>& results) {
    // Stored before the table changes, because row changes can trigger the selection handler and
    // rows are looked up in this list.
    _results = results;
    // Sizing to contents while rows are added would measure every row again per row.
    QHeaderView* header = results_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    results_table->setUpdatesEnabled(false);
    results_table->setRowCount(static_cast<int>(_results.size()));
    for (int r = 0; r < static_cast<int>(_results.size()); ++r) {
        const SearchReplaceMatch& hit = _results[static_cast<size_t>(r)];
        // Cue indexes start at 0 and are shown from 1. The table owns the new items and deletes
        // those they replace.
        results_table->setItem(r, 0, new QTableWidgetItem(QString::number(hit.cue_index + 1)));
        results_table->setItem(r, 1, new QTableWidgetItem(language_label(hit)));
        results_table->setItem(r, 2, new QTableWidgetItem(hit.preview));
    }
    // Restored after the last row is in, so the two narrow columns are measured for the finished
    // content.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    results_table->setUpdatesEnabled(true);
    // Set directly and not left to the selection signal, which may not fire if the first row was
    // already selected before the refresh.
    replace_button->setEnabled(!_results.empty());
    replace_all_button->setEnabled(!_results.empty());
    if (!_results.empty()) {
        results_table->selectRow(0);
        // Moves the keyboard focus from the search field to the table, so the arrow keys step
        // through the hits.
        results_table->setFocus();
    }
}

void SearchReplaceDialog::_on_selection_changed() {
    // Only the single replacement depends on a selection; replacing everything needs just a filled
    // result list.
    replace_button->setEnabled(!results_table->selectionModel()->selectedIndexes().isEmpty());
}

// Returns a copy, which stays valid when a following search replaces the list. The row can serve
// as the index because the table keeps the order in which it was filled; with no current row, -1
// gives no match.
std::optional<SearchReplaceMatch> SearchReplaceDialog::_get_selected_match() const {
    if (_results.empty()) return std::nullopt;
    const int r = results_table->currentRow();
    if (r >= 0 && r < static_cast<int>(_results.size())) return _results[static_cast<size_t>(r)];
    return std::nullopt;
}

// The cell coordinates are not needed: a double click makes the row current first, so the hit is
// read from there.
void SearchReplaceDialog::_activate_result(int, int) {
    const std::optional<SearchReplaceMatch> match = _get_selected_match();
    if (!match) return;
    if (!_host->focus_on_search_match(*match))
        _services.show_warning(this, i18n::tr("无法定位"), i18n::tr("目标台词当前不可见，请检查是否启用了筛选。"));
}

}  // namespace tarvo::views

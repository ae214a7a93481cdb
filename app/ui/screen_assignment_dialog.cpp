/*
 * Lists the displays reported by screen_probe as rows and hands the picked one back, as a
 * ScreenInfo from show_screen_selection_dialog or through the screenSelected signal. The
 * constructor builds the widgets, then detect_screens fills available_screens and the list
 * together. A display row carries its position in available_screens under Qt::UserRole, while
 * placeholder and error rows carry -1; the click, selection and tool tip code tells them apart by
 * that number. Clicks and keyboard moves both end in on_screen_selected, which records the index
 * that accept_selection and get_selected_screen_info read.
 */
#include "app/ui/screen_assignment_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

Q_LOGGING_CATEGORY(lcScreenAssignmentDialog, "app.ui.screen_assignment_dialog")

namespace tarvo::ui {


ScreenInfo::ScreenInfo(int screen_index_, i18n::TextValue name_, QRect geometry_, bool is_primary_)
    : screen_index(screen_index_), name(std::move(name_)), geometry(geometry_), is_primary(is_primary_) {}

// The pieces stay separate values until they are rendered, so the translated ones can change
// language on their own. A second, non-primary display of 1920 by 1080 without a usable name gives
// "屏幕 2 - 1920×1080".
i18n::TextValue ScreenInfo::display_text() const {
    std::vector<i18n::TextValue> parts{name};
    if (is_primary) parts.emplace_back(i18n::tr(" (主屏幕)"));
    // QScreen reports device-independent pixels, so with the default probe a 3840×2160 panel
    // scaled to 200% is listed as 1920×1080.
    parts.emplace_back(QStringLiteral(" - %1×%2").arg(geometry.width()).arg(geometry.height()));
    return i18n::JoinedText(std::move(parts));
}

QString ScreenInfo::to_string() const { return i18n::rendered(display_text()); }

ScreenListWidget::ScreenListWidget(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMinimumHeight(200);
    setMaximumHeight(300);
}

// Keeps Qt's order, which becomes the index given to callers. The primary display is found by
// comparing pointers; with no screens the loop does not run and the empty result leads to the
// placeholder row in detect_screens.
std::vector<ScreenAssignmentDialog::DetectedScreen> ScreenAssignmentDialog::application_screens() {
    std::vector<DetectedScreen> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        out.push_back({screen->name(), screen->geometry(), screen == primary});
    }
    return out;
}

// Static, so a replacement applies to every dialog and takes effect at its next detect_screens
// call.
ScreenAssignmentDialog::ScreenProbe ScreenAssignmentDialog::screen_probe = &ScreenAssignmentDialog::application_screens;

namespace {
// The selection fill alone ("current" on "field") is about 1.1:1 in both
// themes; the row's edge in "current_bar" makes the choice visible (3.6:1
// light, 6.3:1 dark). Every row carries the edge so selecting moves nothing.
const char* const SCREEN_LIST_QSS =
    "QListWidget#screenList::item { border: 1px solid transparent; }\n"
    "QListWidget#screenList::item:selected { border-color: $current_bar; }";
}  // namespace

// The order matters: detect_screens writes into screen_list, which is null until setup_ui has
// created it.
ScreenAssignmentDialog::ScreenAssignmentDialog(QWidget* parent) : views::FluentFramelessDialogBase(parent) {
    setup_ui();
    append_dialog_style(QString::fromLatin1(SCREEN_LIST_QSS));
    detect_screens();
    // Item tool tips have no binding of their own: they follow here.
    if (i18n::LanguageEvents* events = i18n::events()) {
        // Passing this as the context object drops the connection when the dialog is destroyed, so
        // the lambda cannot run on a dead dialog.
        connect(events, &i18n::LanguageEvents::changed, this, [this] { _sync_row_tool_tips(); });
    }
}

void ScreenAssignmentDialog::setup_ui() {
    set_window_title(this, i18n::tr("分配字幕窗口到屏幕"));
    setModal(true);
    setMinimumSize(450, 400);
    setMaximumSize(600, 500);
    setObjectName(QStringLiteral("ScreenAssignmentDialog"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 20);
    layout->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(views::make_role_label(i18n::tr("选择要显示字幕窗口的物理屏幕"), QString(), "headline", this, true));
    header->addWidget(views::make_role_label(i18n::tr("字幕窗口将在选中的屏幕上全屏显示"), QString(), "hint", this, true));
    layout->addLayout(header);
    layout->addSpacing(4);
    layout->addWidget(views::make_role_label(i18n::tr("可用的物理屏幕:"), QString(), "section", this, false));

    screen_list = new ScreenListWidget(this);
    screen_list->setObjectName(QStringLiteral("screenList"));
    layout->addWidget(screen_list);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    refresh_button = views::make_text_button(i18n::tr("刷新屏幕列表"), this);
    refresh_button->setProperty("variant", QStringLiteral("ghost"));
    cancel_button = views::make_text_button(i18n::tr("取消"), this);
    ok_button = views::make_text_button(i18n::tr("确定"), this);
    // Stays disabled until update_ok_button_state finds a selected row with a real screen index.
    // As the default button it also answers the Enter key once enabled.
    ok_button->setEnabled(false);
    ok_button->setDefault(true);
    ok_button->setProperty("variant", QStringLiteral("primary"));
    buttons->addWidget(refresh_button);
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    buttons->addWidget(ok_button);
    layout->addLayout(buttons);

    connect(refresh_button, &QPushButton::clicked, this, [this] { detect_screens(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Goes through accept_selection instead of QDialog::accept, so that the index is checked and
    // screenSelected is emitted before the dialog closes.
    connect(ok_button, &QPushButton::clicked, this, [this] { accept_selection(); });
    // Two signals are needed: itemClicked covers the mouse, and itemSelectionChanged covers the
    // keyboard and keeps the OK button in step with the list.
    connect(screen_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { on_screen_selected(item); });
    connect(screen_list, &QListWidget::itemSelectionChanged, this, [this] { _on_selection_changed(); });
}

void ScreenAssignmentDialog::_add_unselectable_row(const i18n::TextValue& text) {
    auto* item = new QListWidgetItem;
    set_text(item, text);
    // Clearing the flag keeps the row from being selected, but the row is still enabled and can
    // report a click; the -1 below makes on_screen_selected ignore that click.
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    item->setData(Qt::UserRole, -1);
    add_item(screen_list, item);
}

void ScreenAssignmentDialog::_sync_row_tool_tips() {
    for (int row = 0; row < screen_list->count(); ++row) {
        QListWidgetItem* item = screen_list->item(row);
        const int index = item->data(Qt::UserRole).toInt();
        // The range check also sorts out placeholder rows: their -1 fails the first test, so they
        // get an empty tool tip and available_screens is not indexed.
        const bool primary = index >= 0 && index < static_cast<int>(available_screens.size()) &&
                             available_screens[index].is_primary;
        item->setToolTip(primary ? i18n::tr("这是系统主屏幕").render() : QString());
    }
}

namespace {
// A display server without named outputs (Xvfb, some virtual machines)
// calls its display "screen" or "Screen 0": in brackets after "Screen 1"
// that only repeats the row's own words, in English in every language.
bool generic_screen_name(const QString& name) {
    // Matches the whole name, ignoring case and outer blanks: "screen", "Screen 0" and " SCREEN12
    // " are generic, while "HDMI-1" and "Screen A" are kept. Static, so the pattern is built once.
    static const QRegularExpression generic(QStringLiteral("^\\s*screen\\s*\\d*\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return generic.match(name).hasMatch();
}
}  // namespace

// Rebuilds the vector and the rows from scratch, both on opening and on refresh. The two are
// filled in the same loop, so row number, UserRole value and position in available_screens agree.
// A throwing probe leaves no display rows, just the error row added in the handler.
void ScreenAssignmentDialog::detect_screens() {
    available_screens.clear();
    clear(screen_list);
    try {
        const std::vector<DetectedScreen> screens = screen_probe();
        if (screens.empty()) {
            _add_unselectable_row(i18n::tr("未检测到可用屏幕"));
            return;
        }
        for (std::size_t i = 0; i < screens.size(); ++i) {
            const DetectedScreen& screen = screens[i];
            const int index = static_cast<int>(i);
            // People count from 1, the code from 0: index 0 is shown as "屏幕 1", while the row data
            // and the signal carry 0.
            i18n::TextValue name = i18n::tr("屏幕 {v0}", i18n::TextValues{{QStringLiteral("v0"), index + 1}});
            if (!screen.name.isEmpty() && !generic_screen_name(screen.name)) {
                // Joined as values rather than as a finished string, so the translated part is not
                // frozen in the current language.
                name = i18n::JoinedText({name, QStringLiteral(" ("), screen.name, QStringLiteral(")")});
            }
            available_screens.emplace_back(index, name, screen.geometry, screen.is_primary);
            auto* item = new QListWidgetItem;
            set_text(item, available_screens.back().display_text());
            item->setData(Qt::UserRole, index);
            add_item(screen_list, item);
        }
        // Runs after the loop because it needs both the rows and the is_primary flags in
        // available_screens.
        _sync_row_tool_tips();
        qCInfo(lcScreenAssignmentDialog).noquote()
            << QStringLiteral("检测到 %1 个屏幕").arg(static_cast<int>(screens.size()));
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        qCCritical(lcScreenAssignmentDialog).noquote() << QStringLiteral("检测屏幕失败: ") + reason;
        _add_unselectable_row(i18n::tr("检测屏幕时出错: {v0}", i18n::TextValues{{QStringLiteral("v0"), reason}}));
    }
}

namespace {
// The row's screen index, or -1 for the placeholder and error rows.
int row_index(const QListWidgetItem* item) {
    if (!item) return -1;
    const QVariant data = item->data(Qt::UserRole);
    bool ok = false;
    const int index = data.toInt(&ok);
    // toInt yields 0 for missing or non-numeric data, which would pass for the first screen;
    // checking validity and ok turns those cases into -1.
    return data.isValid() && ok ? index : -1;
}
}  // namespace

// A null item or a row without a screen returns early and leaves the earlier choice as it was.
void ScreenAssignmentDialog::on_screen_selected(QListWidgetItem* item) {
    const int index = row_index(item);
    if (index < 0) return;
    selected_screen_index = index;
    qCInfo(lcScreenAssignmentDialog).noquote() << QStringLiteral("选择了屏幕 %1").arg(index);
}

void ScreenAssignmentDialog::update_ok_button_state() {
    // The list allows a single selection, so the first entry is the whole selection.
    const QList<QListWidgetItem*> selected = screen_list->selectedItems();
    ok_button->setEnabled(!selected.isEmpty() && row_index(selected.first()) >= 0);
}

void ScreenAssignmentDialog::_on_selection_changed() {
    update_ok_button_state();
    // A row reached by the keyboard counts as chosen; a mouse press is
    // handled by the click that follows it.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    // Reached with no mouse button held, as when the arrow keys move the selection. An empty
    // selection changes no choice.
    const QList<QListWidgetItem*> selected = screen_list->selectedItems();
    if (!selected.isEmpty()) on_screen_selected(selected.first());
}

void ScreenAssignmentDialog::accept_selection() {
    if (selected_screen_index >= 0) {
        qCInfo(lcScreenAssignmentDialog).noquote() << QStringLiteral("确认选择屏幕 %1").arg(selected_screen_index);
        // Emitted before accept(), so directly connected receivers run while the dialog is still
        // open and before exec() returns.
        emit screenSelected(selected_screen_index);
        accept();
    } else {
        qCWarning(lcScreenAssignmentDialog).noquote() << QStringLiteral("没有选择有效的屏幕");
    }
}

std::optional<ScreenInfo> ScreenAssignmentDialog::get_selected_screen_info() const {
    // The index is -1 until a display is chosen, so it is tested at both ends against the list as
    // last detected.
    if (selected_screen_index >= 0 && selected_screen_index < static_cast<int>(available_screens.size())) {
        return available_screens[selected_screen_index];
    }
    return std::nullopt;
}

std::optional<ScreenInfo> ScreenAssignmentDialog::show_screen_selection_dialog(QWidget* parent) {
    ScreenAssignmentDialog dialog(parent);
    // exec() blocks in its own event loop. The ScreenInfo is returned by value, so it outlives the
    // dialog, which is destroyed on return; cancelling gives nullopt.
    if (dialog.exec() == QDialog::Accepted) return dialog.get_selected_screen_info();
    return std::nullopt;
}

}  // namespace tarvo::ui

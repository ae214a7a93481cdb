#pragma once
// The About window (logo, product name and version, links line, legal line,
// QR tile), its hover logo that cross-fades to a random easter-egg variant
// under the pointer, and the feedback form that posts a problem description
// with a system snapshot to the configured chat webhook.
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <utility>

#include "app/utils/json_bridge.h"
#include "app/utils/webhook_report.h"
#include "app/views/fluent_dialog_base.h"

class QGraphicsOpacityEffect;
class QLabel;
class QParallelAnimationGroup;

class PlainTextEdit;
namespace tarvo::ui::native {
class PrimaryPushButton;
}  // namespace tarvo::ui::native

namespace tarvo::views {

// ---- shared constants of the About module ----

// Absolute path of the application's asset folder, fixed on first use.
const QString& about_assets();
// Another asset folder for the windows built next (tests); nullopt restores.
void set_about_assets_for_tests(std::optional<QString> folder);
inline constexpr const char* ABOUT_URL = "https://www.pelsa.app/";
inline constexpr Qt::Alignment ABOUT_ALIGN_CENTER = Qt::AlignCenter;
inline constexpr Qt::AspectRatioMode ABOUT_KEEP_ASPECT = Qt::KeepAspectRatio;
inline constexpr Qt::TransformationMode ABOUT_SMOOTH = Qt::SmoothTransformation;
inline constexpr int TRIM_ALPHA_THRESHOLD = 24;

using TrimBounds = std::optional<QRect>;

// The two process-wide logo caches, touched on the GUI thread only and
// never cleared; negative results are kept like positive ones.
std::map<std::pair<QString, int>, std::optional<QPixmap>>& about_pixmap_cache();
std::map<QString, TrimBounds>& about_trim_bounds_cache();
// How many trim rectangles and pixmaps were computed (tests).
int about_trim_computations();

// ---- hover logo ----

class HoverLogoWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int HOVER_FADE_MS = 220;

    HoverLogoWidget(const QString& normal_logo, const QStringList& hover_logos, int max_size = 250,
                    QWidget* parent = nullptr);

    void _animate_hover(bool show_cyber);
    void _select_random_hover_logo();

    static std::optional<QPixmap> _load_pixmap(const QString& path, int max_size);
    static TrimBounds _get_trim_bounds(const QString& path);
    // No image-decoding library is used: the decoder path is the QImage scan.
    static TrimBounds _get_trim_bounds_with_decoder(const QString& path);
    static TrimBounds _get_trim_bounds_with_qimage(const QString& path);

    QLabel* _normal_label = nullptr;
    QLabel* _hover_label = nullptr;
    QGraphicsOpacityEffect* _normal_effect = nullptr;
    QGraphicsOpacityEffect* _hover_effect = nullptr;
    QPointer<QParallelAnimationGroup> _animation_group;
    std::mt19937_64 _rng;
    int _max_size = 250;
    QStringList _hover_logo_paths;
    std::optional<QString> _current_hover_path;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// ---- feedback form ----

// The webhook table the form reads ("feedback" / "feishu"); the program
// carries no values.
utils::WebhookSettings about_webhook_settings();
// Replaces the table (tests); nullopt restores the build's.
void set_about_webhook_settings_for_tests(std::optional<utils::WebhookSettings> settings);

std::map<QString, QString> _feedback_feishu_config();
QString _feedback_webhook_url();
QString _feedback_webhook_keyword();
QString _feedback_webhook_secret();
QString _format_bytes_gib(std::optional<qint64> raw_bytes);

// The facts the snapshot asks of the machine; any left unset reads "未知".
struct SystemFacts {
    std::optional<int> physical_cores;
    std::optional<int> logical_cores;
    std::optional<qint64> total_memory;
};
// The process and system information facility; unset means it is absent.
using SystemFactsProbe = std::function<SystemFacts()>;
void set_system_facts_probe_for_tests(std::optional<SystemFactsProbe> probe);

QString _collect_feedback_system_info();
utils::Json _build_feedback_feishu_payload(const QString& feedback_text, const QString& system_info);
// The description of a failed send, with the webhook address (which holds
// the bot's token) never quoted.
QString _feedback_failure_text(const QString& description, const QString& url);
// Builds and posts the message; the outcome as the form reports it.
std::pair<bool, QString> _feedback_submit_outcome(const QString& feedback_text, const QString& system_info,
                                                  const utils::JsonPoster& poster);

class FeedbackDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    static constexpr int MIN_FEEDBACK_CHARS = 4;
    static constexpr int FEEDBACK_TEXT_LIMIT = 3500;
    static constexpr int SYSTEM_INFO_LIMIT = 6000;

    explicit FeedbackDialog(QWidget* parent = nullptr);

    void _build_ui();
    void _start_submit();
    void _submit_feedback(const QString& feedback_text);
    void _on_submit_finished(bool success, const QString& message);

    // The HTTP poster and the message boxes (tests replace them).
    utils::JsonPoster poster = utils::post_json;
    std::function<void(QWidget* parent, bool warning, const QString& title, const QString& text)> notify;
    // Starts a send off the interface thread; tests may run it in place.
    std::function<void(std::function<void()> work)> run_in_background;

    QString _system_info_text;
    ::PlainTextEdit* _feedback_edit = nullptr;
    ui::native::PrimaryPushButton* _send_button = nullptr;

signals:
    void submitFinished(bool success, const QString& message);
};

// ---- About window ----

class AboutDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    void _build_ui();
    static QString _links_html();
    void _on_theme_changed() override;
    void _handle_link_activated(const QString& link);
    void _show_feedback_dialog();

    QLabel* _link_label = nullptr;
    HoverLogoWidget* _logo = nullptr;
    QLabel* _qr_label = nullptr;

    // Where "about" and the feedback form go (tests replace them).
    std::function<void(const QUrl&)> open_url;
    std::function<void(QWidget* parent)> run_feedback;
};

// A new About window for the shell to run modally; the shell's window
// makers hold it from the start.
QDialog* make_about_window(QWidget* parent);

}  // namespace tarvo::views

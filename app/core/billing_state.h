#pragma once
// The purchase side of the account: whether the purchase entry may be shown
// and the refresh of the public configuration that decides it. The public
// configuration comes from the online services; until an answer arrived
// (or with no service attached) the entry stays hidden.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

namespace tarvo::core {

class BillingState : public QObject {
    Q_OBJECT
public:
    // How long a fetched public configuration stays valid for the entry.
    static constexpr qint64 PUBLIC_CONFIG_MAX_AGE_SECONDS = 12 * 3600;

    using RefreshSubmitter = std::function<bool(const QString& reason)>;

    explicit BillingState(QObject* parent = nullptr);

    // Never in an app-store build; otherwise the server's entry flag with a
    // valid checkout address from a configuration fetched within 12 hours.
    bool entry_visible() const;
    // Asks for a fresh public configuration and returns at once; never throws.
    void refresh_public_config(const QString& reason);

    // The session attaches its request path; none means nothing can be submitted.
    void set_refresh_submitter(RefreshSubmitter submitter) { _submitter = std::move(submitter); }
    // The answer of a public-configuration request.
    void apply_public_config(bool entry_flag, const QString& checkout_url, const QDateTime& fetched_at);
    void apply_public_config_error(const QString& reason, const QString& error);

private:
    RefreshSubmitter _submitter;
    bool _entry_flag = false;
    QString _checkout_url;
    QDateTime _fetched_at;
};

}  // namespace tarvo::core

#pragma once
// The user's decision about release cue-timing capture, read once from the
// settings and answered from memory afterwards, with the purge flag that a
// full cleanup must clear before capture may start again.
#include <QObject>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

namespace tarvo::core::cue_capture {

inline constexpr int CONSENT_VERSION = 1;
inline constexpr const char* GRANTED = "granted";
inline constexpr const char* DECLINED = "declined";

bool consent_as_bool(const QVariant& value);

class CueCaptureConsent : public QObject {
    Q_OBJECT
public:
    // Without a store the object opens the program's settings itself and
    // takes `default_on` from the build; a given store is used as it is.
    explicit CueCaptureConsent(QSettings* store = nullptr, QObject* parent = nullptr,
                               std::optional<bool> default_on = std::nullopt);
    ~CueCaptureConsent() override;

    bool default_on() const { return _default_on; }
    bool granted() const { return _granted; }
    bool prompt_due() const { return !_granted && !_prompt_shown; }
    bool purge_pending() const { return _purge_pending; }

    void choose(bool granted);
    void mark_prompt_shown();
    void set_purge_pending(bool pending);

signals:
    void changed(bool granted);

private:
    void _forget_stored_purge();
    int _read_version();

    bool _own_store = false;
    bool _default_on = false;
    std::unique_ptr<QSettings> _owned;
    QSettings* _store = nullptr;
    bool _granted = false;
    bool _prompt_shown = false;
    bool _purge_stored = false;
    bool _purge_pending = false;
};

}  // namespace tarvo::core::cue_capture

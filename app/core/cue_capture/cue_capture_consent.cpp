/*
 * Turns the stored consent version, choice and flags into in-memory state at construction, and
 * writes later changes back through the same store. A missing grant always starts with a purge
 * pending, whether or not the flag was stored. A withdrawal raises that flag before listeners hear
 * of it. Clearing it in the program's own settings happens on a separate thread with a settings
 * object of its own.
 */
#include "app/core/cue_capture/cue_capture_consent.h"

#include <QLoggingCategory>
#include <QSettings>
#include <thread>

#include "app/core/cue_capture/capture_locations.h"
#include "app/edition/edition.h"

namespace tarvo::core::cue_capture {

Q_LOGGING_CATEGORY(lcConsent, "app.core.cue_capture_consent")

namespace {

const QString VERSION_KEY = QStringLiteral("capture/consent_version");
const QString CHOICE_KEY = QStringLiteral("capture/consent_choice");
const QString PROMPT_KEY = QStringLiteral("capture/prompt_shown");
const QString PURGE_KEY = QStringLiteral("capture/purge_pending");

// Runs on a detached thread that may outlive the consent object, so it opens its own QSettings
// instead of using _store. sync() forces the write, so status() can report its result. A failure
// is only logged; if the stored flag is still true, the next start has a purge pending again.
void write_purge_cleared() {
    try {
        QSettings store(QStringLiteral("Pelsa"), QStringLiteral("Tarvo"));
        store.setValue(PURGE_KEY, false);
        store.sync();
        if (store.status() != QSettings::NoError) throw std::runtime_error("settings not written");
    } catch (...) {
        qCWarning(lcConsent).noquote()
            << QStringLiteral("Cue capture purge flag not cleared: %1").arg(current_exception_type_name());
    }
}

}  // namespace

// Settings backends may hand a stored bool back as text, so both forms are accepted: " TRUE " and
// 1 give true, while "yes", 2 and a missing value give false.
bool consent_as_bool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (!value.isValid() || value.isNull()) return false;
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

CueCaptureConsent::CueCaptureConsent(QSettings* store, QObject* parent, std::optional<bool> default_on)
    : QObject(parent) {
    _own_store = store == nullptr;
    if (default_on) _default_on = *default_on;
    else _default_on = _own_store ? edition::cue_capture_default_on() : false;
    if (store) {
        _store = store;
    } else {
        _owned = std::make_unique<QSettings>(QStringLiteral("Pelsa"), QStringLiteral("Tarvo"));
        _store = _owned.get();
    }
    const int version = _read_version();
    const QString choice = _store->value(CHOICE_KEY, QString()).toString();
    const bool current = version == CONSENT_VERSION;
    const bool declined = choice == QLatin1String(DECLINED);
    // With the default on, an empty choice counts as granted and only a stored decline, of any
    // version, turns it off. With the default off, "granted" stored under version 0 does not
    // count, because CONSENT_VERSION is 1.
    _granted = (current && choice == QLatin1String(GRANTED)) || (_default_on && !declined);
    _prompt_shown = current && consent_as_bool(_store->value(PROMPT_KEY, false));
    _purge_stored = consent_as_bool(_store->value(PURGE_KEY, false));
    _purge_pending = _purge_stored || !_granted;
    // An answer given under another version is dropped and a purge is stored. A decline in a
    // default-on build is kept, since removing it would let the default grant capture at the next
    // start.
    if (!current && !choice.isEmpty() && !(_default_on && declined)) {
        _store->remove(CHOICE_KEY);
        _store->remove(PROMPT_KEY);
        set_purge_pending(true);
    }
}

CueCaptureConsent::~CueCaptureConsent() = default;

// Text such as " 1 " parses to 1. Anything unreadable becomes 0, which differs from
// CONSENT_VERSION and so makes the stored answer outdated.
int CueCaptureConsent::_read_version() {
    const QVariant value = _store->value(VERSION_KEY, 0);
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        return value.toInt();
    case QMetaType::Double: case QMetaType::Float:
        return static_cast<int>(value.toDouble());
    default: break;
    }
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok);
    return ok ? parsed : 0;
}

void CueCaptureConsent::choose(bool granted) {
    _store->setValue(VERSION_KEY, CONSENT_VERSION);
    _store->setValue(CHOICE_KEY, QString::fromLatin1(granted ? GRANTED : DECLINED));
    mark_prompt_shown();
    if (granted == _granted) return;
    // The flag is set before _granted changes and before the signal, so a slot connected to
    // changed(false) already finds the purge pending. Repeating the current answer still stores it
    // but returns above without a signal.
    if (!granted) set_purge_pending(true);
    _granted = granted;
    emit changed(granted);
}

void CueCaptureConsent::mark_prompt_shown() {
    _prompt_shown = true;
    _store->setValue(VERSION_KEY, CONSENT_VERSION);
    _store->setValue(PROMPT_KEY, true);
}

void CueCaptureConsent::set_purge_pending(bool pending) {
    _purge_pending = pending;
    if (pending) {
        _purge_stored = true;
        _store->setValue(PURGE_KEY, true);
    } else if (_purge_stored) {
        // A purge that was pending only in memory, because there was no grant, never reaches this
        // branch and causes no settings write.
        _purge_stored = false;
        _forget_stored_purge();
    }
}

void CueCaptureConsent::_forget_stored_purge() {
    if (!_own_store) {
        _store->setValue(PURGE_KEY, false);
        return;
    }
    // Off the GUI thread: a cleanup may end in the middle of a show.
    std::thread([] {
        name_current_thread("cue-capture-consent");
        write_purge_cleared();
    }).detach();
}

}  // namespace tarvo::core::cue_capture

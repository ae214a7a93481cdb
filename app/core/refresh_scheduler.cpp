/*
 * Calls a callback from a single-shot timer and chooses the next delay from the outcome. start
 * arms the timer and _fire makes the call; a report, or a run that did not start, leads to
 * _after_attempt, which arms it again. While a started run awaits its report no timer is active,
 * so without that report the cycle rests until stop and start.
 */
#include "app/core/refresh_scheduler.h"

#include <QLoggingCategory>
#include <QTimer>
#include <cmath>
#include <exception>

Q_LOGGING_CATEGORY(lcRefreshScheduler, "app.core.refresh_scheduler")

namespace tarvo::core {

namespace {
// With floor 1000, 0.5 s becomes 1000 and 60 s becomes 60000; larger values stop at the int
// maximum.
int to_ms(double seconds, int floor) {
    const double ms = std::trunc(seconds * 1000.0);
    if (!(ms > floor)) return floor;  // NaN too
    return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}
}  // namespace

RefreshScheduler::RefreshScheduler(std::function<bool()> run, double period_seconds,
                                   std::vector<double> retry_delays_seconds, QString name, QObject* parent)
    : QObject(parent), _run(std::move(run)), _period_ms(to_ms(period_seconds, 1000)), _name(std::move(name)),
      _timer(new QTimer(this)) {
    for (double delay : retry_delays_seconds) _retry_delays_ms.push_back(to_ms(delay, 0));
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &RefreshScheduler::_fire);
}

// Does nothing while already active. A negative or NaN delay fails the comparison and becomes 0.
void RefreshScheduler::start(double initial_delay_ms) {
    if (!_stopped) return;
    _stopped = false;
    _retry_index = 0;
    const double delay = std::trunc(initial_delay_ms);
    _schedule(delay > 0 ? static_cast<int>(std::min(delay, 2147483647.0)) : 0);
}

void RefreshScheduler::stop() {
    _stopped = true;
    // Makes a report that arrives after stop have no effect.
    _awaiting_report = false;
    _timer->stop();
}

void RefreshScheduler::report(bool success) {
    if (_stopped || !_awaiting_report) return;
    _awaiting_report = false;
    _after_attempt(success);
}

std::optional<int> RefreshScheduler::next_delay_ms() const {
    if (!_timer->isActive()) return std::nullopt;
    return _timer->remainingTime();
}

void RefreshScheduler::_schedule(int delay_ms) { _timer->start(delay_ms); }

void RefreshScheduler::_fire() {
    if (_stopped) return;
    bool started = false;
    try {
        started = _run && _run();
    } catch (const std::exception& error) {
        qCWarning(lcRefreshScheduler).noquote() << QStringLiteral("%1 refresh could not start").arg(_name) << error.what();
    } catch (...) {
        qCWarning(lcRefreshScheduler).noquote() << QStringLiteral("%1 refresh could not start").arg(_name);
    }
    // The flag is set only after _run returns, so a report made from inside the callback would be
    // dropped; it has to come later.
    if (started) {
        _awaiting_report = true;
        return;
    }
    _after_attempt(false);
}

// With the default delays, successive failures wait 60, 300 and 900 s, then a full period; a
// success at any point restarts the series.
void RefreshScheduler::_after_attempt(bool success) {
    if (success) {
        _retry_index = 0;
        _schedule(_period_ms);
        return;
    }
    if (_retry_index < _retry_delays_ms.size()) {
        const int delay = _retry_delays_ms[_retry_index];
        ++_retry_index;
        qCInfo(lcRefreshScheduler).noquote()
            << QStringLiteral("%1 refresh failed; retry %2 in %3 s").arg(_name).arg(_retry_index).arg(delay / 1000);
        _schedule(delay);
        return;
    }
    qCInfo(lcRefreshScheduler).noquote()
        << QStringLiteral("%1 refresh failed after retries; next attempt in %2 s").arg(_name).arg(_period_ms / 1000);
    _retry_index = 0;
    _schedule(_period_ms);
}

}  // namespace tarvo::core

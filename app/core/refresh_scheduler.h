#pragma once
// When a background refresh runs: once after a start delay, then one period
// after each success; after failures the retry delays in turn, then a full
// period with a fresh series. The owner decides what runs and reports each
// started run back, on the scheduler's thread. GUI-thread object, one
// single-shot timer, so the run callback never overlaps itself.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace tarvo::core {

class RefreshScheduler : public QObject {
    Q_OBJECT
public:
    // `run` returns true when it started a run that will be reported.
    RefreshScheduler(std::function<bool()> run, double period_seconds,
                     std::vector<double> retry_delays_seconds = {60.0, 300.0, 900.0},
                     QString name = QStringLiteral("refresh"), QObject* parent = nullptr);

    void start(double initial_delay_ms = 0);
    void stop();
    void report(bool success);

    bool active() const { return !_stopped; }
    // Time left until the next run; nullopt while nothing is scheduled.
    std::optional<int> next_delay_ms() const;

    int period_ms() const { return _period_ms; }
    const std::vector<int>& retry_delays_ms() const { return _retry_delays_ms; }

private:
    void _schedule(int delay_ms);
    void _fire();
    void _after_attempt(bool success);

    std::function<bool()> _run;
    int _period_ms;
    std::vector<int> _retry_delays_ms;
    QString _name;
    std::size_t _retry_index = 0;
    bool _awaiting_report = false;
    bool _stopped = true;
    QTimer* _timer;
};

}  // namespace tarvo::core

#pragma once
// The logger of the whole save worker (its jobs, history pruning).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSaveWorker)

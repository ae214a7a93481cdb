/*
 * Defines the logging category that the header declares for its includers.
 */
#include "app/core/autosave/save_worker_log.h"

Q_LOGGING_CATEGORY(lcSaveWorker, "app.core.autosave.save_worker")

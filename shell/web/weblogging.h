#pragma once

#include <QLoggingCategory>

// Messages of the content-serving side of the shell (scheme handlers, request interceptors).
Q_DECLARE_LOGGING_CATEGORY(lcShellWeb)

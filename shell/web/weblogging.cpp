/*
 * Defines the shell.web logging category used by content-serving code.
 */
#include "web/weblogging.h"

Q_LOGGING_CATEGORY(lcShellWeb, "shell.web")

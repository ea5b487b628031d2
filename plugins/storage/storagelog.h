#pragma once

#include <QLoggingCategory>

// The local store's category ("plugins.storage"), shared by the store and its key file.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)

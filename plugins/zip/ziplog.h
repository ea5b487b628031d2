#pragma once

#include <QLoggingCategory>

// The zip plugin's category ("plugins.zip"), shared by the plugin and its folder packer.
Q_DECLARE_LOGGING_CATEGORY(lcZip)

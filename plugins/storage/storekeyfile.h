#pragma once

#include "storage/storage.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Finds the store key and key shift for this run.
//
// A deployment supplies them as deployment settings (never in the source). Where it supplies
// none, each user gets a key of their own: generated once from the system's random source and
// kept in the file "storage.key" (owner-only permissions) in the user's local application-data
// folder, so that the user's databases stay readable in every later run. Neither value is ever
// logged.
//
// A run never switches keys: when the deployment supplies a value that cannot be used, or the
// key file exists but cannot be trusted (damaged, unreadable, not a regular file, a symbolic
// link) or cannot be made, there is no key for the run, and the store stays closed rather than
// write values that no later run could read.
class StoreKeyFile
{
public:
    static constexpr const char *FileName = "storage.key";

    // "0x" followed by 1 to 16 hexadecimal digits, or a decimal number; surrounding blanks ignored.
    static std::optional<quint64> parseKey(const QByteArray &text);
    // A whole number from 1 to 65535, decimal or "0x" hexadecimal.
    static std::optional<quint16> parseShift(const QByteArray &text);

    // The per-user key kept in folder, made (and the folder created) on first use. Empty when
    // the file cannot be made, read or trusted; the reason is logged and the file left as it is.
    static std::optional<StoreKey> loadOrCreate(const QString &folder);

    // The deployment's values where given, the rest from the per-user key in folder. Empty (with
    // a critical log message that names no value) when a given value is malformed or the
    // per-user key is needed and cannot be had.
    static std::optional<StoreKey> resolve(const std::optional<QByteArray> &deploymentKey,
                                           const std::optional<QByteArray> &deploymentShift,
                                           const QString &folder);

    // The user's local application-data folder.
    static QString defaultFolder();
};

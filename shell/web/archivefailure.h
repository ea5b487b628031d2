#pragma once

#include <QString>

// How the program reports a web application archive that cannot be used: one log text and one exit
// code, the same from start-up, the bridge object and the application's event dispatch.
namespace ArchiveFailure {

// Exit code of a start whose web application cannot be opened.
constexpr int exitCode = 2;

// "Archive error, code: <code>, message: <message>."
QString report(int code, const QString &message);

} // namespace ArchiveFailure

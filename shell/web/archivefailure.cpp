/*
 * Builds the one log text reported for an unusable web application archive.
 */
#include "web/archivefailure.h"

namespace ArchiveFailure {

QString report(int code, const QString &message)
{
    return QStringLiteral("Archive error, code: %1, message: %2.").arg(code).arg(message);
}

} // namespace ArchiveFailure

#pragma once

#include "zivcab_global.h"

#include <QString>

class QIODevice;

namespace zivcab {

// Device helpers of the archive writer.
class ZIVCAB_EXPORT FSUtils
{
public:
    // Copies source to target from their current positions in chunks of chunkSize bytes until the
    // source is at its end or fails. Returns the bytes written; a refused write throws
    // std::runtime_error("Target device cannot be written") and what was written stays written.
    static qint64 copy(QIODevice &source, QIODevice &target, qint64 chunkSize);
    // Whether files of that name are stored without compression (audio, video, images).
    static bool isMediaFileName(const QString &name);
};

} // namespace zivcab

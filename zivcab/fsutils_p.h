#pragma once

#include <QtGlobal>

class QCryptographicHash;
class QIODevice;

namespace zivcab {

// FSUtils::copy that also feeds every byte it writes to digest (when not null), so that a digest
// describes exactly the bytes that went to the target.
qint64 copyDevice(QIODevice &source, QIODevice &target, qint64 chunkSize, QCryptographicHash *digest);

} // namespace zivcab

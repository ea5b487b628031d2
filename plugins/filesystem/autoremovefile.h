#pragma once

#include "platform/regularfile.h"

#include <QFile>
#include <QString>

// A file that goes from the disk with its object: the temporary copies of the file-system plugin
// live exactly as long as the last pointer to their file object. Only the very file that was
// written goes: once something else has taken its name (a later copy, another writer), or the
// object was released, the name is left alone.
class AutoRemoveFile : public QFile
{
public:
    // `written`: the file that the copy put at `name`.
    AutoRemoveFile(const QString &name, const RegularFile::Status &written);
    ~AutoRemoveFile() override;

    // From now on the file stays on the disk when the object goes.
    void release() { m_released = true; }

private:
    RegularFile::Status m_written;
    bool m_released = false;
};

#include "filesystem/autoremovefile.h"

AutoRemoveFile::AutoRemoveFile(const QString &name, const RegularFile::Status &written)
    : QFile(name)
    , m_written(written)
{
}

AutoRemoveFile::~AutoRemoveFile()
{
    if (m_released)
        return;
    // The name itself, not a link someone put there, and only while it is still the copy.
    if (RegularFile::status(fileName(), RegularFile::Links::Refuse).isSameFile(m_written))
        remove();
}

#pragma once

#include <QFile>
#include <QString>

// A file that goes from the disk with its object: the temporary copies of the file-system plugin
// live exactly as long as the last pointer to their file object.
class AutoRemoveFile : public QFile
{
public:
    explicit AutoRemoveFile(const QString &name);
    ~AutoRemoveFile() override;
};

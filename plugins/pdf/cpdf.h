#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSharedPointer>
#include <QString>

namespace Task {
class ITask;
}

// Prints a piece of HTML from the web application into a PDF file (A4, 300 dpi) in the temporary
// folder and answers with the file's URL. The work runs on the main thread when the task starts:
// QTextDocument lays out with the application's fonts, which belong to the GUI thread. So nothing
// it does may wait: the output must be a regular file (a FIFO, a device or a socket fails at once),
// and the markup's images are read only from data: URLs and from regular local files of at most
// `maxImageBytes` (an image that is not read prints as nothing); nothing else is loaded. An image
// larger than `maxImagePixels` prints as the placeholder. The file is written whole or not at all:
// an earlier file of the name stays as it was until the new one is complete.
class CPdf : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CPdf();
    ~CPdf() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // A plain task, unstarted: on start it writes `filename` (used unchanged, relative to the
    // temporary folder; missing folders are not created) from `body` placed in the page template.
    QSharedPointer<Task::ITask> generate(QString body, QString filename);

    // The page the body is placed in (its one placeholder "%1" stands between the body tags).
    static const QString &pageTemplate();

    // Where a call with `filename` writes.
    static QString outputPath(const QString &filename);

    // The largest image file the document reads; a larger one is left out.
    static constexpr qint64 maxImageBytes = 32 * 1024 * 1024;
    // The most pixels an image may have to be decoded, read from its header before decoding; a
    // larger one prints as a placeholder. Four times the pixels of the A4 page at the writer's 300 dpi
    // (2480 x 3508): more shows nothing more, and a decoded image of this size takes at most 64 MiB.
    static constexpr qint64 maxImagePixels = 4096 * 4096;
};

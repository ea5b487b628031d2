#include "pdf/cpdf.h"

#include "bridge/task.h"
#include "pdf/cpdfresponses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QStringList>
#include <QTextDocument>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

constexpr int resolutionDpi = 300;
// Left, top, right, bottom, in inches.
const QMarginsF pageMargins(0.75, 0.25, 0.75, 0.25);

// Writes `html` to `path`; false when the file could not be opened or written completely. The file
// is opened here rather than by the writer, whose failures are silent.
bool printToPdf(const QString &html, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    {
        QPdfWriter writer(&file);
        writer.setResolution(resolutionDpi);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(pageMargins, QPageLayout::Inch);

        QTextDocument document;
        document.setHtml(html);
        document.print(&writer);
    }
    // The writer is gone, so everything it wrote has reached the file.
    const bool written = file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    return written;
}

} // namespace

CPdf::CPdf() = default;

CPdf::~CPdf() = default;

QSharedPointer<Task::ITask> CPdf::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CPdf::finalize()
{
    return {};
}

const QString &CPdf::pageTemplate()
{
    static const QString page = QStringList{
        QStringLiteral("<!DOCTYPE html>"),
        QStringLiteral("<html>"),
        QStringLiteral("<head>"),
        QStringLiteral("  <meta charset=\"utf-8\" />  "),
        QStringLiteral("  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, user-scalable=yes\" />"),
        QStringLiteral("</head>"),
        QStringLiteral("<body>%1</body>"),
        QStringLiteral("</html>"),
    }.join(QLatin1Char('\n'));
    return page;
}

QString CPdf::outputPath(const QString &filename)
{
    // One substitution pass: a "%" in the temporary folder's path or in the name stays as it is.
    return QStringLiteral("%1/%2").arg(QDir::tempPath(), filename);
}

QSharedPointer<Task::ITask> CPdf::generate(QString body, QString filename)
{
    return Task::makeStartedTask([body, filename]() -> ResponsePtr {
        const QString path = outputPath(filename);
        // The body goes in unchanged: it is the web application's own markup.
        const bool written = printToPdf(pageTemplate().arg(body), path);
        if (written && QFileInfo::exists(path))
            return ResponsePtr(new CPdfGenerateDoneResponse(path));
        return ResponsePtr(new CPdfGenerateFailResponse());
    });
}

#include "pdf/cpdf.h"

#include "bridge/task.h"
#include "pdf/cpdfresponses.h"
#include "platform/regularfile.h"
#include "platform/wholefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPixmap>
#include <QStringList>
#include <QTextDocument>
#include <QUrl>

Q_LOGGING_CATEGORY(lcPdf, "plugins.pdf")

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

constexpr int resolutionDpi = 300;
// Left, top, right, bottom, in inches.
const QMarginsF pageMargins(0.75, 0.25, 0.75, 0.25);

// The contents of the regular file at `path` when it holds 1 to `CPdf::maxImageBytes` bytes;
// null otherwise. A FIFO, a device or a socket is never read (reading one could wait for ever or
// without end), and a file that claims no size (a /proc file) is not read either.
QByteArray readRegularFile(const QString &path)
{
    QFile file;
    if (path.isEmpty() || !RegularFile::open(file, path, QIODevice::ReadOnly, RegularFile::Links::Follow))
        return {};
    const qint64 size = file.size();
    if (size <= 0 || size > CPdf::maxImageBytes)
        return {};
    return file.read(size);
}

// The document the body is printed from. QTextDocument on its own reads any local path the markup
// names, on the main thread and to its end; the page's markup may name anything. So images come
// only from inline data: URLs and from regular local files of bounded size, nothing else is
// loaded, and nothing is fetched over the network.
class PdfDocument : public QTextDocument
{
protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type != ImageResource)
            return {};
        const QImage image = imageOrPlaceholder(loadAllowed(name));
        // The layout asks for an image several times; it is read once.
        addResource(type, name, image);
        return image;
    }

private:
    QVariant loadAllowed(const QUrl &name)
    {
        if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
            return dataUrlBytes(name);
        QString path;
        if (name.isLocalFile())
            path = name.toLocalFile();
        else if (name.scheme().isEmpty())
            path = name.path(); // a path as the markup wrote it
        const QByteArray bytes = readRegularFile(path);
        return bytes.isNull() ? QVariant() : QVariant(bytes);
    }

    // The bytes a data: URL carries ("data:[<type>][;base64],<data>"). Decoded here, not by
    // QTextDocument, which would decode the image as well, whatever its size.
    static QVariant dataUrlBytes(const QUrl &name)
    {
        const QByteArray encoded = name.toEncoded();
        const int comma = encoded.indexOf(',');
        if (comma < 0)
            return {};
        const QByteArray meta = encoded.mid(5, comma - 5); // after "data:"
        const QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
        if (meta.toLower().endsWith(";base64"))
            return QByteArray::fromBase64(payload);
        return payload;
    }

    // Never a null image: for one it cannot get, Qt's image handler would open the named path
    // itself, past every check above. An image is decoded only when its header tells a size within
    // the bound, so a few bytes that claim a huge picture cost neither memory nor time.
    static QImage imageOrPlaceholder(const QVariant &loaded)
    {
        QImage image;
        if (loaded.userType() == QMetaType::QImage)
            image = loaded.value<QImage>();
        else if (loaded.userType() == QMetaType::QPixmap)
            image = loaded.value<QPixmap>().toImage();
        else if (loaded.userType() == QMetaType::QByteArray)
            image = boundedImage(loaded.toByteArray());
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        }
        return image;
    }

    static QImage boundedImage(QByteArray bytes)
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid() || qint64(size.width()) * size.height() > CPdf::maxImagePixels) {
            qCWarning(lcPdf) << "An image of" << size << "pixels is printed as a placeholder (at most"
                             << CPdf::maxImagePixels << "pixels are decoded)";
            return {};
        }
        return reader.read();
    }
};

// Writes `html` to `path`; false when the path is no regular file (or cannot become one) or the
// file could not be written completely. The writer's own failures are silent, so it writes into a
// file opened here, beside the target under a hidden name that takes the target's name only once the
// PDF is complete: an earlier file of that name stays whole until then, and a FIFO or a device in its
// place fails at once.
bool printToPdf(const QString &html, const QString &path)
{
    WholeFile file(path, WholeFile::Mode::Replace);
    QString error;
    if (!file.open(QIODevice::WriteOnly, &error)) {
        qCWarning(lcPdf) << "PDF" << path << "not written:" << error;
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setResolution(resolutionDpi);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(pageMargins, QPageLayout::Inch);

        PdfDocument document;
        document.setHtml(html);
        document.print(&writer);
    }
    // The writer is gone, so everything it wrote has reached the file.
    if (!file.commit(&error)) {
        qCWarning(lcPdf) << "PDF" << path << "not written:" << error;
        return false;
    }
    return true;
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

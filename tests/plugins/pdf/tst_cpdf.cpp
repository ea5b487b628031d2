// The PDF plugin on its own: the page template, and the written files read back with poppler's
// command-line tools (pdfinfo, pdftotext), as any PDF reader would read them.
#include "bridge/task.h"
#include "pdf/cpdf.h"
#include "pdf/cpdfresponses.h"
#include "support/isolatedfolders.h"
#include "support/specialfiles.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

struct Outcome
{
    ResponsePtr resolved;
    ResponsePtr rejected;
};

// Starts the task as the runner does; the plugin answers inside start().
Outcome runNow(const QSharedPointer<Task::ITask> &task)
{
    Outcome outcome;
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    if (!ctask)
        return outcome;
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&outcome](ResponsePtr r) { outcome.resolved = r; });
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, [&outcome](ResponsePtr r) { outcome.rejected = r; });
    task->start();
    QObject::disconnect(ctask, nullptr, nullptr, nullptr);
    return outcome;
}

// Runs a poppler tool on `file` and returns its standard output; fails the test when the tool
// is missing (scripts/install-deps.sh installs poppler-utils) or reports an error.
QString popplerOutput(const QString &tool, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        QTest::qFail(qPrintable(tool + QStringLiteral(" not found: install poppler-utils")), __FILE__, __LINE__);
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        QTest::qFail(qPrintable(tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString infoField(const QString &info, const QString &field)
{
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(QRegularExpression::escape(field)),
                                  QRegularExpression::MultilineOption);
    return line.match(info).captured(1).trimmed();
}

// The text of pages `first` to `last` (0: to the end), line breaks and page feeds as blanks.
QString pageText(const QString &file, int first = 1, int last = 0)
{
    QStringList arguments{QStringLiteral("-f"), QString::number(first)};
    if (last > 0)
        arguments << QStringLiteral("-l") << QString::number(last);
    arguments << file << QStringLiteral("-");
    return popplerOutput(QStringLiteral("pdftotext"), arguments).simplified();
}

// The sizes of the images a PDF holds, as pdfimages lists them ("37x23").
QStringList imageSizes(const QString &file)
{
    QStringList sizes;
    const QStringList lines = popplerOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines.mid(2)) { // after the heading and its rule
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 4)
            sizes << fields.at(3) + QLatin1Char('x') + fields.at(4);
    }
    return sizes;
}

using SpecialFiles::Kind;

// A PNG image of 37 by 23 pixels, the size that tells it apart in a PDF.
QByteArray png()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage(37, 23, QImage::Format_RGB32).save(&buffer, "PNG");
    return bytes;
}

QString numberedLines(int count)
{
    QString body;
    for (int i = 1; i <= count; ++i)
        body += QStringLiteral("<p>Line %1 of the long body</p>").arg(i);
    return body;
}


// A PNG that claims `side` by `side` pixels of one bit each, all black: a few hundred KB on the disk
// that decode to side * side pixels.
QByteArray hugePng(int side)
{
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream << quint32(data.size());
        out += type + data;
        const QByteArray crcd = type + data;
        quint32 crc = 0xffffffffu;
        for (const char c : crcd) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        QByteArray tail;
        QDataStream tailStream(&tail, QIODevice::WriteOnly);
        tailStream << (crc ^ 0xffffffffu);
        return out + tail;
    };
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << quint32(side) << quint32(side) << quint8(1) << quint8(0) << quint8(0) << quint8(0) << quint8(0);
    const QByteArray rows(qint64(side) * (1 + (side + 7) / 8), '\0');
    const QByteArray deflated = qCompress(rows, 9).mid(4); // zlib's own format, without Qt's length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated)
        + chunk("IEND", QByteArray());
}

// A small real JPEG whose frame header is changed to claim `side` by `side` pixels.
QByteArray hugeJpegHeader(int side)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPEG");
    const int frame = bytes.indexOf("\xff\xc0");
    if (frame < 0)
        return {};
    bytes[frame + 5] = char(side >> 8);
    bytes[frame + 6] = char(side & 0xff);
    bytes[frame + 7] = char(side >> 8);
    bytes[frame + 8] = char(side & 0xff);
    return bytes;
}

// The process's peak resident memory since the last resetPeakMemory(), in bytes; -1 when unknown.
qint64 peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class tst_CPdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identityAndNoStartUpWork();
    void pageTemplate();
    void writes_data();
    void writes();
    void longBodyContinuesOnFurtherPages();
    void pageIsA4WithMargins();
    void failures_data();
    void failures();
    void resourcesOfTheMarkup_data();
    void resourcesOfTheMarkup();
    void webImagesAreNotFetched();
    void earlierFileIsOverwritten();
    void failedWriteKeepsEarlierFile();
    void hugeImagesPrintAsPlaceholder_data();
    void hugeImagesPrintAsPlaceholder();
    void taskIsUnstartedUntilRun();

private:
    QString tempPath(const QString &name) const { return QDir::tempPath() + QLatin1Char('/') + name; }
};

void tst_CPdf::initTestCase()
{
    // The plugin writes into the temporary folder; this test's own one is isolated.
    QVERIFY(QDir::tempPath().startsWith(QString::fromLocal8Bit(qgetenv("XNB_TEST_HOME"))));
}

void tst_CPdf::identityAndNoStartUpWork()
{
    CPdf one;
    CPdf two;
    QCOMPARE(one.id().size(), 36);
    QVERIFY(one.id() != two.id());
    QVERIFY(one.initialize().isNull());
    QVERIFY(one.finalize().isNull());
}

void tst_CPdf::pageTemplate()
{
    const QString &page = CPdf::pageTemplate();
    QCOMPARE(page.size(), 184);
    const QStringList lines = page.split(QLatin1Char('\n'));
    const QStringList expected{
        "<!DOCTYPE html>",
        "<html>",
        "<head>",
        "  <meta charset=\"utf-8\" />  ",
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, user-scalable=yes\" />",
        "</head>",
        "<body>%1</body>",
        "</html>",
    };
    QCOMPARE(lines, expected);
    QCOMPARE(lines.at(3).size(), 28);
    QCOMPARE(lines.at(4).size(), 93);
    QCOMPARE(page.count(QStringLiteral("%1")), 1);
}

void tst_CPdf::writes_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("pages");
    // The text as a reader extracts it; each page ends with its number, which QTextDocument's
    // printing puts in the footer of a document laid out for the screen.
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("short body") << "a.pdf" << "<p>One short paragraph.</p>" << 1 << "One short paragraph. 1";
    // The name is used as given: no extension is added.
    QTest::newRow("name without extension") << "report" << "<p>No extension</p>" << 1 << "No extension 1";
    QTest::newRow("name with blanks and percent") << "my %1 report.pdf" << "<p>Odd name</p>" << 1 << "Odd name 1";
    // A whole document inside the body tags: the reader still finds its text.
    QTest::newRow("body is a whole document")
        << "document.pdf"
        << "<!DOCTYPE html><html><head><title>Inner title</title></head><body><p>Inner document text</p></body></html>"
        << 1 << "Inner document text 1";
    // The body is markup, not text, and goes in unchanged (placeholders included).
    QTest::newRow("markup is not escaped") << "markup.pdf" << "<p><b>bold</b> and <i>italic</i></p>" << 1
                                           << "bold and italic 1";
    QTest::newRow("placeholders stay") << "percent.pdf" << "<p>100%1 sure, %2 and %L1</p>" << 1
                                       << "100%1 sure, %2 and %L1 1";
    QTest::newRow("page breaks") << "breaks.pdf"
                                 << "<p>First</p><p style=\"page-break-before: always\">Second</p>"
                                    "<p style=\"page-break-before: always\">Third</p>"
                                 << 3 << "First 1 Second 2 Third 3";
    QTest::newRow("non-Latin text") << "unicode.pdf" << QStringLiteral("<p>Gr\u00fc\u00dfe \u00e0 tous</p>") << 1
                                    << QStringLiteral("Gr\u00fc\u00dfe \u00e0 tous 1");
}

void tst_CPdf::writes()
{
    QFETCH(QString, filename);
    QFETCH(QString, body);
    QFETCH(int, pages);
    QFETCH(QString, expectedText);

    CPdf pdf;
    const Outcome outcome = runNow(pdf.generate(body, filename));
    QVERIFY(outcome.resolved);
    QVERIFY(!outcome.rejected);
    const QString path = tempPath(filename);
    QCOMPARE(outcome.resolved->functionName, QStringLiteral("pdfGenerateDone"));
    QCOMPARE(outcome.resolved->toVariantMap(), (QVariantMap{{"outputLocation", QUrl::fromLocalFile(path)}}));
    QCOMPARE(outcome.resolved->toVariantMap().value("outputLocation").userType(), int(QMetaType::QUrl));
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".pdf")));

    const QString info = popplerOutput(QStringLiteral("pdfinfo"), {path});
    QCOMPARE(infoField(info, QStringLiteral("Pages")).toInt(), pages);
    QCOMPARE(pageText(path), expectedText);
}

void tst_CPdf::longBodyContinuesOnFurtherPages()
{
    const int lines = 400;
    CPdf pdf;
    const Outcome outcome = runNow(pdf.generate(numberedLines(lines), QStringLiteral("long.pdf")));
    QVERIFY(outcome.resolved);
    const QString path = tempPath(QStringLiteral("long.pdf"));
    const int pages = infoField(popplerOutput(QStringLiteral("pdfinfo"), {path}), QStringLiteral("Pages")).toInt();
    QVERIFY2(pages > 1, qPrintable(QString::number(pages)));

    // Nothing is lost between pages: every line once, in order; the first page starts the body
    // and the last page ends it, and every page has the same A4 size.
    const QString text = pageText(path);
    int from = 0;
    for (int i = 1; i <= lines; ++i) {
        const QString line = QStringLiteral("Line %1 of the long body").arg(i);
        const int at = text.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(line));
        from = at + line.size();
    }
    QVERIFY(pageText(path, 1, 1).startsWith(QStringLiteral("Line 1 of")));
    QVERIFY(pageText(path, pages, pages).endsWith(QStringLiteral("Line %1 of the long body %2").arg(lines).arg(pages)));
    for (int page = 1; page <= pages; ++page)
        QVERIFY(pageText(path, page, page).endsWith(QStringLiteral(" %1").arg(page)));
    const QString sizes = popplerOutput(QStringLiteral("pdfinfo"),
                                        {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QString::number(pages), path});
    QCOMPARE(sizes.count(QRegularExpression(QStringLiteral("Page +\\d+ size:.*\\(A4\\)"))), pages);
}

void tst_CPdf::pageIsA4WithMargins()
{
    CPdf pdf;
    QVERIFY(runNow(pdf.generate(QStringLiteral("<p>Margin</p>"), QStringLiteral("margins.pdf"))).resolved);
    const QString path = tempPath(QStringLiteral("margins.pdf"));
    QVERIFY(infoField(popplerOutput(QStringLiteral("pdfinfo"), {path}), QStringLiteral("Page size")).endsWith("(A4)"));

    // The first word's box, in points from the top left. The writer's margins are 0.75 in = 54 pt
    // left and 0.25 in = 18 pt top; QTextDocument's printing adds its own 2 cm (56.7 pt) inside
    // them for a document laid out for the screen. The word starts there, a little below the top
    // (line spacing).
    const QString boxes = popplerOutput(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    const QRegularExpressionMatch word = QRegularExpression(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>Margin</word>")).match(boxes);
    QVERIFY2(word.hasMatch(), qPrintable(boxes));
    const double left = word.captured(1).toDouble();
    const double top = word.captured(2).toDouble();
    const double printMargin = 2 / 2.54 * 72;
    QVERIFY2(left >= 54 + printMargin - 2 && left < 54 + printMargin + 4, qPrintable(QString::number(left)));
    QVERIFY2(top >= 18 + printMargin - 2 && top < 18 + printMargin + 20, qPrintable(QString::number(top)));
}

void tst_CPdf::failures_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<Kind>("occupant"); // made at the path, under the temporary folder, before the call

    // Folders in the name are not created.
    QTest::newRow("missing folder") << "x/y.pdf" << Kind::Nothing;
    QTest::newRow("missing nested folders") << "no/such/place/y.pdf" << Kind::Nothing;
    // Something that exists at the path but is not the written file is no success.
    QTest::newRow("name of a folder") << "taken" << Kind::Folder;
    QTest::newRow("empty name") << "" << Kind::Nothing;
    // Nothing but a regular file is written, and nothing waits for a reader: each fails at once.
    QTest::newRow("FIFO without a reader") << "fifo.pdf" << Kind::Fifo;
    QTest::newRow("FIFO with a reader") << "read-fifo.pdf" << Kind::FifoWithReader;
    QTest::newRow("socket") << "socket.pdf" << Kind::Socket;
    QTest::newRow("link to a device") << "device.pdf" << Kind::LinkToDevice;
    // A device that takes no data (no space left).
    if (QFileInfo::exists(QStringLiteral("/dev/full")))
        QTest::newRow("device") << QDir(QDir::tempPath()).relativeFilePath(QStringLiteral("/dev/full")) << Kind::Nothing;
}

void tst_CPdf::failures()
{
    QFETCH(QString, filename);
    QFETCH(Kind, occupant);
    const SpecialFiles::Occupant made(occupant, tempPath(filename));
    QVERIFY(made.ok);
    const bool occupied = QFileInfo::exists(tempPath(filename)) || QFileInfo(tempPath(filename)).isSymLink();

    CPdf pdf;
    FreezeWatch watch(made.unblock);
    const Outcome outcome = runNow(pdf.generate(QStringLiteral("<p>x</p>"), filename));
    watch.done();
    QVERIFY2(!watch.steppedIn(), "the call waited on its output");
    QVERIFY(!outcome.resolved);
    QVERIFY(outcome.rejected);
    QCOMPARE(outcome.rejected->functionName, QStringLiteral("pdfGenerateFail"));
    QCOMPARE(outcome.rejected->responseKind, int(IResponse::Rejected));
    QCOMPARE(outcome.rejected->toVariantMap(), QVariantMap());
    if (!occupied)
        QVERIFY(!QFileInfo::exists(tempPath(filename)));
}

void tst_CPdf::resourcesOfTheMarkup_data()
{
    QTest::addColumn<QString>("markup"); // "%1": the fixture's path
    QTest::addColumn<Kind>("fixture");
    QTest::addColumn<qint64>("size");    // of a regular file holding the image; -1: the image's own
    QTest::addColumn<bool>("shown");     // the image is in the PDF

    const QString image = QStringLiteral("<p>Before</p><img src=\"%1\"><p>After</p>");
    // Regular files within the bound are read, as paths or file URLs, also through a link.
    QTest::newRow("image file") << image << Kind::RegularFile << qint64(-1) << true;
    QTest::newRow("image file URL") << QStringLiteral("<p>Before</p><img src=\"file://%1\"><p>After</p>")
                                    << Kind::RegularFile << qint64(-1) << true;
    QTest::newRow("link to an image file") << image << Kind::LinkToRegularFile << qint64(-1) << true;
    // Everything else is left out, at once; the document prints without it.
    QTest::newRow("missing file") << image << Kind::Nothing << qint64(-1) << false;
    QTest::newRow("empty file") << image << Kind::EmptyFile << qint64(-1) << false;
    QTest::newRow("larger than the bound") << image << Kind::RegularFile << CPdf::maxImageBytes + 1 << false;
    QTest::newRow("folder") << image << Kind::Folder << qint64(-1) << false;
    QTest::newRow("FIFO without a writer") << image << Kind::Fifo << qint64(-1) << false;
    QTest::newRow("FIFO with a silent writer") << image << Kind::FifoWithWriter << qint64(-1) << false;
    QTest::newRow("pipe of the program") << image << Kind::OwnPipe << qint64(-1) << false;
    QTest::newRow("socket") << image << Kind::Socket << qint64(-1) << false;
    QTest::newRow("link to a device") << image << Kind::LinkToDevice << qint64(-1) << false;
    QTest::newRow("zero device") << image << Kind::ZeroDevice << qint64(-1) << false;
    QTest::newRow("table background from a FIFO")
        << QStringLiteral("<p>Before</p><table background=\"%1\"><tr><td>cell</td></tr></table><p>After</p>")
        << Kind::Fifo << qint64(-1) << false;
}

void tst_CPdf::resourcesOfTheMarkup()
{
    QFETCH(QString, markup);
    QFETCH(Kind, fixture);
    QFETCH(qint64, size);
    QFETCH(bool, shown);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SpecialFiles::Occupant made(fixture, dir.filePath(QStringLiteral("named")), png(), size);
    QVERIFY(made.ok);

    CPdf pdf;
    FreezeWatch watch(made.unblock);
    const Outcome outcome = runNow(pdf.generate(markup.arg(made.path), QStringLiteral("resources.pdf")));
    watch.done();
    QVERIFY2(!watch.steppedIn(), "the document waited on what its markup names");
    QVERIFY(outcome.resolved);
    const QString path = tempPath(QStringLiteral("resources.pdf"));
    QCOMPARE(pageText(path), markup.contains(QLatin1String("<td>")) ? QStringLiteral("Before cell After 1")
                                                                      : QStringLiteral("Before After 1"));
    QCOMPARE(imageSizes(path).contains(QStringLiteral("37x23")), shown);
}

// Inline images are shown; an image on the web is never fetched.
void tst_CPdf::webImagesAreNotFetched()
{
    SpecialFiles::Descriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(server.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(server.get(), 4) == 0);
    QVERIFY(::getsockname(server.get(), reinterpret_cast<sockaddr *>(&address), &length) == 0);

    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/a.png\"><img src=\"data:image/png;base64,%2\">")
                               .arg(ntohs(address.sin_port))
                               .arg(QString::fromLatin1(png().toBase64()));

    CPdf pdf;
    QVERIFY(runNow(pdf.generate(markup, QStringLiteral("web.pdf"))).resolved);
    QCOMPARE(imageSizes(tempPath(QStringLiteral("web.pdf"))).count(QStringLiteral("37x23")), 1);
    QCOMPARE(::accept(server.get(), nullptr, nullptr), -1);
    QCOMPARE(errno, EAGAIN);
}

void tst_CPdf::earlierFileIsOverwritten()
{
    CPdf pdf;
    QVERIFY(runNow(pdf.generate(QStringLiteral("<p>First version</p>"), QStringLiteral("again.pdf"))).resolved);
    QVERIFY(runNow(pdf.generate(QStringLiteral("<p>Second version</p>"), QStringLiteral("again.pdf"))).resolved);
    QCOMPARE(pageText(tempPath(QStringLiteral("again.pdf"))), QStringLiteral("Second version 1"));
}

// A PDF that cannot be written whole (the file system refuses its size) leaves the file of that
// name as it was, and nothing beside it.
void tst_CPdf::failedWriteKeepsEarlierFile()
{
    CPdf pdf;
    QVERIFY(runNow(pdf.generate(QStringLiteral("<p>Kept version</p>"), QStringLiteral("kept.pdf"))).resolved);
    const QString path = tempPath(QStringLiteral("kept.pdf"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray before = earlier.readAll();
    earlier.close();

    // Noise does not compress: the image alone makes the file far larger than the limit.
    QImage noise(800, 800, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray image;
    QBuffer buffer(&image);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(noise.save(&buffer, "PNG"));
    const QString body = QStringLiteral("<p>New version</p><img src=\"data:image/png;base64,%1\">")
                             .arg(QString::fromLatin1(image.toBase64()));

    rlimit previous;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    const rlimit limit{256 * 1024, previous.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Outcome outcome = runNow(pdf.generate(body, QStringLiteral("kept.pdf")));
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &previous), 0);

    QVERIFY(!outcome.resolved);
    QVERIFY(outcome.rejected);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), before);
    const QStringList hidden = QDir(QDir::tempPath()).entryList({QStringLiteral(".kept.pdf.*")},
                                                                QDir::Files | QDir::Hidden);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1Char(' '))));
}

void tst_CPdf::hugeImagesPrintAsPlaceholder_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("inlined"); // as a data: URL rather than a file

    const QByteArray png = hugePng(30000);
    const QByteArray jpeg = hugeJpegHeader(60000);
    QTest::newRow("PNG of 30000 x 30000 pixels") << png << false;
    QTest::newRow("PNG of 30000 x 30000 pixels, inline") << png << true;
    QTest::newRow("JPEG header claiming 60000 x 60000 pixels") << jpeg << false;
    QTest::newRow("JPEG header claiming 60000 x 60000 pixels, inline") << jpeg << true;
}

// The image's size is read from its header before anything is decoded: beyond the bound it prints as
// the placeholder, and the call takes little memory (decoding either would take GBs).
void tst_CPdf::hugeImagesPrintAsPlaceholder()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, inlined);
    QVERIFY(!image.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("huge.img"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(image), qint64(image.size()));
    out.close();
    const QString source = inlined ? QStringLiteral("data:image/png;base64,") + QString::fromLatin1(image.toBase64())
                                  : file;
    const QString markup = QStringLiteral("<p>Before</p><img src=\"%1\"><p>After</p>").arg(source);

    if (!resetPeakMemory())
        QSKIP("The peak of the process's memory cannot be reset (/proc/self/clear_refs)");
    const qint64 baseline = peakMemory();
    CPdf pdf;
    const Outcome outcome = runNow(pdf.generate(markup, QStringLiteral("huge.pdf")));
    const qint64 grown = peakMemory() - baseline;

    QVERIFY(outcome.resolved);
    QVERIFY2(grown < 256 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB").arg(grown >> 20)));
    const QString path = tempPath(QStringLiteral("huge.pdf"));
    QCOMPARE(pageText(path), QStringLiteral("Before After 1"));
    for (const QString &size : imageSizes(path))
        QVERIFY2(!size.startsWith(QLatin1String("30000")) && !size.startsWith(QLatin1String("60000")), qPrintable(size));
}

void tst_CPdf::taskIsUnstartedUntilRun()
{
    CPdf pdf;
    const QString path = tempPath(QStringLiteral("later.pdf"));
    const QSharedPointer<Task::ITask> task = pdf.generate(QStringLiteral("<p>Later</p>"), QStringLiteral("later.pdf"));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(runNow(task).resolved);
    QVERIFY(QFileInfo::exists(path));
}

int main(int argc, char **argv)
{
    // The temporary folder (where the plugin writes) is this run's own, before the application exists.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    isolateUserFolders(home.path());
    qputenv("XNB_TEST_HOME", QFile::encodeName(home.path()));
    QGuiApplication app(argc, argv);
    tst_CPdf test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cpdf.moc"

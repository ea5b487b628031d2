// Windows of the archive file as devices of their own, as the archive hands them out for plain files.
#include "zivcabtestutil.h"

#include "zivcab/archive.h"
#include "zivcab/iodeviceview.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace zivcabtest;
using zivcab::Archive;
using zivcab::IODeviceView;

// Each slot opens fresh views through open(), using the archive that initTestCase loads once.
class tst_IODeviceView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window();
    void seekAndReset();
    void readLineStaysInside();
    void independentDevices();
    void fileCutAfterLoad();

private:
    // Returns the device only when it is an IODeviceView. Any other device is deleted and null is
    // returned, so the caller's QVERIFY fails.
    std::unique_ptr<IODeviceView> open(const QString &path);
    QTemporaryDir m_dir;
    std::unique_ptr<Archive> m_archive;
};

// The data area holds "before|" "line one\nline two\n" "|after" around the middle file.
void tst_IODeviceView::initTestCase()
{
    const QByteArray data = "before|line one\nline two\n|after";
    // Offsets are relative to the data area. "before" covers bytes 0..6 ("before|"), "middle"
    // covers 7..24 (9 + 9 = 18 bytes) and "after" covers 25..30 ("|after").
    const Node root = Node::folder(QStringLiteral("w"),
                                   {Node::file(QStringLiteral("before"), 0, 7),
                                    Node::file(QStringLiteral("middle"), 7, 18),
                                    Node::file(QStringLiteral("after"), 25, 6)});
    const QString path = m_dir.filePath(QStringLiteral("a.zcb"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(makeArchive(data, root));
    file.close();
    // makeAndLoad hands over a raw pointer that m_archive now owns. A null result means the load
    // failed.
    m_archive.reset(Archive::makeAndLoad(path));
    QVERIFY(m_archive);
}

std::unique_ptr<IODeviceView> tst_IODeviceView::open(const QString &path)
{
    QIODevice *device = m_archive->makeReadOnlyDevice(m_archive->find(path));
    auto *view = dynamic_cast<IODeviceView *>(device);
    if (!view)
        delete device;
    return std::unique_ptr<IODeviceView>(view);
}

void tst_IODeviceView::window()
{
    const auto view = open(QStringLiteral("w/middle"));
    QVERIFY(view);
    QVERIFY(view->isReadable());
    QVERIFY(!view->isWritable());
    // The view is not sequential, so the seek and reset calls below are valid on it.
    QVERIFY(!view->isSequential());
    QCOMPARE(view->size(), 18);
    QCOMPARE(view->pos(), 0);
    QCOMPARE(view->read(4), QByteArray("line"));
    QCOMPARE(view->pos(), 4);
    QCOMPARE(view->read(1000), QByteArray(" one\nline two\n")); // lowered to the window's end
    QVERIFY(view->atEnd());
    QCOMPARE(view->read(10), QByteArray()); // nothing beyond the window
}

void tst_IODeviceView::seekAndReset()
{
    const auto view = open(QStringLiteral("w/middle"));
    QVERIFY(view);
    // Position 9 of the window is where "line two\n" starts, which is byte 16 of the data area.
    QVERIFY(view->seek(9));
    QCOMPARE(view->pos(), 9);
    QCOMPARE(view->readAll(), QByteArray("line two\n"));
    QVERIFY(view->seek(30)); // beyond the window: allowed, but reads nothing
    QVERIFY(view->atEnd());
    QCOMPARE(view->read(5), QByteArray());
    QVERIFY(view->reset());
    QCOMPARE(view->pos(), 0);
    QCOMPARE(view->readAll(), QByteArray("line one\nline two\n"));
}

void tst_IODeviceView::readLineStaysInside()
{
    const auto view = open(QStringLiteral("w/middle"));
    QVERIFY(view);
    QCOMPARE(view->readLine(), QByteArray("line one\n"));
    QCOMPARE(view->readLine(), QByteArray("line two\n"));
    QCOMPARE(view->readLine(), QByteArray());

    const auto last = open(QStringLiteral("w/after")); // no line feed before the window's end
    QVERIFY(last);
    QCOMPARE(last->readLine(), QByteArray("|after"));
    char small[4];
    QVERIFY(last->reset());
    // With a 4-byte buffer, readLine stores at most 3 bytes plus a terminating zero. That is why
    // QByteArray(small) stops at "|af".
    QCOMPARE(last->readLine(small, sizeof small), qint64(3));
    QCOMPARE(QByteArray(small), QByteArray("|af"));
}

// Two views of the same entry keep separate positions. The second reading 7 bytes does not move
// the first, which carries on from byte 3.
void tst_IODeviceView::independentDevices()
{
    const auto first = open(QStringLiteral("w/before"));
    const auto second = open(QStringLiteral("w/before"));
    QVERIFY(first && second);
    QCOMPARE(first->read(3), QByteArray("bef"));
    QCOMPARE(second->read(7), QByteArray("before|"));
    QCOMPARE(first->readAll(), QByteArray("ore|"));
}

void tst_IODeviceView::fileCutAfterLoad()
{
    const QString path = m_dir.filePath(QStringLiteral("cut.zcb"));
    const Node root = Node::folder(QStringLiteral("w"), {Node::file(QStringLiteral("f"), 0, 100000)});
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(makeArchive(QByteArray(100000, 'x'), root));
    file.close();
    std::unique_ptr<Archive> archive(Archive::makeAndLoad(path));
    QVERIFY(archive);
    QVERIFY(QFile::resize(path, 5000)); // replaced in place by something shorter

    std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(QStringLiteral("w/f"))));
    QVERIFY(device);
    qint64 received = 0;
    // The guard caps the loop at 1000 reads, so a device that never reaches its end fails the
    // comparisons below instead of hanging. An empty read also stops the loop.
    for (int guard = 0; guard < 1000 && !device->atEnd(); ++guard) {
        const qint64 read = device->read(4096).size();
        received += read;
        if (read == 0)
            break;
    }
    // After the cut, the file holds 5000 bytes, and the data area begins after the 34-byte header.
    // So only 4966 of the entry's 100000 bytes exist, and the view must stop there with an error
    // text set.
    QCOMPARE(received, qint64(5000 - 34));
    QVERIFY(device->atEnd());
    QVERIFY(!device->errorString().isEmpty());

    // Reading by lines ends there too.
    device.reset(archive->makeReadOnlyDevice(archive->find(QStringLiteral("w/f"))));
    QVERIFY(device);
    received = 0;
    // The guard again bounds the loop. The data contains no line feeds, so each readLine call is
    // limited by its maximum length.
    for (int guard = 0; guard < 1000 && !device->atEnd(); ++guard)
        received += device->readLine(4096).size();
    QCOMPARE(received, qint64(5000 - 34));
    QVERIFY(device->atEnd());
}

QTEST_GUILESS_MAIN(tst_IODeviceView)
#include "tst_iodeviceview.moc"

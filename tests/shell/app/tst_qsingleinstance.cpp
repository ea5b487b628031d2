/*
 * Tests the single-instance guard in two ways. In this process it checks the default id, the
 * setters, the choice of folder for the lock file and socket, and the wire protocol that a master
 * speaks to its clients. That protocol is a 32-bit little-endian length, as lengthBytes builds it,
 * then the payload, answered with "ACK". With helper processes run in a ProcessSandbox, it checks
 * hand-over of a second start's arguments, time-outs, refusals, recovery, desktop sessions and
 * descriptor exhaustion. In-process cases reach the private side through privateOf and start the
 * master directly with startInstance. initTestCase must run first: it points TMPDIR at a short
 * folder of its own, clears XDG_RUNTIME_DIR and sets the names that the default id is derived
 * from.
 */
#include "app/clientinstance_p.h"
#include "app/qsingleinstance.h"
#include "app/qsingleinstance_p.h"
#include "helperprocess.h"
#include "platform/usersession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// CRC-16 of ISO 3309 (X.25), written out bit by bit so that it checks the id independently.
quint16 crc16x25(const QByteArray &data)
{
    // Starts from all ones, and the complement on return finishes the X.25 rule; both are needed
    // for the result to match an independent X.25 checksum.
    quint16 crc = 0xFFFF;
    for (const char byte : data) {
        // Works least significant bit first: each byte is folded into the low end, then eight
        // shifts follow, and each shift XORs in 0x8408 when the bit shifted out was set.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0x8408) : static_cast<quint16>(crc >> 1);
    }
    // The final complement; without it every expected id in defaultId would differ.
    return static_cast<quint16>(~crc);
}

// Builds the four length bytes of the wire header in little-endian order on any host. For example,
// 12 gives 0C 00 00 00 and -1 gives FF FF FF FF.
QByteArray lengthBytes(qint32 length)
{
    const qint32 little = qToLittleEndian(length);
    // Copies exactly sizeof(qint32), which is 4 bytes. The QByteArray keeps its own copy, so the
    // result stays valid after little goes out of scope.
    return QByteArray(reinterpret_cast<const char *>(&little), sizeof(little));
}

// Turns a helper's printed message, a JSON array of strings, into a list. Text that is not a JSON
// array yields an empty list, and elements that are not strings become empty strings.
QStringList parseMessage(const QString &json)
{
    // Stays empty when parsing fails, so a comparison against an expected list fails instead of
    // crashing.
    QStringList list;
    for (const QJsonValue &value : QJsonDocument::fromJson(json.toUtf8()).array())
        list << value.toString();
    return list;
}

// Looks the private object up among the instance's children. The tests dereference the result at
// once, so they need the instance to have such a child.
QSingleInstancePrivate *privateOf(QSingleInstance &instance)
{
    return instance.findChild<QSingleInstancePrivate *>();
}

// The folder where the helper processes of a sandbox keep their lock file and socket: the
// sandbox's private runtime folder.
QString instanceFolderOf(const ProcessSandbox &sandbox)
{
    // The tests build lock and socket paths under this folder by hand, so that they match what the
    // helpers use when the sandbox gives them a private runtime folder.
    return sandbox.path("runtime");
}

// True when every socket has reached UnconnectedState; an empty vector also counts as true. The
// descriptor test polls it until the master has refused, reset or timed out each idle connection.
bool isUnconnected(const std::vector<std::unique_ptr<QLocalSocket>> &sockets)
{
    // Returns at the first socket that is still connecting or connected.
    for (const auto &socket : sockets) {
        if (socket->state() != QLocalSocket::UnconnectedState)
            return false;
    }
    return true;
}

} // namespace

class tst_QSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // In-process cases: the guard lives in this test process and is driven through its private
    // object.
    void defaultId_data();
    void defaultId();
    void settersAndLockFile();
    void instanceFolder_data();
    void instanceFolder();
    void socketPathTooLongSaysSo();
    void masterClosesAndReleases();
    void singleExecWithFailingStart();
    void activationBeforeQueuedMessage();

    // Wire cases: a QLocalSocket in this process speaks the length-prefixed protocol to an
    // in-process master. Both sides run in the same event loop, so every wait here also lets the
    // master work.
    void wireReassemblesSplitPayloads_data();
    void wireReassemblesSplitPayloads();
    void malformedLengthDropsClient_data();
    void malformedLengthDropsClient();
    void bytesAfterPayloadIgnored();
    void clientGoneBeforePayload();
    void masterDisconnectsAfterAck();
    void silentClientDroppedAfterTimeOut_data();
    void silentClientDroppedAfterTimeOut();
    void oldestClientDroppedWhenTooMany();

    // Process cases: real helper processes in a ProcessSandbox take the master and client roles,
    // and their output lines and log file are checked.
    void secondStartHandsOverArguments();
    void hangingMasterTimesOut();
    void lockWithoutListenerEndsWithSocketError();
    void wrongAnswerEndsWithMinusOne();
    void masterThatCannotListenStillRuns();
    void masterOfAnotherUserGetsNothing();
    void autoRecoveryTakesOverFromHungMaster();
    void otherDesktopSessionRunsOwnMaster();
    void failedStartFunctionReleasesLock();
    void manyClientsAllAnswered();
    void idleClientsExhaustingDescriptorsDoNotStopHandOver();
    void namesTakenInSharedTempDoNotBlockStart();

private:
    // Sets the id, starts listening and checks that the guard became master. A failed check here
    // marks the case failed but returns only from this helper, so the caller carries on.
    void startMaster(QSingleInstance &instance, const QString &id);

    // The lock files and sockets of this process: a short folder of its own.
    QTemporaryDir tempRoot{IsolatedFolders::shortFolderTemplate()};
};

void tst_QSingleInstance::initTestCase()
{
    // Everything below depends on the short temporary folder existing.
    QVERIFY(tempRoot.isValid());
    // Registers ExitStatus so that QSignalSpy can record QProcess::finished, as
    // wrongAnswerEndsWithMinusOne does.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Lock files and sockets of this process stay in a folder of its own.
    qputenv("TMPDIR", tempRoot.path().toLocal8Bit());
    // With XDG_RUNTIME_DIR unset, the guard falls back to the temporary folder, as the "unset" row
    // of instanceFolder checks. This keeps the in-process paths predictable.
    qunsetenv("XDG_RUNTIME_DIR");
    // These names feed the default id. defaultId sets them back to these values after each row.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
}

void tst_QSingleInstance::startMaster(QSingleInstance &instance, const QString &id)
{
    // Must come before startInstance, because the id names both the lock and the socket.
    QVERIFY(instance.setInstanceID(id));
    privateOf(instance)->startInstance();
    QVERIFY(instance.isMaster());
}

// Each row gives the names, whether the id is global, and the part of the id expected from the
// application name.
void tst_QSingleInstance::defaultId_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<bool>("global");
    QTest::addColumn<QString>("namePart");

    // The name part is at most eight letters or digits of the application name, lowercased. Here
    // "Corvane XNB" gives "corvanex", with the space dropped and the rest cut off.
    QTest::newRow("shell names") << "Corvane XNB" << "Ostrevin" << false << "corvanex";
    // Hyphen, "!" and spaces are dropped before the eight characters are taken: "myapp202".
    QTest::newRow("symbols dropped") << "My-App! 2024 Long" << "Org" << false << "myapp202";
    // A name shorter than eight characters is kept whole. The organization is empty, so the
    // checksum covers only "_ab".
    QTest::newRow("short name") << "ab" << "" << false << "ab";
    // A global id leaves the session part off; everything before it is the same as in the first
    // row.
    QTest::newRow("global has no session") << "Corvane XNB" << "Ostrevin" << true << "corvanex";
}

void tst_QSingleInstance::defaultId()
{
    QFETCH(QString, application);
    QFETCH(QString, organization);
    QFETCH(bool, global);
    QFETCH(QString, namePart);

    QCoreApplication::setApplicationName(application);
    QCoreApplication::setOrganizationName(organization);
    QSingleInstance instance;
    if (global)
        QVERIFY(instance.setGlobal(true));

    // The checksum covers the organization, an underscore and the application name, in UTF-8. It
    // is written as lowercase hex without padding. For the "short name" row it is the CRC of
    // "_ab".
    const QString checksum = QString::number(crc16x25((organization + "_" + application).toUtf8()), 16);
    QString expected = "qsingleinstance-" + namePart + "-" + checksum;
    // Only an id that is not global ends with the user session's id.
    if (!global)
        expected += "-" + UserSession::id();
    QCOMPARE(instance.instanceID(), expected);
    // The lock file lies in the temporary folder, because initTestCase left XDG_RUNTIME_DIR unset.
    QCOMPARE(privateOf(instance)->lockFilePath, QDir::temp().absoluteFilePath(expected + ".lock"));

    // Sets the names back so that the rows after this one and the other cases see the values from
    // initTestCase.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
}

void tst_QSingleInstance::settersAndLockFile()
{
    QSingleInstance instance;
    QSignalSpy idSpy(&instance, &QSingleInstance::instanceIDChanged);
    QSignalSpy recoverySpy(&instance, &QSingleInstance::autoRecoveryChanged);

    // Setting the same id a second time succeeds, but only the first call emits instanceIDChanged.
    QVERIFY(instance.setInstanceID("setters"));
    QVERIFY(instance.setInstanceID("setters"));
    QCOMPARE(idSpy.count(), 1);
    QCOMPARE(idSpy.at(0).at(0).toString(), QString("setters"));
    // A plain id is used as the file name as it stands, with ".lock" appended, in the temporary
    // folder.
    QCOMPARE(privateOf(instance)->lockFilePath, QDir::temp().absoluteFilePath("setters.lock"));

    // Three calls, two emissions: the repeated true changes nothing, so only the first true and
    // the final false are signalled.
    instance.setAutoRecovery(true);
    instance.setAutoRecovery(true);
    instance.setAutoRecovery(false);
    QCOMPARE(recoverySpy.count(), 2);

    // Starting takes the lock; the checks after it show that the id is frozen while the lock is
    // held.
    privateOf(instance)->startInstance();
    QVERIFY(instance.isMaster());
    QVERIFY(QFile::exists(QDir::temp().absoluteFilePath("setters.lock")));
    // The id names the lock and the socket: it stays while they are held.
    QVERIFY(!instance.setInstanceID("other"));
    QVERIFY(!instance.resetInstanceID());
    // Switching to global would change the id, so it is refused as well.
    QVERIFY(!instance.setGlobal(true));
    QCOMPARE(instance.instanceID(), QString("setters"));
}

void tst_QSingleInstance::instanceFolder_data()
{
    // Each row prepares XDG_RUNTIME_DIR in one way; runtimeUsed says whether the guard must accept
    // it as its folder.
    QTest::addColumn<QString>("state"); // what XDG_RUNTIME_DIR names
    QTest::addColumn<bool>("runtimeUsed");

    // Only a folder that the user owns, that is a real folder and that has mode 0700 is accepted.
    QTest::newRow("private folder") << "private" << true;
    QTest::newRow("unset") << "unset" << false;
    QTest::newRow("relative path") << "relative" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("readable by others") << "0755" << false;
    // Search permission for the group alone is enough to reject the folder.
    QTest::newRow("enterable by the group") << "0710" << false;
    // A symbolic link is refused even though its target has mode 0700, so only the link can be the
    // reason for the refusal.
    QTest::newRow("link to a private folder") << "link" << false;
    // The folder is given to uid and gid 65534, which takes root; the case skips otherwise.
    QTest::newRow("owned by another user") << "foreign" << false;
    // The socket's path in it would pass the system's limit: the temporary folder serves instead.
    QTest::newRow("private folder with too long a path") << "long" << false;
}

void tst_QSingleInstance::instanceFolder()
{
    QFETCH(QString, state);
    QFETCH(bool, runtimeUsed);
    // The guard runs on every return, including QSKIP and failed checks, so later cases see
    // XDG_RUNTIME_DIR unset, as initTestCase left it.
    const auto restore = qScopeGuard([] { qunsetenv("XDG_RUNTIME_DIR"); });
    if (state == "foreign" && ::geteuid() != 0)
        QSKIP("Needs root to give a folder to another user");

    QTemporaryDir root;
    // The "long" row uses a 108-character folder name, "runtime-" plus 100 letters. Together with
    // the id, the socket's path then passes the 107-byte limit named in socketPathTooLongSaysSo.
    const QString runtime = state == "long" ? root.filePath(QStringLiteral("runtime-") + QString(100, QLatin1Char('r')))
                                            : root.filePath("runtime");
    if (state == "file") {
        QFile file(runtime);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (state == "link") {
        QVERIFY(QDir().mkpath(root.filePath("target")));
        QCOMPARE(::chmod(QFile::encodeName(root.filePath("target")).constData(), 0700), 0);
        QVERIFY(QFile::link(root.filePath("target"), runtime));
    } else if (state != "missing" && state != "unset" && state != "relative") {
        QVERIFY(QDir().mkpath(runtime));
        const mode_t mode = state == "0755" ? 0755 : state == "0710" ? 0710 : 0700;
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode), 0);
        if (state == "foreign")
            QCOMPARE(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
    }
    // The "relative" row sets only "runtime", with no leading slash, so the value is not absolute.
    if (state == "unset")
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", state == "relative" ? QByteArray("runtime") : QFile::encodeName(runtime));

    QSingleInstance instance;
    // Every refused row falls back to QDir::tempPath, which initTestCase pointed at tempRoot.
    const QString folder = runtimeUsed ? runtime : QDir::tempPath();
    QCOMPARE(privateOf(instance)->lockFilePath, folder + "/" + instance.instanceID() + ".lock");
    // The socket's path is the lock's path without ".lock".
    QCOMPARE(privateOf(instance)->serverPath, folder + "/" + instance.instanceID());
    // The id itself does not depend on the folder.
    QCOMPARE(instance.instanceID(), QSingleInstancePrivate::defaultId(false));

    // The socket is made and found at that place.
    QVERIFY(instance.setInstanceID("folder-" + state));
    // Listening has to take place in the chosen folder, where both the socket and the lock file
    // must then exist.
    privateOf(instance)->startInstance();
    QVERIFY(instance.isMaster());
    QVERIFY(QFileInfo::exists(folder + "/folder-" + state));
    QVERIFY(QFileInfo::exists(folder + "/folder-" + state + ".lock"));
    // Releases the lock and socket before the scope guard and QTemporaryDir clean up the folder.
    instance.closeInstance();
}

// Where both the runtime folder and the temporary folder are too long for a socket's path, the
// warning says what is too long instead of the socket layer's "Invalid name".
void tst_QSingleInstance::socketPathTooLongSaysSo()
{
    // TMPDIR is restored through the guard, because the later cases need the short folder that
    // initTestCase set.
    const QByteArray temp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([temp] { qputenv("TMPDIR", temp); });
    // A folder of 110 "t" characters under tempRoot makes the temporary folder itself too long for
    // any socket path. XDG_RUNTIME_DIR is still unset from initTestCase.
    const QString longFolder = tempRoot.filePath(QString(110, QLatin1Char('t')));
    QVERIFY(QDir().mkpath(longFolder));
    qputenv("TMPDIR", QFile::encodeName(longFolder));

    QSingleInstance instance;
    QVERIFY(instance.setInstanceID(QStringLiteral("too-long")));
    // The warning must match whole, including the byte count and the 107-byte limit. ignoreMessage
    // also fails the case if the warning is never printed.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Failed to listen for other instances: the socket path '.*/too-long' "
                                                           "is \\d+ bytes long, more than the system's 107: XDG_RUNTIME_DIR "
                                                           "and TMPDIR .* set a shorter TMPDIR$")));
    privateOf(instance)->startInstance();
    // The guard is still master although listening failed: holding the lock is what counts.
    QVERIFY(instance.isMaster());
    instance.closeInstance();
}

void tst_QSingleInstance::masterClosesAndReleases()
{
    QSingleInstance instance;
    startMaster(instance, "closing");
    // Closing must release both the master role and the lock file.
    instance.closeInstance();
    QVERIFY(!instance.isMaster());
    QVERIFY(!QFile::exists(QDir::temp().absoluteFilePath("closing.lock")));

    QLocalSocket client;
    // A bare name is looked up in the temporary folder, the same folder the guard used, so a
    // failed connection shows that the socket is gone.
    client.connectToServer("closing");
    QVERIFY(!client.waitForConnected(1000));

    // Released means another guard can take over at once.
    QSingleInstance next;
    // A second guard can take the same id at once, so nothing was left behind.
    startMaster(next, "closing");
}

void tst_QSingleInstance::singleExecWithFailingStart()
{
    QSingleInstance instance;
    QVERIFY(instance.setInstanceID("failing-start"));
    bool refusedWhileRunning = false;
    // The start function tries to replace itself while it runs. refusedWhileRunning records that
    // setStartFunction refuses during singleExec.
    QVERIFY(instance.setStartFunction([&instance, &refusedWhileRunning] {
        refusedWhileRunning = !instance.setStartFunction([] { return 0; });
        // Any non-zero result would do; 7 shows that singleExec passes it through unchanged.
        return 7;
    }));

    // Without autoClose the guard stays master; with it, the lock goes.
    QCOMPARE(instance.singleExec(false), 7);
    QVERIFY(refusedWhileRunning);
    QVERIFY(instance.isMaster());
    // The guard is closed before the second run, so that singleExec can take the lock again.
    instance.closeInstance();

    QCOMPARE(instance.singleExec(true), 7);
    QVERIFY(!instance.isMaster());
    QVERIFY(!QFile::exists(QDir::temp().absoluteFilePath("failing-start.lock")));
    QVERIFY(instance.setInstanceID("failing-start-2")); // no longer running
}

void tst_QSingleInstance::activationBeforeQueuedMessage()
{
    QSingleInstance instance;
    startMaster(instance, "activation");
    // Both callbacks append to one list, so its order shows which of them ran first.
    QStringList order;
    instance.setActivateFunction([&order] { order << "activate"; });
    connect(&instance, &QSingleInstance::instanceMessage, this, [&order] { order << "message"; });

    QLocalSocket client;
    client.connectToServer(instance.instanceID());
    QVERIFY(client.waitForConnected(2000));
    // encodeArguments builds the complete frame, length and payload, so one write carries a whole
    // message.
    client.write(QSingleInstancePrivate::encodeArguments({"a"}));
    // QTRY_COMPARE spins the event loop until both entries are there, and requires activation
    // first.
    QTRY_COMPARE(order, (QStringList{"activate", "message"}));
}

void tst_QSingleInstance::wireReassemblesSplitPayloads_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("chunks"); // sizes of the writes; the rest goes last

    const QStringList typical{"/opt/xnb/Corvane XNB", "--open-uri=mytest:open", "--disable-web-security"};
    QTest::newRow("one write") << typical << QList<int>{};
    // Two bytes cut the four-byte length in half.
    QTest::newRow("length split") << typical << QList<int>{2};
    // The first 4 bytes end exactly after the length; the payload then comes in pieces of 10 and 7
    // bytes, and the rest.
    QTest::newRow("payload split") << typical << QList<int>{4, 10, 7};
    // For ["a", "bc"] each of the first seven bytes is written alone, and the rest comes last.
    QTest::newRow("byte by byte") << QStringList{"a", "bc"} << QList<int>{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("empty payload") << QStringList{""} << QList<int>{};
    // Empty arguments at the start and at the end must survive the round trip, in number and in
    // position.
    QTest::newRow("empty parts kept") << QStringList{"", "x", "", ""} << QList<int>{5};
    // The second argument holds characters of two, three and four bytes in UTF-8. The chunk sizes
    // need not end on a character boundary, so only the whole payload can be decoded.
    QTest::newRow("multi-byte characters split")
        << QStringList{"prog", QString::fromUtf8("--open-uri=\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80")} << QList<int>{4, 16, 2};
}

void tst_QSingleInstance::wireReassemblesSplitPayloads()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, chunks);

    QSingleInstance instance;
    // Each row gets its own id, made from its data tag with spaces replaced, so no two rows share
    // a socket name.
    startMaster(instance, QStringLiteral("wire-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSignalSpy messages(&instance, &QSingleInstance::instanceMessage);

    QLocalSocket client;
    client.connectToServer(instance.instanceID());
    QVERIFY(client.waitForConnected(2000));
    // readyRead on the client means the master's answer has arrived.
    QSignalSpy answered(&client, &QLocalSocket::readyRead);

    const QByteArray message = QSingleInstancePrivate::encodeArguments(arguments);
    int offset = 0;
    for (const int size : chunks) {
        // flush pushes each piece out at once. The wait that follows runs the event loop, in which
        // this process's master reads that piece alone.
        client.write(message.mid(offset, size));
        client.flush();
        offset += size;
        QVERIFY(!answered.wait(30)); // no answer before the whole payload is there
    }
    client.write(message.mid(offset));
    client.flush();

    // The last piece completes the frame, so an answer must now come.
    QVERIFY(answered.wait(5000));
    // The answer is exactly the three bytes "ACK".
    QCOMPARE(client.readAll(), QByteArray("ACK"));
    QTRY_COMPARE(messages.count(), 1);
    // The signal's first argument is the list decoded from the payload.
    QCOMPARE(messages.at(0).at(0).toStringList(), arguments);
}

void tst_QSingleInstance::malformedLengthDropsClient_data()
{
    QTest::addColumn<qint32>("length");
    QTest::newRow("negative") << qint32(-5);
    QTest::newRow("most negative") << std::numeric_limits<qint32>::min();
    // MaxPayloadSize + 1 is the smallest length that is refused for its size.
    QTest::newRow("one byte too many") << qint32(QSingleInstancePrivate::MaxPayloadSize + 1);
    // The largest and most negative 32-bit values check both ends of the range.
    QTest::newRow("largest") << std::numeric_limits<qint32>::max();
}

void tst_QSingleInstance::malformedLengthDropsClient()
{
    QFETCH(qint32, length);

    QSingleInstance instance;
    startMaster(instance, QStringLiteral("malformed-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSignalSpy messages(&instance, &QSingleInstance::instanceMessage);

    QLocalSocket hostile;
    hostile.connectToServer(instance.instanceID());
    QVERIFY(hostile.waitForConnected(2000));
    QSignalSpy dropped(&hostile, &QLocalSocket::disconnected);
    // The warning must be printed once for each bad length; ignoreMessage fails the row if it is
    // missing.
    QTest::ignoreMessage(QtWarningMsg, "Client lost. Client send invalid data");
    // Seven payload bytes follow the bad length. The client must be dropped within the 5-second
    // wait, without the master waiting for the announced number of bytes.
    hostile.write(lengthBytes(length) + "payload");
    hostile.flush();
    QVERIFY(dropped.wait(5000));
    // No bytes to read means that no "ACK" was sent before the drop.
    QCOMPARE(hostile.bytesAvailable(), qint64(0));

    // The master goes on serving well-formed clients.
    QLocalSocket client;
    client.connectToServer(instance.instanceID());
    QVERIFY(client.waitForConnected(2000));
    client.write(QSingleInstancePrivate::encodeArguments({"after"}));
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toStringList(), QStringList{"after"});
}

void tst_QSingleInstance::bytesAfterPayloadIgnored()
{
    QSingleInstance instance;
    startMaster(instance, "trailing");
    QSignalSpy messages(&instance, &QSingleInstance::instanceMessage);

    QLocalSocket client;
    client.connectToServer(instance.instanceID());
    QVERIFY(client.waitForConnected(2000));
    QSignalSpy answered(&client, &QLocalSocket::readyRead);
    // The bytes after the first frame are left unread: one connection carries one message.
    client.write(QSingleInstancePrivate::encodeArguments({"one", "two"}) + "garbage");
    QVERIFY(answered.wait(5000));
    // A second full frame on the same connection must get neither an answer nor a message.
    client.write(QSingleInstancePrivate::encodeArguments({"again"}));
    // 300 ms of event loop gives the master time to answer, if it wrongly would.
    QVERIFY(!answered.wait(300));

    // Exactly one "ACK" in all, for the first frame.
    QCOMPARE(client.readAll(), QByteArray("ACK"));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toStringList(), (QStringList{"one", "two"}));
}

void tst_QSingleInstance::clientGoneBeforePayload()
{
    QSingleInstance instance;
    startMaster(instance, "gone");
    QSignalSpy messages(&instance, &QSingleInstance::instanceMessage);

    {
        QLocalSocket client;
        client.connectToServer(instance.instanceID());
        QVERIFY(client.waitForConnected(2000));
        // The client announces 100 bytes but sends only three. Leaving the block destroys the
        // socket, so the master sees the peer close in the middle of the payload.
        client.write(lengthBytes(100) + "abc");
        client.flush();
    }
    // The next client must be served normally after that.
    QLocalSocket next;
    next.connectToServer(instance.instanceID());
    QVERIFY(next.waitForConnected(2000));
    next.write(QSingleInstancePrivate::encodeArguments({"next"}));
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toStringList(), QStringList{"next"});
}

void tst_QSingleInstance::masterDisconnectsAfterAck()
{
    QSingleInstance instance;
    startMaster(instance, "linger");

    QLocalSocket client;
    client.connectToServer(instance.instanceID());
    QVERIFY(client.waitForConnected(2000));
    QSignalSpy answered(&client, &QLocalSocket::readyRead);
    QSignalSpy closed(&client, &QLocalSocket::disconnected);
    // The master must answer "stay" and then close the connection.
    client.write(QSingleInstancePrivate::encodeArguments({"stay"}));
    QVERIFY(answered.wait(5000));
    QElapsedTimer clock;
    clock.start();
    // The close comes on the master's side, after the answer, without the client doing anything.
    QVERIFY(closed.wait(10000));
    // Only a lower bound of four seconds is checked; the 10-second wait above is the upper cap.
    QVERIFY2(clock.elapsed() > 4000, qPrintable(QString::number(clock.elapsed())));
}

void tst_QSingleInstance::silentClientDroppedAfterTimeOut_data()
{
    QTest::addColumn<QByteArray>("sent");
    // Each row stops at a different point of a 12-byte frame: before the length, inside it, right
    // after it, and three bytes into the payload.
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("part of the length") << lengthBytes(12).left(2);
    QTest::newRow("length only") << lengthBytes(12);
    QTest::newRow("part of the payload") << lengthBytes(12) + "abc";
}

void tst_QSingleInstance::silentClientDroppedAfterTimeOut()
{
    QFETCH(QByteArray, sent);

    QSingleInstance instance;
    startMaster(instance, QStringLiteral("silent-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QSignalSpy messages(&instance, &QSingleInstance::instanceMessage);

    QLocalSocket silent;
    // Connects by the full server path rather than by the id; both name the same socket here.
    silent.connectToServer(privateOf(instance)->serverPath);
    QVERIFY(silent.waitForConnected(2000));
    QSignalSpy dropped(&silent, &QLocalSocket::disconnected);
    silent.write(sent);
    silent.flush();
    QTest::ignoreMessage(QtWarningMsg, "Client did not send its arguments in time");
    // The drop comes from the master's receive time-out, so the wait allows ReceiveTimeout plus
    // ten seconds.
    QVERIFY(dropped.wait(QSingleInstancePrivate::ReceiveTimeout + 10000));
    // Nothing to read: the master sent no "ACK" to a client that never completed its frame.
    QCOMPARE(silent.bytesAvailable(), qint64(0));
    QCOMPARE(messages.count(), 0);
    // QTRY retries until the master holds no ClientInstance child for the dropped client.
    QTRY_VERIFY(privateOf(instance)->findChildren<ClientInstance *>().isEmpty());
}

void tst_QSingleInstance::oldestClientDroppedWhenTooMany()
{
    QSingleInstance instance;
    startMaster(instance, "crowded");
    // The private object's maxClients is lowered before any client connects, so the limit is
    // reached with eight sockets.
    QSingleInstancePrivate *guard = privateOf(instance);
    guard->maxClients = 8; // the bound's rule, without holding hundreds of descriptors here
    QSignalSpy messages(&instance, &QSingleInstance::instanceMessage);
    // Counts direct ClientInstance children only, one for each accepted connection.
    const auto accepted = [guard] {
        return guard->findChildren<ClientInstance *>(QString(), Qt::FindDirectChildrenOnly).size();
    };

    std::vector<std::unique_ptr<QLocalSocket>> idle;
    // The count is checked after each connect, so the sockets are accepted in vector order and
    // idle.front() is the oldest.
    for (int i = 0; i < guard->maxClients; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(guard->serverPath);
        QTRY_COMPARE(accepted(), i + 1); // in order: the first is the oldest
    }

    // One more: the oldest makes room.
    QSignalSpy firstDropped(idle.front().get(), &QLocalSocket::disconnected);
    // Set before the extra connect, so the warning raised when it is accepted is matched.
    QTest::ignoreMessage(QtWarningMsg, "Too many connections from other instances: the oldest one is dropped");
    QLocalSocket extra;
    extra.connectToServer(guard->serverPath);
    // The wait runs the event loop until idle[0] is disconnected; the other idle sockets must stay
    // connected.
    QVERIFY(firstDropped.wait(5000));
    for (size_t i = 1; i < idle.size(); ++i)
        QCOMPARE(idle[i]->state(), QLocalSocket::ConnectedState);

    // A real later start still gets through, pushing out the next oldest.
    QTest::ignoreMessage(QtWarningMsg, "Too many connections from other instances: the oldest one is dropped");
    QLocalSocket client;
    client.connectToServer(guard->serverPath);
    // Eight slots in use: idle[0..7] filled them, extra pushed out idle[0], and this client pushes
    // out idle[1]. That leaves idle[2..7], extra and client, eight again.
    QSignalSpy answered(&client, &QLocalSocket::readyRead);
    client.write(QSingleInstancePrivate::encodeArguments({"through"}));
    // Being pushed out does not delay the newcomer: it is answered within five seconds.
    QVERIFY(answered.wait(5000));
    QCOMPARE(client.readAll(), QByteArray("ACK"));
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toStringList(), QStringList{"through"});
    QTRY_COMPARE(idle[1]->state(), QLocalSocket::UnconnectedState);
    for (size_t i = 2; i < idle.size(); ++i)
        QCOMPARE(idle[i]->state(), QLocalSocket::ConnectedState);
    QCOMPARE(extra.state(), QLocalSocket::ConnectedState);
    // Aborting drops the idle connections at once instead of waiting for a graceful close.
    for (auto &socket : idle)
        socket->abort();
}

void tst_QSingleInstance::secondStartHandsOverArguments()
{
    ProcessSandbox sandbox;
    // takeLine returns what follows the prefix on a line of the helper's output, or a null string
    // when no such line comes within the optional wait.
    HelperProcess first(sandbox.environment, sandbox.root.path());
    first.start({});
    // A "master " line means this helper holds the lock.
    QVERIFY(!first.takeLine("master ").isNull());

    // An empty argument and non-ASCII text must reach the master unchanged.
    const QStringList arguments{"--open-uri=mytest:open", "plain", "", QString::fromUtf8("--open-uri=/tmp/\xc3\xbc ber.txt")};
    HelperProcess second(sandbox.environment, sandbox.root.path());
    second.start(arguments);
    // The second start hands its arguments over, exits with 0 and prints nothing itself.
    QVERIFY(second.process.waitForFinished(15000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY(second.lines.isEmpty() && second.process.readAllStandardOutput().isEmpty());

    const QString message = first.takeLine("message ");
    QVERIFY(!message.isNull());
    // The master receives the client's whole command line, with the program path first.
    QCOMPARE(parseMessage(message), QStringList{ProcessSandbox::helperPath()} + arguments);
    // Each --open-uri value also becomes an event, as a file URL built from the value, in
    // command-line order.
    QCOMPARE(first.takeLine("event "), QUrl::fromLocalFile("mytest:open").toString());
    QCOMPARE(first.takeLine("event "), QUrl::fromLocalFile(QString::fromUtf8("/tmp/\xc3\xbc ber.txt")).toString());

    // quit ends the master. Checked with a zero wait, no further message line may be left in its
    // output.
    QVERIFY(first.quit());
    QCOMPARE(first.process.exitCode(), 0);
    QVERIFY(first.takeLine("message ", 0).isNull());

    // The first one's end released the lock: the next start is a master.
    HelperProcess third(sandbox.environment, sandbox.root.path());
    third.start({});
    QVERIFY(!third.takeLine("master ").isNull());
    QVERIFY(third.quit());
}

void tst_QSingleInstance::hangingMasterTimesOut()
{
    ProcessSandbox sandbox;
    HelperProcess first(sandbox.environment, sandbox.root.path());
    first.start({});
    QVERIFY(!first.takeLine("master ").isNull());
    // The pid is kept so that the master can be frozen and later resumed.
    const qint64 masterPid = first.process.processId();
    // SIGSTOP freezes the master. Its socket can still take connections in the kernel, but nothing
    // is read or answered.
    QCOMPARE(::kill(static_cast<pid_t>(masterPid), SIGSTOP), 0);

    QElapsedTimer clock;
    clock.start();
    HelperProcess second(sandbox.environment, sandbox.root.path());
    second.start({"--open-uri=late"});
    // 30 s only caps the wait. The elapsed time is taken before the master is let go, so the
    // resumed master cannot shorten it.
    const bool finished = second.process.waitForFinished(30000);
    const qint64 elapsed = clock.elapsed();
    ::kill(static_cast<pid_t>(masterPid), SIGCONT);

    QVERIFY(finished);
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    // 5 is the exit code this case expects from a start whose master stays silent.
    QCOMPARE(second.process.exitCode(), 5);
    // At least 4.9 s, which leaves some slack for a time-out of about five seconds, and well under
    // the 30-second cap.
    QVERIFY2(elapsed >= 4900 && elapsed < 20000, qPrintable(QString::number(elapsed)));

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Log lines end with "\r\n", so the whole line is matched, terminator included.
    QVERIFY(log.readAll().contains("[warning] QSingleInstance: Master did not respond in time\r\n"));

    // Once it runs again, the master still gets the late arguments.
    QCOMPARE(parseMessage(first.takeLine("message ")), (QStringList{ProcessSandbox::helperPath(), "--open-uri=late"}));
    QVERIFY(first.quit());
}

void tst_QSingleInstance::lockWithoutListenerEndsWithSocketError()
{
    ProcessSandbox sandbox;
    // This process takes the lock that the helper's id names, and listens on nothing.
    const QString id = QSingleInstancePrivate::defaultId(false);
    // The lock is made in the sandbox's runtime folder under the helper's default id, so the
    // helper finds it taken and acts as a client.
    QLockFile lock(instanceFolderOf(sandbox) + "/" + id + ".lock");
    QVERIFY(lock.tryLock(0));

    HelperProcess second(sandbox.environment, sandbox.root.path());
    second.start({"x"});
    QVERIFY(second.process.waitForFinished(15000));
    // With the lock held and no socket, the client exits with the QLocalSocket error number,
    // ServerNotFoundError.
    QCOMPARE(second.process.exitCode(), int(QLocalSocket::ServerNotFoundError));
    // The helper must not have become master.
    QVERIFY(second.takeLine("master ", 0).isNull());

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("[warning] QSingleInstance: Failed to transfer arguments to master with error: \""));
}

void tst_QSingleInstance::wrongAnswerEndsWithMinusOne()
{
    ProcessSandbox sandbox;
    // This process plays a master that answers something else than "ACK".
    const QString id = QSingleInstancePrivate::defaultId(false);
    QLockFile lock(instanceFolderOf(sandbox) + "/" + id + ".lock");
    QVERIFY(lock.tryLock(0));
    QLocalServer server;
    // The fake master listens at the full path that the helper will connect to.
    QVERIFY(server.listen(instanceFolderOf(sandbox) + "/" + id));
    connect(&server, &QLocalServer::newConnection, this, [&server] {
        QLocalSocket *socket = server.nextPendingConnection();
        // The fake master answers every read with "NAK", three bytes like "ACK", so only the
        // content differs.
        connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->write("NAK"); });
    });

    HelperProcess second(sandbox.environment, sandbox.root.path());
    // The spy's wait runs this process's event loop, which the fake server needs in order to
    // answer.
    QSignalSpy finished(&second.process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    second.start({"x"});
    QVERIFY(finished.wait(15000));
    QCOMPARE(second.process.exitCode(), 255); // -1 as a process status

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("[warning] QSingleInstance: Master didn't ackknowledge the sent arguments\r\n"));
}

void tst_QSingleInstance::masterThatCannotListenStillRuns()
{
    ProcessSandbox sandbox;
    // Something that is no socket and cannot be removed holds the socket's name.
    QVERIFY(QDir().mkpath(instanceFolderOf(sandbox) + "/" + QSingleInstancePrivate::defaultId(false) + "/blocked"));

    HelperProcess first(sandbox.environment, sandbox.root.path());
    first.start({});
    // The helper still reports master: holding the lock is enough for it to run.
    QVERIFY(!first.takeLine("master ").isNull());

    HelperProcess second(sandbox.environment, sandbox.root.path());
    second.start({"x"});
    QVERIFY(second.process.waitForFinished(15000));
    QCOMPARE(second.process.exitCode(), 255); // refused: never 0, which would read as handed over
    QVERIFY(first.quit());

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // The master logs its failure to listen, and the client logs that it could not hand over.
    QVERIFY(lines.contains("[warning] QSingleInstance: Failed to listen for other instances with error: \""));
    QVERIFY(lines.contains("[warning] QSingleInstance: Failed to transfer arguments to master with error: \""));
}

// Someone else's process listening under our name (without a private runtime folder the shared
// temporary folder is used) must not receive our command line.
void tst_QSingleInstance::masterOfAnotherUserGetsNothing()
{
    if (::geteuid() != 0)
        QSKIP("Needs root to run a listener as another user");

    ProcessSandbox sandbox;
    // Without XDG_RUNTIME_DIR the helper falls back to the sandbox's tmp folder, where the lock
    // below is made.
    sandbox.environment.remove("XDG_RUNTIME_DIR");
    // The listener must reach the socket folder.
    QFile::setPermissions(tempRoot.path(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(sandbox.root.path(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(sandbox.path("tmp"), QFileDevice::Permissions(0x7777));
    // TMPDIR is switched only while the lock's path is built, so that QDir::temp gives the
    // sandbox's tmp folder. It is restored before anything else runs.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", sandbox.path("tmp").toLocal8Bit());
    const QString id = QSingleInstancePrivate::defaultId(false);
    QLockFile lock(QDir::temp().absoluteFilePath(id + ".lock"));
    qputenv("TMPDIR", savedTemp);
    // This process holds the lock, so the helper finds it taken and becomes a client.
    QVERIFY(lock.tryLock(0));

    // The address is filled in before fork, so the child needs no Qt calls. qstrncpy stops at the
    // size of sun_path and terminates the string.
    const QByteArray socketPath = (sandbox.path("tmp") + "/" + id).toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path));
    // The pipe carries an "R" byte once the child listens, and later the number of bytes it
    // received.
    int report[2];
    QCOMPARE(::pipe(report), 0);

    const pid_t listener = ::fork();
    QVERIFY(listener >= 0);
    if (listener == 0) {
        // System calls only: become "nobody", listen, count what arrives until the peer closes.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The socket is bound after the child has switched user, so the socket belongs to the
        // other user.
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(server, 1) != 0)
            ::_exit(3);
        ::chmod(socketPath.constData(), 0777);
        // The ready byte tells the parent that the helper can now connect.
        const char ready = 'R';
        if (::write(report[1], &ready, 1) != 1)
            ::_exit(4);
        // accept blocks until the helper connects. The loop then counts bytes until the peer
        // closes or a read fails.
        const int peer = ::accept(server, nullptr, nullptr);
        qint32 received = 0;
        char buffer[256];
        ssize_t size;
        while ((size = ::read(peer, buffer, sizeof(buffer))) > 0)
            received += static_cast<qint32>(size);
        // The count goes back to the parent as a raw qint32, which the parent reads with the same
        // size.
        if (::write(report[1], &received, sizeof(received)) != sizeof(received))
            ::_exit(5);
        ::_exit(0);
    }
    ::close(report[1]);

    char ready = 0;
    // The parent already closed its write end. If the child fails, it exits and closes the pipe,
    // read returns 0, and listening is false.
    const bool listening = ::read(report[0], &ready, 1) == 1;
    HelperProcess second(sandbox.environment, sandbox.root.path());
    // The helper is started only when there is a listener to connect to.
    if (listening) {
        second.start({"--open-uri=secret:token"});
        second.process.waitForFinished(15000);
    }
    // Waits up to ten seconds for the count. received stays -1 when nothing arrives, and is set
    // back to -1 when the read is short.
    pollfd poll {report[0], POLLIN, 0};
    qint32 received = -1;
    if (::poll(&poll, 1, 10000) == 1 && ::read(report[0], &received, sizeof(received)) != sizeof(received))
        received = -1;
    ::kill(listener, SIGKILL);
    ::waitpid(listener, nullptr, 0);
    ::close(report[0]);

    QVERIFY(listening);
    // The helper must refuse the other user's listener: exit code 255 and no byte of its command
    // line received.
    QCOMPARE(second.process.exitCode(), 255);
    QCOMPARE(received, 0);
    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("[warning] QSingleInstance: The instance listening as master belongs to another user\r\n"));
}

void tst_QSingleInstance::autoRecoveryTakesOverFromHungMaster()
{
    ProcessSandbox sandbox;
    HelperProcess first(sandbox.environment, sandbox.root.path());
    first.start({});
    QVERIFY(!first.takeLine("master ").isNull());
    const pid_t masterPid = static_cast<pid_t>(first.process.processId());
    QCOMPARE(::kill(masterPid, SIGSTOP), 0);

    QProcessEnvironment recovering = sandbox.environment;
    // The environment variable switches auto-recovery on in this helper only; the third start uses
    // the plain environment.
    recovering.insert("XNB_HELPER_AUTO_RECOVERY", "1");
    HelperProcess second(recovering, sandbox.root.path());
    second.start({"--open-uri=recovered"});
    // The second helper first times out on the frozen master and then takes over. Its master line
    // may take up to 20 seconds.
    const QString master = second.takeLine("master ", 20000);
    ::kill(masterPid, SIGKILL);
    QVERIFY(!master.isNull());
    // Now master, the second helper handles its own --open-uri as a master would.
    QCOMPARE(second.takeLine("event "), QUrl::fromLocalFile("recovered").toString());

    // The new master serves later starts.
    HelperProcess third(sandbox.environment, sandbox.root.path());
    third.start({"third"});
    QVERIFY(third.process.waitForFinished(15000));
    QCOMPARE(third.process.exitCode(), 0);
    // The third start reaches the recovered master, not the killed one.
    QCOMPARE(parseMessage(second.takeLine("message ")), (QStringList{ProcessSandbox::helperPath(), "third"}));
    QVERIFY(second.quit());
    QCOMPARE(second.process.exitCode(), 0);

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // The three log lines must appear next to each other, in this order.
    QVERIFY(lines.contains("[warning] QSingleInstance: Master did not respond in time\r\n"
                           "[info] QSingleInstance: Trying to create a new master instance...\r\n"
                           "[info] QSingleInstance: Recovery Successful - This instance is now the master.\r\n"));
}

void tst_QSingleInstance::otherDesktopSessionRunsOwnMaster()
{
    ProcessSandbox sandbox;
    QProcessEnvironment firstSession = sandbox.environment;
    // The two environments differ only in DISPLAY, ":91" and ":92", with WAYLAND_DISPLAY removed
    // from both.
    firstSession.remove("WAYLAND_DISPLAY");
    firstSession.insert("DISPLAY", ":91");
    QProcessEnvironment secondSession = firstSession;
    secondSession.insert("DISPLAY", ":92");

    HelperProcess first(firstSession, sandbox.root.path());
    first.start({});
    QVERIFY(!first.takeLine("master ").isNull());
    HelperProcess second(secondSession, sandbox.root.path());
    second.start({});
    // Another display gets its own master instead of handing its arguments over.
    QVERIFY(!second.takeLine("master ").isNull());

    // The same session, another screen of its display: handed over.
    QProcessEnvironment sameSession = firstSession;
    // ":91.1" names screen 1 of display :91, which must count as the same session as ":91".
    sameSession.insert("DISPLAY", ":91.1");
    HelperProcess third(sameSession, sandbox.root.path());
    third.start({"same"});
    QVERIFY(third.process.waitForFinished(15000));
    QCOMPARE(third.process.exitCode(), 0);
    QCOMPARE(parseMessage(first.takeLine("message ")), (QStringList{ProcessSandbox::helperPath(), "same"}));

    QVERIFY(first.quit());
    QVERIFY(second.quit());
}

void tst_QSingleInstance::failedStartFunctionReleasesLock()
{
    ProcessSandbox sandbox;
    QProcessEnvironment failing = sandbox.environment;
    // The helper's start function returns 3, and the helper exits with that code.
    failing.insert("XNB_HELPER_START_RESULT", "3");
    HelperProcess first(failing, sandbox.root.path());
    first.start({});
    QVERIFY(first.process.waitForFinished(15000));
    QCOMPARE(first.process.exitCode(), 3);

    // The lock must be free again, so the next start becomes master.
    HelperProcess second(sandbox.environment, sandbox.root.path());
    second.start({});
    QVERIFY(!second.takeLine("master ").isNull());
    QVERIFY(second.quit());
}

void tst_QSingleInstance::manyClientsAllAnswered()
{
    ProcessSandbox sandbox;
    HelperProcess master(sandbox.environment, sandbox.root.path());
    master.start({});
    QVERIFY(!master.takeLine("master ").isNull());

    // The full path: a socket whose connection must be retried (the master's backlog is full)
    // looks its server name up again.
    const QString serverPath = instanceFolderOf(sandbox) + "/" + QSingleInstancePrivate::defaultId(false);

    // 300 clients connect at once. Every tenth, 30 in all, sends a bad length, which leaves 270
    // that must be answered.
    const int clientCount = 300;
    int acknowledged = 0;
    int dropped = 0;
    QStringList clientErrors;
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<QLocalSocket>();
        QLocalSocket *socket = client.get();
        // Every tenth client announces a length no command line has.
        const bool hostile = i % 10 == 9;
        // Each client writes once connected. Bad clients announce length -1 and send nothing else.
        connect(socket, &QLocalSocket::connected, this, [socket, hostile, i] {
            socket->write(hostile ? lengthBytes(-1)
                                  : QSingleInstancePrivate::encodeArguments({"load", QString::number(i)}));
        });
        connect(socket, &QLocalSocket::readyRead, this, [socket, &acknowledged] {
            // The answer may arrive in parts; nothing is read until three bytes are there.
            if (socket->bytesAvailable() >= 3 && socket->read(3) == "ACK") {
                ++acknowledged;
                // Disconnecting after the answer makes a later PeerClosedError expected, which is
                // why the error handler skips it.
                socket->disconnectFromServer();
            }
        });
        // Bad clients count their disconnects. The others collect every error except the master
        // closing the connection.
        if (hostile)
            connect(socket, &QLocalSocket::disconnected, this, [&dropped] { ++dropped; });
        else
            connect(socket, &QLocalSocket::errorOccurred, this, [socket, &clientErrors, i](QLocalSocket::LocalSocketError error) {
                if (error != QLocalSocket::PeerClosedError)
                    clientErrors << QStringLiteral("%1: %2").arg(i).arg(socket->errorString());
            });
        socket->connectToServer(serverPath);
        clients.push_back(std::move(client));
    }

    // Stops as soon as all 270 are answered or any other client reports an error, within 60
    // seconds.
    QTRY_VERIFY2_WITH_TIMEOUT(acknowledged == clientCount - clientCount / 10 || !clientErrors.isEmpty(),
                              qPrintable(QString::number(acknowledged)), 60000);
    QVERIFY2(clientErrors.isEmpty(), qPrintable(clientErrors.join('\n')));
    // Each of the 30 bad clients must be dropped.
    QTRY_COMPARE_WITH_TIMEOUT(dropped, clientCount / 10, 10000);

    // Still responsive: a real later process is served as usual.
    HelperProcess later(sandbox.environment, sandbox.root.path());
    later.start({"after-load"});
    QVERIFY(later.process.waitForFinished(15000));
    QCOMPARE(later.process.exitCode(), 0);

    QSet<QString> seen;
    for (int i = 0; i < clientCount - clientCount / 10; ++i) {
        // Message lines are found by the ["load" prefix, which takeLine strips, so it is put back
        // before parsing. These clients send no program path, so each list has two entries.
        const QStringList message = parseMessage(master.takeLine("message [\"load\"", 10000).prepend("[\"load\""));
        QCOMPARE(message.size(), 2);
        seen.insert(message.at(1));
    }
    // 270 different numbers: no client's message was lost or received twice.
    QCOMPARE(seen.size(), clientCount - clientCount / 10);
    // The later start's message comes after all the load messages.
    QCOMPARE(parseMessage(master.takeLine("message ")), (QStringList{ProcessSandbox::helperPath(), "after-load"}));
    QVERIFY(master.quit());
}

// Descriptors run out while idle connections are held: the accept that fails must not cost the
// master its socket, or every later start fails for the rest of its run.
void tst_QSingleInstance::idleClientsExhaustingDescriptorsDoNotStopHandOver()
{
    ProcessSandbox sandbox;
    QProcessEnvironment limited = sandbox.environment;
    // The environment limits the helper's spare descriptors, per this case's comment, so that 40
    // idle connections exhaust them.
    limited.insert("XNB_HELPER_SPARE_FILES", "6");
    HelperProcess master(limited, sandbox.root.path());
    master.start({});
    QVERIFY(!master.takeLine("master ").isNull());

    const QString serverPath = instanceFolderOf(sandbox) + "/" + QSingleInstancePrivate::defaultId(false);
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    // 40 connections, none of which sends anything.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(serverPath);
    }
    // Refused, reset or timed out: none is kept for ever.
    QTRY_VERIFY_WITH_TIMEOUT(isUnconnected(idle), 30000);

    // A real start made after the exhaustion must still be handed over.
    HelperProcess later(sandbox.environment, sandbox.root.path());
    later.start({"after-exhaustion"});
    QVERIFY(later.process.waitForFinished(15000));
    QCOMPARE(later.process.exitCode(), 0);
    QCOMPARE(parseMessage(master.takeLine("message ")), (QStringList{ProcessSandbox::helperPath(), "after-exhaustion"}));
    QVERIFY(master.quit());

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // The log shows that the master stopped listening on the failed accept, listened again, and
    // dropped idle clients by time-out.
    QVERIFY(lines.contains("[warning] QSingleInstance: Stopped listening for other instances with error: \""));
    QVERIFY(lines.contains("[info] QSingleInstance: Listening for other instances again\r\n"));
    QVERIFY(lines.contains("[warning] QSingleInstance: Client did not send its arguments in time\r\n"));
}

// Another local user can create files in the shared temporary folder before we do: a held lock and
// something at the socket's name there must not keep the program from starting as the master.
void tst_QSingleInstance::namesTakenInSharedTempDoNotBlockStart()
{
    ProcessSandbox sandbox;
    const QString id = QSingleInstancePrivate::defaultId(false);
    // Both a held lock and a folder at the socket's name are made in the shared tmp folder, under
    // the default id, before the helper starts.
    QLockFile squatted(sandbox.path("tmp") + "/" + id + ".lock");
    QVERIFY(squatted.tryLock(0));
    QVERIFY(QDir().mkpath(sandbox.path("tmp") + "/" + id + "/blocked"));

    HelperProcess first(sandbox.environment, sandbox.root.path());
    first.start({});
    QVERIFY(!first.takeLine("master ").isNull());
    // The helper's lock lies in its private runtime folder instead, so the names taken in tmp are
    // never used.
    QVERIFY(QFileInfo(instanceFolderOf(sandbox) + "/" + id + ".lock").isFile());

    HelperProcess second(sandbox.environment, sandbox.root.path());
    second.start({"handed-over"});
    QVERIFY(second.process.waitForFinished(15000));
    // Hand-over works through the private folder too.
    QCOMPARE(second.process.exitCode(), 0);
    QCOMPARE(parseMessage(first.takeLine("message ")), (QStringList{ProcessSandbox::helperPath(), "handed-over"}));
    QVERIFY(first.quit());
}

QTEST_GUILESS_MAIN(tst_QSingleInstance)
#include "tst_qsingleinstance.moc"

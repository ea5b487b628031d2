/*
 * Tests UrlProtocolRegistrar, which turns a blank-separated list into lowercased, deduplicated URL
 * scheme names, builds a quoted Exec line for a desktop entry, and writes that entry plus default
 * associations into a mimeapps list. Each test builds a registrar over temporary data and config
 * folders, so real user files are never touched. The two helpers read and write those files
 * directly, so whole contents can be compared. Names must come from protocolNames before
 * registerProtocols, as the empty-list test does.
 */
#include "platform/urlprotocolregistrar.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns an empty string when the file cannot be opened, so a missing file compares as empty
// instead of failing here.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeAll(const QString &path, const QByteArray &content)
{
    // Parent folders are made first so a mimeapps list can be seeded before the registrar creates
    // its own folder; a failed QVERIFY returns only from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class tst_UrlProtocolRegistrar : public QObject
{
    Q_OBJECT

private slots:
    void protocolNames_data();
    void protocolNames();
    void execLine_data();
    void execLine();
    void emptyListWritesNothing();
    void writesDesktopEntry();
    void defaultAssociations_data();
    void defaultAssociations();
    void unwritableFolderFails();
};

void tst_UrlProtocolRegistrar::protocolNames_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("expected");
    // Each rejected name prints exactly one warning, and this count tells the test how many to
    // expect.
    QTest::addColumn<int>("warnings");

    QTest::newRow("empty") << "" << QStringList{} << 0;
    QTest::newRow("blanks only") << "   " << QStringList{} << 0;
    QTest::newRow("two names, two blanks") << "xnb  corvane" << QStringList{"xnb", "corvane"} << 0;
    QTest::newRow("leading and trailing blanks") << " xnb " << QStringList{"xnb"} << 0;
    QTest::newRow("scheme characters") << "web+xnb x-1.a" << QStringList{"web+xnb", "x-1.a"} << 0;
    // "1abc" starts with a digit and "a/b" and "../x" contain slashes, so three warnings are
    // printed and only "xnb" survives.
    QTest::newRow("not schemes dropped") << "1abc a/b xnb ../x" << QStringList{"xnb"} << 3;
    // Names match regardless of case, and only the first is kept, lowercased; "Corvane" below
    // becomes "corvane" the same way.
    QTest::newRow("each once") << "xnb XNB xnb" << QStringList{"xnb"} << 0;
}

void tst_UrlProtocolRegistrar::protocolNames()
{
    QFETCH(QString, list);
    QFETCH(QStringList, expected);
    QFETCH(int, warnings);
    // Every expected warning must appear; a missing or extra one fails the row.
    for (int i = 0; i < warnings; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not a URL protocol name, not registered:"));
    QCOMPARE(UrlProtocolRegistrar::protocolNames(list), expected);
}

void tst_UrlProtocolRegistrar::execLine_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");

    // The executable and the %u argument are quoted separately.
    QTest::newRow("plain") << "/opt/xnb/xnb" << R"("/opt/xnb/xnb" "--open-uri=%u")";
    QTest::newRow("blank") << "/opt/Corvane XNB/Corvane XNB" << R"("/opt/Corvane XNB/Corvane XNB" "--open-uri=%u")";
    // A percent sign is doubled so it is not read as a field code.
    QTest::newRow("percent") << "/opt/100%/xnb" << R"("/opt/100%%/xnb" "--open-uri=%u")";
    // Each of the quote, dollar and backquote gets a backslash, and that backslash is doubled
    // again in the expected text.
    QTest::newRow("shell characters") << "/opt/a\"b$c`d" << R"("/opt/a\\"b\\$c\\`d" "--open-uri=%u")";
    // One backslash in the path becomes four, because it is escaped twice.
    QTest::newRow("backslash") << "/opt/a\\b" << R"("/opt/a\\\\b" "--open-uri=%u")";
}

void tst_UrlProtocolRegistrar::execLine()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    QCOMPARE(UrlProtocolRegistrar::execLine(executable), expected);
}

void tst_UrlProtocolRegistrar::emptyListWritesNothing()
{
    QTemporaryDir data, config;
    // An empty list is still a success, and neither folder gets any file.
    const UrlProtocolRegistrar registrar("Corvane XNB", "/opt/xnb/xnb", data.path(), config.path());
    QVERIFY(registrar.registerProtocols(UrlProtocolRegistrar::protocolNames("")));
    QVERIFY(QDir(data.path()).isEmpty());
    QVERIFY(QDir(config.path()).isEmpty());
}

void tst_UrlProtocolRegistrar::writesDesktopEntry()
{
    QTemporaryDir data, config;
    const UrlProtocolRegistrar registrar("Corvane XNB", "/opt/Corvane XNB/Corvane XNB", data.path(), config.path());
    // The file name comes from the display name: "Corvane XNB" is lowercased, the blank becomes a
    // hyphen, and "-url-handler.desktop" is appended.
    QCOMPARE(registrar.desktopFilePath(), data.path() + "/applications/corvane-xnb-url-handler.desktop");

    QVERIFY(registrar.registerProtocols(UrlProtocolRegistrar::protocolNames("xnb  Corvane")));
    // Whole contents are compared, so key order matters; each scheme gets one x-scheme-handler
    // entry ending in a semicolon.
    QCOMPARE(readAll(registrar.desktopFilePath()),
             QString("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Corvane XNB\n"
                     "Exec=\"/opt/Corvane XNB/Corvane XNB\" \"--open-uri=%u\"\n"
                     "MimeType=x-scheme-handler/xnb;x-scheme-handler/corvane;\n"
                     "NoDisplay=true\n"
                     "Terminal=false\n"));

    // Written on every start: a moved program is found again.
    const UrlProtocolRegistrar moved("Corvane XNB", "/usr/bin/xnb", data.path(), config.path());
    QVERIFY(moved.registerProtocols({"xnb"}));
    // Read through the first registrar's path, which is the same file because the name and data
    // folder are unchanged.
    QVERIFY(readAll(registrar.desktopFilePath()).contains("Exec=\"/usr/bin/xnb\" \"--open-uri=%u\"\n"));
}

void tst_UrlProtocolRegistrar::defaultAssociations_data()
{
    // A marker is used because an empty array would still be written as an empty file.
    QTest::addColumn<QByteArray>("existing"); // "<none>" for no file
    QTest::addColumn<QString>("expected");

    const QString ours = "corvane-xnb-url-handler.desktop";
    QTest::newRow("no file") << QByteArray("<none>")
                             << "[Default Applications]\nx-scheme-handler/xnb=" + ours + ";\n";
    QTest::newRow("other sections kept")
        << QByteArray("# mine\n[Added Associations]\ntext/plain=editor.desktop;\n")
        << "# mine\n[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\nx-scheme-handler/xnb="
               + ours + ";\n";
    // The new key goes after the section's last entry, before the blank line that separates it
    // from the next section.
    QTest::newRow("added to the section, blank line kept")
        << QByteArray("[Default Applications]\ntext/html=browser.desktop;\n\n[Added Associations]\na/b=c.desktop;\n")
        << "[Default Applications]\ntext/html=browser.desktop;\nx-scheme-handler/xnb=" + ours
               + ";\n\n[Added Associations]\na/b=c.desktop;\n";
    // An existing entry for the scheme is left alone even though it names another desktop file.
    QTest::newRow("user's choice stays")
        << QByteArray("[Default Applications]\nx-scheme-handler/xnb=other.desktop;\n")
        << "[Default Applications]\nx-scheme-handler/xnb=other.desktop;\n";
}

void tst_UrlProtocolRegistrar::defaultAssociations()
{
    QFETCH(QByteArray, existing);
    QFETCH(QString, expected);

    QTemporaryDir data, config;
    const UrlProtocolRegistrar registrar("Corvane XNB", "/opt/xnb/xnb", data.path(), config.path());
    if (existing != "<none>")
        writeAll(registrar.mimeAppsListPath(), existing);

    QVERIFY(registrar.registerProtocols({"xnb"}));
    QCOMPARE(readAll(registrar.mimeAppsListPath()), expected);
    // A second start changes nothing.
    QVERIFY(registrar.registerProtocols({"xnb"}));
    QCOMPARE(readAll(registrar.mimeAppsListPath()), expected);
}

void tst_UrlProtocolRegistrar::unwritableFolderFails()
{
    QTemporaryDir root;
    // A regular file stands where the folders' parent should be, so nothing below it can be
    // created.
    writeAll(root.filePath("file"), "not a folder");
    const UrlProtocolRegistrar registrar("Corvane XNB", "/opt/xnb/xnb", root.filePath("file/data"),
                                         root.filePath("file/config"));
    // Both warnings must be printed, and the call must still return false.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create the folder of"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create the folder of"));
    QVERIFY(!registrar.registerProtocols({"xnb"}));
}

QTEST_GUILESS_MAIN(tst_UrlProtocolRegistrar)
#include "tst_urlprotocolregistrar.moc"

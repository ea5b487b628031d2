// The baseline of the start-up benchmark: the smallest QtWebEngine program that opens a window of
// the shell's size with a web view on the URL given as its argument and publishes, on the view's
// web channel, an echo object under the bridge's name that answers `initialize` as the bridge does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QVariantMap>
#include <QtWebEngine>

namespace {

class Echo : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void initialize(QString uuid)
    {
        // The shape of the bridge's answer: version fields and the uuid.
        const QVariantMap version{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 0}};
        emit invokeJSCall(QStringLiteral("initializeDone"),
                          {{QStringLiteral("version"), version},
                           {QStringLiteral("shell_app_version"), QStringLiteral("1.0.0")},
                           {QStringLiteral("uuid"), uuid}});
    }

signals:
    void invokeJSCall(QString name, QVariantMap data);
};

} // namespace

int main(int argc, char *argv[])
{
    QtWebEngine::initialize();
    QGuiApplication application(argc, argv);
    qmlRegisterType<Echo>("Echo", 1, 0, "Echo");
    const QString url = QCoreApplication::arguments().value(1);
    QQmlApplicationEngine engine;
    engine.loadData(QStringLiteral("import QtQuick 2.5\nimport QtQuick.Window 2.2\nimport QtWebEngine 1.2\n"
                                   "import QtWebChannel 1.0\nimport Echo 1.0\n"
                                   "Window { visible: true; width: 1024; height: 768\n"
                                   "  WebEngineView { anchors.fill: parent; url: \"%1\"\n"
                                   "    webChannel: WebChannel { registeredObjects: [echo] }\n"
                                   "    Echo { id: echo; WebChannel.id: \"shellInterface\" } } }")
                        .arg(url)
                        .toUtf8());
    return QGuiApplication::exec();
}

#include "minimal_webengine.moc"

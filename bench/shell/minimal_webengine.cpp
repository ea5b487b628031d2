// The baseline of the start-up benchmark: the smallest QtWebEngine program that opens a window of
// the shell's size with a web view on the URL given as its argument.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QtWebEngine>

int main(int argc, char *argv[])
{
    QtWebEngine::initialize();
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString url = arguments.value(1);
    QQmlApplicationEngine engine;
    engine.loadData(QStringLiteral("import QtQuick 2.5\nimport QtQuick.Window 2.2\nimport QtWebEngine 1.2\n"
                                   "Window { visible: true; width: 1024; height: 768\n"
                                   "  WebEngineView { anchors.fill: parent; url: \"%1\" } }")
                        .arg(url)
                        .toUtf8());
    return QGuiApplication::exec();
}

import QtQuick 2.2
import QtQuick.Window 2.0
import ShellWebView 1.0

// The web view of mobile platforms; never loaded by the desktop build.
Item {
    id: root

    ShellWebView {
        id: webview
        anchors.fill: parent
        url: pathsManager.get("wrapperStartupPath")
        posX: root.x
        focus: true
        Keys.onReleased: {
            if (event.key === Qt.Key_Back) {
                webview.onKeyReleased(Qt.Key_Back);
                event.accepted = true;
            }
        }
    }

    Connections {
        target: Qt.application
        function onAboutToQuit() { webview.onExit(); }
        function onStateChanged() { webview.stateChanged(Qt.application.state); }
    }
}

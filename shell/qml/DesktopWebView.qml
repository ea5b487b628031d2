import QtQuick 2.5
import QtWebEngine 1.2
import QtWebChannel 1.0
import DesktopBridge 1.0
import QtQuick.Window 2.2

// The desktop web view: the page, its channel to the native side ("shellInterface"), and the
// window behaviour the page controls (full screen, closing).
Item {
    anchors.fill: parent
    property var preFullScreenRequestVisibility: Window.Windowed

    WebEngineView {
        id: webview
        visible: true
        anchors.fill: parent
        // The start URL as the interceptor routes it, loaded at once: the same page under the same
        // URL, from one render process instead of two.
        url: startPage.resolve(pathsManager.get("wrapperStartupPath"))
        webChannel: WebChannel {
            registeredObjects: [bridge]
        }

        // Declared inside the view on purpose: the bridge follows the URL of the view it sits in
        // and serves only the application's own pages.
        DesktopBridge {
            id: bridge
            WebChannel.id: "shellInterface"
        }

        Connections {
            target: shellApp
            function onApplicationStateChanged(state) { bridge.stateChanged(Qt.application.state); }
            function onApplicationEvent(event) { bridge.applicationEvent(event); }
        }

        // The engine's error page does not say why the first page failed; the log does.
        property bool firstLoadSettled: false
        onLoadingChanged: {
            if (firstLoadSettled || loadRequest.status === WebEngineView.LoadStartedStatus)
                return;
            firstLoadSettled = true;
            if (loadRequest.status === WebEngineView.LoadFailedStatus)
                startPage.reportFailure(loadRequest.url, loadRequest.errorString);
        }

        // The program ends with its page; how the page's process ended goes to the log first.
        onRenderProcessTerminated: {
            var endings = {};
            endings[WebEngineView.NormalTerminationStatus] = "normally";
            endings[WebEngineView.AbnormalTerminationStatus] = "abnormally";
            endings[WebEngineView.CrashedTerminationStatus] = "by a crash";
            endings[WebEngineView.KilledTerminationStatus] = "killed";
            console.warn("The page's render process ended " + (endings[terminationStatus] || terminationStatus)
                         + ", exit code " + exitCode + "; the program ends");
            Qt.quit();
        }

        onFullScreenRequested: {
            if (request.toggleOn) {
                preFullScreenRequestVisibility = mainWindow.visibility;
                mainWindow.showFullScreen();
            } else {
                switch (preFullScreenRequestVisibility) {
                case Window.Windowed: mainWindow.showNormal(); break;
                case Window.Maximized: mainWindow.showMaximized(); break;
                case Window.Minimized: mainWindow.showMinimized(); break;
                default: break;
                }
            }
            request.accept();
        }

        // The close button never closes the window: the page hears of it and leaves itself.
        function refuseClose(close) {
            close.accepted = false;
            bridge.onWindowClose();
        }

        Component.onCompleted: {
            settings.autoLoadImages = true;
            settings.playbackRequiresUserGesture = false;
            mainWindow.closing.connect(refuseClose);
        }
    }
}

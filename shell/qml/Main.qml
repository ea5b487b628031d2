import QtQuick 2.4
import QtQuick.Controls 1.3
import QtQuick.Window 2.2
import QtQuick.Dialogs 1.2
import QtQuick.LocalStorage 2.0

// The one window of the shell. The web view lives in the page stack; a camera view is laid over
// it on demand and, once made, kept for the rest of the run.
ApplicationWindow {
    id: mainWindow
    visible: true
    color: "white"
    title: settingsManager.get("visual", "ProductName", "")
    // Kept within what the screen can show: a window larger than the X server can make ends the
    // program, and a huge one costs its memory.
    readonly property size stageSize: shellApp.stageSize(settingsManager.get("visual", "StageX", 1024),
                                                         settingsManager.get("visual", "StageY", 768))
    width: stageSize.width
    height: stageSize.height

    StackView {
        id: pageStack
        objectName: "pageStack"
        focus: true
        anchors.fill: parent
        initialItem: Qt.resolvedUrl("Webview.qml")
    }

    function createCameraView() {
        var component = Qt.createComponent(Qt.resolvedUrl("CameraView.qml"));
        if (component.status !== Component.Ready) {
            console.error("Camera view cannot be created: " + component.errorString());
            return;
        }
        var view = component.createObject(mainWindow.contentItem);
        if (view === null) {
            console.error("Camera view cannot be created");
            return;
        }
        view.anchors.fill = view.parent;
        view.visible = Qt.binding(function() { return view.isCameraActive; });
        pageStack.visible = Qt.binding(function() { return !view.isCameraActive; });
    }

    Component.onCompleted: {
        cameraManager.startInitialization.connect(createCameraView);
    }
}

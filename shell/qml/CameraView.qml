import QtQuick 2.4
import QZXing 2.3
import QtMultimedia 5.5
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.1

// Camera picture with a Code 128 scanner over the whole frame; the red frame only guides the user.
Item {
    id: root
    readonly property alias camera: camera
    readonly property bool isCameraActive: camera.cameraState === Camera.ActiveState

    Rectangle {
        anchors.fill: parent
        color: "#000000"
    }

    Camera {
        id: camera
        cameraState: Camera.LoadedState
        captureMode: Camera.CaptureViewfinder
        focus {
            focusMode: CameraFocus.FocusContinuous
            focusPointMode: CameraFocus.FocusPointAuto
        }
    }

    Text {
        anchors.centerIn: parent
        text: "Initializing camera, please wait..."
        color: "white"
        visible: videoOutput.visible
    }

    VideoOutput {
        id: videoOutput
        anchors.fill: parent
        source: camera
        autoOrientation: true
        filters: [qzxingFilter]

        QZXingFilter {
            id: qzxingFilter
            decoder {
                enabledDecoders: QZXing.DecoderFormat_CODE_128
                tryHarder: true
            }
            captureRect: {
                videoOutput.contentRect;
                videoOutput.sourceRect;
                return videoOutput.mapRectToSource(
                    videoOutput.mapNormalizedRectToItem(Qt.rect(0, 0, 1, 1)));
            }
        }

        Rectangle {
            id: captureZone
            color: "transparent"
            border.width: 2
            border.color: "red"
            anchors.centerIn: parent
            width: parent.width / 2 + border.width
            height: parent.height / 2 + border.width
        }
    }

    ToolBar {
        id: myToolbar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max(50, root.height * 0.07)
        visible: true
        opacity: 1
        style: ToolBarStyle {
            padding { left: 8; right: 8; top: 3; bottom: 3 }
            background: Rectangle { color: "#55FFFFFF" }
        }

        RowLayout {
            anchors.fill: parent

            ToolButton {
                Layout.preferredHeight: myToolbar.height
                Layout.preferredWidth: height
                activeFocusOnPress: true
                Image {
                    anchors.fill: parent
                    anchors.margins: 4
                    source: "images/arrow_back.png"
                    fillMode: Image.PreserveAspectFit
                }
                onClicked: cameraManager.cameraClose()
            }

            Text {
                id: cameraText
                text: ""
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                fontSizeMode: Text.Fit
                elide: Text.ElideRight
                minimumPointSize: 10
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    function updateText(text) {
        cameraText.text = text;
    }

    Component.onCompleted: {
        cameraManager.initialize(camera, qzxingFilter.decoder);
        cameraManager.textChanged.connect(updateText);
        cameraManager.initializationDone();
    }
}

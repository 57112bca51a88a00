import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell

Page {
    id: page
    objectName: "splashScreen"
    background: Rectangle { color: Theme.surface }

    SplashViewModel { id: model }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(320, parent.width)
        spacing: 14

        AppIcon { size: 88; Layout.alignment: Qt.AlignHCenter }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "Lumex"
            color: Theme.onSurface
            font.pixelSize: Theme.titleLargeSize
            font.bold: true
        }
        ProgressBar {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 200
            indeterminate: true
        }
        Text {
            textFormat: Text.PlainText
            objectName: "splashStatus"
            Layout.alignment: Qt.AlignHCenter
            text: model.statusText
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
        }
        Text {
            textFormat: Text.PlainText
            objectName: "splashLimitedNotice"
            visible: model.startupLimited
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Часть модулей недоступна. Можно продолжить вход."
            color: Theme.error
            font: Theme.bodySmall
        }
    }
}

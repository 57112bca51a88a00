import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// A document in a bubble: a file icon, the file's name, its type and size,
// and "Нажмите, чтобы открыть"; a tap opens it with the desktop's
// application, the download button saves a copy where the user picks.
AbstractButton {
    id: tile
    property string fileName
    property string details
    signal saveRequested()

    objectName: "documentTile"
    Accessible.role: Accessible.Button
    Accessible.name: tile.title
    Accessible.description: tile.details
    readonly property string title: tile.fileName.trim() !== "" ? tile.fileName : "Документ"
    implicitWidth: 300
    implicitHeight: row.implicitHeight + 16
    padding: 0

    background: Rectangle {
        radius: 12
        color: Theme.withOpacity(Theme.surfaceContainerHighest, tile.pressed ? 0.8 : tile.hovered ? 0.7 : 0.55)
    }
    contentItem: RowLayout {
        id: row
        spacing: 12
        Rectangle {
            Layout.leftMargin: 10
            width: 44
            height: 44
            radius: 22
            color: Theme.primary
            Icon {
                anchors.centerIn: parent
                name: "file"
                color: Theme.onPrimary
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Text {
                textFormat: Text.PlainText
                objectName: "documentName"
                Layout.fillWidth: true
                text: tile.title
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Theme.onSurface
                font: Theme.titleSmall
            }
            Text {
                textFormat: Text.PlainText
                objectName: "documentDetails"
                Layout.fillWidth: true
                text: tile.details
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Нажмите, чтобы открыть"
                elide: Text.ElideRight
                color: Theme.primary
                font: Theme.bodySmall
            }
        }
        IconButton {
            compact: true
            objectName: "documentSave"
            Layout.rightMargin: 4
            icon.name: "download"
            text: "Сохранить копию"
            onClicked: tile.saveRequested()
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Lumex.Kit

// A message or file found by the chat search: the chat's title over the
// snippet with the match marked (built escaped by the view-model).
Item {
    id: row
    required property int index
    required property string title
    required property bool isFileHit
    required property string snippetHtml
    signal openHit(int row)

    objectName: "hitRow"
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title
    implicitHeight: hitColumn.implicitHeight + 20
    MouseArea {
        anchors.fill: parent
        onClicked: row.openHit(row.index)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 16
        spacing: 14
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 12
            name: row.isFileHit ? "file" : "message"
            font.pixelSize: 22
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            id: hitColumn
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.titleSmall
            }
            Text {
                objectName: "hitSnippet"
                Layout.fillWidth: true
                textFormat: Text.RichText
                text: row.snippetHtml
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.bodyMedium
            }
        }
    }
}

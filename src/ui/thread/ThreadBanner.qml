import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// One strip above or below the message list: an icon, a text (with smiles
// when asked), an optional text action and an optional close button.
Rectangle {
    id: banner
    property string icon
    property string text
    property int maximumLineCount: 1
    property string actionText
    property string closeTooltip: "Закрыть"
    property bool showClose: false
    property bool showChevron: false
    signal action()
    signal closed()
    signal tapped()

    implicitHeight: Math.max(44, row.implicitHeight + 12)
    Accessible.role: Accessible.Button
    Accessible.name: banner.text
    color: Theme.withOpacity(Theme.surfaceContainerLow, 0.96)

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.withOpacity(Theme.outlineVariant, 0.6)
    }
    MouseArea {
        anchors.fill: parent
        onClicked: banner.tapped()
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        Icon {
            visible: banner.icon !== ""
            name: banner.icon
            font.pixelSize: 20
            color: Theme.primary
        }
        SmileText {
            objectName: "bannerText"
            Layout.fillWidth: true
            text: banner.text
            compact: true
            color: Theme.onSurface
            font: Theme.bodyMedium
            maximumLineCount: banner.maximumLineCount
            elide: Text.ElideRight
        }
        AppButton {
            variant: "text"
            visible: banner.actionText !== ""
            text: banner.actionText
            onClicked: banner.action()
        }
        Icon {
            visible: banner.showChevron
            name: "chevron_right"
            font.pixelSize: 22
            color: Theme.onSurfaceVariant
        }
        IconButton {
            visible: banner.showClose
            icon.name: "close"
            icon.width: 20
            text: banner.closeTooltip
            onClicked: banner.closed()
        }
    }
}

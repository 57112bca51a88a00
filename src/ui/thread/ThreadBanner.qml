import QtQuick
import QtQuick.Layouts
import Lumex.Kit

// One strip above or below the message list: an icon (by name), a text (with
// smiles when asked), an optional text action and an optional close button.
// A strip with a chevron is tapped as a whole (`tapped`) and shades under the
// pointer as a list row does; the others only show.
ListRow {
    id: banner
    property int maximumLineCount: 1
    property string actionText
    property string closeTooltip: "Закрыть"
    property bool showClose: false
    property bool showChevron: false
    signal actionClicked()
    signal closed()
    signal tapped()

    implicitHeight: Math.max(44, row.implicitHeight + 12)
    leftPadding: 16
    rightPadding: 8
    hoverShade: showChevron ? 0.06 : 0
    Accessible.role: Accessible.Button
    onClicked: banner.tapped()

    background: Rectangle {
        color: Theme.withOpacity(Theme.surfaceContainerLow, 0.96)
        Rectangle {
            anchors.fill: parent
            color: Theme.onSurface
            opacity: banner.showChevron && banner.pressed ? 0.10 : banner.hovered ? banner.hoverShade : 0
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.withOpacity(Theme.outlineVariant, 0.6)
        }
    }
    contentItem: RowLayout {
        id: row
        spacing: 12
        Icon {
            visible: banner.iconName !== ""
            name: banner.iconName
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
            onClicked: banner.actionClicked()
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

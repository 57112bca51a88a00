import QtQuick
import QtQuick.Controls
import Lumex.Kit

// One circular in-call control with its label, in one of the call's looks.
ItemDelegate {
    id: control
    enum Look { Neutral, On, Off, Dimmed }
    property string label
    property string iconName
    property int look: CallControlButton.Neutral
    signal activated()
    readonly property color circleColor: look === CallControlButton.On ? Theme.callAccent
                                       : look === CallControlButton.Off ? Theme.callControlOff
                                       : look === CallControlButton.Dimmed ? Theme.withOpacity(Theme.callOnDark, 0.08)
                                       : Theme.withOpacity(Theme.callOnDark, 0.14)
    readonly property color iconColor: look === CallControlButton.On ? Theme.callOnAccent
                                     : look === CallControlButton.Dimmed ? Theme.withOpacity(Theme.callOnDark, 0.38) : Theme.callOnDark
    readonly property color labelColor: look === CallControlButton.Dimmed ? Theme.withOpacity(Theme.callOnDark, 0.45) : Theme.callOnDark
    padding: 4
    implicitHeight: 58 + 6 + caption.implicitHeight + 8
    background: Item {}
    Accessible.role: Accessible.Button
    Accessible.name: control.label
    // Tab reaches it; Space or Enter acts as a tap does.
    focusPolicy: Qt.StrongFocus
    onClicked: if (control.look !== CallControlButton.Dimmed) control.activated()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    contentItem: Item {
        implicitWidth: Math.max(58, caption.implicitWidth)
        Rectangle {
            id: circle
            anchors.horizontalCenter: parent.horizontalCenter
            width: 58
            height: 58
            radius: 29
            color: control.circleColor
            Icon {
                anchors.centerIn: parent
                name: control.iconName
                font.pixelSize: 26
                color: control.iconColor
            }
        }
        Text {
            id: caption
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: circle.bottom
            anchors.topMargin: 6
            text: control.label
            color: control.labelColor
            font: Theme.labelMedium
            textFormat: Text.PlainText
        }
    }
}

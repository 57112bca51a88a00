pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.CallHistory

// The call log: the latest calls in all chats, newest first; a row opens its
// chat. The refresh button and pulling the list down load it again.
Page {
    id: page
    objectName: "callHistoryPage"
    title: "Журнал звонков"
    background: Rectangle { color: Theme.surface }

    CallHistoryViewModel {
        id: screenModel
    }

    header: PageHeader {
        backObjectName: "callHistoryBack"
        title: page.title
        onBack: AppRouter.pop()
        IconButton {
            objectName: "callHistoryRefresh"
            icon.name: "refresh"
            text: "Обновить"
            enabled: !screenModel.loading
            onClicked: screenModel.reload()
        }
    }

    BusyIndicator {
        objectName: "callHistoryLoading"
        anchors.centerIn: parent
        visible: screenModel.loading
        running: visible
    }
    Text {
        textFormat: Text.PlainText
        objectName: "callHistoryError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !screenModel.loading && screenModel.errorText !== ""
        text: screenModel.errorText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyLarge
    }
    Text {
        textFormat: Text.PlainText
        objectName: "callHistoryEmpty"
        anchors.centerIn: parent
        visible: !screenModel.loading && screenModel.errorText === "" && list.count === 0
        text: "Звонков пока нет"
        color: Theme.onSurfaceVariant
        font: Theme.bodyLarge
    }

    ListView {
        id: list
        objectName: "callHistoryList"
        anchors.fill: parent
        visible: !screenModel.loading && screenModel.errorText === ""
        clip: true
        model: screenModel.rows
        boundsBehavior: Flickable.DragOverBounds
        Accessible.role: Accessible.List
        Accessible.name: "Журнал звонков"
        // Pull down past 72 px and let go: the log loads again.
        property bool pulled: false
        onDraggingChanged: {
            if (!dragging && pulled && !screenModel.loading)
                screenModel.reload();
            pulled = false;
        }
        onContentYChanged: if (dragging && contentY - originY < -72)
            pulled = true
        delegate: ItemDelegate {
            id: row
            required property int index
            required property string key
            required property string title
            required property string subtitle
            required property bool isOutgoing
            required property bool video
            required property string tone
            readonly property color toneColor: tone === "error" ? Theme.error
                                              : tone === "outline" ? Theme.outline : Theme.primary
            objectName: "callHistoryRow_" + key
            width: ListView.view.width
            height: 72
            leftPadding: 16
            rightPadding: 16
            Accessible.name: title + ", " + subtitle
            background: Rectangle {
                color: Theme.onSurface
                opacity: row.pressed ? 0.10 : row.hovered ? 0.05 : 0
            }
            Rectangle {
                visible: row.index > 0
                x: 72
                width: parent.width - 72
                height: 1
                color: Theme.withOpacity(Theme.outlineVariant, 0.35)
            }
            contentItem: RowLayout {
                spacing: 14
                Rectangle {
                    objectName: "callHistoryBadge"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    radius: 20
                    color: Theme.withOpacity(row.toneColor, 0.12)
                    LineIcon {
                        objectName: "callHistoryDirection"
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        name: row.isOutgoing ? "callOutgoing" : "callIncoming"
                        color: row.toneColor
                    }
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        objectName: "callHistoryTitle"
                        width: parent.width
                        text: row.title
                        elide: Text.ElideRight
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "callHistorySubtitle"
                        width: parent.width
                        text: row.subtitle
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                }
                LineIcon {
                    objectName: "callHistoryKind"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    name: row.video ? "videocam" : "phone"
                    color: Theme.onSurfaceVariant
                }
            }
            onClicked: screenModel.open(row.key)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.App

// The conversation screen of one chat: header, banners, the message list
// (oldest at the top) and the composer or a read-only note at the bottom.
Page {
    id: thread
    objectName: "chatThreadScreen"
    property string chatId
    property bool focusComposer: false
    property bool embedded: false
    // The composer bar, as a component so the thread does not depend on it.
    property Component composerComponent: null
    property bool smilePickerVisible: false
    signal closeRequested()
    signal smileChosen(string smileId)
    background: Rectangle { color: Theme.surface }

    // Back or close: hides the smile picker first when it is shown.
    function leaveOrHideSmiles() {
        if (smilePickerVisible) {
            smilePickerVisible = false
            return
        }
        if (embedded)
            closeRequested()
        else
            AppRouter.pop()
    }

    header: ChatThreadHeader {
        objectName: "chatThreadHeader"
        embedded: thread.embedded
        title: thread.title
        onLeadingClicked: thread.leaveOrHideSmiles()
    }

    ChatWallpaper {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "messageListArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Loader {
            id: composerSlot
            objectName: "composerSlot"
            Layout.fillWidth: true
            sourceComponent: thread.composerComponent
        }
        Loader {
            objectName: "smilePickerBox"
            Layout.fillWidth: true
            Layout.preferredHeight: active ? ChatThreadTexts.pickerHeight(thread.Window.height) : 0
            active: thread.smilePickerVisible
            sourceComponent: SmilePickerStub {
                onSelected: smileId => thread.smileChosen(smileId)
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Composer

// The bottom of the chat thread: the reply or edit banner, the composer bar
// (the token-aware text field over a row of controls) and, while open, the
// smile panel under it. The thread screen binds `chatId`, `thread` and
// `embedded`, and reaches the composer through `controller`.
ColumnLayout {
    id: bar
    objectName: "composerBar"
    property alias chatId: composerController.chatId
    property alias thread: composerController.thread
    property alias embedded: composerController.embedded
    property bool autofocus: false
    // Attachments, voice and video notes are wired by their own side; the
    // attachments button shows only where `attachAvailable` is set and asks
    // with `attachRequested`, an unset voice or video-note action hides its
    // button.
    property bool attachBusy: false
    property bool attachAvailable: false
    signal attachRequested()
    property var onVoice: null
    property var onVideoNote: null
    property bool isRecording: false
    // Where the scheduling side puts its row under the banners.
    property alias scheduleRow: scheduleRowSlot.sourceComponent
    readonly property ComposerBarViewModel controller: composerController
    readonly property TextArea field: field
    spacing: 0

    ComposerBarViewModel {
        id: composerController
        onFocusComposerRequested: field.forceActiveFocus()
        onReleaseComposerFocusRequested: {
            field.focus = false
            // Qt 6.4's tooling types the input method as a plain object.
            Qt.inputMethod.hide() // qmllint disable type
        }
    }
    Binding {
        target: composerController.composer
        property: "textArea"
        value: field
    }
    Binding {
        target: composerController.composer
        property: "lineHeight"
        value: 1.35
    }

    // Reply banner: the quoted message, at most two lines.
    Rectangle {
        objectName: "composerReplyBanner"
        visible: composerController.replying
        Layout.fillWidth: true
        implicitHeight: replyRow.implicitHeight + 12
        color: Theme.surfaceContainerHigh
        RowLayout {
            id: replyRow
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 8 }
            Rectangle { width: 3; Layout.fillHeight: true; color: Theme.primary; radius: 1.5 }
            Text {
                textFormat: Text.PlainText
                objectName: "composerReplyText"
                Layout.fillWidth: true
                text: composerController.replyBannerText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
            }
            IconButton {
                compact: true
                objectName: "composerReplyClose"
                icon.name: "close"
                text: "Закрыть"
                onClicked: composerController.closeReply()
            }
        }
    }

    // Edit banner.
    Rectangle {
        objectName: "composerEditBanner"
        visible: composerController.editing
        Layout.fillWidth: true
        implicitHeight: editRow.implicitHeight + 12
        color: Theme.surfaceContainerHigh
        RowLayout {
            id: editRow
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 8 }
            Icon {
                name: "edit"
                font.pixelSize: 20
                color: Theme.primary
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Редактирование сообщения"
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.bodyMedium
            }
            IconButton {
                compact: true
                objectName: "composerEditClose"
                icon.name: "close"
                text: "Закрыть"
                onClicked: composerController.closeEdit()
            }
        }
    }

    Loader {
        id: scheduleRowSlot
        objectName: "composerScheduleRowSlot"
        Layout.fillWidth: true
        active: sourceComponent !== null
        visible: active
    }

    // The bar itself.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: barColumn.implicitHeight + 16
        color: Theme.surface
        ColumnLayout {
            id: barColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8; leftMargin: 12; rightMargin: 12 }
            spacing: 4

            Rectangle {
                id: fieldBox
                Layout.fillWidth: true
                radius: 24
                color: Theme.surfaceContainerHigh
                readonly property real lineStep: 18 * 1.35
                implicitHeight: Math.min(Math.max(field.contentHeight, lineStep), lineStep * 5) + 20
                Flickable {
                    id: fieldScroll
                    anchors { fill: parent; leftMargin: 16; rightMargin: 16; topMargin: 10; bottomMargin: 10 }
                    contentWidth: width
                    contentHeight: field.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick
                    TextArea.flickable: TextArea {
                        id: field
                        objectName: "composerField"
                        Accessible.name: "Сообщение"
                        enabled: composerController.enabled
                        placeholderText: composerController.hintText
                        placeholderTextColor: Theme.onSurfaceVariant
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        color: Theme.onSurface
                        selectByMouse: true
                        font.pixelSize: 18
                        leftPadding: 0; rightPadding: 0; topPadding: 0; bottomPadding: 0
                        background: null
                        onActiveFocusChanged: composerController.composerFocusChanged(activeFocus)
                        // Tab and Shift+Tab move the focus on, as in every other
                        // control; the message never gets a tab character.
                        Keys.onTabPressed: event => bar.moveFocus(event, true)
                        Keys.onBacktabPressed: event => bar.moveFocus(event, false)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                IconButton {
                    compact: true
                    objectName: "composerSmilesButton"
                    icon.name: composerController.smilePickerVisible ? "keyboard" : "mood"
                    text: composerController.smilePickerVisible ? "Клавиатура" : "Смайлы"
                    onClicked: composerController.toggleSmilePicker()
                }
                IconButton {
                    compact: true
                    objectName: "composerAttachButton"
                    icon.name: "attach_file"
                    text: "Вложения"
                    visible: bar.attachAvailable
                    enabled: !bar.attachBusy && composerController.enabled
                    onClicked: bar.attachRequested()
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 20; height: 20
                        visible: bar.attachBusy
                        running: visible
                    }
                }
                IconButton {
                    compact: true
                    objectName: "composerVoiceButton"
                    visible: bar.onVoice !== null && !bar.attachBusy
                    // A blocked chat takes no voice note, as its field takes no text.
                    enabled: composerController.enabled
                    icon.name: "mic"
                    text: "Голосовое сообщение"
                    icon.color: bar.isRecording ? Theme.primary : Theme.onSurfaceVariant
                    onClicked: { const handler = bar.onVoice; handler() }
                }
                IconButton {
                    compact: true
                    objectName: "composerVideoNoteButton"
                    visible: bar.onVideoNote !== null && !bar.attachBusy && !bar.isRecording
                    enabled: composerController.enabled
                    icon.name: "videocam"
                    text: "Видеосообщение"
                    onClicked: { const handler = bar.onVideoNote; handler() }
                }
                IconButton {
                    compact: true
                    id: scheduleButton
                    objectName: "composerScheduleButton"
                    icon.name: "schedule"
                    enabled: composerController.enabled
                    icon.color: composerController.hasScheduledTime ? Theme.primary : Theme.onSurfaceVariant
                    text: composerController.hasScheduledTime ? "Время отправки выбрано"
                             : composerController.scheduledCount < 1 ? "Отложить отправку" : "Отложенные сообщения"
                    onClicked: composerController.scheduleTapped()
                    Rectangle {
                        objectName: "composerScheduleBadge"
                        visible: composerController.scheduledCount > 0
                        anchors { right: parent.right; top: parent.top; rightMargin: 2; topMargin: 2 }
                        height: 16
                        width: Math.max(16, badgeText.implicitWidth + 8)
                        radius: 8
                        color: Theme.primary
                        Text {
                            id: badgeText
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: composerController.scheduledCount
                            color: Theme.onPrimary
                            font.pixelSize: 11
                            font.bold: true
                        }
                    }
                }
                Item { Layout.fillWidth: true; implicitHeight: 1 }
                IconButton {
                    id: sendButton
                    objectName: "composerSendButton"
                    visible: composerController.canSend
                    implicitWidth: 44
                    implicitHeight: 44
                    padding: 0
                    icon.name: composerController.hasScheduledTime ? "schedule_send" : "send"
                    icon.width: 22
                    icon.color: Theme.onPrimary
                    text: composerController.hasScheduledTime ? "Отложить"
                                                              : "Отправить. Удерживайте, чтобы выбрать время"
                    background: Rectangle {
                        radius: width / 2
                        color: sendButton.pressed ? Qt.darker(Theme.primary, 1.15) : Theme.primary
                    }
                    onClicked: if (composerController.enabled) composerController.send()
                    onPressAndHold: if (composerController.enabled) composerController.sendLongPressed()
                }
            }
        }
    }

    // The smile panel: 32 % of the window's height, within 200..280.
    SmilePicker {
        objectName: "composerSmilePanel"
        visible: composerController.smilePickerVisible
        Layout.fillWidth: true
        Layout.preferredHeight: visible ? Math.max(200, Math.min(280, Window.height * 0.32)) : 0
        onSelected: (smileId) => composerController.appendSmile(smileId)
    }

    function moveFocus(event: KeyEvent, forward: bool) {
        event.accepted = true
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return
        const next = field.nextItemInFocusChain(forward)
        if (next && next !== field)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    Component.onCompleted: if (bar.autofocus) field.forceActiveFocus()
}

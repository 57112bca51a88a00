import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// The thread's top bar: close or back, the avatar with title and presence
// (tappable as a whole: the profile, or the group's settings), then search,
// the two call buttons for one-to-one chats with people, and the "Ещё" menu.
// What they do is ChatThreadHeaderViewModel's, on `thread`.
Rectangle {
    id: header
    property ChatThreadViewModel thread
    readonly property ChatThreadHeaderViewModel actions: headerActions
    property bool embedded: false
    property string title
    property string avatar
    property string peerUserId
    property bool isGroupLike: false
    property bool isChannel: false
    property bool isBot: false
    property string presenceLabel
    property bool typing: false
    readonly property bool showsCallButtons: !isGroupLike && !isBot
    signal leadingClicked

    implicitHeight: 64
    color: Theme.surface

    ChatThreadHeaderViewModel {
        id: headerActions
        thread: header.thread
        onSnack: text => UiNotifier.showSnackBar(text)
        onClearAskedChanged: {
            if (headerActions.clearAnswer)
                clearDialog.open();
        }
        onSearchAskedChanged: {
            if (headerActions.searchAnswer)
                searchDialog.openWith(headerActions.searchStartText);
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.withOpacity(Theme.outlineVariant, 0.7)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 8
        spacing: 4

        IconButton {
            objectName: "threadLeadingButton"
            icon.name: header.embedded ? "close" : "arrow_back"
            icon.width: 22
            text: header.embedded ? "Закрыть" : "Назад"
            onClicked: header.leadingClicked()
        }

        Item {
            id: titleArea
            objectName: "threadTitleArea"
            // The profile is reached from the keyboard too, and the focus
            // ring shows it (only the keyboard gives it the focus).
            activeFocusOnTab: true
            readonly property bool visualFocus: titleArea.activeFocus
            Keys.onReturnPressed: headerActions.titleTapped()
            Keys.onEnterPressed: headerActions.titleTapped()
            Keys.onSpacePressed: headerActions.titleTapped()
            Accessible.role: Accessible.Button
            Accessible.name: header.title
            Accessible.description: header.presenceLabel
            Layout.fillWidth: true
            Layout.fillHeight: true
            RowLayout {
                anchors.fill: parent
                spacing: 12
                UserAvatar {
                    id: avatarView
                    objectName: "threadAvatar"
                    photo: header.avatar
                    userId: header.peerUserId !== "" ? header.peerUserId : undefined
                    radius: 20
                    name: header.title
                    kind: header.isChannel ? 2 : header.isGroupLike ? 1 : 0
                    previewOnTap: true
                    tabStop: false
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        textFormat: Text.PlainText
                        objectName: "chatThreadTitle"
                        Layout.fillWidth: true
                        text: header.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.onSurface
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "threadPresence"
                        Layout.fillWidth: true
                        text: header.presenceLabel
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: header.typing ? Theme.primary : Theme.onSurfaceVariant
                        font: Theme.bodySmall
                    }
                }
            }
            TapHandler {
                // The avatar's own tap opens its preview; the rest opens the profile.
                onTapped: point => {
                    const p = avatarView.mapFromItem(parent, point.position.x, point.position.y);
                    if (avatarView.tapOpensPreview && avatarView.contains(p))
                        return;
                    headerActions.titleTapped();
                }
            }
        }

        IconButton {
            objectName: "threadSearchButton"
            icon.name: "search"
            icon.width: 22
            text: "Поиск по чату"
            onClicked: headerActions.searchTapped()
        }
        IconButton {
            objectName: "threadCallButton"
            visible: header.showsCallButtons
            icon.name: "call"
            icon.width: 22
            text: "Позвонить"
            onClicked: headerActions.callTapped(false)
        }
        IconButton {
            objectName: "threadVideoCallButton"
            visible: header.showsCallButtons
            icon.name: "videocam"
            icon.width: 22
            text: "Видеозвонок"
            onClicked: headerActions.callTapped(true)
        }
        IconButton {
            id: menuButton
            objectName: "threadMenuButton"
            icon.name: "more_vert"
            icon.width: 22
            text: "Ещё"
            onClicked: {
                // Built each time it opens: the chat's kind may have changed.
                verifyEntry.entry = headerActions.menuEntry("verify");
                groupSettingsEntry.entry = headerActions.menuEntry("group_settings");
                clearEntry.entry = headerActions.menuEntry("clear");
                moreMenu.popup(menuButton, menuButton.width - moreMenu.width, menuButton.height);
            }
        }
    }

    Menu {
        id: moreMenu
        objectName: "threadMoreMenu"
        width: 320
        ThreadMenuItem {
            id: verifyEntry
            objectName: "threadMenu_verify"
            onTriggered: headerActions.menuChosen("verify")
        }
        ThreadMenuItem {
            id: groupSettingsEntry
            objectName: "threadMenu_group_settings"
            onTriggered: headerActions.menuChosen("group_settings")
        }
        ThreadMenuItem {
            id: clearEntry
            objectName: "threadMenu_clear"
            onTriggered: headerActions.menuChosen("clear")
        }
    }

    AppDialog {
        id: clearDialog
        objectName: "clearChatDialog"
        outcome: headerActions.clearAnswer
        title: "Очистить чат?"
        text: "Все сообщения исчезнут только у вас, включая системные уведомления. Собеседник по-прежнему видит историю."
        cancelText: "Отмена"
        confirmText: "Очистить"
    }

    ChatSearchDialog {
        id: searchDialog
        outcome: headerActions.searchAnswer
    }
}

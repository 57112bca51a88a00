pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Lumex.Kit
import Lumex.Shell
import Lumex.Stories

// The stories page: the user's own status with its menu, then the authors
// with unseen stories ("Недавние обновления") and those already seen
// ("Просмотренные"); "Добавить сторис" opens the composer.
Page {
    id: page
    objectName: "statusesPage"
    title: "Статусы"
    background: Rectangle {
        color: Theme.surface
    }

    StatusesViewModel {
        id: screenModel
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    header: PageHeader {
        backObjectName: "statusesBack"
        title: page.title
        onBack: AppRouter.pop()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The own tile.
        ListRow {
            id: ownTile
            objectName: "ownStatusTile"
            Layout.fillWidth: true
            implicitHeight: 72
            leftPadding: 16
            rightPadding: 8
            text: "Мой статус"
            Accessible.role: Accessible.Button
            onClicked: screenModel.openOwn()
            contentItem: RowLayout {
                spacing: 14
                Item {
                    implicitWidth: 48
                    implicitHeight: 48
                    UserAvatar {
                        objectName: "ownStatusAvatar"
                        photo: screenModel.avatar
                        name: screenModel.displayName
                        radius: 24
                        kind: 0
                        previewOnTap: true
                    }
                    Rectangle {
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        width: 20
                        height: 20
                        radius: 10
                        color: Theme.primary
                        border.width: 2
                        border.color: Theme.surface
                        Icon {
                            anchors.centerIn: parent
                            name: "add"
                            font.pixelSize: 14
                            color: Theme.onPrimary
                        }
                    }
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: "Мой статус"
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                    }
                    Text {
                        objectName: "ownStatusSubtitle"
                        textFormat: Text.PlainText
                        width: parent.width
                        text: screenModel.ownSubtitle
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                }
                IconButton {
                    id: ownMenuButton
                    objectName: "ownStatusMenu"
                    icon.name: "more_vert"
                    text: "Меню"
                    onClicked: ownMenu.open()
                    Menu {
                        id: ownMenu
                        objectName: "ownStatusMenuPopup"
                        y: ownMenuButton.height
                        MenuItem {
                            objectName: "ownStatusAdd"
                            text: "Добавить сторис"
                            onTriggered: screenModel.addStory()
                        }
                        MenuItem {
                            objectName: "ownStatusViews"
                            text: "Кто смотрел"
                            onTriggered: screenModel.showOwnViews()
                        }
                        MenuItem {
                            objectName: "ownStatusDeleteLast"
                            text: "Удалить последнюю"
                            onTriggered: screenModel.deleteNewest()
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withOpacity(Theme.outlineVariant, 0.6)
        }

        ListView {
            id: list
            objectName: "statusesList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            bottomMargin: 88
            model: screenModel.rows
            delegate: DelegateChooser {
                role: "kind"
                DelegateChoice {
                    roleValue: StatusesListModel.Section
                    Text {
                        required property string title
                        width: list.width
                        textFormat: Text.PlainText
                        text: title
                        leftPadding: 16
                        topPadding: 16
                        bottomPadding: 8
                        font.pixelSize: Theme.titleSmallSize
                        font.weight: Font.Bold
                        color: Theme.onSurface
                    }
                }
                DelegateChoice {
                    roleValue: StatusesListModel.Empty
                    Text {
                        required property string title
                        objectName: "statusesEmpty"
                        width: list.width
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        text: title
                        topPadding: 32
                        font: Theme.bodyLarge
                        color: Theme.onSurfaceVariant
                    }
                }
                DelegateChoice {
                    roleValue: StatusesListModel.Bucket
                    ListRow {
                        id: tile
                        required property string authorUserId
                        required property string title
                        required property string subtitle
                        required property string avatar
                        required property bool hasUnseen
                        required property int unseenCount
                        required property var bars
                        required property int bucketIndex
                        objectName: "storyBucket_" + authorUserId
                        width: list.width
                        implicitHeight: 68
                        leftPadding: 16
                        rightPadding: 20
                        text: "Сторис: " + tile.title
                        Accessible.role: Accessible.Button
                        onClicked: screenModel.openBucket(tile.bucketIndex)
                        contentItem: RowLayout {
                            spacing: 14
                            StorySignatureAvatar {
                                photo: tile.avatar
                                name: tile.title
                                hasUnseen: tile.hasUnseen
                                bars: tile.bars
                            }
                            Column {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    textFormat: Text.PlainText
                                    width: parent.width
                                    text: tile.title
                                    elide: Text.ElideRight
                                    font: Theme.bodyLarge
                                    color: Theme.onSurface
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    width: parent.width
                                    text: tile.subtitle
                                    elide: Text.ElideRight
                                    font: Theme.bodyMedium
                                    color: Theme.onSurfaceVariant
                                }
                            }
                            Icon {
                                visible: !tile.hasUnseen
                                name: "done_all"
                                font.pixelSize: 18
                                color: Theme.onSurfaceVariant
                            }
                            Text {
                                objectName: "unseenCount"
                                visible: tile.hasUnseen
                                textFormat: Text.PlainText
                                text: tile.unseenCount
                                font.pixelSize: Theme.bodyLargeSize
                                font.weight: Font.Bold
                                color: Theme.primary
                            }
                        }
                    }
                }
            }
        }
    }

    AppButton {
        objectName: "addStoryButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 56
        icon.name: "add"
        text: "Добавить сторис"
        onClicked: screenModel.addStory()
    }

    // The own stories with their view counts; a row shows who viewed it.
    BottomSheet {
        id: ownViewsSheet
        objectName: "ownStoryViewsSheet"
        outcome: screenModel.ownViewsAnswer
        onOutcomeChanged: {
            if (outcome) {
                ownViewsList.forceLayout()
                open()
            } else if (visible) {
                answered = true
                close()
            }
        }
        ListView {
            id: ownViewsList
            objectName: "ownStoryViewsList"
            width: parent.width
            height: Math.min(contentHeight, 420)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: screenModel.ownViews
            delegate: ItemDelegate {
                id: viewsRow
                required property int index
                required property string key
                required property string title
                required property string subtitle
                objectName: "ownStoryViews_" + index
                width: ownViewsList.width
                leftPadding: 24
                background: Rectangle {
                    color: Theme.onSurface
                    opacity: viewsRow.pressed ? 0.10 : viewsRow.hovered ? 0.06 : 0
                }
                contentItem: Row {
                    spacing: 20
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "visibility"
                        color: Theme.onSurfaceVariant
                    }
                    Column {
                        width: viewsRow.width - 96
                        Label {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: viewsRow.title
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: viewsRow.subtitle
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
                onClicked: ownViewsSheet.finish(viewsRow.key)
                Rectangle {
                    anchors.bottom: parent.bottom
                    x: 24
                    width: parent.width - 48
                    height: 1
                    color: Theme.withOpacity(Theme.outlineVariant, 0.5)
                    visible: viewsRow.index < ownViewsList.count - 1
                }
            }
        }
    }

    StoryViewersSheet {
        outcome: screenModel.viewersAnswer
        rows: screenModel.viewers
    }
}

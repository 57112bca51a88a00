import QtQuick
import QtQuick.Controls
import Lumex.Kit

// The one round avatar view: a local or downloaded image, or initials / a
// kind icon on a colour derived from the user.
Item {
    id: avatar
    property string photo
    property var userId
    property real radius: 20
    property var fontSize
    property bool previewOnTap: false
    // A tap here opens the preview: views around it leave that tap alone.
    readonly property bool tapOpensPreview: previewOnTap && model.canPreview
    Accessible.role: avatar.tapOpensPreview ? Accessible.Button : Accessible.Graphic
    Accessible.name: avatar.name ? String(avatar.name) : "Аватар"
    property var name
    property int kind: 0

    implicitWidth: radius * 2
    implicitHeight: radius * 2
    width: implicitWidth
    height: implicitHeight

    UserAvatarViewModel {
        id: model
        photo: avatar.photo
        userId: avatar.userId
        name: avatar.name
        kind: avatar.kind
        radius: avatar.radius
        fontSize: avatar.fontSize
    }

    readonly property bool showsPlaceholder: !model.showImage || image.status === Image.Error

    Rectangle {
        objectName: "avatarPlaceholder"
        anchors.fill: parent
        radius: avatar.radius
        visible: avatar.showsPlaceholder
        color: model.placeholderColor
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: model.initials !== ""
            text: model.initials
            color: "white"
            font.weight: Font.Bold
            font.pixelSize: Math.max(1, model.initialsSize)
            font.letterSpacing: model.letterSpacing
            lineHeight: 1
        }
        Icon {
            anchors.centerIn: parent
            visible: model.initials === ""
            name: model.iconName
            color: "white"
            font.pixelSize: Math.max(1, avatar.radius * 1.05)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: avatar.radius
        visible: !avatar.showsPlaceholder
        color: Theme.primaryContainer
        Image {
            id: image
            anchors.fill: parent
            asynchronous: true
            cache: false
            source: model.showImage ? model.imageSource : ""
            sourceSize.width: Math.ceil(avatar.radius * 2)
            sourceSize.height: Math.ceil(avatar.radius * 2)
            onStatusChanged: if (status === Image.Error) model.markFailed()
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: avatar.radius
            height: avatar.radius
            running: image.status === Image.Loading || image.status === Image.Null
            visible: running
        }
    }

    function openPreview() {
        const component = Qt.createComponent(Qt.resolvedUrl("AvatarPreview.qml"))
        component.createObject(avatar, { photo: avatar.photo, name: avatar.name, userId: avatar.userId })
    }
    // An avatar that opens its preview is a control: Tab reaches it, and
    // Enter or Space opens the preview; in a row that the keyboard reaches
    // as a whole (a list's row, the thread's title) it is no stop of its own.
    property bool tabStop: true
    // Qt keeps the tab stop of the focused item (and warns): it goes once
    // the focus has moved on.
    activeFocusOnTab: avatar.tapOpensPreview && avatar.tabStop || avatar.activeFocus
    // It takes the focus only from the keyboard, so the window's focus ring
    // shows whenever it has it.
    readonly property bool visualFocus: avatar.activeFocus
    Accessible.onPressAction: if (avatar.tapOpensPreview) avatar.openPreview()
    Keys.onReturnPressed: avatar.openPreview()
    Keys.onEnterPressed: avatar.openPreview()
    Keys.onSpacePressed: avatar.openPreview()
    TapHandler {
        enabled: avatar.previewOnTap && model.canPreview
        onTapped: avatar.openPreview()
    }
}

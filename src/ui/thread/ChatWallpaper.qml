import QtQuick
import Lumex.Kit
import Lumex.Thread

// The chat's background: the chosen picture under a surface veil, or the
// default warm gradient when there is none or it cannot be read.
Item {
    id: wallpaper
    property string backgroundPath
    readonly property url source: BubbleParts.wallpaperSource(backgroundPath)
    readonly property bool showsImage: picture.status === Image.Ready

    Rectangle {
        objectName: "wallpaperGradient"
        anchors.fill: parent
        visible: !wallpaper.showsImage
        gradient: Gradient {
            GradientStop { position: 0; color: BubbleParts.wallpaperTop }
            GradientStop { position: 1; color: BubbleParts.wallpaperBottom }
        }
    }
    Image {
        id: picture
        anchors.fill: parent
        source: wallpaper.source
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        clip: true
        visible: wallpaper.showsImage
    }
    Rectangle {
        anchors.fill: parent
        visible: wallpaper.showsImage
        color: Theme.withOpacity(Theme.surface, 0.58)
    }
}

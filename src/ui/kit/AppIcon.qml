import QtQuick
import Lumex.Kit

// The app's mark: a rounded orange square with the letter.
Rectangle {
    id: icon
    property real size: 42
    width: size
    height: size
    radius: size * 0.26
    color: Theme.brandAccent
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: "L"
        color: Theme.brandBackground
        font.pixelSize: icon.size * 0.58
        font.weight: Font.ExtraBold
    }
}

import QtQuick
import Lumex.Kit
import Lumex.Thread

// What a message still being decrypted shows inside its bubble: one grey bar.
Rectangle {
    objectName: "pendingDecryptBar"
    implicitWidth: 88 + 2 * 14
    implicitHeight: 10 + 2 * 14
    color: "transparent"
    Rectangle {
        x: 14
        y: 14
        width: 88
        height: 10
        radius: 6
        color: Theme.withOpacity(Theme.onSurface, 0.12)
    }
}

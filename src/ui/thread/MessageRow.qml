import QtQuick
import Lumex.Thread

// A row of the message list: the day above it when it opens a calendar
// day, then the row's own part (each kind of row adds it).
Column {
    id: row
    property string messageId
    property string daySeparator
    signal longPressed()

    DaySeparatorPill {
        visible: row.daySeparator !== ""
        width: row.width
        height: visible ? implicitHeight : 0
        text: row.daySeparator
    }
}

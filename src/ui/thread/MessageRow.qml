pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Thread

// A row of the message list: the day above it when it opens a calendar
// day, then the row's own part (each kind of row adds it). The required
// properties of the rows are the list model's roles of the same names.
Column {
    id: row
    required property string messageId
    required property bool showDaySeparator
    required property string dayLabel
    // Set while the list keeps the row aside to show another message in it
    // later: a row kept aside answers to no message's name.
    property bool pooled: false
    signal longPressed()

    ListView.onPooled: row.pooled = true
    ListView.onReused: row.pooled = false

    // Made only where a day starts: most rows have none.
    OptionalPart {
        component: row.showDaySeparator ? daySeparator : null
    }
    Component {
        id: daySeparator
        DaySeparatorPill {
            width: row.width
            text: row.dayLabel
        }
    }
}

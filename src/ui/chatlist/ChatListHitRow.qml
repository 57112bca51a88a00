import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.ChatList

// A message or file found by the chat search: the chat's title over the
// snippet with the match marked. Both are other people's text: shown as
// plain text, the marks set on its characters, never read as markup.
ListRow {
    id: row
    required property int index
    required property string title
    required property bool isFileHit
    required property string snippet
    required property var snippetMarks
    signal openHit(int row)

    objectName: "hitRow"
    text: row.title
    implicitHeight: hitColumn.implicitHeight + 20
    leftPadding: 20
    rightPadding: 16
    // Without a shade of its own, as the chat rows around it.
    background: null
    onClicked: row.openHit(row.index)
    // Setting the marks changes the document, which reports a text change:
    // that report must not mark again.
    property bool marking: false
    function mark() {
        if (row.marking)
            return;
        row.marking = true;
        marks.apply(snippetText.textDocument, row.snippetMarks, Theme.tertiaryContainer);
        row.marking = false;
    }
    onSnippetMarksChanged: mark()

    MatchMarks {
        id: marks
    }
    FontMetrics {
        id: snippetMetrics
        font: snippetText.font
    }
    contentItem: RowLayout {
        spacing: 14
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 12
            name: row.isFileHit ? "file" : "message"
            font.pixelSize: 22
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            id: hitColumn
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.titleSmall
            }
            // At most two lines of the snippet.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.min(snippetText.contentHeight, 2 * snippetMetrics.lineSpacing)
                clip: true
                TextEdit {
                    id: snippetText
                    objectName: "hitSnippet"
                    width: parent.width
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: false
                    activeFocusOnPress: false
                    // Clicks go through to the row, which opens the hit.
                    enabled: false
                    text: row.snippet
                    wrapMode: TextEdit.Wrap
                    color: Theme.onSurface
                    font: Theme.bodyMedium
                    onTextChanged: row.mark()
                    Component.onCompleted: row.mark()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Thread

// A voice note or an audio file in a bubble: play or pause, the progress,
// the position and length, and under it what it is.
Column {
    id: row
    property ChatMediaController media: null
    property string messageId
    property bool voice: false
    property int voiceSeconds: 0
    property string fileName

    objectName: "audioRow"
    spacing: 2
    width: 260
    readonly property bool loaded: row.media !== null && row.messageId !== ""
        && row.messageId === (row.voice ? row.media.playingVoiceId : row.media.playingAudioId)
    readonly property bool playing: row.loaded && row.media.playing
    // Rises when this audio file's length has been read from the file.
    property int lengthsKnown: 0
    Connections {
        target: row.media
        function onAudioLengthKnown(messageId: string) {
            if (messageId === row.messageId)
                ++row.lengthsKnown
        }
    }
    // An audio file's length is read from the file once its row shows (a
    // reused row asks for its new message's).
    function askLength() {
        if (row.media !== null && !row.voice && row.messageId !== "")
            row.media.probeAudioLength(row.messageId)
    }
    onMessageIdChanged: row.askLength()
    Component.onCompleted: row.askLength()
    // Re-read whenever the player moves.
    readonly property real tick: row.media === null ? -1
        : row.media.positionMs + row.media.durationMs + (row.media.playing ? 1 : 0) + row.media.speed
        + row.media.playingVoiceId.length + row.media.playingAudioId.length + row.lengthsKnown
    readonly property string clockText: row.tick >= 0 ? row.media.rowClock(row.messageId, row.voice, row.voiceSeconds) : ""
    readonly property real progress: row.tick >= 0 ? row.media.rowProgress(row.messageId, row.voice, row.voiceSeconds) : 0

    RowLayout {
        width: row.width
        spacing: 8
        IconButton {
            objectName: "audioToggle"
            compact: true
            icon.name: row.playing ? "pause" : "play_arrow"
            text: row.playing ? "Пауза" : "Воспроизвести"
            onClicked: {
                if (row.media === null)
                    return
                if (row.voice)
                    row.media.toggleVoice(row.messageId)
                else
                    row.media.toggleAudio(row.messageId)
            }
        }
        Rectangle {
            objectName: "audioProgress"
            Layout.fillWidth: true
            height: 6
            radius: 3
            color: Theme.withOpacity(Theme.primary, 0.2)
            Rectangle {
                width: parent.width * row.progress
                height: parent.height
                radius: 3
                color: Theme.primary
            }
        }
        Text {
            objectName: "audioClock"
            textFormat: Text.PlainText
            text: row.clockText
            color: Theme.onSurfaceVariant
            font: Theme.bodySmall
        }
    }
    Text {
        objectName: "audioCaption"
        textFormat: Text.PlainText
        width: row.width
        leftPadding: 4
        text: row.voice ? "Голосовое сообщение" : (row.fileName.trim() !== "" ? row.fileName : "Аудиофайл")
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.onSurfaceVariant
        font: Theme.bodySmall
    }
}

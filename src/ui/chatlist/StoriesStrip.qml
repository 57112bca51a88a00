pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.qmlmodels
import Lumex.Kit
import Lumex.ChatList

// The stories strip: the user's own circle first, then one per author.
ListView {
    id: strip
    signal ownStoryTapped()
    signal bucketTapped(int index)

    objectName: "storiesStrip"
    implicitHeight: 92
    orientation: ListView.Horizontal
    spacing: 4
    leftMargin: 10
    rightMargin: 10
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice {
            roleValue: StoryStripListModel.OwnStory
            StoryCircle {
                objectName: "ownStoryCircle"
                height: strip.height
                label: "Моя"
                ringColor: Theme.primary
                own: true
                onTapped: strip.ownStoryTapped()
            }
        }
        DelegateChoice {
            roleValue: StoryStripListModel.AuthorStories
            StoryCircle {
                required property int index
                required property string authorDisplayName
                required property string authorAvatarUrl
                required property bool hasUnseen
                objectName: "storyCircle" + (index - 1)
                height: strip.height
                label: authorDisplayName
                photo: authorAvatarUrl
                ringColor: hasUnseen ? Theme.primary : Theme.outline
                onTapped: strip.bucketTapped(index - 1)
            }
        }
    }
}

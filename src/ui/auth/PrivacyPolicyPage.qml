import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Shell
import Lumex.Auth

// The fixed privacy policy, a page of its own above the sign-in route.
Page {
    id: screen
    objectName: "privacyPolicyScreen"
    background: Rectangle { color: Theme.surface }

    PrivacyPolicyViewModel { id: policy }

    header: PageHeader {
        backObjectName: "privacyBack"
        title: "Политика конфиденциальности"
        onBack: AppRouter.pop()
    }

    ListView {
        id: list
        objectName: "privacyList"
        anchors.fill: parent
        leftMargin: 20
        rightMargin: 20
        bottomMargin: 24
        clip: true
        model: policy.sections
        ScrollBar.vertical: ScrollBar {}
        // The heading scrolls with the sections. Qt 6.4's qmllint counts a
        // file's ids as unqualified inside a component, and binding the
        // components (pragma ComponentBehavior: Bound) stops the list making
        // its header on 6.4; hence the marked lines.
        header: Column {
            width: list.width - 40 // qmllint disable unqualified
            spacing: 6
            topPadding: 8
            Label {
                textFormat: Text.PlainText
                objectName: "privacyHeading"
                width: parent.width
                text: policy.heading // qmllint disable unqualified
                wrapMode: Text.Wrap
                font.pixelSize: Theme.titleLargeSize
                font.bold: true
                color: Theme.onSurface
            }
            Label {
                textFormat: Text.PlainText
                text: policy.revisionDate // qmllint disable unqualified
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
        delegate: Column {
            id: section
            required property var modelData
            required property int index
            objectName: "privacySection" + section.index
            width: section.ListView.view.width - 40
            spacing: 8
            topPadding: 20
            Label {
                textFormat: Text.PlainText
                width: parent.width
                text: section.modelData.title
                wrapMode: Text.Wrap
                font.pixelSize: Theme.titleMediumSize
                font.bold: true
                color: Theme.onSurface
            }
            Label {
                textFormat: Text.PlainText
                width: parent.width
                text: section.modelData.body
                wrapMode: Text.Wrap
                lineHeight: 1.4
                font: Theme.bodyMedium
                color: Theme.onSurface
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Shell
import Lumex.ChatList

// The sheets of one screen's PickChatViewModel: the date step and the time step
// of a scheduled send, and the chat list of a forward. Each opens when its
// question is asked and answers it, or dismisses it when closed otherwise.
Item {
    id: root
    readonly property PickChatViewModel picker: picker

    PickChatViewModel {
        id: picker
        onDateAskedChanged: if (dateAnswer) dateDialog.openFor(initialDay)
        onTimeAskedChanged: if (timeAnswer) timeDialog.openAt(initialHour, initialMinute)
        onChatAskedChanged: {
            if (!chatAnswer)
                return
            // Laid out before opening: the sheet slides up to its full height.
            chatList.forceLayout();
            chatSheetBody.forceLayout();
            (chatSheet.contentItem as Column).forceLayout();
            chatSheet.open();
        }
        onSnack: text => UiNotifier.showSnackBar(text)
    }

    // The shape both steps share: a title, a body and Cancel / OK.
    component StepDialog: Dialog {
        id: step
        property PopupResult outcome
        property bool answered: false
        // What OK answers.
        property var value
        property bool valueOk: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onAboutToShow: answered = false
        onClosed: if (!answered && outcome) outcome.dismiss()
        // Settled elsewhere (the screen went, or the asker answered itself).
        onOutcomeChanged: if (!outcome && visible) { answered = true; close() }
        background: Rectangle { radius: 28; color: Theme.surfaceContainerHigh }
        header: Label {
            textFormat: Text.PlainText
            text: step.title
            padding: 24
            bottomPadding: 0
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 16
            spacing: 8
            AppButton {
                objectName: step.objectName + "Ok"
                text: "ОК"
                enabled: step.valueOk
                onClicked: { step.answered = true; if (step.outcome) step.outcome.answer(step.value); step.close() }
            }
            AppButton {
                variant: "text"
                objectName: step.objectName + "Cancel"
                text: "Отмена"
                onClicked: step.close()
            }
        }
        Connections {
            target: AppRouter
            function onPopupsDismissed() { step.close() }
        }
    }

    StepDialog {
        id: dateDialog
        objectName: "scheduleDateDialog"
        title: "Дата отправки"
        outcome: picker.dateAnswer
        width: 360
        property date selected: new Date()
        property int shownMonth: 0
        property int shownYear: 2000
        value: selected
        valueOk: selectable(selected)
        readonly property var ru: Qt.locale("ru_RU")

        function dayOf(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()) }
        function selectable(d) {
            const day = dayOf(d)
            return day >= dayOf(picker.firstDay) && day <= dayOf(picker.lastDay)
        }
        function openFor(day) {
            selected = day
            shownMonth = day.getMonth()
            shownYear = day.getFullYear()
            open()
        }
        function shift(months) {
            const m = shownYear * 12 + shownMonth + months
            const first = picker.firstDay.getFullYear() * 12 + picker.firstDay.getMonth()
            const last = picker.lastDay.getFullYear() * 12 + picker.lastDay.getMonth()
            if (m < first || m > last)
                return
            shownYear = Math.floor(m / 12)
            shownMonth = m % 12
        }

        contentItem: ColumnLayout {
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                IconButton {
                    compact: true
                    objectName: "scheduleDatePrevMonth"
                    icon.name: "chevron_left"
                    text: "Предыдущий месяц"
                    onClicked: dateDialog.shift(-1)
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "scheduleDateMonth"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: dateDialog.ru.standaloneMonthName(dateDialog.shownMonth, Locale.LongFormat) + " " + dateDialog.shownYear
                    font: Theme.titleMedium
                    color: Theme.onSurface
                }
                IconButton {
                    compact: true
                    objectName: "scheduleDateNextMonth"
                    icon.name: "chevron_right"
                    text: "Следующий месяц"
                    onClicked: dateDialog.shift(1)
                }
            }
            DayOfWeekRow {
                Layout.fillWidth: true
                // Qt 6.4's tooling knows no type for a locale; qmllint cannot check it.
                locale: dateDialog.ru // qmllint disable type
                delegate: Label {
                    required property string shortName
                    textFormat: Text.PlainText
                    text: shortName
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
            // The month's days in weeks from Monday, with the neighbouring
            // months' days as blank cells, as MonthGrid lays them out. Qt
            // 6.4's MonthGrid sets a context property on every day's internal
            // context, which warns for each one.
            Grid {
                id: grid
                objectName: "scheduleDateGrid"
                Layout.fillWidth: true
                columns: 7
                rowSpacing: 6
                columnSpacing: 6
                readonly property int month: dateDialog.shownMonth
                readonly property int year: dateDialog.shownYear
                // Days of the previous month before the 1st.
                readonly property int lead: (new Date(year, month, 1).getDay() + 6) % 7
                Repeater {
                    model: 42
                    delegate: Item {
                        id: cell
                        required property int index
                        objectName: inMonth ? "scheduleDay_" + date.getDate() : ""
                        readonly property date date: new Date(grid.year, grid.month, 1 - grid.lead + index)
                        readonly property bool inMonth: date.getMonth() === grid.month
                        readonly property bool inRange: dateDialog.selectable(date)
                        readonly property bool chosen: date.getTime() === dateDialog.dayOf(dateDialog.selected).getTime()
                        readonly property bool today: date.getTime() === dateDialog.dayOf(new Date()).getTime()
                        // The dialog's width, so that the grid's own follows its cells.
                        width: (dateDialog.availableWidth - 6 * grid.columnSpacing) / 7
                        implicitHeight: 40
                        opacity: inMonth ? 1 : 0
                        Rectangle {
                            anchors.centerIn: parent
                            width: 36
                            height: 36
                            radius: 18
                            color: cell.chosen ? Theme.primary : "transparent"
                            border.width: cell.today && !cell.chosen ? 1 : 0
                            border.color: Theme.primary
                        }
                        Label {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: cell.date.getDate()
                            font: Theme.bodyLarge
                            color: cell.chosen ? Theme.onPrimary : cell.inRange ? Theme.onSurface : Theme.outline
                        }
                        TapHandler {
                            onTapped: {
                                if (cell.inMonth && cell.inRange)
                                    dateDialog.selected = cell.date
                            }
                        }
                    }
                }
            }
        }
    }

    // One hour or minute of the time step.
    component TwoDigits: Label {
        required property int index
        required property var modelData
        textFormat: Text.PlainText
        text: (index < 10 ? "0" : "") + index
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: Theme.headlineSmall
        color: Theme.onSurface
        opacity: 1.0 - Math.abs(Tumbler.displacement) / (Tumbler.tumbler.visibleItemCount / 2)
    }

    StepDialog {
        id: timeDialog
        objectName: "scheduleTimeDialog"
        title: "Время отправки"
        outcome: picker.timeAnswer
        width: 300
        value: ({ hour: hours.currentIndex, minute: minutes.currentIndex })

        property int startHour: 0
        property int startMinute: 0
        function openAt(hour, minute) {
            startHour = hour
            startMinute = minute
            open()
        }
        // A Tumbler that is not laid out yet drops its index: place it once shown.
        onOpened: {
            hours.positionViewAtIndex(startHour, Tumbler.Center)
            minutes.positionViewAtIndex(startMinute, Tumbler.Center)
            hours.currentIndex = startHour
            minutes.currentIndex = startMinute
        }

        contentItem: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Tumbler {
                id: hours
                objectName: "scheduleTimeHours"
                model: 24
                visibleItemCount: 5
                implicitHeight: 200
                delegate: TwoDigits {}
            }
            Label {
                textFormat: Text.PlainText
                text: ":"
                font: Theme.headlineSmall
                color: Theme.onSurface
            }
            Tumbler {
                id: minutes
                objectName: "scheduleTimeMinutes"
                model: 60
                visibleItemCount: 5
                implicitHeight: 200
                delegate: TwoDigits {}
            }
            Item { Layout.fillWidth: true }
        }
    }

    BottomSheet {
        id: chatSheet
        objectName: "forwardChatSheet"
        outcome: picker.chatAnswer
        onOutcomeChanged: if (!outcome && visible) { answered = true; close() }
        Column {
            id: chatSheetBody
            width: parent.width
            Label {
                textFormat: Text.PlainText
                text: picker.chatSheetTitle
                leftPadding: 24
                topPadding: 8
                bottomPadding: 8
                font: Theme.titleLarge
                color: Theme.onSurface
            }
            // Rows are built as they scroll into view: a long chat list costs
            // only the rows on screen.
            ListView {
                id: chatList
                objectName: "forwardChatList"
                width: parent.width
                height: Math.min(contentHeight, (root.Window.height > 0 ? root.Window.height : 640) * 0.6)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: picker.chats
                delegate: ItemDelegate {
                    id: chatRow
                    required property string chatId
                    required property string title
                    required property string subtitle
                    objectName: "forwardChat_" + chatId
                    width: chatList.width
                    leftPadding: 24
                    // The sheet's own colour, with a press shade.
                    background: Rectangle {
                        color: Theme.onSurface
                        opacity: chatRow.pressed ? 0.10 : chatRow.hovered ? 0.06 : 0
                    }
                    contentItem: Column {
                        Label {
                            textFormat: Text.PlainText
                            text: chatRow.title
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                        }
                        Label {
                            textFormat: Text.PlainText
                            visible: text !== ""
                            text: chatRow.subtitle
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                    onClicked: chatSheet.finish(chatRow.chatId)
                }
            }
        }
    }
}

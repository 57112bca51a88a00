pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Lumex.Kit
import Lumex.Settings

// The theme colour picker: a local choice among the nine palettes, shown in
// the box on top; "Применить" answers it, anything else changes nothing.
BottomSheet {
    id: sheet
    property SettingsListModel palettes
    property string initial
    property string selection
    property string selectionLabel
    property color selectionColor

    onAboutToShow: choose(initial)

    function choose(name) {
        for (let i = 0; i < paletteRepeater.count; ++i) {
            const item = paletteRepeater.itemAt(i) as PaletteOption
            if (item && item.key === name) {
                sheet.selection = name
                sheet.selectionLabel = item.title
                sheet.selectionColor = item.color
            }
        }
    }

    ColumnLayout {
        width: sheet.width
        spacing: 4
        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: 24
            Layout.topMargin: 8
            text: "Цвет темы"
            font: Theme.titleLarge
            color: Theme.onSurface
        }
        Rectangle {
            objectName: "paletteCurrent"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 56
            radius: 16
            color: Theme.surfaceContainerHigh
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                spacing: 12
                Rectangle {
                    width: 28
                    height: 28
                    radius: 14
                    color: sheet.selectionColor
                    border.width: 1
                    border.color: Theme.outlineVariant
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "paletteCurrentText"
                    Layout.fillWidth: true
                    text: "Текущий выбор: " + sheet.selectionLabel
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                }
            }
        }
        Repeater {
            id: paletteRepeater
            model: sheet.palettes
            delegate: PaletteOption {
                id: option
                chosen: option.key === sheet.selection
                onPicked: sheet.choose(option.key)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            AppButton {
                objectName: "paletteCancel"
                Layout.fillWidth: true
                variant: "outlined"
                text: "Отмена"
                onClicked: sheet.close()
            }
            AppButton {
                objectName: "paletteApply"
                Layout.fillWidth: true
                text: "Применить"
                onClicked: sheet.finish(sheet.selection)
            }
        }
    }
}

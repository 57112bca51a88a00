import QtQuick
import QtQuick.Dialogs

// The app's file dialog: its accept button says what it does ("Сохранить"
// when saving, "Открыть" otherwise) and its other button "Отмена"; the
// toolkit's labels come in Russian from ToolkitTexts.
FileDialog {
    acceptLabel: fileMode === FileDialog.SaveFile ? "Сохранить" : "Открыть"
    rejectLabel: "Отмена"
}

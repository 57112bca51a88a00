import QtQuick
import QtQuick.Dialogs
import Lumex.Kit

// The save dialog of a SaveCopyFlow: it opens on the flow's folder with the
// suggested file while the flow asks, answers with the chosen file, and
// dismisses the question when closed otherwise. A question settled elsewhere
// (the screen went) closes it.
AppFileDialog {
    id: dialog
    required property SaveCopyFlow flow
    property bool answered: false

    title: "Сохранить файл"
    fileMode: FileDialog.SaveFile

    onAccepted: {
        dialog.answered = true
        if (dialog.flow.answer)
            dialog.flow.answer.answer(String(dialog.selectedFile))
    }
    onRejected: if (!dialog.answered && dialog.flow.answer) dialog.flow.answer.dismiss()

    Connections {
        target: dialog.flow
        function onQuestionChanged() {
            if (dialog.flow.answer && !dialog.visible) {
                dialog.answered = false
                dialog.currentFolder = dialog.flow.folder
                dialog.selectedFile = dialog.flow.suggestedUrl
                dialog.open()
            } else if (!dialog.flow.answer && dialog.visible) {
                dialog.answered = true
                dialog.close()
            }
        }
    }
}

import QtQuick
import QtQuick.Templates as T

// A popup made the first time it opens, not with the page that holds it:
// nothing of it shows before. `sourceComponent` makes the popup (any kind:
// a sheet, a menu, a dialog); `show()` makes it if needed and opens it.
Loader {
    active: false

    function show() {
        active = true;
        (item as T.Popup).open()
    }
}

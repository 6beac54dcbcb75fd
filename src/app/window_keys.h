#pragma once

// Return and Escape as in any dialog, for the tool windows that are no QDialog: Return
// presses the button that has the focus, else the window's default button; Escape closes
// the window as its close box does.

class QPushButton;
class QWidget;

namespace kasse {

// `defaultButton` may be null: Return then presses only a focused button. A button that
// is hidden or disabled is not pressed.
void InstallDialogKeys(QWidget* window, QPushButton* defaultButton = nullptr);
// Return presses the button when it has the focus, as Space does, also outside a dialog
// (where Qt leaves Return to the window).
void ClickOnReturn(QPushButton* button);

} // namespace kasse

#pragma once

// Every control that follows the interface language carries its number ("Tag") and
// what kind of control it is, because the kind decides whether the caption, the hint
// or both come from the language file.

#include <QObject>

class QRadioButton;
class QString;
class QWidget;

namespace kasse {

enum class TagKind
{
    Form,        // the window title
    Label,       // caption and hint
    Panel,       // caption only when the language has one, and hint
    CheckBox,    // caption and hint
    MenuItem,    // caption and hint (QAction; a menu through its menuAction)
    GroupBox,    // title and hint
    Image,       // hint only
    RadioGroup,  // title and hint
    Button,      // caption and hint (push, tool and radio buttons)
    RadioButton, // caption and hint; also takes the main window's colour
    Edit,        // hint only (line edits, masked edits, date and time pickers)
    StaticText,  // caption only
};

inline constexpr char kTagProperty[] = "Tag";
inline constexpr char kTagKindProperty[] = "TagKind";

void SetTag(QObject* object, int tag, TagKind kind);
// 0 when the object carries none.
int TagOf(const QObject* object);
TagKind TagKindOf(const QObject* object);

// A radio button with its design name and language number.
QRadioButton* MakeTaggedRadioButton(QWidget* parent, const char* name, const QString& text, int tag);

} // namespace kasse

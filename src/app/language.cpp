/*
 * Puts one section of the language file onto the screen. The pass walks the windows, sets the
 * title of each tagged one, then visits its descendants and gives them their caption and hint.
 * Keys are the tag number followed by "cap" or "hint", and the kind stored on the object decides
 * which of the two is looked up. Radio buttons are recoloured too, tagged or not.
 */
#include "language.h"

#include "language_tags.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

namespace kasse {

namespace {

void SetCaption(QObject* object, const QString& text)
{
    // An object of none of these four types, such as a line edit, is left as it is.
    if (auto* action = qobject_cast<QAction*>(object))
        action->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(object))
        group->setTitle(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(object))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(object))
        label->setText(text);
}

void SetHint(QObject* object, const QString& text)
{
    if (auto* action = qobject_cast<QAction*>(object))
        action->setToolTip(text);
    else if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setToolTip(text);
}

bool HasCaption(TagKind kind)
{
    return kind != TagKind::Image && kind != TagKind::Edit && kind != TagKind::Form;
}

bool HasHint(TagKind kind)
{
    return kind != TagKind::StaticText && kind != TagKind::Form;
}

void ApplyToControl(QObject* object, const LangSection& section)
{
    const int tag = TagOf(object);
    // Tag 0 means untagged, so children that Qt makes for itself keep their texts.
    if (tag == 0)
        return;
    const TagKind kind = TagKindOf(object);
    const std::string number = std::to_string(tag);
    if (HasCaption(kind)) {
        // Tag 113 reads "113cap". A missing key blanks the caption, except on a panel.
        const QString caption = SectionText(section, number + "cap");
        // Panels keep their own caption (the VAT rates) unless the language has one.
        if (kind != TagKind::Panel || !caption.isEmpty())
            SetCaption(object, caption);
    }
    if (HasHint(kind))
        SetHint(object, SectionText(section, number + "hint"));
}

} // namespace

QString SectionText(const LangSection& section, const std::string& key)
{
    const auto found = section.find(key);
    if (found == section.end())
        return {};
    return QString::fromStdString(found->second);
}

void ApplyLanguagePass(const std::vector<QWidget*>& windows, const LangSection& section,
                       const QColor& radioColour)
{
    for (QWidget* window : windows) {
        // A tagged window without a caption in the section gets an empty title.
        if (const int tag = TagOf(window); tag != 0)
            window->setWindowTitle(SectionText(section, std::to_string(tag) + "cap"));
        for (QObject* object : window->findChildren<QObject*>()) {
            ApplyToControl(object, section);
            if (auto* radio = qobject_cast<QRadioButton*>(object)) {
                // The palette is a copy, so the change takes effect only through setPalette.
                QPalette palette = radio->palette();
                palette.setColor(QPalette::Window, radioColour);
                radio->setPalette(palette);
            }
        }
    }
}

} // namespace kasse

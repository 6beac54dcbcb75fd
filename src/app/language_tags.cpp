/*
 * Keeps the language number and kind as dynamic Qt properties, so any QObject can carry them
 * without a subclass.
 */
#include "language_tags.h"

#include <QRadioButton>

#include <QVariant>

namespace kasse {

void SetTag(QObject* object, int tag, TagKind kind)
{
    object->setProperty(kTagProperty, tag);
    object->setProperty(kTagKindProperty, static_cast<int>(kind));
}

int TagOf(const QObject* object)
{
    // An unset property is an invalid QVariant, which reads as 0.
    return object->property(kTagProperty).toInt();
}

TagKind TagKindOf(const QObject* object)
{
    // Without the property this gives Form (0), so test the tag first.
    return static_cast<TagKind>(object->property(kTagKindProperty).toInt());
}

QRadioButton* MakeTaggedRadioButton(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    SetTag(button, tag, TagKind::RadioButton);
    return button;
}

} // namespace kasse

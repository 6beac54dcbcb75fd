#pragma once

#include <QObject>

namespace kasse {

// For the start-up benchmark: with KASSE_QUIT_AFTER_FIRST_PAINT set, the program ends as
// soon as the main window has painted once, so a whole process times start to first paint.
class FirstPaintProbe final : public QObject
{
    Q_OBJECT

public:
    // Null when the variable is not set.
    static FirstPaintProbe* InstallIfAsked(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    bool m_seen = false;
};

} // namespace kasse

#pragma once

// The main window's own surface: the gradient of the background, and word of repaints
// and of the pointer moving over it.

#include <QPixmap>
#include <QWidget>

#include <functional>

namespace kasse {

class Surface final : public QWidget
{
public:
    Surface(std::function<void()> painted, std::function<void()> mouseMoved, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_painted;
    std::function<void()> m_mouseMoved;
    QPixmap m_background;
};

} // namespace kasse

#pragma once

// The scanner window: a live view of the screen around the pointer, a frame that blinks
// while it waits, and the read of the receipt's QR code with the verification mode.

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScreen;
class QTimer;

namespace kasse {

// The area the live view shows: the view's size centred on the pointer (halves of the
// size rounded to even) and moved back inside the screen where it would leave it.
// All in the screen's own coordinates.
QRect ScanSourceRect(QPoint pointer, QSize view, QSize screen);

class TScanForm : public QWidget
{
    Q_OBJECT

public:
    explicit TScanForm(QWidget* parent = nullptr);

    // codeImage: the receipt's QR image as it is shown; lastVerifyUrl: the URL the last
    // cash-out remembered; langText: the language's numbered texts.
    void SetSources(std::function<QImage()> codeImage, std::function<std::string()> lastVerifyUrl,
                    std::function<QString(int)> langText);
    // Opens the URL in the web browser and calls `failed`, now or later, when that did
    // not work. Unless replaced: xdg-open, whose exit status counts.
    using UrlOpener = std::function<void(const QUrl& url, std::function<void()> failed)>;
    void SetUrlOpener(UrlOpener opener);
    // An opener that knows at once: false when it failed.
    void SetUrlOpener(std::function<bool(const QUrl&)> opener);
    // Tells the operator something (a modal message box unless replaced).
    void SetMessage(std::function<void(const QString&)> message);
    // Copies a rectangle (screen coordinates) of the screen; a null pixmap when the
    // platform does not allow it.
    void SetScreenGrab(std::function<QPixmap(QScreen*, const QRect&)> grab);

    // Back to waiting for a code.
    void ScannerArm();
    // The pointer rests on the receipt's code: read it, once per arming.
    void ScannerHit();
    bool Armed() const { return m_armed; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetFrameColor(const QColor& color);
    // Text `number` of the language, the built-in German one where it has none.
    QString Text(int number, const QString& builtIn) const;
    void LiveViewTick();

    QFrame* m_shape1 = nullptr;
    QLabel* m_image1 = nullptr;
    QGroupBox* m_panel1 = nullptr;
    QGroupBox* m_radioGroup1 = nullptr;
    QRadioButton* m_webRadioButton = nullptr;
    QRadioButton* m_radioButton3 = nullptr;
    QPlainTextEdit* m_memo1 = nullptr;
    QPushButton* m_resetButton = nullptr;
    QTimer* m_timer1 = nullptr;
    QTimer* m_blinkTimer = nullptr;

    std::function<QImage()> m_codeImage;
    std::function<std::string()> m_lastVerifyUrl;
    std::function<QString(int)> m_langText;
    UrlOpener m_openUrl;
    std::function<void(const QString&)> m_message;
    std::function<QPixmap(QScreen*, const QRect&)> m_grab;

    bool m_armed = false;
    // The view says once that the screen cannot be copied, instead of at every tick.
    bool m_captureRefused = false;
};

} // namespace kasse

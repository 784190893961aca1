// The volume pop-up over the microphone or speaker button: a vertical slider for the source's
// gain, a mute icon and an orange level bar.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "ui/slider_button.h"

class CAudioMixer;

// Posts `notifyMessage` to its owner with wParam 1 when the source becomes muted and 0 when it
// becomes unmuted. Hides itself once the pointer has left both the pop-up and the button.
class CVolPanel : public QWidget {
    Q_OBJECT
  public:
    enum { kThumbId = 1069 };

    CVolPanel(QWidget* owner, bool microphone, uint32_t notifyMessage);

    // Before Create; not owned.
    void SetMixer(CAudioMixer* mixer) { mixer_ = mixer; }
    // Shapes and fills the pop-up from the skin and the configured gain; it stays hidden.
    void Create();
    // Centres the pop-up above the button (screen coordinates) and shows it.
    void ShowAbove(const QRect& buttonRect);
    // The same for a press from the keyboard: the pop-up takes the focus, the arrow, page, Home
    // and End keys move the slider, Space mutes, and Esc, Enter or Tab close it. It stays open
    // until then or until another window is activated, wherever the pointer is.
    void ShowAboveForKeyboard(const QRect& buttonRect);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void customEvent(QEvent* event) override;

  private:
    void Mute();
    void SetMuted(bool muted);
    void ApplyGain(float gain);
    void OnSliderPos(int centre, intptr_t value);
    void OnHideTime();
    void Close();

    const bool microphone_;
    const uint32_t notifyMessage_;
    bool muted_ = false;
    QImage background_;
    QImage track_;
    QImage mute_;
    QRect levelRect_;
    CSliderButton thumb_;
    int buttonHeight_ = 0;
    float gain_ = 0.5f;
    bool keyboardOpened_ = false;
    CAudioMixer* mixer_ = nullptr;
    QTimer hideTimer_;
};

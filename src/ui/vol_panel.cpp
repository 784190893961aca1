// The volume pop-up: the gain slider, muting and its reports, auto-hide.
#include "ui/vol_panel.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "app/app_config.h"
#include "audio/audio_mixer.h"
#include "platform/messages.h"
#include "ui/skin.h"
#include "ui/ui_strings.h"
#include "ui/window_message.h"

namespace {
// The track runs from y 12 (value 100) to y 128 (value 0) with its centre line at x 12.
constexpr int kTrackCentreX = 12;
constexpr int kTrackTop = 12;
constexpr int kTrackBottom = 128;
// With y 12 and a height of 116 this covers rows 12 to 127, so row 128, where value 0 puts the
// thumb's centre, lies just below it.
const QRect kTrackRect(11, kTrackTop, 3, kTrackBottom - kTrackTop);
const QRect kMuteRect(7, 135, 11, 11);
constexpr int kLevelLeft = 11;
constexpr int kLevelWidth = 3;
constexpr QRgb kShapeKey = qRgb(0, 0, 0);
constexpr int kHideCheckMs = 500;
}  // namespace

// The timer is configured but not started: ShowAbove starts it and Close stops it, so the pointer
// is not polled before the pop-up is first shown.
CVolPanel::CVolPanel(QWidget* owner, bool microphone, uint32_t notifyMessage)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint),
      microphone_(microphone),
      notifyMessage_(notifyMessage),
      thumb_(this, this) {
    SetControlId(&thumb_, kThumbId);
    setCursor(Qt::PointingHandCursor);
    hideTimer_.setInterval(kHideCheckMs);
    connect(&hideTimer_, &QTimer::timeout, this, &CVolPanel::OnHideTime);
}

void CVolPanel::Create() {
    background_ = LoadSkinImage(SkinFile("volbg.png"));
    track_ = LoadSkinImage(SkinFile("volline.png"));
    mute_ = LoadSkinImage(SkinFile("volmute.png"));
    thumb_.SetImage(SkinFile("volslider.png"));
    thumb_.SizeToImage();
    thumb_.setAccessibleName(LangString(kVolumeEntry));

    thumb_.SetOrientation(true, false);
    thumb_.SetTrack(kTrackCentreX, kTrackCentreX, kTrackTop, kTrackBottom);

    // Without a mixer or a configuration, gain_ keeps its initial 0.5 and the thumb goes to 50. A
    // muted start needs a gain of exactly 0: 0.004 also puts the thumb at 0, through truncation,
    // but reports no mute.
    if (mixer_ != nullptr && g_pAppConfig != nullptr) {
        gain_ = microphone_ ? g_pAppConfig->MicGain : g_pAppConfig->SpkGain;
        if (gain_ == 0.0f) {
            SetMuted(true);
        }
    }
    // A configured gain outside 0 to 1 still puts the thumb at an end of the track. The product
    // is formed in single precision and truncated, so 0.53 gives 52.
    thumb_.SetPos(static_cast<int>(std::clamp(gain_, 0.0f, 1.0f) * 100.0f));

    // The skin's background sets the size, and ShowAbove positions the pop-up by that same image,
    // so Create has to run first.
    resize(background_.size());
    setMask(ColourKeyRegion(background_.size(), background_, QPoint(0, 0), kShapeKey));
}

void CVolPanel::ShowAbove(const QRect& buttonRect) {
    buttonHeight_ = buttonRect.height();
    // This is the left edge plus half the width: a button at 100 that is 31 wide gives 231 / 2 =
    // 115, and a pop-up 24 wide then starts at x 103.
    const int centre = (buttonRect.left() + buttonRect.left() + buttonRect.width()) / 2;
    move(centre - background_.width() / 2, buttonRect.top() - background_.height());
    keyboardOpened_ = false;
    show();
    hideTimer_.start();
}

void CVolPanel::ShowAboveForKeyboard(const QRect& buttonRect) {
    ShowAbove(buttonRect);
    // ShowAbove has just started the timer and cleared the flag, so both are set again after it. A
    // running timer would close the pop-up because the pointer may be anywhere during keyboard
    // use.
    hideTimer_.stop();
    keyboardOpened_ = true;
    activateWindow();
    setFocus(Qt::TabFocusReason);
}

void CVolPanel::keyPressEvent(QKeyEvent* event) {
    constexpr int kPageStep = 10;
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Right:
            thumb_.StepBy(1);
            break;
        case Qt::Key_Down:
        case Qt::Key_Left:
            thumb_.StepBy(-1);
            break;
        case Qt::Key_PageUp:
            thumb_.StepBy(kPageStep);
            break;
        case Qt::Key_PageDown:
            thumb_.StepBy(-kPageStep);
            break;
        case Qt::Key_Home:
            // A step of the whole range asks for at least 100 from any position, so the current
            // value need not be known. End does the same downwards.
            thumb_.StepBy(100);
            break;
        case Qt::Key_End:
            thumb_.StepBy(-100);
            break;
        case Qt::Key_Space:
            Mute();
            break;
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Close();
            break;
        default:
            // Keys without a meaning here go to the base class and return early, so they are not
            // marked as accepted.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

// Tab leaves the pop-up for its window.
bool CVolPanel::focusNextPrevChild(bool) {
    // Returning true tells Qt that the focus move has been dealt with, so Qt does not look for
    // another widget to focus.
    Close();
    return true;
}

void CVolPanel::changeEvent(QEvent* event) {
    // This event comes both on gaining and on losing activation, hence the isActiveWindow test.
    // The visibility test stops a second Close when hiding the pop-up itself causes the change,
    // since Close clears keyboardOpened_ last.
    if (event->type() == QEvent::ActivationChange && keyboardOpened_ && isVisible() &&
        !isActiveWindow()) {
        Close();
    }
    QWidget::changeEvent(event);
}

// Back to the window of the button that opened it.
void CVolPanel::Close() {
    hide();
    hideTimer_.stop();
    // The owner is activated after keyboard use, because ShowAboveForKeyboard took the activation
    // away from it. The flag is read here before it is cleared below.
    if (keyboardOpened_ && parentWidget() != nullptr) {
        parentWidget()->activateWindow();
    }
    keyboardOpened_ = false;
}

void CVolPanel::paintEvent(QPaintEvent*) {
    CSkinPainter painter(this);
    painter.drawImage(QPoint(0, 0), background_);
    painter.drawImage(kTrackRect.topLeft(), track_);
    painter.drawImage(kMuteRect.topLeft(), mute_);
    // Drawn last so that the bar covers the track image. Until the first slider message levelRect_
    // is empty and nothing is filled.
    painter.fillRect(levelRect_, QColor(kAccentColour));
}

void CVolPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    if (kMuteRect.contains(at)) {
        Mute();
    } else {
        // The position is passed in the pop-up's own coordinates, the same ones in which SetTrack
        // was given the track.
        thumb_.MoveThumbTo(at.x(), at.y());
    }
}

void CVolPanel::customEvent(QEvent* event) {
    if (event->type() != CWindowMessage::EventType()) {
        return;
    }
    // The type check above makes this cast valid, because the registered type number belongs to
    // CWindowMessage. For a slider message wParam holds the thumb's centre and lParam its value.
    const auto* message = static_cast<CWindowMessage*>(event);
    if (message->id == WM_SLIDER_POS) {
        OnSliderPos(int(message->wParam), message->lParam);
    }
}

void CVolPanel::Mute() {
    thumb_.SetPos(0);
    // The message from SetPos carries -1 instead of a value, so OnSliderPos will not set the gain
    // and it is done here.
    ApplyGain(0.0f);
    // Reported even when already muted: the owner simply stays muted.
    SetMuted(true);
}

void CVolPanel::SetMuted(bool muted) {
    muted_ = muted;
    // The report is queued, so the owner handles it after the current call has returned. Without a
    // parent it is dropped.
    PostWindowMessage(parentWidget(), notifyMessage_, muted ? 1 : 0, 0);
}

void CVolPanel::ApplyGain(float gain) {
    // The gain is remembered even when there is no mixer to pass it to.
    gain_ = gain;
    if (mixer_ == nullptr) {
        return;
    }
    if (microphone_) {
        mixer_->SetMicGain(gain);
    } else {
        mixer_->SetSpeakerGain(gain);
    }
}

void CVolPanel::OnSliderPos(int centre, intptr_t value) {
    // The bar fills from the thumb's centre to the foot of the track: a centre of 70 gives a
    // height of 58, and 128 gives an empty bar.
    levelRect_ = QRect(kLevelLeft, centre, kLevelWidth, kTrackBottom - centre);
    // Values above 100 (the -1 of SetPos, taken unsigned) only move the level bar.
    if (uintptr_t(value) <= 100) {
        // The owner hears of crossings of zero alone: 0 to 5 reports unmuted, 5 to 0 reports
        // muted, and 5 to 6 reports nothing.
        if (muted_ && value != 0) {
            SetMuted(false);
        } else if (!muted_ && value == 0) {
            SetMuted(true);
        }
        ApplyGain(float(value) / 100.0f);
    }
    // The bar shares the track's columns, x 11 to 13, so repainting the track's area is enough to
    // refresh it.
    update(kTrackRect);
}

void CVolPanel::OnHideTime() {
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    // The pop-up stands directly on top of the button, so extending its area downwards by the
    // button's height keeps it open while the pointer is over the button below.
    const QRect area(0, 0, background_.width(), background_.height() + buttonHeight_);
    if (!area.contains(cursor)) {
        Close();
    }
}

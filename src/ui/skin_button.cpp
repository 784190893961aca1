// Skinned buttons: hover tracking, image choice by state, and the text line.
#include "ui/skin_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/skin.h"

namespace {
// Pointer, focus and on-state changes become a choice of one stored image at paint time. Entering
// or moving arms a single-shot timer; its expiry turns hover on and disarms, while leaving stops
// it and clears both. Hover and on-state changes call update(), after which paintEvent lets the
// derived PaintFace pick a slot and draw, then adds the focus frame on top. Text buttons also
// recompute their tooltip when text, margins, elision, size or font change.
constexpr int kHoverTimeMs = 10;
}  // namespace

bool IsPlainEnter(const QKeyEvent& event) {
    const bool enterKey = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    // Keypad Enter arrives with KeypadModifier set, so that bit is masked out before the
    // comparison; with Shift held, ShiftModifier remains and the test fails.
    return enterKey && (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

CSkinButton::CSkinButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, Qt sends move events only while a mouse button is held, and mouseMoveEvent
    // could not re-arm the timer.
    setMouseTracking(true);
    hoverTimer_.setSingleShot(true);
    hoverTimer_.setInterval(kHoverTimeMs);
    connect(&hoverTimer_, &QTimer::timeout, this, &CSkinButton::OnHoverTime);
}

void CSkinButton::SetImages(const QString& normalPath, const QString& hoverPath) {
    LoadImage(0, normalPath);
    if (!hoverPath.isEmpty()) {
        LoadImage(1, hoverPath);
    }
}

void CSkinButton::SizeToImage() {
    resize(images_[0].size());
}

void CSkinButton::SetOn(bool on) {
    on_ = on;
    update();
}

void CSkinButton::LoadImage(int slot, const QString& path) {
    images_[size_t(slot)] = LoadSkinImage(path);
}

void CSkinButton::DrawImage(QPainter& painter, int slot) const {
    const QImage& image = images_[size_t(slot)];
    if (!image.isNull()) {
        painter.drawImage(QPoint(0, 0), image);
    }
}

void CSkinButton::paintEvent(QPaintEvent*) {
    CSkinPainter painter(this);
    PaintFace(painter);
    if (hasFocus()) {
        // A dark line inside the accent one keeps the mark visible on an accent-coloured image.
        painter.setPen(QColor(kAccentColour));
        // A one-pixel pen draws one pixel beyond the rectangle's size, hence the -1: a 20 x 10
        // button passes 19 x 9 and the line lands on its outermost pixels.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(QColor(kSurfaceColour));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void CSkinButton::keyPressEvent(QKeyEvent* event) {
    // Space is QAbstractButton's own; Enter presses a focused button too, before the dialog's
    // default button would take it.
    if (IsPlainEnter(*event)) {
        // Holding Enter clicks once. Repeats are still swallowed by the return below, so they do
        // not travel on to the dialog's default button.
        if (!event->isAutoRepeat()) {
            click();
        }
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CSkinButton::changeEvent(QEvent* event) {
    // A button disabled or enabled under a resting pointer gets no enter or leave event, so the
    // cursor is refreshed here.
    if (event->type() == QEvent::EnabledChange) {
        UpdateCursor();
    }
    QAbstractButton::changeEvent(event);
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    ArmTracking();
    QAbstractButton::enterEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    ArmTracking();
    QAbstractButton::mouseMoveEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    // A timeout still pending would otherwise turn hover on after the pointer has gone.
    hoverTimer_.stop();
    if (hover_ != 0) {
        hover_ = 0;
        UpdateCursor();
        update();
    }
    trackingArmed_ = false;
    QAbstractButton::leaveEvent(event);
}

void CSkinButton::ArmTracking() {
    // Moves made while armed do not restart the timer, so the delay counts from the event that
    // armed it.
    if (!trackingArmed_) {
        trackingArmed_ = true;
        hoverTimer_.start();
    }
}

void CSkinButton::OnHoverTime() {
    if (hover_ != 1) {
        hover_ = 1;
        UpdateCursor();
        update();
    }
    // The next move asks again, as a fresh tracking request would.
    trackingArmed_ = false;
}

void CSkinButton::UpdateCursor() {
    if (IsHover() && isEnabled()) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

// Disabled outranks on, and on outranks hover. A disabled button without a disabled image still
// shows its on image when it is on. Slot 2 is chosen without a HasImage check, so a button that
// can be on needs SetOnImage first.
void CImageButton::PaintFace(QPainter& painter) {
    int slot = kNormalImage;
    if (!isEnabled()) {
        if (HasImage(kDisabledImage)) {
            slot = kDisabledImage;
        } else if (IsOn()) {
            slot = kOnImage;
        }
    } else if (IsOn()) {
        slot = kOnImage;
    } else if (IsHover() && HasImage(kHoverImage)) {
        slot = kHoverImage;
    }
    DrawImage(painter, slot);
}

void CImgTxtButton::SetText(const QString& text) {
    // The text names the button unless its owner gave it a name of its own.
    if (accessibleName().isEmpty() || accessibleName() == text_) {
        setAccessibleName(text);
    }
    // Assigned only after the name check above, which has to compare with the old text.
    text_ = text;
    UpdateToolTip();
    update();
}

void CImgTxtButton::SetTextMargins(int left, int right) {
    leftMargin_ = left;
    rightMargin_ = right;
    UpdateToolTip();
}

void CImgTxtButton::SetElided(bool elided) {
    elided_ = elided;
    UpdateToolTip();
    update();
}

void CImgTxtButton::PaintFace(QPainter& painter) {
    PaintImageAndText(painter, true);
}

void CImgTxtButton::resizeEvent(QResizeEvent* event) {
    UpdateToolTip();
    CImageButton::resizeEvent(event);
}

void CImgTxtButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        UpdateToolTip();
    }
    CImageButton::changeEvent(event);
}

QRect CImgTxtButton::TextRect() const {
    // With the default margins, a button 100 wide gives text from x = 5 with a width of 90.
    return rect().adjusted(leftMargin_, 0, -rightMargin_, 0);
}

QString CImgTxtButton::ShownText() const {
    if (!elided_) {
        return text_;
    }
    return fontMetrics().elidedText(text_, Qt::ElideRight, TextRect().width());
}

void CImgTxtButton::UpdateToolTip() {
    // The shown text differs from the full one only when elision cut it; an empty string removes
    // the tooltip.
    setToolTip(elided_ && ShownText() != text_ ? text_ : QString());
}

// Image and colour are chosen separately: hovering turns the text accent-coloured even without a
// hover image. A disabled button stays dim and, unlike in CImageButton, falls back to the normal
// image even when on.
void CImgTxtButton::PaintImageAndText(QPainter& painter, bool withText) {
    int slot = kNormalImage;
    QRgb colour = kDimTextColour;
    if (!isEnabled()) {
        if (HasImage(kDisabledImage)) {
            slot = kDisabledImage;
        }
    } else if (IsOn()) {
        slot = kOnImage;
        colour = kAccentColour;
    } else if (IsHover()) {
        if (HasImage(kHoverImage)) {
            slot = kHoverImage;
        }
        colour = kAccentColour;
    }
    DrawImage(painter, slot);
    if (withText) {
        painter.setPen(QColor(colour));
        painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         ShownText());
    }
}

void CDblImgButton::SetOnImages(const QString& onNormalPath, const QString& onHoverPath) {
    LoadImage(kOnNormalImage, onNormalPath);
    if (!onHoverPath.isEmpty()) {
        LoadImage(kOnHoverImage, onHoverPath);
    }
}

void CDblImgButton::PaintFace(QPainter& painter) {
    int slot = IsOn() ? kOnNormalImage : kOffNormalImage;
    const int hoverSlot = IsOn() ? kOnHoverImage : kOffHoverImage;
    // Without a hover image the normal image of the same on or off pair stays.
    if (IsHover() && HasImage(hoverSlot)) {
        slot = hoverSlot;
    }
    DrawImage(painter, slot);
}

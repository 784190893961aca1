// Skinned buttons: hover tracking, image choice by state, and the text line.
#include "ui/skin_button.h"

#include <QPainter>

#include "ui/skin.h"

namespace {
constexpr int kHoverTimeMs = 10;
}

CSkinButton::CSkinButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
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

void CSkinButton::enterEvent(QEnterEvent* event) {
    ArmTracking();
    QAbstractButton::enterEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    ArmTracking();
    QAbstractButton::mouseMoveEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    hoverTimer_.stop();
    if (hover_ != 0) {
        hover_ = 0;
        unsetCursor();
        update();
    }
    trackingArmed_ = false;
    QAbstractButton::leaveEvent(event);
}

void CSkinButton::ArmTracking() {
    if (!trackingArmed_) {
        trackingArmed_ = true;
        hoverTimer_.start();
    }
}

void CSkinButton::OnHoverTime() {
    if (hover_ != 1) {
        hover_ = 1;
        setCursor(Qt::PointingHandCursor);
        update();
    }
    // The next move asks again, as a fresh tracking request would.
    trackingArmed_ = false;
}

void CImageButton::paintEvent(QPaintEvent*) {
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
    QPainter painter(this);
    DrawImage(painter, slot);
}

void CImgTxtButton::SetText(const QString& text) {
    text_ = text;
    update();
}

void CImgTxtButton::SetTextMargins(int left, int right) {
    leftMargin_ = left;
    rightMargin_ = right;
}

void CImgTxtButton::paintEvent(QPaintEvent*) {
    PaintImageAndText(true);
}

void CImgTxtButton::PaintImageAndText(bool withText) {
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
    QPainter painter(this);
    DrawImage(painter, slot);
    if (withText) {
        painter.setPen(QColor(colour));
        painter.drawText(rect().adjusted(leftMargin_, 0, -rightMargin_, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    }
}

void CDblImgButton::SetOnImages(const QString& onNormalPath, const QString& onHoverPath) {
    LoadImage(kOnNormalImage, onNormalPath);
    if (!onHoverPath.isEmpty()) {
        LoadImage(kOnHoverImage, onHoverPath);
    }
}

void CDblImgButton::paintEvent(QPaintEvent*) {
    int slot = IsOn() ? kOnNormalImage : kOffNormalImage;
    const int hoverSlot = IsOn() ? kOnHoverImage : kOffHoverImage;
    if (IsHover() && HasImage(hoverSlot)) {
        slot = hoverSlot;
    }
    QPainter painter(this);
    DrawImage(painter, slot);
}

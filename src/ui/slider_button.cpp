// The slider thumb: clamping, the value mapping and its reports.
#include "ui/slider_button.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "platform/messages.h"
#include "ui/skin.h"
#include "ui/window_message.h"

// The thumb converts between a value from 0 to 100 and its top-left pixel in the parent. Drags,
// MoveThumbTo and value placements all end in ChangePosition, which clamps, posts a report and
// moves the widget. The armed_ flag tells it whether to derive the value from the pixels or leave
// that to Place. Image, orientation and track have to be set before the first placement, in that
// order for image and track.
CSliderButton::CSliderButton(QWidget* parent, QObject* notifyWindow)
    : QWidget(parent), notifyWindow_(notifyWindow) {}

void CSliderButton::SetImage(const QString& path) {
    image_ = LoadSkinImage(path);
    update();
}

void CSliderButton::SetOrientation(bool vertical, bool topIsMinimum) {
    vertical_ = vertical;
    topIsMinimum_ = topIsMinimum;
}

void CSliderButton::SetTrack(int minCentreX, int maxCentreX, int minCentreY, int maxCentreY) {
    const int halfWidth = image_.width() / 2;
    const int halfHeight = image_.height() / 2;
    // Centre limits become top-left limits: an image 20 wide with centres 50 to 150 gives 40 to
    // 140.
    minX_ = minCentreX - halfWidth;
    maxX_ = maxCentreX - halfWidth;
    minY_ = minCentreY - halfHeight;
    maxY_ = maxCentreY - halfHeight;
}

void CSliderButton::SetPos(int value) {
    Place(value, false);
}

void CSliderButton::StepBy(int delta) {
    // Clamping first means Place does not reject the step: 95 plus 10 becomes 100.
    Place(std::clamp(value_ + delta, rangeMin_, rangeMax_), true);
}

// The position is reported first without a value, as for any placement; a user change then
// reports the exact value, which the pixel position would round.
void CSliderButton::Place(int value, bool reportValue) {
    if (value < rangeMin_ || value > rangeMax_) {
        return;
    }
    // Makes the next ChangePosition report -1 and re-arm itself. Cleared only after the range
    // check, since an early return would leave the next drag without a value.
    armed_ = false;
    const int range = rangeMax_ - rangeMin_;
    const int offset = value - rangeMin_;
    QPoint target(currentX_, currentY_);
    if (!vertical_) {
        target.setX(minX_ + (maxX_ - minX_) * offset / range);
    } else if (topIsMinimum_) {
        target.setY(minY_ + (maxY_ - minY_) * offset / range);
    } else {
        // The minimum lies at the bottom: with limits 0 and 100, value 30 gives y = 70.
        target.setY(maxY_ - (maxY_ - minY_) * offset / range);
    }
    ChangePosition(target);
    // Stores the exact value, which pixels may not hold: on a 50-pixel track 33 lands at offset
    // 16, and ValueAt would read 32 back.
    value_ = value;
    if (reportValue) {
        Report(value);
    }
}

void CSliderButton::MoveThumbTo(int x, int y) {
    QPoint target(currentX_, currentY_);
    if (vertical_) {
        target.setY(y - image_.height() / 2);
    } else {
        target.setX(x - image_.width() / 2);
    }
    ChangePosition(target);
}

void CSliderButton::ChangePosition(QPoint proposed) {
    // std::clamp requires low <= high; if the limits are reversed, std::max collapses them and the
    // thumb stays at the minimum.
    const QPoint clamped(std::clamp(proposed.x(), minX_, std::max(minX_, maxX_)),
                         std::clamp(proposed.y(), minY_, std::max(minY_, maxY_)));
    int reported = rangeMin_ - 1;
    if (armed_) {
        value_ = ValueAt(clamped);
        reported = value_;
    } else {
        armed_ = true;
    }
    currentX_ = clamped.x();
    currentY_ = clamped.y();
    // Report computes the centre from currentX_ and currentY_, so both are updated first.
    Report(reported);
    move(clamped);
}

void CSliderButton::Report(int value) {
    const int centre = vertical_ ? currentY_ + image_.height() / 2 : currentX_ + image_.width() / 2;
    PostWindowMessage(notifyWindow_, WM_SLIDER_POS, uintptr_t(centre), value);
}

int CSliderButton::ValueAt(QPoint topLeft) const {
    const int range = rangeMax_ - rangeMin_;
    const int length = vertical_ ? maxY_ - minY_ : maxX_ - minX_;
    // A thumb as long as its track cannot move: it stays at the minimum.
    if (length == 0) {
        return rangeMin_;
    }
    if (!vertical_) {
        return rangeMin_ + range * (topLeft.x() - minX_) / length;
    }
    if (topIsMinimum_) {
        return rangeMin_ + range * (topLeft.y() - minY_) / length;
    }
    return rangeMin_ + range * (maxY_ - topLeft.y()) / length;
}

void CSliderButton::paintEvent(QPaintEvent*) {
    if (!image_.isNull()) {
        CSkinPainter(this).drawImage(QPoint(0, 0), image_);
    }
}

void CSliderButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragOffset_ = event->position().toPoint();
    }
}

void CSliderButton::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        // Subtracting the grab point keeps the same thumb pixel under the pointer: grabbed 6
        // pixels in, with the pointer now at parent x = 56, the thumb goes to 50.
        ChangePosition(mapToParent(event->position().toPoint()) - dragOffset_);
    }
}

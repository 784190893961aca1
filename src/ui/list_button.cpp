// Drop-down lists: opening, rows, scrolling by the thumb, choosing and closing.
#include "ui/list_button.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "platform/messages.h"
#include "ui/skin.h"
#include "ui/window_message.h"

namespace {
// A press on the list button opens a separate window under it, holding a panel of row buttons that
// is shifted upwards to scroll. The choice travels back as WM_LIST_SELECT: a row's click posts its
// index to the pop-up, which passes it on to the list button and closes, and the button looks the
// index up in its own items. The thumb reports to the pop-up with WM_SLIDER_POS, a value from 0 to
// 100 that is scaled to pixels. The row images must be set before the first opening, because the
// normal one gives the row size.
constexpr int kFirstRowId = 100;
constexpr QRgb kPopupBackColour = qRgb(113, 112, 113);
constexpr int kCloseCheckMs = 200;
}  // namespace

CListPanel::CListPanel(QWidget* popup) : QWidget(popup), font_(SkinFont(18)) {}

void CListPanel::SetItemImages(const QString& normalPath, const QString& hoverPath) {
    normalPath_ = normalPath;
    hoverPath_ = hoverPath;
}

// An empty list returns before the old rows are touched, matching the same check in Popup.
// Otherwise the panel is rebuilt from nothing, so no state of an earlier opening survives.
void CListPanel::Populate(const QStringList& items, int scrollbarWidth) {
    if (items.isEmpty()) {
        return;
    }
    for (CImgTxtButton* row : rows_) {
        delete row;
    }
    rows_.clear();
    contentWidth_ = 0;
    contentHeight_ = 0;
    for (int index = 0; index < items.size(); ++index) {
        auto* row = new CImgTxtButton(this);
        SetControlId(row, kFirstRowId + index);
        row->setFont(font_);
        row->SetImages(normalPath_, hoverPath_);
        row->SetElided(true);
        // The keyboard chooses with the arrow keys on the list button; the pop-up never takes the
        // focus from the dialog.
        row->setFocusPolicy(Qt::NoFocus);
        row->SetText(items[index]);
        row->SizeToImage();
        // The running height is the top of the next row: with rows 20 pixels high, the row of
        // index 3 lands at y = 60.
        row->move(0, contentHeight_);
        row->show();
        contentHeight_ += row->height();
        contentWidth_ = row->width();
        // The index is captured by value, since the loop variable is gone by the time of a click.
        // The parent is the pop-up given to the constructor.
        connect(row, &QAbstractButton::clicked, this, [this, index] {
            PostWindowMessage(parentWidget(), WM_LIST_SELECT, uintptr_t(index), 0);
        });
        rows_.push_back(row);
    }
    // The rows keep their full width and the narrower panel clips them, which leaves the strip at
    // the right free for the track. Rows of 120 pixels and a thumb of 16 give a panel of 104.
    contentWidth_ -= scrollbarWidth;
    setGeometry(0, 0, contentWidth_, contentHeight_);
    show();
}

// Qt::Tool makes this a window of its own, so the dialog's edges do not clip it. The list button
// is still its parent, which is how customEvent finds the receiver of the choice.
CListOutPanel::CListOutPanel(QWidget* listButton)
    : QWidget(listButton, Qt::Tool | Qt::FramelessWindowHint), content_(this), thumb_(this, this) {
    track_ = LoadSkinImage(SkinFile("scrollbar.png"));
    SetControlId(&thumb_, kThumbId);
    thumb_.SetImage(SkinFile("scrollbarbtn.png"));
    thumb_.SizeToImage();
    thumb_.SetOrientation(true, true);
    thumb_.hide();
    closeTimer_.setInterval(kCloseCheckMs);
    connect(&closeTimer_, &QTimer::timeout, this, &CListOutPanel::OnCloseTime);
}

void CListOutPanel::SetItemImages(const QString& normalPath, const QString& hoverPath) {
    content_.SetItemImages(normalPath, hoverPath);
    // Loaded only for its size. A missing image gives 0 by 0, and Popup then does not show the
    // window.
    const QImage row = LoadSkinImage(normalPath);
    rowWidth_ = row.width();
    rowHeight_ = row.height();
}

void CListOutPanel::Popup(int x, int y, int ownerHeight, const QStringList& items) {
    if (items.isEmpty()) {
        return;
    }
    const int count = int(items.size());
    int scrollbarWidth = 0;
    width_ = rowWidth_;
    // Five rows still fit without a scrollbar; the sixth brings it in.
    scrollbarShown_ = count > kVisibleRows;
    if (!scrollbarShown_) {
        height_ = rowHeight_ * count;
    } else {
        height_ = kVisibleRows * rowHeight_;
        // The pixels that do not fit: 8 rows of 20 pixels show 100 and leave a range of 60.
        scrollRange_ = rowHeight_ * (count - kVisibleRows);
        const int thumbWidth = thumb_.width();
        const int thumbHeight = thumb_.height();
        trackRect_ = QRect(rowWidth_ - thumbWidth, 0, thumbWidth, height_);
        const int centreX = trackRect_.left() + thumbWidth / 2;
        // Both x values are equal, so the track is vertical. The ends lie half a thumb inside it:
        // a height of 100 and a thumb of 20 give centres from 10 to 90.
        thumb_.SetTrack(centreX, centreX, thumbHeight / 2, height_ - thumbHeight / 2);
        scrollbarWidth = thumbWidth;
    }
    content_.Populate(items, scrollbarWidth);
    thumb_.setVisible(scrollbarShown_);
    // The thumb's report scrolls the rows back to the first one.
    thumb_.MoveThumbTo(0, 0);
    update(trackRect_);
    ownerHeight_ = ownerHeight;
    setGeometry(x, y, width_, height_);
    // Without a row image there is nothing to show.
    if (width_ > 0 && height_ > 0) {
        show();
        closeTimer_.start();
    }
}

void CListOutPanel::paintEvent(QPaintEvent*) {
    CSkinPainter painter(this);
    painter.fillRect(rect(), QColor(kPopupBackColour));
    if (scrollbarShown_ && !track_.isNull()) {
        painter.drawImage(trackRect_.topLeft(), track_);
    }
}

void CListOutPanel::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && scrollbarShown_ && trackRect_.contains(at)) {
        // Moving the thumb also makes it report, and customEvent scrolls the rows from that
        // report.
        thumb_.MoveThumbTo(at.x(), at.y());
    }
}

void CListOutPanel::wheelEvent(QWheelEvent* event) {
    const int notches = event->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
    if (!scrollbarShown_ || notches == 0 || rowHeight_ <= 0) {
        return;
    }
    // One whole row per notch, from the row nearest the top after a drag.
    const int lastTopRow = scrollRange_ / rowHeight_;
    // Half a row is added so that the division rounds to the nearest row: with rows of 20 pixels,
    // an offset of 45 gives 55 / 20 = 2.
    const int topRow = (-content_.y() + rowHeight_ / 2) / rowHeight_;
    // Turning the wheel up gives positive notches and so a smaller top row. With 8 rows of 20
    // pixels the last top row is 3, and the offset stays within 0 to 60.
    const int offset = std::clamp(topRow - notches, 0, lastTopRow) * rowHeight_;
    content_.move(0, -offset);
    // The thumb follows without a report of its own, which would scroll again by its rounding.
    thumb_.SetPos(offset * 100 / scrollRange_);
}

void CListOutPanel::customEvent(QEvent* event) {
    if (event->type() != CWindowMessage::EventType()) {
        return;
    }
    const auto* message = static_cast<CWindowMessage*>(event);
    if (message->id == WM_SLIDER_POS) {
        // Values above 100 (the -1 of SetPos, taken unsigned) are no scroll position.
        if (uintptr_t(message->lParam) <= 100) {
            // The panel moves up as the value grows: 50 in a range of 60 puts its top at -30.
            content_.move(0, -(scrollRange_ * int(message->lParam) / 100));
        }
    } else if (message->id == WM_LIST_SELECT) {
        PostWindowMessage(parentWidget(), WM_LIST_SELECT, message->wParam, message->lParam);
        Close();
    }
}

void CListOutPanel::Close() {
    hide();
    closeTimer_.stop();
}

void CListOutPanel::OnCloseTime() {
    // The pointer is polled by the timer, so the pop-up also closes when the pointer never entered
    // it. In its own coordinates the button's strip lies above zero, hence the negative top of the
    // rectangle.
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    if (!QRect(0, -ownerHeight_, width_, height_ + ownerHeight_).contains(cursor)) {
        Close();
    }
}

CListButton::CListButton(QWidget* parent) : CImgTxtButton(parent), popup_(this) {
    setFont(SkinFont(18));
    SetElided(true);
}

void CListButton::AddItem(const QString& text) {
    items_.append(text);
}

int CListButton::FindItem(const QString& text) const {
    return int(items_.indexOf(text));
}

void CListButton::SetText(const QString& text) {
    CImgTxtButton::SetText(FindItem(text) < 0 ? QString() : text);
}

void CListButton::PaintFace(QPainter& painter) {
    // A disabled list with a disabled image shows that image alone.
    PaintImageAndText(painter, isEnabled() || !HasImage(kDisabledImage));
}

void CListButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        CImgTxtButton::mousePressEvent(event);
        return;
    }
    // The pop-up is placed in screen coordinates, so the button's corner is converted first;
    // adding the height puts the list directly below.
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    popup_.Popup(topLeft.x(), topLeft.y() + height(), height(), items_);
}

void CListButton::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
    if (step == 0 || items_.isEmpty()) {
        CImgTxtButton::keyPressEvent(event);
        return;
    }
    const int current = FindItem(GetText());
    // The ends do not wrap: with 4 items, Down on index 3 stays there. When the text matches no
    // item, either arrow picks the first.
    const int next = current < 0 ? 0 : std::clamp(current + step, 0, int(items_.size()) - 1);
    CImgTxtButton::SetText(items_[next]);
}

void CListButton::customEvent(QEvent* event) {
    if (event->type() != CWindowMessage::EventType()) {
        return;
    }
    const auto* message = static_cast<CWindowMessage*>(event);
    // The index is checked against the items before use; the unsigned comparison also refuses
    // everything when the list is empty.
    if (message->id != WM_LIST_SELECT || message->wParam >= uintptr_t(items_.size())) {
        return;
    }
    const QString& item = items_[qsizetype(message->wParam)];
    if (item != GetText()) {
        CImgTxtButton::SetText(item);
    }
}

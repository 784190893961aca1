// Owner-drawn buttons painted from skin images: image only, image with text, and two image pairs.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QTimer>

#include <array>

class QKeyEvent;
class QPainter;

// Return, or Enter on the keypad, without Shift, Ctrl or Alt.
bool IsPlainEnter(const QKeyEvent& event);

// Hover tracking, the hand cursor, the on state and four images; a click is QAbstractButton's
// clicked(). No pressed look. The keyboard reaches a button with Tab (a click never takes the
// focus), marks it with an accent frame, and presses it with Space or Enter.
class CSkinButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit CSkinButton(QWidget* parent = nullptr);

    // The hover image is loaded only when its path is not empty.
    void SetImages(const QString& normalPath, const QString& hoverPath = QString());
    // Resizes to the normal image without moving; a missing image makes the button 0 x 0.
    void SizeToImage();
    // 0 when the normal image is not loaded.
    int GetImageWidth() const { return images_[0].width(); }
    int GetImageHeight() const { return images_[0].height(); }
    void SetOn(bool on);
    bool IsOn() const { return on_; }

  protected:
    // Slot 0 is the normal image and slot 1 its hover image; the classes name the other two.
    void LoadImage(int slot, const QString& path);
    bool HasImage(int slot) const { return !images_[size_t(slot)].isNull(); }
    // Copies the image unscaled to the top-left corner; an empty slot draws nothing.
    void DrawImage(QPainter& painter, int slot) const;
    bool IsHover() const { return hover_ == 1; }
    // The look of the state, without the focus mark.
    virtual void PaintFace(QPainter& painter) = 0;

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void ArmTracking();
    void OnHoverTime();
    // The hand only while hovering an enabled button.
    void UpdateCursor();

    std::array<QImage, 4> images_;
    int hover_ = 0;
    bool trackingArmed_ = false;
    bool on_ = false;
    // The pointer must rest this long before the hover look shows.
    QTimer hoverTimer_;
};

// Images: normal, hover, on, disabled.
class CImageButton : public CSkinButton {
    Q_OBJECT
  public:
    enum { kNormalImage = 0, kHoverImage = 1, kOnImage = 2, kDisabledImage = 3 };
    using CSkinButton::CSkinButton;

    void SetOnImage(const QString& path) { LoadImage(kOnImage, path); }
    void SetDisabledImage(const QString& path) { LoadImage(kDisabledImage, path); }

  protected:
    void PaintFace(QPainter& painter) override;
};

// A line of text over the image, grey or orange by state, between two margins. The text is also
// the button's accessible name, unless the owner names it otherwise.
class CImgTxtButton : public CImageButton {
    Q_OBJECT
  public:
    using CImageButton::CImageButton;

    void SetText(const QString& text);
    QString GetText() const { return text_; }
    void SetTextMargins(int left, int right);
    // A text too long for its margins ends in "…" and shows whole in a tooltip, instead of being
    // cut off.
    void SetElided(bool elided);

  protected:
    void PaintFace(QPainter& painter) override;
    // Draws the image and, when `withText`, the text in the colour of the state.
    void PaintImageAndText(QPainter& painter, bool withText);
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QRect TextRect() const;
    QString ShownText() const;
    void UpdateToolTip();

    int leftMargin_ = 5;
    int rightMargin_ = 5;
    bool elided_ = false;
    QString text_;
};

// Images: off normal, off hover, on normal, on hover; drawn the same enabled or not.
class CDblImgButton : public CSkinButton {
    Q_OBJECT
  public:
    enum { kOffNormalImage = 0, kOffHoverImage = 1, kOnNormalImage = 2, kOnHoverImage = 3 };
    using CSkinButton::CSkinButton;

    void SetOnImages(const QString& onNormalPath, const QString& onHoverPath = QString());

  protected:
    void PaintFace(QPainter& painter) override;
};

// The thumb of a slider or scrollbar: dragged by the user, clamped to its track, reporting its
// position and value to a window with WM_SLIDER_POS.
#pragma once

#include <QImage>
#include <QWidget>

class CSliderButton : public QWidget {
    Q_OBJECT
  public:
    // `notifyWindow` is usually the parent; it receives WM_SLIDER_POS with wParam = the thumb's
    // centre along its axis and lParam = the value, or -1 for a move made by SetPos.
    explicit CSliderButton(QWidget* parent, QObject* notifyWindow);

    void SetImage(const QString& path);
    void SizeToImage() { resize(image_.size()); }
    void SetOrientation(bool vertical, bool topIsMinimum);
    // The allowed range of the thumb's centre, in parent coordinates; load the image first.
    void SetTrack(int minCentreX, int maxCentreX, int minCentreY, int maxCentreY);
    // Places the thumb for a value within the range; other values are ignored.
    void SetPos(int value);
    // Moves the value by `delta`, clamped to the range, and reports it as a user change: the
    // keyboard's way of moving the thumb.
    void StepBy(int delta);
    // Centres the thumb on the point along its axis, clamped; reported as a user change.
    void MoveThumbTo(int x, int y);
    int GetValue() const { return value_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    // Every change of position passes here: clamp, value, report, move.
    void ChangePosition(QPoint proposed);
    void Place(int value, bool reportValue);
    void Report(int value);
    int ValueAt(QPoint topLeft) const;

    QObject* const notifyWindow_;
    QImage image_;
    bool vertical_ = false;
    bool topIsMinimum_ = false;
    bool armed_ = true;
    int minX_ = 0;
    int maxX_ = 100;
    int minY_ = 0;
    int maxY_ = 100;
    const int rangeMin_ = 0;
    const int rangeMax_ = 100;
    int value_ = 0;
    int currentX_ = 0;
    int currentY_ = 0;
    QPoint dragOffset_;
};

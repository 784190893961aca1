// A caption that draws its own grey text with a transparent background.
#pragma once

#include <QLabel>

class CLabel : public QLabel {
    Q_OBJECT
  public:
    explicit CLabel(QWidget* parent = nullptr);

    // Weight 2; a face name of more than 31 characters is cut to 31.
    void SetLabelFont(const QString& faceName, int height);

  protected:
    // Left-aligned from the top, breaking only at line breaks, clipped to the label.
    void paintEvent(QPaintEvent* event) override;
};

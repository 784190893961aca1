// Skinned drop-down lists: the closed list button, its pop-up with at most five rows and a
// scrollbar, and the content panel of rows that the scrollbar moves.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "ui/skin_button.h"
#include "ui/slider_button.h"

// The rows, one CImgTxtButton per item with control id 100 + its index; a click posts
// WM_LIST_SELECT with the index to the pop-up.
class CListPanel : public QWidget {
    Q_OBJECT
  public:
    explicit CListPanel(QWidget* popup);

    void SetItemImages(const QString& normalPath, const QString& hoverPath);
    // Rebuilds the rows; the panel is `scrollbarWidth` narrower than a row.
    void Populate(const QStringList& items, int scrollbarWidth);

  private:
    std::vector<CImgTxtButton*> rows_;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    const QFont font_;
    QString normalPath_;
    QString hoverPath_;
};

// Opens under its list button and closes on a chosen row, or once the pointer has left it and
// the strip of the button's height above it.
class CListOutPanel : public QWidget {
    Q_OBJECT
  public:
    enum { kThumbId = 1069 };
    static constexpr int kVisibleRows = 5;

    explicit CListOutPanel(QWidget* listButton);

    // Both row images; the normal one gives the row size.
    void SetItemImages(const QString& normalPath, const QString& hoverPath);
    // Fills and shows the pop-up with its top-left corner at (x, y), screen coordinates.
    void Popup(int x, int y, int ownerHeight, const QStringList& items);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    void Close();
    void OnCloseTime();

    CListPanel content_;
    QImage track_;
    CSliderButton thumb_;
    QRect trackRect_;
    bool scrollbarShown_ = false;
    int width_ = 0;
    int height_ = 0;
    int rowWidth_ = 0;
    int rowHeight_ = 0;
    int ownerHeight_ = 0;
    int scrollRange_ = 0;
    QTimer closeTimer_;
};

// Shows the current text over its image and owns the items; a press opens the pop-up and never
// clicks. With the focus, the arrow keys step through the items. The owner reads the text when
// it needs it.
class CListButton : public CImgTxtButton {
    Q_OBJECT
  public:
    explicit CListButton(QWidget* parent = nullptr);

    void AddItem(const QString& text);
    // The index of the first item equal to `text`, or -1.
    int FindItem(const QString& text) const;
    // A text that is not among the items becomes the empty text.
    void SetText(const QString& text);
    CListOutPanel& PopupPanel() { return popup_; }

  protected:
    void PaintFace(QPainter& painter) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    QStringList items_;
    CListOutPanel popup_;
};

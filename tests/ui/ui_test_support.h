// Shared pieces of the widget tests: the solid-colour test skin, pixel probes, a recorder of
// window messages and a helper that acts on the next modal dialog.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/window_message.h"

// Writes every skin image the program names, each one solid colour of its own stored with alpha
// 0 (so a drawn image proves that alpha is ignored), and points g_strAppDir at it.
class CTestSkin {
  public:
    CTestSkin();
    static QRgb Colour(const char* name);
    static QSize Size(const char* name);

  private:
    QTemporaryDir folder_;
};

// The colour of one pixel of the widget as it paints itself and its children.
QRgb PixelAt(QWidget& widget, QPoint at);
// True when some pixel of `area` has exactly `colour`.
bool HasPixel(const QImage& image, const QRect& area, QRgb colour);
QImage Grab(QWidget& widget);

// Keeps the window messages posted to it.
class CMessageRecorder : public QWidget {
  public:
    struct Entry {
        uint32_t id;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<Entry> messages;
    // The wParams of the messages with this id, in arrival order.
    std::vector<uintptr_t> WParams(uint32_t id) const;

  protected:
    void customEvent(QEvent* event) override;
};

// Runs `act` once on the next modal widget that opens, from the event loop, while it lives.
class CModalActor {
  public:
    explicit CModalActor(std::function<void(QWidget*)> act);
    bool Acted() const { return acted_; }

  private:
    QTimer poll_;
    bool acted_ = false;
};

// The child with this control id.
template <typename T>
T* FindControl(QWidget& parent, int id) {
    return parent.findChild<T*>(QString::number(id));
}

// Lets posted window messages arrive.
void DeliverPosted();

// The base of the skinned modal dialogs: borderless, a background image inside a one-pixel
// orange frame.
#pragma once

#include <QDialog>
#include <QImage>

class CSkinDialog : public QDialog {
    Q_OBJECT
  public:
    // A dialog opens centred over `parent`, or over the screen without one.
    explicit CSkinDialog(QWidget* parent);

    // Runs the dialog modally: IDOK when it was accepted, else IDCANCEL (Esc included).
    int DoModal();

  protected:
    void LoadBackground(const char* name);
    const QImage& Background() const { return background_; }
    int BackgroundWidth() const { return background_.width(); }
    int BackgroundHeight() const { return background_.height(); }
    // The background plus its frame.
    void ResizeToBackground();

    void paintEvent(QPaintEvent* event) override;

  private:
    QImage background_;
};

// The base of the skinned modal dialogs: borderless, a background image inside a one-pixel
// orange frame.
#pragma once

#include <QDialog>
#include <QImage>

class CImageButton;
class CSkinButton;

class CSkinDialog : public QDialog {
    Q_OBJECT
  public:
    // A dialog opens centred over `parent`, or over the screen without one.
    explicit CSkinDialog(QWidget* parent);

    // Runs the dialog modally: IDOK when it was accepted, else IDCANCEL (Esc included).
    int DoModal();

  protected:
    // Enter anywhere in the dialog clicks this button, unless a focused button takes it itself;
    // the button also has the focus when the dialog opens.
    void SetDefaultButton(CSkinButton& button);
    // Loads the normal and hover images, sizes the button to them and moves it.
    static void PlaceButton(CImageButton& button, int id, const char* image, const char* hoverImage,
                            QPoint at);
    void LoadBackground(const char* name);
    const QImage& Background() const { return background_; }
    int BackgroundWidth() const { return background_.width(); }
    int BackgroundHeight() const { return background_.height(); }
    // The background plus its frame.
    void ResizeToBackground();

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QImage background_;
    CSkinButton* defaultButton_ = nullptr;
};

// The skinned message box, the one way the program shows a message to the user.
#pragma once

#include <QImage>
#include <QLabel>

#include "ui/skin_button.h"
#include "ui/skin_dialog.h"

// The main window sets this when it is constructed; message boxes and the modal dialogs open
// over it. Null before.
extern QWidget* g_pMainWnd;

// Shows `text` modally over the main window; true exactly when the user chose OK.
bool ShowMessage(const QString& text, bool withCancel = false);

class CMsgPanel : public CSkinDialog {
    Q_OBJECT
  public:
    enum { kCloseId = 8, kTextId = 1058 };

    CMsgPanel(QWidget* parent, const QString& text, bool withCancel);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void PlaceText();
    void PlaceButtons();

    QImage icon_;
    int iconLeft_ = 0;
    const bool withCancel_;
    QLabel text_;
    CImageButton ok_;
    CImageButton cancel_;
    CImageButton close_;
};

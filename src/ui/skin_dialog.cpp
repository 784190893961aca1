// Skinned dialogs: the frame, the background and the modal run.
#include "ui/skin_dialog.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/skin.h"
#include "ui/skin_button.h"

// A derived dialog loads its background, places its buttons and sizes itself with
// ResizeToBackground, which needs the background loaded. Painting fills the window with the accent
// colour and draws the image one pixel in, so the uncovered edge forms the frame. Enter goes to
// the default button, and DoModal turns the dialog result into a control id.
CSkinDialog::CSkinDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {}

int CSkinDialog::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSkinDialog::SetDefaultButton(CSkinButton& button) {
    // Only the address is kept, so the button must live as long as the dialog handles keys.
    defaultButton_ = &button;
    button.setFocus();
}

void CSkinDialog::PlaceButton(CImageButton& button, int id, const char* image,
                              const char* hoverImage, QPoint at) {
    SetControlId(&button, id);
    button.SetImages(SkinFile(image), SkinFile(hoverImage));
    button.SizeToImage();
    button.move(at);
}

void CSkinDialog::LoadBackground(const char* name) {
    background_ = LoadSkinImage(SkinFile(name));
}

void CSkinDialog::ResizeToBackground() {
    resize(background_.width() + 2, background_.height() + 2);
}

void CSkinDialog::paintEvent(QPaintEvent*) {
    CSkinPainter painter(this);
    painter.fillRect(rect(), QColor(kAccentColour));
    if (!background_.isNull()) {
        painter.drawImage(QPoint(1, 1), background_);
    }
}

void CSkinDialog::keyPressEvent(QKeyEvent* event) {
    if (IsPlainEnter(*event) && defaultButton_ != nullptr) {
        if (defaultButton_->isVisible() && defaultButton_->isEnabled()) {
            defaultButton_->click();
        }
        // Enter is consumed even when the default button is hidden or disabled, which keeps
        // QDialog's own Enter handling out.
        return;
    }
    QDialog::keyPressEvent(event);
}

// The message box: its layout around the icon and the text, and ShowMessage.
#include "ui/msg_panel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/skin.h"
#include "ui/ui_strings.h"

// Builds a message box, runs it modally and turns its result into a yes or no. The constructor
// works in a fixed order: font, background, icon and text come first, because the two placing
// methods compute positions from their sizes. Cancel and the close button both reject, so the
// caller cannot tell them apart.
QWidget* g_pMainWnd = nullptr;

namespace {
constexpr qreal kMessageOpacity = 200.0 / 255.0;
constexpr int kTextTop = 50;
constexpr int kTextHeight = 40;
constexpr int kIconTop = 45;
constexpr int kButtonGap = 12;
}  // namespace

bool ShowMessage(const QString& text, bool withCancel) {
    CMsgPanel panel(g_pMainWnd, text, withCancel);
    return panel.DoModal() == IDOK;
}

CMsgPanel::CMsgPanel(QWidget* parent, const QString& text, bool withCancel)
    : CSkinDialog(parent),
      withCancel_(withCancel),
      text_(this),
      ok_(this),
      cancel_(this),
      close_(this) {
    setWindowOpacity(kMessageOpacity);
    // Set before PlaceText, which measures the text with this font.
    setFont(DialogTemplateFont());
    LoadBackground("msg_bg.png");
    icon_ = LoadSkinImage(SkinFile("warning.png"));

    SetControlId(&text_, kTextId);
    // Plain text keeps characters such as < in a message from being read as markup.
    text_.setTextFormat(Qt::PlainText);
    text_.setText(text);
    PlaceText();
    PlaceButtons();
    ResizeToBackground();
    SetDefaultButton(ok_);

    connect(&ok_, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(&cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(&close_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void CMsgPanel::PlaceText() {
    const int backgroundWidth = BackgroundWidth();
    const int iconWidth = icon_.width();
    // Rounded up, since a label even a fraction too narrow would wrap its last word.
    const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_.text())));
    int left = 0;
    int width = textWidth;
    // With a background of 300 and an icon of 40, a text wider than 230 wraps: it gets left 55 and
    // width 230, ending 15 pixels before the edge. A text of 100 puts the icon at 80 and itself at
    // 120, leaving 80 free on both sides.
    if (textWidth + iconWidth > backgroundWidth - 30) {
        // Too long for one line beside the icon: the icon goes left and the text wraps.
        iconLeft_ = 15;
        width = backgroundWidth - iconWidth - 30;
        left = iconWidth + 15;
    } else {
        iconLeft_ = (backgroundWidth - textWidth - iconWidth) / 2;
        left = iconWidth + iconLeft_;
    }
    text_.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text_.setWordWrap(true);
    QPalette palette = text_.palette();
    palette.setColor(QPalette::WindowText, QColor(kLabelTextColour));
    text_.setPalette(palette);
    text_.setGeometry(left, kTextTop, width, kTextHeight);
}

void CMsgPanel::PlaceButtons() {
    const int backgroundWidth = BackgroundWidth();
    const int buttonTop = BackgroundHeight() - 30;
    SetControlId(&ok_, IDOK);
    SetControlId(&cancel_, IDCANCEL);
    SetControlId(&close_, kCloseId);
    ok_.setAccessibleName(LangString(kOkEntry));
    cancel_.setAccessibleName(LangString(kCancelEntry));
    close_.setAccessibleName(LangString(kCloseEntry));
    ok_.SetImages(SkinFile("ok.png"), SkinFile("ok_o.png"));
    ok_.SizeToImage();
    cancel_.SetImages(SkinFile("cancel.png"), SkinFile("cancel_o.png"));
    cancel_.SizeToImage();
    if (withCancel_) {
        // Centres the pair with its gap: a background of 300 and two buttons of 60 give 84 for OK
        // and 156 for Cancel, which ends at 216, again 84 from the edge.
        const int left =
            (backgroundWidth - cancel_.GetImageWidth() - ok_.GetImageWidth() - kButtonGap) / 2;
        ok_.move(left, buttonTop);
        cancel_.move(left + ok_.GetImageWidth() + kButtonGap, buttonTop);
    } else {
        ok_.move((backgroundWidth - ok_.GetImageWidth()) / 2, buttonTop);
        cancel_.hide();
    }
    close_.SetImages(SkinFile("msgclose.png"), SkinFile("msgclose_o.png"));
    close_.SizeToImage();
    close_.move(backgroundWidth - close_.GetImageWidth() - 4, 4);
}

void CMsgPanel::paintEvent(QPaintEvent* event) {
    // The base class paints first; the icon has to go on top of the background.
    CSkinDialog::paintEvent(event);
    if (!icon_.isNull()) {
        CSkinPainter(this).drawImage(QPoint(iconLeft_, kIconTop), icon_);
    }
}

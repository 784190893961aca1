// The exit question: two options that behave as a radio pair, committed to LastAction on OK.
#include "ui/exit_dlg.h"

#include "app/app_config.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"
#include "ui/ui_strings.h"

namespace {
// Lays the question out at fixed offsets over its background picture and keeps the answer in one
// boolean. The starting choice and clicks on either option go through Choose, which updates the
// boolean and both options together. OK alone writes the answer to LastAction, as 1 for exit and 0
// for minimising; the cancel and close buttons reject the dialog and leave the configuration as it
// was.
constexpr int kOptionLeft = 48;
constexpr int kOptionsTop = 76;
constexpr int kOkLeft = 87;
constexpr int kButtonGap = 12;
}  // namespace

CExitDlg::CExitDlg()
    : CSkinDialog(g_pMainWnd),
      close_(this),
      minimiseOption_(this),
      exitOption_(this),
      ok_(this),
      cancel_(this),
      optionFont_(SkinFont(18)) {
    LoadBackground("exitbg.png");
    const int width = BackgroundWidth();
    const int height = BackgroundHeight();

    SetControlId(&close_, kCloseId);
    close_.SetImages(SkinFile("addclose.png"), SkinFile("addclose_o.png"));
    close_.SizeToImage();
    close_.move(width - close_.GetImageWidth() + 1, 1);
    close_.setAccessibleName(LangString(kCloseEntry));

    SetControlId(&minimiseOption_, kMinimiseOptionId);
    PlaceOption(minimiseOption_, "exitmini.png", "exitmini_o.png", "exitmini_d.png", 11,
                kOptionsTop);
    SetControlId(&exitOption_, kExitOptionId);
    // Stands directly below the first option, so that one must be placed, and thereby sized,
    // before its height is read here.
    PlaceOption(exitOption_, "exitexit.png", "exitexit_o.png", "exitexit_d.png", 12,
                kOptionsTop + minimiseOption_.height());

    SetControlId(&ok_, IDOK);
    ok_.SetImages(SkinFile("ok.png"), SkinFile("ok_o.png"));
    ok_.SizeToImage();
    ok_.move(kOkLeft, height - 31);
    ok_.setAccessibleName(LangString(kOkEntry));
    SetControlId(&cancel_, IDCANCEL);
    cancel_.SetImages(SkinFile("cancel.png"), SkinFile("cancel_o.png"));
    cancel_.SizeToImage();
    // Starts one gap after the OK picture: with a picture 70 wide, at 87 + 70 + 12 = 169.
    cancel_.move(kOkLeft + ok_.GetImageWidth() + kButtonGap, height - 31);
    cancel_.setAccessibleName(LangString(kCancelEntry));
    SetDefaultButton(ok_);

    // Any LastAction other than 1 counts as minimising.
    Choose(g_pAppConfig != nullptr && g_pAppConfig->LastAction == 1);
    ResizeToBackground();

    connect(&minimiseOption_, &QAbstractButton::clicked, this, [this] { Choose(false); });
    connect(&exitOption_, &QAbstractButton::clicked, this, [this] { Choose(true); });
    connect(&ok_, &QAbstractButton::clicked, this, &CExitDlg::OnOK);
    connect(&cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(&close_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void CExitDlg::PlaceOption(CImgTxtButton& option, const char* image, const char* hoverImage,
                           const char* onImage, int textIndex, int top) {
    option.SetImages(SkinFile(image), SkinFile(hoverImage));
    option.SetOnImage(SkinFile(onImage));
    option.SetText(LangString(textIndex));
    option.SetTextMargins(20, 10);
    option.SizeToImage();
    option.move(kOptionLeft, top);
    option.setFont(optionFont_);
}

// Gives the two options opposite states, so clicking the one already chosen keeps it chosen
// instead of toggling it off.
void CExitDlg::Choose(bool exit) {
    exitChosen_ = exit;
    minimiseOption_.SetOn(!exit);
    exitOption_.SetOn(exit);
}

void CExitDlg::OnOK() {
    // Without a configuration the dialog still closes as accepted, and the answer is then found
    // only through IsExitChosen.
    if (g_pAppConfig != nullptr) {
        g_pAppConfig->LastAction = exitChosen_ ? 1 : 0;
    }
    accept();
}

// The question asked when the main window closes: hide in the notification area, or exit.
#pragma once

#include <QFont>

#include "ui/skin_button.h"
#include "ui/skin_dialog.h"

// Opens over the main window (g_pMainWnd). Preselects the configuration's LastAction and, on OK,
// stores the choice there (in memory only).
class CExitDlg : public CSkinDialog {
    Q_OBJECT
  public:
    enum { kCloseId = 1033, kMinimiseOptionId = 1034, kExitOptionId = 1076 };

    CExitDlg();

    // True when the exit option is chosen, false for hiding in the notification area.
    bool IsExitChosen() const { return exitChosen_; }

  private:
    void PlaceOption(CImgTxtButton& option, const char* image, const char* hoverImage,
                     const char* onImage, int textIndex, int top);
    void Choose(bool exit);
    void OnOK();

    CImageButton close_;
    CImgTxtButton minimiseOption_;
    CImgTxtButton exitOption_;
    CImageButton ok_;
    CImageButton cancel_;
    bool exitChosen_ = false;
    const QFont optionFont_;
};

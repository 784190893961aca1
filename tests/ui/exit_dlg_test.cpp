// The exit question: preselection from LastAction, the radio pair, and what OK and the ways of
// cancelling leave in the configuration.
#include "ui/exit_dlg.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "app/app_config.h"
#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// Clicks and types into the exit dialog and checks the images it shows, its result and the
// LastAction it leaves. The dialog works on the global g_pAppConfig, which the fixture points at
// its own configuration for the length of a test. Tests that depend on LastAction set it before
// building the dialog.
class ExitDialog : public ::testing::Test {
  protected:
    void SetUp() override { g_pAppConfig = &config_; }
    void TearDown() override { g_pAppConfig = nullptr; }

    static void Click(CExitDlg& dialog, int id) {
        QTest::mouseClick(FindControl<QWidget>(dialog, id), Qt::LeftButton, {}, QPoint(2, 2));
    }
    // Which image each option shows, read at its top-left corner.
    static void ExpectChosen(CExitDlg& dialog, bool exit) {
        EXPECT_EQ(dialog.IsExitChosen(), exit);
        // The image with the _d suffix marks the chosen option, so exactly one of the two shows
        // it: with exit chosen, the first option has exitmini.png and the second exitexit_d.png.
        EXPECT_EQ(PixelAt(dialog, QPoint(49, 77)),
                  CTestSkin::Colour(exit ? "exitmini.png" : "exitmini_d.png"));
        // The second option starts right below the first one's image: with an image 20 pixels high
        // it starts at 96 and is read at 97.
        const int exitTop = 76 + CTestSkin::Size("exitmini.png").height();
        EXPECT_EQ(PixelAt(dialog, QPoint(49, exitTop + 1)),
                  CTestSkin::Colour(exit ? "exitexit_d.png" : "exitexit.png"));
    }

    QTemporaryDir folder_;
    // Declared after folder_, so it can take the folder's path and is destroyed before the folder
    // is removed.
    CAppConfig config_{folder_.path().toStdString()};
};

TEST_F(ExitDialog, PreselectsLastActionAndTakesAnyOtherValueAsMinimise) {
    for (const auto& [lastAction, exit] : {std::pair{0, false}, {1, true}, {7, false}}) {
        SCOPED_TRACE(lastAction);
        config_.LastAction = lastAction;
        CExitDlg dialog;
        dialog.show();
        ExpectChosen(dialog, exit);
    }
}

TEST_F(ExitDialog, OptionsActAsARadioPairAndOkStoresTheChoice) {
    config_.LastAction = 0;
    CExitDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.size(), CTestSkin::Size("exitbg.png") + QSize(2, 2));
    Click(dialog, CExitDlg::kExitOptionId);
    ExpectChosen(dialog, true);
    Click(dialog, CExitDlg::kMinimiseOptionId);
    ExpectChosen(dialog, false);
    Click(dialog, CExitDlg::kExitOptionId);
    // Choosing an option changes only the dialog; the configuration keeps its old value until OK.
    EXPECT_EQ(config_.LastAction, 0);
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config_.LastAction, 1);
}

TEST_F(ExitDialog, EveryWayOfCancellingLeavesLastActionAsItWas) {
    // The 0 is no control's id but stands for the Escape key.
    for (int way : {int(IDCANCEL), int(CExitDlg::kCloseId), 0}) {
        SCOPED_TRACE(way);
        config_.LastAction = 1;
        CExitDlg dialog;
        dialog.show();
        // Moves the choice away from the stored one first; otherwise a cancel that wrongly saved
        // would write the same 1 and go unnoticed.
        Click(dialog, CExitDlg::kMinimiseOptionId);
        if (way == 0) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            Click(dialog, way);
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(config_.LastAction, 1);
    }
}

TEST_F(ExitDialog, TheKeyboardChoosesAndEnterConfirms) {
    config_.LastAction = 0;
    CExitDlg dialog;
    dialog.show();
    // Without an active window QApplication has no focus widget, and the checks and Tab keys below
    // would have nothing to work on.
    QApplication::setActiveWindow(&dialog);
    // OK has the focus when the dialog opens; Tab from there wraps round to the close button and
    // the options, and Space chooses the focused option.
    EXPECT_EQ(QApplication::focusWidget(), FindControl<QWidget>(dialog, IDOK));
    std::vector<QString> names;
    // Five Tabs go once round the five controls, so the last name is OK's again.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        names.push_back(QApplication::focusWidget()->accessibleName());
    }
    EXPECT_EQ(names, (std::vector<QString>{"取消", "关闭", "最小化到系统托盘，不退出程序",
                                           "退出程序", "确定"}));
    // The key goes straight to the option, although the focus is back on OK after the last Tab.
    QTest::keyClick(FindControl<QWidget>(dialog, CExitDlg::kExitOptionId), Qt::Key_Space);
    ExpectChosen(dialog, true);
    QTest::keyClick(FindControl<QWidget>(dialog, CExitDlg::kExitOptionId), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter on an option only chooses it";
    // Enter on no button at all answers with OK.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config_.LastAction, 1);
}

TEST_F(ExitDialog, DoModalReportsOk) {
    // Set up before DoModal, since that call returns only once the dialog has been answered, here
    // by this click.
    CModalActor actor([](QWidget* dialog) {
        QTest::mouseClick(FindControl<QWidget>(*dialog, IDOK), Qt::LeftButton, {}, QPoint(2, 2));
    });
    CExitDlg dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace

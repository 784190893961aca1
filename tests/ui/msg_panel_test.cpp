// The message box: its two text layouts, its buttons, and what ShowMessage returns.
#include "ui/msg_panel.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// Measures the message box against the sizes of its skin pictures, then runs ShowMessage with
// scripted answers. The layout tests build a CMsgPanel directly and show it without a modal loop,
// finding its controls by id. The result test goes through the modal call, so its actor has to be
// set up first and answers the box while the call is still waiting.
const int kWidth = CTestSkin::Size("msg_bg.png").width();
const int kHeight = CTestSkin::Size("msg_bg.png").height();
const int kIconWidth = CTestSkin::Size("warning.png").width();

TEST(MsgPanel, ShortMessageIsCentredTogetherWithTheIcon) {
    CMsgPanel panel(nullptr, QStringLiteral("已保存"), false);
    panel.show();
    const QRect text = FindControl<QLabel>(panel, CMsgPanel::kTextId)->geometry();
    // The icon's edge is worked out from the text's, as the two sit side by side; the pixels at
    // that edge and just left of it confirm it below.
    const int iconLeft = text.left() - kIconWidth;
    EXPECT_EQ(iconLeft, (kWidth - text.width() - kIconWidth) / 2);
    EXPECT_GT(text.width(), 0);
    EXPECT_EQ(text.top(), 50);
    EXPECT_EQ(text.height(), 40);
    EXPECT_EQ(PixelAt(panel, QPoint(iconLeft, 45)), CTestSkin::Colour("warning.png"));
    EXPECT_EQ(PixelAt(panel, QPoint(iconLeft - 1, 45)), CTestSkin::Colour("msg_bg.png"));
    // One pixel more than the background on each side leaves room for the accent frame.
    EXPECT_EQ(panel.size(), QSize(kWidth + 2, kHeight + 2));
    EXPECT_EQ(PixelAt(panel, QPoint(0, 0)), kAccentColour);
    EXPECT_NEAR(panel.windowOpacity(), 200.0 / 255.0, 0.01);
}

TEST(MsgPanel, LongMessageMovesTheIconLeftAndWrapsBesideIt) {
    CMsgPanel panel(nullptr, QString(80, u'长'), false);
    panel.show();
    const QRect text = FindControl<QLabel>(panel, CMsgPanel::kTextId)->geometry();
    // Text and icon keep 15 pixels to the sides: the text starts at icon width + 15 and ends at
    // kWidth - 15.
    EXPECT_EQ(text, QRect(kIconWidth + 15, 50, kWidth - kIconWidth - 30, 40));
    EXPECT_EQ(PixelAt(panel, QPoint(15, 45)), CTestSkin::Colour("warning.png"));
    EXPECT_EQ(PixelAt(panel, QPoint(14, 45)), CTestSkin::Colour("msg_bg.png"));
}

TEST(MsgPanel, OkAloneIsCentredAndWithCancelTheyArePairedTwelveApart) {
    const int buttonWidth = CTestSkin::Size("ok.png").width();
    const int buttonTop = kHeight - 30;
    {
        CMsgPanel panel(nullptr, QStringLiteral("x"), false);
        panel.show();
        EXPECT_EQ(FindControl<QWidget>(panel, IDOK)->pos(),
                  QPoint((kWidth - buttonWidth) / 2, buttonTop));
        EXPECT_FALSE(FindControl<QWidget>(panel, IDCANCEL)->isVisible());
    }
    CMsgPanel panel(nullptr, QStringLiteral("x"), true);
    panel.show();
    // The pair is centred as one block. With a width of 300 and buttons of 60, OK would be at (300
    // - 132) / 2 = 84 and Cancel at 156, ending at 216 with 84 left over.
    const int left = (kWidth - 2 * buttonWidth - 12) / 2;
    EXPECT_EQ(FindControl<QWidget>(panel, IDOK)->pos(), QPoint(left, buttonTop));
    EXPECT_EQ(FindControl<QWidget>(panel, IDCANCEL)->pos(),
              QPoint(left + buttonWidth + 12, buttonTop));
    EXPECT_TRUE(FindControl<QWidget>(panel, IDCANCEL)->isVisible());
    EXPECT_EQ(FindControl<QWidget>(panel, CMsgPanel::kCloseId)->pos(),
              QPoint(kWidth - CTestSkin::Size("msgclose.png").width() - 4, 4));
}

// One way to answer the box and the result it should give; a click and a key are alternatives,
// chosen by clickedId.
struct Answer {
    const char* name;
    int clickedId;  // 0: `key` instead
    bool expected;
    Qt::Key key = Qt::Key_unknown;
    // A button that has the focus when the key is pressed; 0 for none moved.
    int focusedId = 0;
};

// GoogleTest finds this by argument type, so failures print the case's name and not the bytes of
// the struct.
void PrintTo(const Answer& answer, std::ostream* out) {
    *out << answer.name;
}

class ShowMessageResult : public ::testing::TestWithParam<Answer> {};

TEST_P(ShowMessageResult, IsTrueExactlyForOk) {
    const Answer answer = GetParam();
    // Runs inside ShowMessage's wait, so it must exist before the call.
    CModalActor actor([answer](QWidget* box) {
        if (answer.focusedId != 0) {
            FindControl<QWidget>(*box, answer.focusedId)->setFocus();
        }
        if (answer.clickedId == 0) {
            // The key goes where a real one would: to the focused control, or to the box itself
            // when nothing has the focus.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, answer.key);
        } else {
            QTest::mouseClick(FindControl<QWidget>(*box, answer.clickedId), Qt::LeftButton, {},
                              QPoint(2, 2));
        }
    });
    EXPECT_EQ(ShowMessage(QStringLiteral("继续吗？"), true), answer.expected);
}

// Enter means OK unless another button has the focus: with Cancel focused, Enter and Space both
// press Cancel. The names become test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, ShowMessageResult,
    ::testing::Values(Answer{"Ok", IDOK, true}, Answer{"Cancel", IDCANCEL, false},
                      Answer{"Close", CMsgPanel::kCloseId, false},
                      Answer{"Escape", 0, false, Qt::Key_Escape},
                      Answer{"Enter", 0, true, Qt::Key_Return},
                      Answer{"KeypadEnter", 0, true, Qt::Key_Enter},
                      Answer{"EnterOnCancel", 0, false, Qt::Key_Return, IDCANCEL},
                      Answer{"SpaceOnCancel", 0, false, Qt::Key_Space, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

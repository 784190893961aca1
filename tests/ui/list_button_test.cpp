// Drop-down lists: the pop-up's geometry with and without a scrollbar, scrolling by the thumb,
// the wheel and the arrow keys, choosing a row, closing when the pointer leaves, and the list's
// text rules.
#include "ui/list_button.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// Drives a CListButton and its pop-up with mouse, wheel and key events and checks positions, texts
// and visibility. The fixture gives each test a fresh, empty list; a test usually fills it, opens
// it, and then works on the thumb, the rows or the scrollbar strip. Expected geometry is computed
// from the sizes of the row and thumb pictures, so it follows the skin. After input to the pop-up
// the tests deliver posted events before they read the outcome.
const QSize kRow = CTestSkin::Size("framesizelist.png");
const QSize kThumb = CTestSkin::Size("scrollbarbtn.png");

class DropDown : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.resize(400, 300);
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
        Reset();
    }

    // A fresh list button placed the way the settings pages place theirs.
    void Reset() {
        // The new button is built before the assignment deletes the old one, so pointers and
        // references into the previous list or its pop-up are dead after this.
        list_ = std::make_unique<CListButton>(&host_);
        list_->SetImages(SkinFile("framesize.png"));
        list_->SetTextMargins(5, 25);
        list_->SizeToImage();
        list_->PopupPanel().SetItemImages(SkinFile("framesizelist.png"),
                                          SkinFile("framesizelist_o.png"));
        list_->move(20, 20);
        list_->show();
    }

    void Fill(int count) {
        for (int i = 0; i < count; ++i) {
            list_->AddItem(QStringLiteral("项目 %1").arg(i));
        }
    }
    // Returns the pop-up whether or not the click opened it, which lets the empty-list test use it
    // too.
    CListOutPanel& Open() {
        QTest::mouseClick(list_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        DeliverPosted();
        return list_->PopupPanel();
    }
    CListPanel& Content() { return *list_->PopupPanel().findChild<CListPanel*>(); }
    CSliderButton& Thumb() {
        return *FindControl<CSliderButton>(list_->PopupPanel(), CListOutPanel::kThumbId);
    }
    void Choose(int index) {
        // Row controls are numbered from 100 in list order, so index 3 is control 103.
        QTest::mouseClick(FindControl<QWidget>(Content(), 100 + index), Qt::LeftButton, {},
                          QPoint(3, 3));
        DeliverPosted();
        DeliverPosted();
    }

    QWidget host_;
    // Declared after host_ so that it is destroyed first: the button then removes itself from its
    // parent, and host_ doesn't delete it a second time.
    std::unique_ptr<CListButton> list_;
};

TEST_F(DropDown, OpensUnderTheButtonFiveRowsHighWithAScrollbarFromSixItems) {
    // Five is the last count without a scrollbar and six the first with one.
    for (int count : {1, 5, 6, 9}) {
        SCOPED_TRACE(count);
        Reset();
        Fill(count);
        CListOutPanel& popup = Open();
        const bool scrollbar = count > 5;
        ASSERT_TRUE(popup.isVisible());
        EXPECT_EQ(popup.geometry(), QRect(list_->mapToGlobal(QPoint(0, list_->height())),
                                          QSize(kRow.width(), kRow.height() * std::min(count, 5))));
        EXPECT_EQ(Thumb().isVisible(), scrollbar);
        // The content is as high as all its rows even when the pop-up shows five: nine items give
        // a panel nine rows high, narrower by the thumb's width.
        EXPECT_EQ(Content().geometry(), QRect(0, 0, kRow.width() - (scrollbar ? kThumb.width() : 0),
                                              kRow.height() * count));
        // The point two pixels in from the bottom right corner lies on the scrollbar strip if
        // there is one, otherwise on the last row.
        EXPECT_EQ(PixelAt(popup, QPoint(kRow.width() - 2, kRow.height() * std::min(count, 5) - 2)),
                  CTestSkin::Colour(scrollbar ? "scrollbar.png" : "framesizelist.png"));
        // The last row's id exists and the next one doesn't, which also shows that Reset left no
        // rows behind.
        EXPECT_NE(FindControl<QWidget>(Content(), 100 + count - 1), nullptr);
        EXPECT_EQ(FindControl<QWidget>(Content(), 100 + count), nullptr);
    }
}

TEST_F(DropDown, ThumbScrollsByExactlyTheHiddenRowsAndReopeningStartsAtTheTop) {
    Fill(6);
    Open();
    QTest::mousePress(&Thumb(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(&Thumb(), QPoint(2, 500));
    QTest::mouseRelease(&Thumb(), Qt::LeftButton, {}, QPoint(2, 500));
    DeliverPosted();
    // The thumb stops with its lower edge at the pop-up's bottom. Six items hide one row, so the
    // content ends exactly one row height up.
    EXPECT_EQ(Thumb().y(), 5 * kRow.height() - kThumb.height());
    EXPECT_EQ(Content().y(), -kRow.height());

    // Two pixels from the right edge is the scrollbar strip; a click at its top, above the lowered
    // thumb, goes to the start, and one at its bottom goes to the end.
    QTest::mouseClick(&list_->PopupPanel(), Qt::LeftButton, {}, QPoint(kRow.width() - 2, 1));
    DeliverPosted();
    EXPECT_EQ(Content().y(), 0);
    QTest::mouseClick(&list_->PopupPanel(), Qt::LeftButton, {},
                      QPoint(kRow.width() - 2, 5 * kRow.height() - 1));
    DeliverPosted();
    EXPECT_EQ(Content().y(), -kRow.height());

    // Closed while scrolled to the end, so the zeros below can only come from reopening.
    list_->PopupPanel().hide();
    Open();
    EXPECT_EQ(Thumb().y(), 0);
    EXPECT_EQ(Content().y(), 0);
}

// Turns the wheel by `notches` (positive: away from the user, up the list) over the pop-up's
// scrollbar; a made-up wheel event, unlike the window system's, does not pass from a row to it.
void Wheel(CListOutPanel& popup, int notches) {
    const QPointF at(popup.width() - 2, 3);
    // One notch is 120 units of angle delta, Qt's usual step; a negative value turns towards the
    // user, down the list.
    QWheelEvent event(at, popup.mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&popup, &event);
}

// Eight items hide three rows, a range the thumb's percentages cannot hit exactly: every notch
// still moves by exactly one row, and the thumb follows.
TEST_F(DropDown, TheWheelScrollsOneRowPerNotchWithinTheList) {
    Fill(8);
    CListOutPanel& popup = Open();
    // The pop-up closes when the pointer leaves it, so the real cursor is parked over it while the
    // made-up events run.
    QCursor::setPos(popup.mapToGlobal(QPoint(5, 5)));
    const auto expectTopRow = [&](int top) {
        DeliverPosted();
        EXPECT_EQ(Content().y(), -top * kRow.height());
        const int travel = 5 * kRow.height() - kThumb.height();
        // Three hidden rows divide the thumb's travel into thirds; integer division and the
        // thumb's own rounding may differ by a pixel. The content above must match exactly.
        EXPECT_NEAR(Thumb().y(), travel * top / 3, 1);
    };
    Wheel(popup, -1);
    expectTopRow(1);
    Wheel(popup, -1);
    expectTopRow(2);
    // Five notches from row 2 would reach row 7, but only three rows are hidden, so the list stops
    // at 3.
    Wheel(popup, -5);
    expectTopRow(3);
    Wheel(popup, 1);
    expectTopRow(2);
    // Four notches up from row 2 stop at 0 in the same way.
    Wheel(popup, 4);
    expectTopRow(0);
    EXPECT_TRUE(popup.isVisible());

    // Without a scrollbar the wheel leaves the rows where they are.
    Reset();
    Fill(3);
    Wheel(Open(), -1);
    DeliverPosted();
    EXPECT_EQ(Content().y(), 0);
}

TEST_F(DropDown, TheArrowKeysStepThroughTheItemsOfAFocusedList) {
    Fill(3);
    // A widget gets the keyboard focus only in the active window.
    QApplication::setActiveWindow(&host_);
    list_->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list_.get(), Qt::Key_Up);
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 0")) << "no text yet: the first item";
    // Down goes from item 0 to 1 and 2, and the third press stays at 2: the selection doesn't wrap
    // round.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(list_.get(), Qt::Key_Down);
    }
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 2"));
    QTest::keyClick(list_.get(), Qt::Key_Up);
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 1"));
}

TEST_F(DropDown, LongTextsAreElidedWithTheWholeTextInTheTooltip) {
    const QString longItem = QStringLiteral("一个名字很长很长很长很长很长很长很长很长的设备");
    list_->AddItem(longItem);
    list_->AddItem(QStringLiteral("短"));
    list_->SetText(longItem);
    EXPECT_EQ(list_->toolTip(), longItem);
    Open();
    auto* longRow = FindControl<QWidget>(Content(), 100);
    EXPECT_EQ(longRow->toolTip(), longItem);
    EXPECT_EQ(longRow->accessibleName(), longItem);
    // A text that fits its row gets no tooltip.
    EXPECT_EQ(FindControl<QWidget>(Content(), 101)->toolTip(), QString());
}

TEST_F(DropDown, ChoosingARowSetsTheTextAndCloses) {
    Fill(6);
    list_->SetText(QStringLiteral("项目 1"));
    Open();
    Choose(3);
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 3"));
    EXPECT_FALSE(list_->PopupPanel().isVisible());
    // Choosing the row that is already current must close the list as well, though the text
    // doesn't change.
    Open();
    Choose(3);
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 3"));
    EXPECT_FALSE(list_->PopupPanel().isVisible());
}

TEST_F(DropDown, StaysOpenWhileThePointerIsOverTheButtonAndClosesWhenItLeavesBoth) {
    Fill(3);
    CListOutPanel& popup = Open();
    QCursor::setPos(list_->mapToGlobal(QPoint(10, 5)));
    // The wait gives a delayed close time to happen; checking at once would prove nothing.
    QTest::qWait(700);
    EXPECT_TRUE(popup.isVisible());
    QCursor::setPos(popup.mapToGlobal(QPoint(popup.width() + 5, 5)));
    QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);
}

TEST_F(DropDown, EmptyListDoesNotOpenAndUnknownTextsBecomeEmpty) {
    Open();
    EXPECT_FALSE(list_->PopupPanel().isVisible());

    Fill(2);
    EXPECT_EQ(list_->FindItem(QStringLiteral("项目 1")), 1);
    // Only a whole text matches: the prefix both items share finds neither.
    EXPECT_EQ(list_->FindItem(QStringLiteral("项目")), -1);
    list_->SetText(QStringLiteral("项目 0"));
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 0"));
    // The unknown text clears the valid one set before it instead of leaving it in place.
    list_->SetText(QStringLiteral("别的"));
    EXPECT_EQ(list_->GetText(), QString());
}

}  // namespace

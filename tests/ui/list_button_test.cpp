// Drop-down lists: the pop-up's geometry with and without a scrollbar, scrolling by the thumb,
// choosing a row, closing when the pointer leaves, and the list's text rules.
#include "ui/list_button.h"

#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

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
        QTest::mouseClick(FindControl<QWidget>(Content(), 100 + index), Qt::LeftButton, {},
                          QPoint(3, 3));
        DeliverPosted();
        DeliverPosted();
    }

    QWidget host_;
    std::unique_ptr<CListButton> list_;
};

TEST_F(DropDown, OpensUnderTheButtonFiveRowsHighWithAScrollbarFromSixItems) {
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
        EXPECT_EQ(Content().geometry(), QRect(0, 0, kRow.width() - (scrollbar ? kThumb.width() : 0),
                                              kRow.height() * count));
        EXPECT_EQ(PixelAt(popup, QPoint(kRow.width() - 2, kRow.height() * std::min(count, 5) - 2)),
                  CTestSkin::Colour(scrollbar ? "scrollbar.png" : "framesizelist.png"));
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
    EXPECT_EQ(Thumb().y(), 5 * kRow.height() - kThumb.height());
    EXPECT_EQ(Content().y(), -kRow.height());

    QTest::mouseClick(&list_->PopupPanel(), Qt::LeftButton, {}, QPoint(kRow.width() - 2, 1));
    DeliverPosted();
    EXPECT_EQ(Content().y(), 0);
    QTest::mouseClick(&list_->PopupPanel(), Qt::LeftButton, {},
                      QPoint(kRow.width() - 2, 5 * kRow.height() - 1));
    DeliverPosted();
    EXPECT_EQ(Content().y(), -kRow.height());

    list_->PopupPanel().hide();
    Open();
    EXPECT_EQ(Thumb().y(), 0);
    EXPECT_EQ(Content().y(), 0);
}

TEST_F(DropDown, ChoosingARowSetsTheTextAndCloses) {
    Fill(6);
    list_->SetText(QStringLiteral("项目 1"));
    Open();
    Choose(3);
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 3"));
    EXPECT_FALSE(list_->PopupPanel().isVisible());
    Open();
    Choose(3);
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 3"));
    EXPECT_FALSE(list_->PopupPanel().isVisible());
}

TEST_F(DropDown, StaysOpenWhileThePointerIsOverTheButtonAndClosesWhenItLeavesBoth) {
    Fill(3);
    CListOutPanel& popup = Open();
    QCursor::setPos(list_->mapToGlobal(QPoint(10, 5)));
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
    EXPECT_EQ(list_->FindItem(QStringLiteral("项目")), -1);
    list_->SetText(QStringLiteral("项目 0"));
    EXPECT_EQ(list_->GetText(), QStringLiteral("项目 0"));
    list_->SetText(QStringLiteral("别的"));
    EXPECT_EQ(list_->GetText(), QString());
}

}  // namespace

// Labels: grey text over the parent's own picture, one line unless the text breaks, clipped.
#include "ui/label.h"

#include <QTest>

#include <gtest/gtest.h>

#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// Shows a CLabel inside a real window and looks for single colours in rectangles of the grabbed
// picture, so the checks don't depend on the exact glyph shapes. The first test gives the parent a
// background colour of its own, which lets it tell text, see-through label and clipped area apart.
// Both tests wait until the window is exposed before they grab it.
constexpr QRgb kParentColour = qRgb(40, 90, 160);

TEST(Label, DrawsGreyTextOverTheParentWithoutWrappingAndClipsTheRest) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(kParentColour));
    parent.setPalette(palette);
    parent.resize(200, 100);
    CLabel label(&parent);
    label.SetLabelFont(QStringLiteral("微软雅黑"), 18);
    // Block glyphs with spaces: a label that wrapped would break the line at a space.
    label.setText(QString(30, u'■').split(QString(), Qt::SkipEmptyParts).join(u' '));
    label.setGeometry(10, 10, 120, 60);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    const QImage drawn = Grab(parent);
    EXPECT_TRUE(HasPixel(drawn, QRect(10, 10, 120, 20), kLabelTextColour));
    EXPECT_TRUE(HasPixel(drawn, QRect(10, 10, 120, 20), kParentColour));
    // A second line would show its text from y 32 down, below the first line that starts at y 10.
    EXPECT_FALSE(HasPixel(drawn, QRect(10, 32, 120, 40), kLabelTextColour));
    EXPECT_FALSE(HasPixel(drawn, QRect(130, 0, 70, 100), kLabelTextColour));
    // Text reaches the label's last ten columns, x 120 to 129, so the line is cut at the edge and
    // not ended early.
    EXPECT_TRUE(HasPixel(drawn, QRect(120, 10, 10, 20), kLabelTextColour));
}

TEST(Label, LineBreaksInTheTextStartNewLines) {
    QWidget parent;
    parent.resize(200, 100);
    CLabel label(&parent);
    label.setText(QStringLiteral("■\n■"));
    label.setGeometry(0, 0, 100, 60);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QImage drawn = Grab(parent);
    const int lineHeight = label.fontMetrics().height();
    EXPECT_TRUE(HasPixel(drawn, QRect(0, 0, 100, lineHeight), kLabelTextColour));
    EXPECT_TRUE(HasPixel(drawn, QRect(0, lineHeight, 100, lineHeight), kLabelTextColour));
}

}  // namespace

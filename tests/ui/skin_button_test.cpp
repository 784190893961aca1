// Skinned buttons: which image and text colour each state draws, hover and leave, clicks, missing
// images, text clipping; the colour-key shape and the fonts.
#include "ui/skin_button.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// Puts skinned buttons into a window of known colour and reads single pixels to tell which picture
// was drawn. The fixture owns the window, places the button under test at (10, 10) and moves the
// pointer on and off it, using the cursor shape as the sign that the hover state has changed. A
// table covers the combinations of kind, state and available pictures; the other fixture tests
// follow clicks, focus, margins and tooltips through time. The last two tests need no window: they
// check the colour-key region and the font heights.
constexpr QRgb kHostColour = qRgb(10, 20, 30);

// A window of a known colour holding the button under test at (10, 10).
class ButtonHost : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.setAutoFillBackground(true);
        QPalette palette = host_.palette();
        palette.setColor(QPalette::Window, QColor(kHostColour));
        host_.setPalette(palette);
        host_.resize(320, 100);
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
    }

    template <typename T>
    T& Add() {
        // The window owns the button and deletes it with itself. Since the window is already
        // visible, a child added now stays hidden until its own show().
        auto* button = new T(&host_);
        button->move(10, 10);
        button->show();
        return *button;
    }
    // The pointer rests on the button; the hand cursor shows once it counts as hovering.
    static void Hover(CSkinButton& button) {
        QTest::mouseMove(&button, QPoint(4, 4));
        // Hovering starts only after the pointer has rested, so the shape is polled instead of
        // read once.
        QTRY_COMPARE_WITH_TIMEOUT(button.cursor().shape(), Qt::PointingHandCursor, 5000);
    }
    void Leave(CSkinButton& button) {
        // A point near the window's far corner, clear of the button at (10, 10).
        QTest::mouseMove(&host_, QPoint(300, 90));
        QTRY_COMPARE_WITH_TIMEOUT(button.cursor().shape(), Qt::ArrowCursor, 5000);
    }
    // Two pixels inside the button's corner, so neither the focus frame nor the line within it is
    // hit.
    QRgb ButtonPixel() { return PixelAt(host_, QPoint(12, 12)); }

    QWidget host_;
};

enum class Kind { Image, ImageText, DoubleImage };

// One row of the choice table: how the button is set up, its state, and the picture and text
// colour it should draw.
struct ChoiceCase {
    const char* name;
    Kind kind;
    bool withSecondImage;  // the hover image, or the on-hover image of a double-image button
    bool withDisabledImage;
    bool enabled;
    bool on;
    bool hover;
    const char* drawn;
    // Zero can't be mistaken for a real colour made by qRgb, which sets the alpha to 255.
    QRgb textColour;  // 0: no text
};

void PrintTo(const ChoiceCase& choice, std::ostream* out) {
    *out << choice.name;
}

constexpr QRgb kGrey = kDimTextColour;
constexpr QRgb kOrange = kAccentColour;

// Without a disabled picture, a disabled image button still shows whether it is on, while one with
// text falls back to the normal picture. On wins over hover for the plain image button, but a
// double-image button has a separate picture for on and hovered. A missing hover picture falls
// back to the one for the same on or off state.
const ChoiceCase kChoiceCases[] = {
    {"ImageDisabledWithImage", Kind::Image, true, true, false, true, false, "setting_d.png", 0},
    {"ImageDisabledOnNoImage", Kind::Image, true, false, false, true, false, "mic_s.png", 0},
    {"ImageDisabledOffNoImage", Kind::Image, true, false, false, false, false, "setting.png", 0},
    {"ImageOnHover", Kind::Image, true, true, true, true, true, "mic_s.png", 0},
    {"ImageHover", Kind::Image, true, true, true, false, true, "setting_o.png", 0},
    {"ImageHoverNoImage", Kind::Image, false, true, true, false, true, "setting.png", 0},
    {"ImageNormal", Kind::Image, true, true, true, false, false, "setting.png", 0},
    {"TextDisabledWithImage", Kind::ImageText, true, true, false, true, false, "setting_d.png",
     kGrey},
    {"TextDisabledOnNoImage", Kind::ImageText, true, false, false, true, false, "setting.png",
     kGrey},
    {"TextOn", Kind::ImageText, true, true, true, true, false, "mic_s.png", kOrange},
    {"TextHover", Kind::ImageText, true, true, true, false, true, "setting_o.png", kOrange},
    {"TextHoverNoImage", Kind::ImageText, false, true, true, false, true, "setting.png", kOrange},
    {"TextNormal", Kind::ImageText, true, true, true, false, false, "setting.png", kGrey},
    {"DoubleOnHover", Kind::DoubleImage, true, false, true, true, true, "setting_d.png", 0},
    {"DoubleOnHoverNoImage", Kind::DoubleImage, false, false, true, true, true, "mic_s.png", 0},
    {"DoubleOffHover", Kind::DoubleImage, true, false, true, false, true, "setting_o.png", 0},
    {"DoubleOff", Kind::DoubleImage, true, false, true, false, false, "setting.png", 0},
    {"DoubleDisabledOn", Kind::DoubleImage, true, false, false, true, false, "mic_s.png", 0},
    {"DoubleDisabledOff", Kind::DoubleImage, true, false, false, false, false, "setting.png", 0},
};

class ImageChoice : public ButtonHost, public ::testing::WithParamInterface<ChoiceCase> {
  protected:
    // Gives each role a different picture, so the colour drawn names the role that was chosen. The
    // returned button belongs to the window.
    CSkinButton& Make(const ChoiceCase& c) {
        if (c.kind == Kind::DoubleImage) {
            auto& button = Add<CDblImgButton>();
            button.SetImages(SkinFile("setting.png"), SkinFile("setting_o.png"));
            // Here setting_d.png is the picture for on and hovered; for the other two kinds it is
            // the disabled one.
            button.SetOnImages(SkinFile("mic_s.png"),
                               c.withSecondImage ? SkinFile("setting_d.png") : QString());
            return button;
        }
        // The text button is a CImageButton too, so one pointer serves both kinds for the shared
        // picture setup below.
        CImageButton* button = nullptr;
        if (c.kind == Kind::ImageText) {
            auto& text = Add<CImgTxtButton>();
            QFont font = text.font();
            // A large solid block gives pixels of the pure text colour, not just blended edges.
            font.setPixelSize(20);
            text.setFont(font);
            text.SetText(QStringLiteral("■"));
            button = &text;
        } else {
            button = &Add<CImageButton>();
        }
        button->SetImages(SkinFile("setting.png"),
                          c.withSecondImage ? SkinFile("setting_o.png") : QString());
        button->SetOnImage(SkinFile("mic_s.png"));
        if (c.withDisabledImage) {
            button->SetDisabledImage(SkinFile("setting_d.png"));
        }
        return *button;
    }
};

TEST_P(ImageChoice, DrawsTheImageAndTextColourOfTheState) {
    const ChoiceCase& c = GetParam();
    CSkinButton& button = Make(c);
    button.SizeToImage();
    button.SetOn(c.on);
    if (c.hover) {
        // Has to come before setEnabled and only for enabled rows: the wait inside it ends when
        // the hand appears, which a disabled button doesn't show.
        Hover(button);
    }
    button.setEnabled(c.enabled);
    EXPECT_EQ(ButtonPixel(), CTestSkin::Colour(c.drawn));
    if (c.textColour != 0) {
        // The glyph's place isn't fixed, so the colour may be anywhere in the button.
        EXPECT_TRUE(HasPixel(Grab(button), button.rect(), c.textColour));
    }
}

INSTANTIATE_TEST_SUITE_P(States, ImageChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ButtonHost, HoverComesAfterRestingGoesOnLeaveAndPressingChangesNothing) {
    auto& button = Add<CImageButton>();
    button.SetImages(SkinFile("ok.png"), SkinFile("ok_o.png"));
    button.SizeToImage();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    EXPECT_EQ(ButtonPixel(), CTestSkin::Colour("ok.png"));
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);

    Hover(button);
    EXPECT_EQ(ButtonPixel(), CTestSkin::Colour("ok_o.png"));
    // A press alone neither changes the picture nor counts as a click; the click comes with the
    // release.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(ButtonPixel(), CTestSkin::Colour("ok_o.png"));
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button.hasFocus());

    Leave(button);
    EXPECT_EQ(ButtonPixel(), CTestSkin::Colour("ok.png"));
}

TEST_F(ButtonHost, DisabledButtonGetsNoClick) {
    auto& button = Add<CImageButton>();
    button.SetImages(SkinFile("ok.png"));
    button.SizeToImage();
    button.setEnabled(false);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(ButtonHost, MissingImageHasSizeZeroAndDrawsNothing) {
    auto& button = Add<CImageButton>();
    // Given a size by hand so that the sampled point lies within the button: the window's colour
    // there means nothing was painted over it.
    button.resize(40, 40);
    button.SetImages(SkinFile("no-such-image.png"));
    EXPECT_EQ(button.GetImageWidth(), 0);
    EXPECT_EQ(button.GetImageHeight(), 0);
    EXPECT_EQ(ButtonPixel(), kHostColour);
    button.SizeToImage();
    EXPECT_EQ(button.size(), QSize(0, 0));

    // A good picture set after a missing one works normally, and SizeToImage changes the size
    // without moving the button.
    button.SetImages(SkinFile("start.png"));
    button.SizeToImage();
    EXPECT_EQ(button.size(), CTestSkin::Size("start.png"));
    EXPECT_EQ(button.pos(), QPoint(10, 10));
}

TEST_F(ButtonHost, TextStaysOnOneLineBetweenItsMargins) {
    auto& button = Add<CImgTxtButton>();
    button.SetImages(SkinFile("exitmini.png"));
    button.SizeToImage();
    // Taller than one line needs, so that a wrapped text would spill into the top or bottom third.
    button.resize(button.width(), 60);
    button.SetTextMargins(20, 10);
    QFont font = button.font();
    font.setPixelSize(16);
    button.setFont(font);
    // Splitting at the empty string also yields an empty part at each end, so the joined text
    // begins and ends with a space.
    button.SetText(QString(40, u'■').split(QString()).join(u' '));

    const QImage drawn = Grab(button);
    const int width = button.width();
    // The text's rectangle is the width less both margins, 20 + 10 = 30; the next two checks look
    // into the margins themselves.
    EXPECT_TRUE(HasPixel(drawn, QRect(20, 0, width - 30, 60), kGrey));
    EXPECT_FALSE(HasPixel(drawn, QRect(0, 0, 20, 60), kGrey));
    EXPECT_FALSE(HasPixel(drawn, QRect(width - 10, 0, 10, 60), kGrey));
    // One line centred in 60 pixels: nothing in the top and bottom thirds.
    EXPECT_FALSE(HasPixel(drawn, QRect(0, 0, width, 20), kGrey));
    EXPECT_FALSE(HasPixel(drawn, QRect(0, 40, width, 20), kGrey));
}

// Space and Enter press a button that Tab focused, for every kind; the focus shows as an accent
// frame over the image and goes with the focus. A click does not take the focus.
TEST_F(ButtonHost, TheKeyboardFocusesMarksAndPressesEveryKind) {
    const QRgb image = CTestSkin::Colour("setting.png");
    // Without an active window setFocus would not give the button the focus, and hasFocus below
    // would fail.
    QApplication::setActiveWindow(&host_);
    for (Kind kind : {Kind::Image, Kind::ImageText, Kind::DoubleImage}) {
        SCOPED_TRACE(int(kind));
        // Owned by the loop body, so each button is gone before the next kind is put in the same
        // place.
        std::unique_ptr<CSkinButton> button;
        if (kind == Kind::Image) {
            button = std::make_unique<CImageButton>(&host_);
        } else if (kind == Kind::ImageText) {
            button = std::make_unique<CImgTxtButton>(&host_);
        } else {
            button = std::make_unique<CDblImgButton>(&host_);
        }
        button->SetImages(SkinFile("setting.png"));
        button->SizeToImage();
        button->move(10, 10);
        button->show();
        QSignalSpy clicks(button.get(), &QAbstractButton::clicked);
        // The spy is already attached, so this click is the first of the four counted below.
        QTest::mouseClick(button.get(), Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_FALSE(button->hasFocus());

        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_EQ(PixelAt(host_, QPoint(10, 10)), kAccentColour);
        // The opposite corner: a button at 10 with width w has its last column at 10 + w - 1 = 9 +
        // w.
        EXPECT_EQ(PixelAt(host_, QPoint(9 + button->width(), 9 + button->height())), kAccentColour);
        // Between the accent frame and the picture lies a line of the surface colour, one pixel
        // wide at this corner, so the frame stands out on any picture.
        EXPECT_EQ(PixelAt(host_, QPoint(11, 11)), kSurfaceColour);
        EXPECT_EQ(PixelAt(host_, QPoint(12, 12)), image);
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(button.get(), key);
        }
        // One mouse click and one for each of the three keys.
        EXPECT_EQ(clicks.count(), 4);
        button->clearFocus();
        EXPECT_EQ(PixelAt(host_, QPoint(10, 10)), image);
    }
}

TEST_F(ButtonHost, TheHandShowsOnlyOverAnEnabledButton) {
    auto& button = Add<CImageButton>();
    button.SetImages(SkinFile("setting.png"), SkinFile("setting_o.png"));
    button.SizeToImage();
    Hover(button);
    // The pointer stays where it is: the cursor must follow the enabled state without a new mouse
    // move, both here and when it is enabled again.
    button.setEnabled(false);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    button.setEnabled(true);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    Leave(button);

    button.setEnabled(false);
    // Hover can't be used here because it waits for the hand. The short pause lets a wrongly
    // started hover show itself.
    QTest::mouseMove(&button, QPoint(4, 4));
    QTest::qWait(100);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ButtonHost, AnElidedTextEndsInAnEllipsisAndShowsWholeInTheTooltip) {
    auto& button = Add<CImgTxtButton>();
    button.SetImages(SkinFile("audiodevice.png"));
    button.SizeToImage();
    button.SetTextMargins(5, 25);
    const QString longName = QStringLiteral("Built-in Audio Analog Stereo Headphones Very Long");
    button.SetText(longName);
    // Makes sure the name really is too long for the space between the margins, 5 + 25 = 30,
    // whatever font is in use; otherwise the tooltip checks would mean nothing.
    ASSERT_GT(button.fontMetrics().horizontalAdvance(longName), button.width() - 30);
    EXPECT_EQ(button.toolTip(), QString()) << "a plain text button clips without a tooltip";
    EXPECT_EQ(button.accessibleName(), longName);

    // Takes effect on the text already set, without another SetText.
    button.SetElided(true);
    EXPECT_EQ(button.toolTip(), longName);
    // The text's colour stays left of the right margin: the ellipsis fits the rectangle.
    const QImage shown = Grab(host_);
    // The picture is of the whole window, so the button's offset of 10 is added to reach its right
    // margin of 25 pixels.
    const QRect beyond(10 + button.width() - 25, 10, 25, button.height());
    EXPECT_FALSE(HasPixel(shown, beyond, kDimTextColour));
    // A text that fits takes the old tooltip away, while the accessible name is the full text in
    // either case.
    button.SetText(QStringLiteral("Mic"));
    EXPECT_EQ(button.toolTip(), QString());
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Mic"));
}

TEST(ColourKey, KeyPixelsAreCutOutOfTheWindowAtTheImageOffset) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(qRgb(90, 90, 90));
    image.setPixel(0, 0, qRgb(0, 0, 1));
    image.setPixel(3, 2, qRgb(0, 0, 1));
    // Differs from the key by one step of blue and must stay, so the match is exact.
    image.setPixel(1, 1, qRgb(0, 0, 2));
    const QRegion shape = ColourKeyRegion(QSize(6, 5), image, QPoint(1, 1), qRgb(0, 0, 1));
    // Image points move by the offset: (0, 0) becomes (1, 1) in the window and (3, 2) becomes (4,
    // 3).
    EXPECT_FALSE(shape.contains(QPoint(1, 1)));
    EXPECT_FALSE(shape.contains(QPoint(4, 3)));
    EXPECT_TRUE(shape.contains(QPoint(2, 2)));
    // Window pixels outside the image belong to the shape as well, so its bounds are the full 6 by
    // 5.
    EXPECT_TRUE(shape.contains(QPoint(0, 0)));
    EXPECT_EQ(shape.boundingRect(), QRect(0, 0, 6, 5));
}

TEST(SkinFonts, LinesAreAsTallAsAskedAndChineseHasGlyphs) {
    for (int cellHeight : {16, 18, 28}) {
        const QFont font = SkinFont(cellHeight);
        // A line may be one pixel taller or two shorter than asked: 18 allows heights from 16 to
        // 19.
        EXPECT_LE(QFontMetrics(font).height(), cellHeight + 1) << cellHeight;
        EXPECT_GE(QFontMetrics(font).height(), cellHeight - 2) << cellHeight;
        EXPECT_TRUE(QFontMetrics(font).inFont(QChar(u'微'))) << cellHeight;
    }
}

}  // namespace

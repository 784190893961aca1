// The folder chooser: its colours and language, where it opens, the tree and the edit in step,
// and what OK, Enter and Esc give back.
#include "ui/folder_chooser.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app/lang_strings.h"
#include "ui/skin.h"
#include "ui/ui_strings.h"
#include "ui_test_support.h"

namespace {

// Opens the folder chooser on a small temporary tree and compares its pixels, the tree's current
// item, the edit's text and the folder it returns. The folders a, a/b and c exist, while "gone" is
// never made and serves as the path that is no folder. The language is set back to "cn" after each
// test, so that one which switches it does not affect the next.
class FolderChooser : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkpath also makes missing parents, so "a/b" creates "a" too. A failure here keeps the
        // test body from running.
        ASSERT_TRUE(QDir(folders_.path()).mkpath("a/b") && QDir(folders_.path()).mkpath("c"));
    }
    void TearDown() override { SelectLanguage("cn"); }

    // Only joins the names without looking at the disk, so it also serves for folders that do not
    // exist and keeps a trailing slash.
    QString Path(const char* relative) const { return QDir(folders_.path()).filePath(relative); }
    static QLineEdit& Edit(CFolderChooser& chooser) {
        return *FindControl<QLineEdit>(chooser, CFolderChooser::kFolderEditId);
    }
    static QTreeView& Tree(CFolderChooser& chooser) {
        return *FindControl<QTreeView>(chooser, CFolderChooser::kTreeId);
    }

    QTemporaryDir folders_;
};

TEST_F(FolderChooser, IsDarkFramedInTheAccentAndSpeaksTheProgramsLanguage) {
    for (const char* language : {"cn", "en"}) {
        SCOPED_TRACE(language);
        SelectLanguage(language);
        CFolderChooser chooser(nullptr, Path("a"));
        chooser.show();
        EXPECT_EQ(chooser.windowTitle(),
                  QString::fromStdString(LoadLangString(kChooseFolderEntry)));
        EXPECT_EQ(PixelAt(chooser, QPoint(0, 0)), kAccentColour);
        EXPECT_EQ(PixelAt(chooser, QPoint(5, chooser.height() / 2)), kSurfaceColour);
        // The tree and the edit are dark with light text, like the settings' edits.
        const QImage shown = Grab(chooser);
        const QRect tree = Tree(chooser).geometry();
        EXPECT_EQ(shown.pixel(tree.right() - 15, tree.bottom() - 3), kEditBackColour);
        EXPECT_EQ(shown.pixel(Edit(chooser).geometry().right() - 3,
                              Edit(chooser).geometry().center().y()),
                  kEditBackColour);
        // Looks for the text colour anywhere in the edit, because where the letters fall depends
        // on the font.
        EXPECT_TRUE(HasPixel(shown, Edit(chooser).geometry(), kLabelTextColour));
        const QString okName = FindControl<QWidget>(chooser, IDOK)->accessibleName();
        // Compared as a std::string, since == between two char pointers would compare addresses.
        EXPECT_EQ(okName, QString(language == std::string("en") ? "OK" : "确定"));
    }
}

TEST_F(FolderChooser, OpensOnTheStartFolderAndFollowsTheTree) {
    CFolderChooser chooser(nullptr, Path("a/b"));
    chooser.show();
    QTreeView& tree = Tree(chooser);
    auto* model = qobject_cast<QFileSystemModel*>(tree.model());
    ASSERT_NE(model, nullptr);
    // The current item is right at once, but QFileSystemModel reads folders in the background, so
    // its place in the view settles later and is retried for up to ten seconds.
    EXPECT_EQ(model->filePath(tree.currentIndex()), Path("a/b"));
    EXPECT_EQ(Edit(chooser).text(), Path("a/b"));
    // In view once the folders above it are read.
    QTRY_VERIFY_WITH_TIMEOUT(
        tree.viewport()->rect().contains(tree.visualRect(tree.currentIndex()).center()), 10000);
    tree.setCurrentIndex(model->index(Path("c")));
    EXPECT_EQ(Edit(chooser).text(), Path("c"));

    // A start that is no folder is only typed into the edit.
    CFolderChooser missing(nullptr, Path("gone"));
    // This chooser is never shown: the edit is already filled when the constructor returns.
    EXPECT_EQ(Edit(missing).text(), Path("gone"));
}

TEST_F(FolderChooser, EnterTakesATypedFolderAndRefusesAnythingElse) {
    CFolderChooser chooser(nullptr, Path("a"));
    chooser.show();
    QApplication::setActiveWindow(&chooser);
    EXPECT_EQ(QApplication::focusWidget(), FindControl<QWidget>(chooser, IDOK));
    for (const char* notAFolder : {"gone", ""}) {
        // Path of an empty name would give the temporary folder itself, which exists, so the empty
        // case clears the edit directly.
        Edit(chooser).setText(notAFolder[0] == '\0' ? QString() : Path(notAFolder));
        QTest::keyClick(&Edit(chooser), Qt::Key_Return);
        EXPECT_TRUE(chooser.isVisible()) << notAFolder;
        // The focus began on OK and a key sent to the edit does not move it, so the chooser itself
        // has to put it there when it refuses.
        EXPECT_TRUE(Edit(chooser).hasFocus());
    }
    // The trailing slash is typed on purpose: "a/b/" is accepted and comes back as "a/b".
    Edit(chooser).setText(Path("a/b/"));
    QTest::keyClick(&Edit(chooser), Qt::Key_Return);
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.ChosenFolder(), Path("a/b"));
}

TEST_F(FolderChooser, CancellingGivesNothing) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape);
        // Has to exist before Choose, which blocks until the dialog is closed.
        CModalActor actor([escape](QWidget* chooser) {
            if (escape) {
                QTest::keyClick(chooser, Qt::Key_Escape);
            } else {
                QTest::mouseClick(FindControl<QWidget>(*chooser, CFolderChooser::kCloseId),
                                  Qt::LeftButton, {}, QPoint(2, 2));
            }
        });
        // Qt treats a null and an empty QString as equal, so either passes.
        EXPECT_EQ(CFolderChooser::Choose(nullptr, Path("a")), QString());
        // Shows that the empty result came from a dialog that was really opened and cancelled.
        EXPECT_TRUE(actor.Acted());
    }
}

}  // namespace

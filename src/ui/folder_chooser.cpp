// The folder chooser: its layout, colours, the tree kept in step with the edit, and OK.
#include "ui/folder_chooser.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include "ui/skin.h"
#include "ui/ui_strings.h"

namespace {
// Shows a folder tree above an edit field, and the edit alone decides the result. Moving to a tree
// row writes its path into the edit, while text typed there does not move the tree. OK checks the
// edit's text and stores the cleaned path, which Choose returns once the modal loop has ended. The
// start folder is shown at the end of construction, when the tree has its model and the link to
// the edit is in place.
constexpr int kWidth = 400;
constexpr int kHeight = 330;
constexpr int kMargin = 12;
constexpr int kButtonGap = 12;
const QRect kTitleRect(kMargin, 10, kWidth - 60, 20);
const QRect kTreeRect(kMargin, 40, kWidth - 2 * kMargin, 200);
const QRect kFolderLabelRect(kMargin, 256, 60, 20);
// The width is 400 - 72 - 12 = 316, so the edit ends at x = 388, as the tree does (12 + 376).
const QRect kFolderEditRect(72, 254, kWidth - 72 - kMargin, 22);

// Gives the #rrggbb form that style sheets take; the alpha part is dropped, so 0xff102030 becomes
// #102030.
QString Rgb(QRgb colour) {
    return QColor(colour).name();
}

QString TreeStyle() {
    return QStringLiteral(
               "QTreeView { background: %1; color: %2; border: 1px solid %1; outline: 0; }"
               "QTreeView:focus { border-color: %3; }"
               "QTreeView::item:selected { background: %3; color: %4; }"
               "QScrollBar { background: %4; border: none; }"
               "QScrollBar:vertical { width: 10px; } QScrollBar:horizontal { height: 10px; }"
               "QScrollBar::handle { background: %5; min-height: 20px; min-width: 20px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(Rgb(kEditBackColour), Rgb(kLabelTextColour), Rgb(kAccentColour), Rgb(kSurfaceColour),
             Rgb(kDimTextColour));
}
}  // namespace

CFolderChooser::CFolderChooser(QWidget* parent, const QString& start)
    : CSkinDialog(parent),
      title_(this),
      tree_(this),
      folderLabel_(this),
      folderEdit_(this),
      ok_(this),
      cancel_(this),
      close_(this) {
    const QString title = LangString(kChooseFolderEntry);
    setWindowTitle(title);
    title_.SetLabelFont(LangString(37), 18);
    title_.setText(title);
    title_.setGeometry(kTitleRect);

    SetControlId(&tree_, kTreeId);
    // Folders and drives only: files never appear, nor do the entries for the folder itself and
    // its parent.
    model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_.setRootPath(QDir::rootPath());
    tree_.setModel(&model_);
    // Column 0 holds the name and stays. The columns exist for the view only once setModel has
    // run.
    for (int column = 1; column < model_.columnCount(); ++column) {
        tree_.hideColumn(column);
    }
    tree_.setHeaderHidden(true);
    tree_.setFont(SkinFont(18));
    tree_.setStyleSheet(TreeStyle());
    tree_.setAccessibleName(title);
    tree_.setGeometry(kTreeRect);
    // The selection model comes with setModel, so this connection must follow it; setting another
    // model later would leave it tied to the old selection.
    connect(tree_.selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { folderEdit_.setText(model_.filePath(current)); });

    SetControlId(&folderLabel_, kFolderLabelId);
    folderLabel_.SetLabelFont(LangString(37), 18);
    folderLabel_.setText(LangString(kFolderEntry));
    folderLabel_.setGeometry(kFolderLabelRect);
    SetControlId(&folderEdit_, kFolderEditId);
    folderEdit_.setFont(SkinFont(18));
    StyleEdit(folderEdit_);
    folderEdit_.setAccessibleName(CaptionName(kFolderEntry));
    folderEdit_.setGeometry(kFolderEditRect);

    // The position is provisional: centring the pair needs the picture widths of both buttons,
    // known only after both are placed.
    PlaceButton(ok_, IDOK, "ok.png", "ok_o.png", QPoint());
    ok_.setAccessibleName(LangString(kOkEntry));
    PlaceButton(cancel_, IDCANCEL, "cancel.png", "cancel_o.png", QPoint());
    cancel_.setAccessibleName(LangString(kCancelEntry));
    // Centres the pair in the full window width of kWidth + 2. With two pictures 70 wide, (400 -
    // 70 - 12 - 70) / 2 + 1 = 125, and the pair ends at 277, leaving 125 of 402 on the right.
    const int buttonsLeft =
        (kWidth - ok_.GetImageWidth() - kButtonGap - cancel_.GetImageWidth()) / 2 + 1;
    const int buttonTop = kHeight - ok_.GetImageHeight() - 10;
    ok_.move(buttonsLeft, buttonTop);
    cancel_.move(buttonsLeft + ok_.GetImageWidth() + kButtonGap, buttonTop);
    PlaceButton(close_, kCloseId, "addclose.png", "addclose_o.png", QPoint());
    close_.move(kWidth - close_.GetImageWidth() + 1, 1);
    close_.setAccessibleName(LangString(kCloseEntry));
    // The extra two pixels are the one-pixel frame on each side that paintEvent leaves around the
    // surface.
    resize(kWidth + 2, kHeight + 2);

    ShowFolder(start);
    SetDefaultButton(ok_);
    connect(&ok_, &QAbstractButton::clicked, this, &CFolderChooser::OnOK);
    connect(&cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(&close_, &QAbstractButton::clicked, this, &QDialog::reject);
}

// An empty string means that the dialog ended without OK, since OnOK accepts no empty folder.
QString CFolderChooser::Choose(QWidget* parent, const QString& start) {
    CFolderChooser chooser(parent, start);
    return chooser.DoModal() == IDOK ? chooser.ChosenFolder() : QString();
}

void CFolderChooser::paintEvent(QPaintEvent* event) {
    CSkinDialog::paintEvent(event);
    // Fills all but the outermost pixel on each side, where the base class's painting remains as
    // the frame.
    QPainter(this).fillRect(rect().adjusted(1, 1, -1, -1), QColor(kSurfaceColour));
}

void CFolderChooser::ShowFolder(const QString& folder) {
    // Set before the check, so a start path that is not a folder still shows for correction, with
    // no tree row selected.
    folderEdit_.setText(folder);
    if (!QFileInfo(folder).isDir()) {
        return;
    }
    // Made absolute because it is compared below with the model's paths, which are absolute.
    const QString path = QDir(folder).absolutePath();
    const QModelIndex index = model_.index(path);
    tree_.setCurrentIndex(index);
    tree_.scrollTo(index, QAbstractItemView::PositionAtCenter);
    // The folders above it are read in the background; each one read moves the rows, so the
    // start folder is brought back into view, until the user picks another.
    connect(&model_, &QFileSystemModel::directoryLoaded, this, [this, path](const QString& loaded) {
        const QModelIndex current = tree_.currentIndex();
        // Scrolls only if the start folder is still current and the folder just read lies on its
        // path: for /home/a, reading /home scrolls and reading /usr does not.
        if (model_.filePath(current) == path && (path + '/').startsWith(QDir(loaded).path())) {
            tree_.scrollTo(current, QAbstractItemView::PositionAtCenter);
        }
    });
}

void CFolderChooser::OnOK() {
    const QFileInfo folder(folderEdit_.text().trimmed());
    // A rejected entry keeps the dialog open with the text selected, ready to be typed over.
    if (folderEdit_.text().trimmed().isEmpty() || !folder.isDir()) {
        folderEdit_.setFocus();
        folderEdit_.selectAll();
        return;
    }
    // A relative entry is resolved against the process's current directory, and /home/a/../b/ is
    // stored as /home/b. Stored before accept, as Choose reads it afterwards.
    chosen_ = QDir::cleanPath(folder.absoluteFilePath());
    accept();
}

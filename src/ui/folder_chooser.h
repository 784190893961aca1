// The skinned folder chooser of the save folder: a tree of folders and an edit for a typed path.
#pragma once

#include <QFileSystemModel>
#include <QLineEdit>
#include <QTreeView>

#include "ui/label.h"
#include "ui/skin_button.h"
#include "ui/skin_dialog.h"

// Dark like the other skinned dialogs and in the program's language. OK takes the edit's path
// when it names a folder; a path that names none keeps the chooser open.
class CFolderChooser : public CSkinDialog {
    Q_OBJECT
  public:
    enum { kTreeId = 1100, kFolderLabelId = 1101, kFolderEditId = 1102, kCloseId = 1033 };

    // Opens on `start` when it is a folder.
    CFolderChooser(QWidget* parent, const QString& start);

    // The folder picked, or empty when the chooser was cancelled.
    static QString Choose(QWidget* parent, const QString& start);
    QString ChosenFolder() const { return chosen_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowFolder(const QString& folder);
    void OnOK();

    CLabel title_;
    QFileSystemModel model_;
    QTreeView tree_;
    CLabel folderLabel_;
    QLineEdit folderEdit_;
    CImageButton ok_;
    CImageButton cancel_;
    CImageButton close_;
    QString chosen_;
};

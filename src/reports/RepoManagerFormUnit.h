#pragma once
// The print dispatcher: the variants of one report group in a tree, the copies,
// the printer, and the commands that print, preview, edit, export, delete, copy,
// convert and create variants. The command ends the dialog with its code
// (200 editor, 201 print, 202 on screen, 203 export, 210 convert, 250/251/252
// new banded layout/Excel template/report-designer document, 2 cancel); delete
// and copy are done by the window itself. Also the preview style dialog and the
// variant name dialog.

#include <QDialog>
#include <QPointer>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class TRepoManager;

// Item roles of the variant tree: the kind's image and the store flag (1: bold).
constexpr int RepoNodeImageRole = Qt::UserRole + 1;
constexpr int RepoNodeDataRole = Qt::UserRole + 2;

class TkwRepoManagerForm : public QDialog
{
    Q_OBJECT
public:
    explicit TkwRepoManagerForm(TRepoManager *Manager, QWidget *Parent = nullptr);
    ~TkwRepoManagerForm() override;

    static QString DefaultVariantText();  // "- Вариант по умолчанию -"

    QTreeWidget *EditCurrentVariant = nullptr;
    QLabel *LabCopyes = nullptr;
    QSpinBox *SpinEditCount = nullptr;
    QComboBox *ListPrinters = nullptr;
    QCheckBox *CheckInOnePaper = nullptr;
    QPushButton *BitBtnPrint = nullptr;
    QPushButton *BitBtnPreview = nullptr;
    QPushButton *BitBtnEdit = nullptr;
    QPushButton *BitBtnExport = nullptr;
    QPushButton *BitBtnNo = nullptr;
    QPushButton *BtnStyle = nullptr;

    QMenu *kwPopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QAction *NEdit = nullptr;
    QAction *NDelete = nullptr;
    QAction *NCloneReport = nullptr;
    QAction *NConverterQR2FR = nullptr;
    QAction *NCreateFR = nullptr;
    QAction *NCreateXLS = nullptr;
    QAction *NCreateQR = nullptr;

    int GetCount() const;
    // Adds a node (image 0, 6 or 7; data 1 for a store variant, drawn bold).
    QTreeWidgetItem *AddNode(const QString &Text, int ImageIndex, int Data = 0);
    QTreeWidgetItem *Selected() const;
    static int NodeImage(const QTreeWidgetItem *Node);
    // The printer entry whose text equals Name (any letter case), else the first.
    void SelectPrinter(const QString &Name);

    void kwPopupMenu1Popup();
    void NDeleteClick();
    void NCloneReportClick();
    void BtnStyleClick();
    void EditCurrentVariantDblClick();

private:
    void FormCreate();
    void endWith(int code);
    TRepoManager *FManager;
};

// "Стиль окна просмотра".
class TRepoManagerFormStyleForm : public QDialog
{
    Q_OBJECT
public:
    explicit TRepoManagerFormStyleForm(QWidget *Parent = nullptr);
    QRadioButton *RBSTD = nullptr;
    QRadioButton *RBMDI = nullptr;
};

// "Сохранение отчета": the name of a new variant.
class TSaveDialogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSaveDialogForm(QWidget *Parent = nullptr);
    QLineEdit *EditName = nullptr;
    QCheckBox *CheckUseCompression = nullptr;
};

// The variant file of a folder whatever the letter case of its name; the
// name itself when there is none.
QString FindVariantFile(const QString &FileName);

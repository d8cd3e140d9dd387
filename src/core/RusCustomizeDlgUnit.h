#pragma once
// The customize dialog of a window's tool bars ("Настройки панели") and the
// routine that gives it its Russian texts.
//
// While the dialog is open the window's bars are in customizing mode: actions
// are dragged from the "Кнопки" page (or the separator button) onto a bar,
// a bar's buttons are dragged to another place or bar, and a button dragged
// off every bar leaves its bar. Clicks on the bars' buttons run nothing then.
// Closing the dialog ends the mode and writes the layout file.

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMimeData;
class QPushButton;
class QTabWidget;
class QToolBar;
class TActionBarLayout;

class TCustomizeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TCustomizeDlg(TActionBarLayout *Layout, QWidget *parent = nullptr);
    ~TCustomizeDlg() override;

    TActionBarLayout *Layout() const { return FLayout; }

    // What a drag of an item carries: the item's name ("-" a separator) and,
    // for a button dragged from a bar, that bar and its place on it.
    static const char *const MimeType;
    static QMimeData *MimeDataForItem(const QString &Name, const QToolBar *FromBar = nullptr, int FromIndex = -1);
    // Where a drop at Pos (bar coordinates) puts the item.
    static int DropIndex(const QToolBar *Bar, const QPoint &Pos);

    // Lists and controls of the pages.
    QTabWidget *Pages() const { return FPages; }
    QListWidget *BarsList() const { return FBarsList; }
    QListWidget *CategoriesList() const { return FCategoriesList; }
    QListWidget *ActionsList() const { return FActionsList; }
    QComboBox *CaptionsCombo() const { return FCaptionsCombo; }
    QCheckBox *ApplyToAllCheck() const { return FApplyToAll; }
    QLabel *DescriptionLabel() const { return FDescription; }
    QComboBox *AnimationCombo() const { return FAnimationCombo; }

    // The caption styles the "Заголовки" list offers, in its order.
    static QList<int> CaptionStyles();

    // Fills the pages from the window's bars and actions again.
    void RefreshBars();
    void RefreshActions();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void startCustomizing();
    void stopCustomizing();
    QToolBar *selectedBar() const;
    void captionsChosen(int index);
    void dropOnBar(QToolBar *Bar, class QDropEvent *Event);
    bool buttonMouseEvent(QWidget *Button, QEvent *Event);
    void startItemDrag(QWidget *Source, QMimeData *Data, QToolBar *FromBar, int FromIndex);

    TActionBarLayout *FLayout;
    bool FCustomizing = false;
    bool FFilling = false;
    QTabWidget *FPages = nullptr;
    QListWidget *FBarsList = nullptr;
    QListWidget *FCategoriesList = nullptr;
    QListWidget *FActionsList = nullptr;
    QComboBox *FCaptionsCombo = nullptr;
    QCheckBox *FApplyToAll = nullptr;
    QLabel *FDescription = nullptr;
    QComboBox *FAnimationCombo = nullptr;
    QPushButton *FSeparatorBtn = nullptr;
    QList<QPointer<QToolBar>> FWatchedBars;
    QPoint FPressPos;
    QPointer<QWidget> FPressed;
};

// Gives the customize dialog its caption "Настройки панели" and the Russian
// texts of its controls.
void RussifyCustomizeDlg(QWidget *Dialog);

#pragma once
// What the user made of a window's tool bars: which actions and separators
// each bar of a QMainWindow holds, whether its buttons show captions, whether
// it is visible, the window's arrangement of bars, and the bar options of the
// customize dialog. The layout is kept in an INI file of the program's own
// format; a file of another program version or a damaged one loads what it
// can (unknown actions and bars are skipped) and never raises.
//
// The actions offered are the window's actions that have an object name; a
// bar item names its action by that object name ("-" is a separator).
// SetActionCategory files an action under a category of the customize dialog.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QHelpEvent;
class QMainWindow;
class QToolBar;
class TCustomizeDlg;

void SetActionCategory(QAction *Action, const QString &Category);
QString ActionCategory(const QAction *Action);

// Menu animation of the options page.
enum TMenuAnimation { maNone = 0, maUnfold = 1, maFade = 2 };

class TActionBarLayout : public QObject
{
    Q_OBJECT
public:
    // The layout of a window's bars (owned by the window). The bars as the
    // window built them are remembered as the design layout.
    explicit TActionBarLayout(QMainWindow *Window);
    ~TActionBarLayout() override;

    QMainWindow *Window() const { return FWindow; }

    // The layout file. While a name is set, the layout is written to it when
    // the window is asked to close and when the customize dialog closes.
    const QString &FileName() const { return FFileName; }
    void SetFileName(const QString &Name) { FFileName = Name; }
    // Loads the file (nothing happens when it does not exist); false when it
    // exists but nothing could be read from it. Never raises.
    bool LoadFromFile();
    bool LoadFromFile(const QString &Name);
    // Writes the file; a write error raises kw::EOsError.
    void SaveToFile();
    void SaveToFile(const QString &Name);

    // Actions the window offers (named ones, in creation order).
    QList<QAction *> Actions() const;
    QAction *FindAction(const QString &Name) const;
    // The window's bars that have an object name.
    QList<QToolBar *> Bars() const;
    QToolBar *FindBar(const QString &Name) const;

    // A bar's items: action names, "-" for a separator.
    static QStringList BarItems(const QToolBar *Bar);
    // Replaces a bar's items; unknown names are skipped, an action appears
    // once per bar.
    void SetBarItems(QToolBar *Bar, const QStringList &Items);
    // Puts an action (or a separator for "-") before the item at Index (at
    // the end when Index is out of range); an action already on the bar is
    // moved. False when the name is unknown.
    bool InsertItem(QToolBar *Bar, const QString &Name, int Index);
    void RemoveItem(QToolBar *Bar, int Index);

    // Button captions of a bar: a Qt::ToolButtonStyle value. A bar with a
    // tool-bar companion switches through it, so its popup item follows.
    static int CaptionStyle(const QToolBar *Bar);
    // With Remember the companion also writes the choice to its INI key.
    void SetCaptionStyle(QToolBar *Bar, int Style, bool Remember = true);

    // Back to the bars as the window built them.
    void ResetToDesign();

    // Options of the customize dialog, applied to every bar of the window.
    bool LargeIcons() const { return FLargeIcons; }
    void SetLargeIcons(bool Value);
    bool ShowHints() const { return FShowHints; }
    void SetShowHints(bool Value) { FShowHints = Value; }
    bool ShortCutsInHints() const { return FShortCutsInHints; }
    void SetShortCutsInHints(bool Value) { FShortCutsInHints = Value; }
    // Disabled actions are hidden (on the bars and in the menus). An action
    // the window enables again comes back at the next check (every second, or
    // UpdateHiddenActions); only actions this layout hid are ever shown again.
    bool HideDisabled() const { return FHideDisabled; }
    void SetHideDisabled(bool Value);
    void UpdateHiddenActions();
    TMenuAnimation MenuAnimation() const { return FMenuAnimation; }
    void SetMenuAnimation(TMenuAnimation Value);

    // Opens the customize dialog of this layout (one at a time; returns it).
    TCustomizeDlg *Customize();
    TCustomizeDlg *CustomizeDialog() const { return FDialog; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct BarDesign
    {
        QStringList items;
        int style = 0;
        bool visible = true;
        int iconSize = 0;
    };
    void watchBar(QToolBar *Bar);
    void applyHideDisabled();
    void applyIconSize(QToolBar *Bar);
    bool tipEvent(QObject *Button, QHelpEvent *Event);
    void onActionChanged();

    QMainWindow *FWindow;
    QString FFileName;
    QHash<QString, BarDesign> FDesign;
    bool FLargeIcons = false;
    bool FShowHints = true;
    bool FShortCutsInHints = false;
    bool FHideDisabled = false;
    TMenuAnimation FMenuAnimation = maNone;
    QPointer<TCustomizeDlg> FDialog;
    // Actions this layout hid because they were disabled.
    QList<QPointer<QAction>> FHiddenByUs;
    bool FInActionChange = false;
    class QTimer *FRecheck = nullptr;
};

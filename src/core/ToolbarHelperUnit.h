#pragma once
// The tool-bar companion: a window attaches one to a tool bar to get the
// popup item "Отображать заголовки на кнопках" (button captions on or off,
// remembered per window class and bar in the default INI object, section
// "PopupmenuHelper", key <window class>_<bar name>_ShowCaptions) and to keep
// the bar at its buttons' size, centred in the panel that holds it, with the
// panel's free-standing controls following it.

#include "platform/widgets/TColor.h"

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QToolBar;
class QWidget;

// The popup menu of a bar (nullptr when it has none); setting one makes the
// bar show it on a right click.
QMenu *ToolbarPopupMenu(const QWidget *Bar);
void SetToolbarPopupMenu(QWidget *Bar, QMenu *Menu);

// Unit-wide look of the bars: drawing style and colours (clNone leaves the
// bar's own value).
enum TToolbarDrawingStyle { dsNormal, dsGradient };
extern TToolbarDrawingStyle ToolbarDrawingStyle;
extern TColor ToolbarGradientStartColor;
extern TColor ToolbarGradientEndColor;
extern TColor ToolbarHotTrackColor;

class TToolbarHelper : public QObject
{
    Q_OBJECT
public:
    // The owner must be a tool bar ("Owner должен быть элементом класса
    // TToolbar" otherwise). Without arguments nothing is left out of the
    // measuring and the parent panel's height follows the bar.
    explicit TToolbarHelper(QObject *AOwner);
    TToolbarHelper(QObject *AOwner, bool pDisableCheckParentHeight);
    TToolbarHelper(QObject *AOwner, const QList<QWidget *> &Exclude, bool pDisableCheckParentHeight);
    ~TToolbarHelper() override;

    QToolBar *Toolbar() const;
    // The bar shows captions on its buttons.
    bool ShowCaptions() const;
    // Switches the captions; with SaveToIni the choice is also written to the
    // default INI object (after the bar has switched: a write error reaches
    // the caller with the bar already in its new state).
    void SetShowCaptions(bool Value, bool SaveToIni);
    void CheckToolbarStyle();
    void CheckSizes();

    // The popup item and the INI key of this bar ("" when the bar is on no window).
    QAction *ShowCaptionsItem() const { return FShowCaptionsItem; }
    QString IniKey() const;

    bool DisableCheckParentHeight() const { return FDisableCheckParentHeight; }
    int HeightBefore = 0;
    int HeightAfter = 0;
    int FirstCompTop = 0;
    int LastCompBottom = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void init();
    void measureParent();
    bool parentIsPanel() const;
    bool barIsLaidOut() const;

    QList<QWidget *> FExclude;
    bool FDisableCheckParentHeight = false;
    int FInCheckSizes = 0;
    int FCaptionStyle;
    QAction *FShowCaptionsItem = nullptr;
};

extern const char *const ToolbarHelperIniSection;  // "PopupmenuHelper"

/*
 * Builds two pieces of a table editor window in code: a navigator over a grid, and a status line.
 * Both functions only create, name and lay out the widgets; the data source and the event filter
 * passed in bring the behaviour.
 */
#include "grids/TableEditorParts.h"

#include "grids/kwDBGrid.h"
#include "grids/kwDBNavigator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

// page must not have a layout yet, since Qt refuses a second one on the same widget. Navigator and
// Grid are overwritten with new widgets that page owns.
void BuildTableEditorGrid(QWidget *page, TDataSource *DataSource, TDBNavigator *&Navigator, TkwDBGrid *&Grid)
{
    auto *lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    Navigator = new TDBNavigator(page);
    Navigator->setObjectName(QStringLiteral("DBNavigator1"));
    Grid = new TkwDBGrid(page);
    Grid->setObjectName(QStringLiteral("DBGrid"));
    Grid->setOptions(Grid->Options() | dgMultiSelect | dgEditing);
    Grid->setSaverEnabled(false);
    Grid->setDataSource(DataSource);
    Navigator->setDataSource(DataSource);
    lay->addWidget(Navigator);
    lay->addWidget(Grid, 1);
}

TTableEditorStatusLine BuildTableEditorStatusLine(QWidget *parent, QObject *doubleClickFilter)
{
    TTableEditorStatusLine s;
    s.Frame = new QFrame(parent);
    auto *lay = new QHBoxLayout(s.Frame);
    lay->setContentsMargins(4, 2, 4, 2);
    s.StatusLabelRec = new QLabel(s.Frame);
    s.StatusLabelRec->setObjectName(QStringLiteral("StatusLabelRec"));
    s.StatusLabelRec->setMinimumWidth(120);
    s.StatusLabel = new QLabel(s.Frame);
    s.StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    s.StatusLabel->setMinimumWidth(120);
    s.PanelProgress = new QFrame(s.Frame);
    s.PanelProgress->setObjectName(QStringLiteral("PanelProgress"));
    auto *progressLay = new QHBoxLayout(s.PanelProgress);
    progressLay->setContentsMargins(0, 0, 0, 0);
    s.Gauge1 = new QProgressBar(s.PanelProgress);
    s.Gauge1->setObjectName(QStringLiteral("Gauge1"));
    s.Gauge1->setRange(0, 100);
    s.Gauge1->setValue(0);
    progressLay->addWidget(s.Gauge1);
    // The gauge lies on its panel and gets the mouse events there first, so the filter goes on
    // both.
    for (QWidget *w : {static_cast<QWidget *>(s.StatusLabelRec), static_cast<QWidget *>(s.StatusLabel),
                       static_cast<QWidget *>(s.PanelProgress), static_cast<QWidget *>(s.Gauge1)}) {
        w->setToolTip(QStringLiteral("Двойной клик - отключить / включить"));
        w->installEventFilter(doubleClickFilter);
    }
    lay->addWidget(s.StatusLabelRec);
    lay->addWidget(s.StatusLabel);
    lay->addWidget(s.PanelProgress, 1);
    // Frame has a parent but is in no layout yet; the caller has to place it.
    return s;
}

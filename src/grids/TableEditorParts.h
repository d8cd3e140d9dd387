#pragma once

// Pieces both table editor windows (local tables and database tables) lay out alike.

class QFrame;
class QLabel;
class QObject;
class QProgressBar;
class QWidget;
class TDataSource;
class TDBNavigator;
class TkwDBGrid;

struct TTableEditorStatusLine
{
    QFrame *Frame = nullptr;
    QLabel *StatusLabelRec = nullptr;
    QLabel *StatusLabel = nullptr;
    QFrame *PanelProgress = nullptr;
    QProgressBar *Gauge1 = nullptr;
};

// The navigator above a multi-select, editable grid whose layout is not saved, both on
// DataSource, filling page.
void BuildTableEditorGrid(QWidget *page, TDataSource *DataSource, TDBNavigator *&Navigator, TkwDBGrid *&Grid);

// The status line: the row count, the state and the progress gauge. A double click on any
// of them reaches doubleClickFilter's event filter (the hint says what it does).
TTableEditorStatusLine BuildTableEditorStatusLine(QWidget *parent, QObject *doubleClickFilter);

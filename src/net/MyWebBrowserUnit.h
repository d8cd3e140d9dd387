#pragma once

// TMyWebBrowserForm: the small browser window other windows open on a web
// page. Pages are shown by the desktop's browser (xdg-open): the window hands
// the address over and keeps a log of what it handed over or why that failed.
// It never holds a document itself, so "Стоп", "Назад" and "Вперед" stay
// disabled. The height of the log panel is kept in the program settings
// ("TMyWebBrowserForm"/"splitter1").

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QToolBar;

class TMyWebBrowserForm : public QWidget
{
public:
    explicit TMyWebBrowserForm(QWidget *parent = nullptr);
    ~TMyWebBrowserForm() override;

    // Puts the address into the address line and runs "Открыть".
    void Navigate(const QString &Address);
    // The window never holds a document of its own.
    bool HasDocument() const { return false; }

    QLineEdit *EditAddress = nullptr;
    QToolBar *ToolBarButtons = nullptr;
    QAction *ActionExecAddress = nullptr;
    QAction *ActionStop = nullptr;
    QAction *ActionBack = nullptr;
    QAction *ActionForward = nullptr;
    QLabel *LabelPage = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *PanelBottom = nullptr;
    QPlainTextEdit *MemoStatus = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *LabelProgressText = nullptr;
    QLabel *LabelStatusText = nullptr;
    QProgressBar *ProgressBar1 = nullptr;

    // The bottom panel's height (the one saved at destruction).
    int BottomPanelHeight() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ExecAddress();
    void Log(const QString &Line);

    int FBottomHeight = 0;
    bool FBottomApplied = false;
};

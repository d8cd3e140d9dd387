#pragma once

// The administrator's editor of local tables: picks an alias and a table file (Paradox, DBF,
// text table) or a client-dataset file, opens it in an editable data grid, runs local SQL,
// copies a query's result into a new table, filters, and opens the alias's data dictionary.

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TClientDataSet;
class TComboEdit;
class TDataSet;
class TDataSource;
class TDBNavigator;
class TDbf;
class TkwDBGrid;
class TkwFormSaver;
class TQuery;
class TTable;

class TMytaSee : public QWidget
{
    Q_OBJECT
public:
    // Only administrators open it: raises kw::Exception otherwise.
    explicit TMytaSee(QWidget *AOwner = nullptr);
    ~TMytaSee() override;

    // The filter of the file box's dialog (entries "caption|masks"), its current entry
    // (0-based) and the folder it starts in.
    static const QString FileFilter;
    int FileFilterIndex = 1;
    QString FileInitialDir;

    TComboEdit *FileEdit = nullptr;
    QComboBox *EditAlias = nullptr;
    QLabel *LabExists = nullptr;
    QPushButton *SpeedButtonOpen = nullptr;  // "Open Table"
    QPushButton *SpeedButton3 = nullptr;     // "Open Query"
    QPushButton *SpeedButtonSQL = nullptr;   // "SQL"
    QPushButton *SpeedButton2 = nullptr;     // "Flush"
    QPushButton *btnList = nullptr;
    QCheckBox *CheckLifeQuery = nullptr;
    QCheckBox *CheckUseTDBF = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QLineEdit *EditFilter = nullptr;
    QPushButton *BitBtn1 = nullptr;  // "Go"
    TDBNavigator *DBNavigator1 = nullptr;
    TkwDBGrid *DBGrid = nullptr;
    QLabel *StatusLabelRec = nullptr;
    QLabel *StatusLabel = nullptr;
    QFrame *PanelProgress = nullptr;
    QProgressBar *Gauge1 = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;

    TTable *ThisTable() const { return FThisTable.get(); }
    TQuery *Query() const { return FQuery.get(); }
    TClientDataSet *CDS() const { return FCDS.get(); }
    TDbf *Dbf1() const { return FDbf1.get(); }
    TDataSource *ThisDS() const { return FThisDS.get(); }
    // The dataset the grid shows.
    TDataSet *Current() const;

    void EditAliasChange();
    void OpenTable();            // "Open Table"
    void SpeedButton3Click();    // "Open Query"
    void SpeedButtonSQLClick();  // "SQL"
    void SpeedButton2Click();    // "Flush"
    void btnListClick();
    void BitBtn1Click();  // "Go"
    void CheckLifeQueryClick();
    void FileEditChange();
    void StatusLabelRecDblClick();
    void CheckLabExists();
    bool IsCDS() const;
    bool IsDBF() const;
    // The file box's button: a file dialog with the filter.
    void ChooseFile();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Link;
    void closeAll();
    void afterOpen(TDataSet &ds);
    void beforeClose();
    void restoreLayout(const QString &variant);
    void updateStatus();
    void showProgress(int percent);
    QString fileText() const;

    std::unique_ptr<TTable> FThisTable;
    std::unique_ptr<TQuery> FQuery;
    std::unique_ptr<TClientDataSet> FCDS;
    std::unique_ptr<TDbf> FDbf1;
    std::unique_ptr<TDataSource> FThisDS;
    std::unique_ptr<Link> FLink;
    bool FMessagesOn = true;
};

#pragma once

// The import of rejected series from the supervision service: its search
// answers with a sheet (letter, goods, producer, series...), fetched from the
// service or opened from a file. The rows go into a working grid, which shows
// the stored bad series they match; the user corrects them and stores them as
// laboratory letters and bad series. ImportBadseriesFromRZND does the same
// without dialogs (scheduled scripts).
//
// The working grid's rows persist in "import_bs5.cds" of the settings folder.
// Downloads go to the per-user cache folder "badseries" (mode 0700), each into
// a new file; the service's address is the program setting ServiceURL of the
// section TImportBadSeriesRZNDForm (CAFile there names extra trusted
// certificates).

#include "platform/rtl/DateTime.h"

#include <QDialog>
#include <QString>
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class TClientDataSet;
class TField;
struct TkwFont;
class TDataSet;
class TDataSource;
class TkwDBGrid;
class TMyWait;
class TNullableDateEdit;

namespace kw::fb {
class Query;
}

// The letter cell of the sheet: "№ 12 от 5 марта 2021" gives "12" and the date.
struct TBSLetterCell
{
    QString Number;
    TDateTime Date;  // 0 when the cell names none or it does not read
};
TBSLetterCell ParseBSLetterCell(const QString &Cell);

// One series piece as it is stored: upper case, without the "АН." / "АН №" /
// "АНАЛИЗ" lead, the tail from " ОТ ", " ИЗГ.", " ИЗГ " or "ДАТА ИЗГОТОВЛЕНИЯ "
// and a leading "№".
QString NormalizeBSSeria(const QString &Piece);

// The service's address without a trailing "/" (setting, default the public
// service) and the extra trusted certificates (setting, empty).
QString BadSeriesServiceURL();
QString BadSeriesServiceCAFile();
// The largest answer accepted, in bytes.
constexpr qint64 kBadSeriesMaxDownload = 50LL * 1024 * 1024;

// The folder downloads go to, created with mode 0700 (raises when it cannot be
// made private).
QString BadSeriesDownloadFolder();

// "Введите параметры поиска:"
class TImportBSParamsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TImportBSParamsForm(QWidget *Parent = nullptr);
    ~TImportBSParamsForm() override;

    QLineEdit *EditLetter = nullptr;
    TNullableDateEdit *EditDateFrom = nullptr;
    TNullableDateEdit *EditDateTo = nullptr;
    QLineEdit *EditName = nullptr;
    QLineEdit *EditSeria = nullptr;
    QLineEdit *EditProducer = nullptr;
    QLineEdit *EditCountry = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};

// "Импорт данных в реестр забракованных серий"
class TConfirmImportBSForm : public QDialog
{
    Q_OBJECT
public:
    explicit TConfirmImportBSForm(QWidget *Parent = nullptr);
    ~TConfirmImportBSForm() override;

    QComboBox *EditOrganType = nullptr;
    QCheckBox *CheckOnlyNew = nullptr;
    QCheckBox *CheckCanUse = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};

// "Импорт файла с сайта Росздравнадзора"
class TImportBadSeriesRZNDForm : public QWidget
{
    Q_OBJECT
public:
    explicit TImportBadSeriesRZNDForm(QWidget *Parent = nullptr);
    ~TImportBadSeriesRZNDForm() override;

    // The query address of the service's search; empty texts and null dates
    // are left out.
    QString GetURLString(const QString &Letter, const QString &Seria, TDateTime DateFrom, TDateTime DateTo,
                         const QString &Name, const QString &Producer, const QString &Country) const;
    // Downloads the answer (an empty address: the last 30 days) into a new file
    // and loads it; a failed download raises.
    void LoadDataFromRZDN(const QString &URL);
    // Reads a sheet into the working grid, then matches it; read errors raise.
    void LoadFromFile(const QString &FileName);
    void CheckExistingRecords();
    void SaveData(bool CheckOnlyNew, int OrganType, bool CanUse);

    // The file of the last download.
    QString LastDownloadFile() const { return FLastDownloadFile; }
    // The reading error of the last download (empty when it was read).
    QString LastReadError() const { return FLastReadError; }
    // The grid state file.
    static QString StateFileName();

    // Menu handlers.
    void ImportFromSiteExecute();
    void ImportFromFileExecute();
    void AcceptExecute();
    void DuplicateRowExecute();
    void DeleteRowExecute();
    void FillColumnExecute();
    void DeleteFromRegistryExecute();

    TClientDataSet *CDS = nullptr;
    TClientDataSet *CDSBottom = nullptr;
    TDataSource *DS = nullptr;
    TDataSource *DSBottom = nullptr;
    TkwDBGrid *Grid = nullptr;
    TkwDBGrid *GridBottom = nullptr;
    QSplitter *Splitter = nullptr;
    QWidget *PanelBottom = nullptr;
    QToolButton *BtnImport = nullptr;
    QToolButton *BtnAccept = nullptr;
    QToolButton *BtnCheck = nullptr;
    QMenu *ImportMenu = nullptr;
    QMenu *GridMenu = nullptr;
    QMenu *GridBottomMenu = nullptr;
    QAction *ActionImportSite = nullptr;     // "Импорт с сайта"
    QAction *ActionImportFile = nullptr;     // "Импорт из файла XLS"
    QAction *ActionAccept = nullptr;         // "Принять данные в нашу базу"
    QAction *ActionCheck = nullptr;          // "Перепроверить соответствия с нашей базой"
    QAction *ActionDuplicate = nullptr;      // "Продублировать строку"
    QAction *ActionDeleteRow = nullptr;      // "Удалить строку"
    QAction *ActionFillColumn = nullptr;     // "Продублировать значение параметра во все строки"
    QAction *ActionDeleteRegistry = nullptr; // "Удалить запись из реестра цен "

    // The last file opened (the open dialog starts in its folder).
    QString OpenDialogFileName;
    // True: the tool button imports from the site; false: from a file.
    bool LoadFromSiteDefault = true;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createWorkingDataSet();
    void openStateFile();
    void saveStateFile();
    void syncBottomToTop();
    void syncTopToBottom();
    void workingCellParams(TField *Field, TkwFont &AFont, unsigned &Background);
    void updateImportButton();
    QWidget *waitParent();

    kw::fb::Query *FCheckQuery = nullptr;
    QString FLastDownloadFile;
    QString FLastReadError;
    QString FOrganNameBefore;
    bool FStateSaved = false;
    int FSyncing = 0;
};

// Opens the window without a modal loop (it frees itself when closed).
TImportBadSeriesRZNDForm *ShowImportBadSeriesForm();
// The unattended import of the last Days days (0: everything up to today):
// only new rows, organ "ФС надзора", letters ready to send.
void ImportBadseriesFromRZND(int Days);

#pragma once

// "Анализ картотеки": the stock cards (or the rows of the suppliers'
// invoices) next to the exchange-wide books, the registry price and the
// bad-series check of each row. The filters of three pages narrow the list
// at the next refresh; the import menu fills the cards from files, from the
// pharmacy program or through a user's script; the bad-series menu searches
// the registry of rejected series for the current row.

#include "platform/widgets/TColor.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class TCardsLoader;
class TComboEdit;
class TDBStatusLabel;
class TDataSource;
class TFbDataSet;
class TNullableDateEdit;
class TRepoManager;
class TkwDBGrid;
class TkwRefElement;
struct TCardsFilter;
struct TkwFont;

// A single-shot timer that a new start restarts; tests give one of their own.
class TCardsQuietTimer
{
public:
    virtual ~TCardsQuietTimer() = default;
    virtual void Restart(int Ms) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    std::function<void()> OnFire;
};

// The command kinds of the configured cards import.
enum TCardsImportCommand { cicNone = 0, cicWindowsScript = 1, cicEngineScript = 2, cicProgram = 3 };

class TCardsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCardsForm(QWidget *Parent = nullptr);
    ~TCardsForm() override;

    // The loader's file dialog flow (file, then mapping) for a loader set up
    // by the window; the loader's counters tell what was done.
    static std::function<void(TCardsLoader &Loader, QWidget *Parent)> LoaderDialog;
    // The import from the pharmacy program; true when it ran to its end.
    static std::function<bool(QWidget *Parent)> VelmoraImport;

    // --- State ---------------------------------------------------------
    TFbDataSet *Table = nullptr;
    TDataSource *DS = nullptr;
    QString SearchBuffer;

    // --- Controls ------------------------------------------------------
    QToolBar *ToolBar = nullptr;
    QAction *SpButtonRefresh = nullptr;  // "Открыть/обновить"
    QToolButton *ImportButton = nullptr; // "Импорт картотеки"
    QAction *ActionBadSeries = nullptr;  // "Забракованные серии"
    QAction *ActionPrint = nullptr;      // "Печать"
    QLineEdit *EditFilterName = nullptr; // "  Товар:"
    TDBStatusLabel *LabStatus = nullptr;
    QLabel *LabFetch = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *TabData = nullptr, *TabCommon = nullptr, *TabBad = nullptr, *TabRegister = nullptr;
    TkwDBGrid *DBGrid1 = nullptr;
    QLabel *LabSearch = nullptr;

    QComboBox *EditSource = nullptr, *EditOrder = nullptr, *EditStorage = nullptr, *EditFiltOstat = nullptr;
    TComboEdit *EditProducer = nullptr, *EditOrg = nullptr, *EditLetter = nullptr;
    TkwRefElement *ProducerElement = nullptr, *OrgElement = nullptr, *LetterElement = nullptr;
    TNullableDateEdit *EditDateMin = nullptr, *EditDateMax = nullptr;
    QComboBox *EditSeria = nullptr;
    QLineEdit *EditCard = nullptr;
    QComboBox *EditBarcode = nullptr, *EditCertif = nullptr, *EditAnalize = nullptr, *EditRegn = nullptr,
              *EditTamog = nullptr;
    QComboBox *EditRecepted = nullptr, *EditLiveNeed = nullptr;
    QLineEdit *EditNumberDoc = nullptr;
    TNullableDateEdit *EditSrok = nullptr, *EditSrokCertif = nullptr;
    QCheckBox *CheckBadAll = nullptr;
    std::array<QCheckBox *, 6> CheckBadKind{};
    TNullableDateEdit *EditBadDateMin = nullptr, *EditBadDateMax = nullptr;
    QComboBox *EditBadDateKind = nullptr;
    std::array<QComboBox *, 5> EditRegistered{};

    QMenu *ImportMenu = nullptr;
    QList<QAction *> ImportActions;  // in menu order, the separator left out
    QMenu *BadMenu = nullptr;
    QAction *ActionBadByCode = nullptr, *ActionBadBySeria = nullptr, *ActionBadAll = nullptr;
    std::array<QAction *, 6> ActionBadKind{};

    // --- Operations ------------------------------------------------------
    // The filters of the controls.
    TCardsFilter Filter() const;
    // "Открыть/обновить": opens the list; errors pass to the caller.
    void OpenDoc();
    // The button: OpenDoc with its error shown.
    void RefreshExecute();
    void SourceChanged();

    int DefaultImportIndex() const { return FDefaultImport; }
    // Runs an entry of the import menu (and makes it the default).
    void RunImportEntry(int Index);
    // The configured import command with a file.
    void RunImportCommand(int Kind, const QString &FileName);

    void SearchBadByCode();
    void SearchBadBySeria();
    void SetBadAll(bool On);
    void SetBadKind(int Kind, bool On);

    void PrintExecute();
    // The report variables as the report reads them (texts quoted).
    QList<std::pair<QString, QString>> ReportVariables() const;

    // The goods-name filter: now, optionally on NAMENORM when present.
    void ApplyNameFilter(bool PreferNorm);
    // Replaces the quiet timer of the "  Товар:" filter.
    void SetQuietTimer(std::unique_ptr<TCardsQuietTimer> Timer);
    TCardsQuietTimer *QuietTimer() const { return FQuietTimer.get(); }

    // A typed character in the grid: true when the search buffer took it.
    bool SearchKeyPress(const QString &Text);
    void SearchKeyRelease(const QString &Text);

    // One step of idle fetching.
    void IdleStep();

    // The import menu's captions of the fixed entries.
    static QString LoaderFullCaption();
    static QString LoaderAddCaption();
    static QString VelmoraCaption();
    static QString ScriptCaption();
    static QString LoaderResultText(int Inserted, int Updated, int Deleted, int Missed);
    static QString RefreshHintText();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void BuildImportMenu();
    void SetDefaultImport(int Index);
    void RunLoader(bool WithDelete);
    void RunVelmora();
    void RowChanged();
    void GetCellParams(TkwFont &AFont, TColor &Background);
    void ConfigureFields();
    void ReadSettings();
    void WriteSettings();
    void ShowSearchBuffer();

    std::unique_ptr<TCardsQuietTimer> FQuietTimer;
    QTimer *FIdleTimer = nullptr;
    int FDefaultImport = 0;
    bool FSettingsWritten = false;
    bool FSyncingBad = false;
};

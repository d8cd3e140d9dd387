#pragma once

// "Установки": the workstation's settings window. One modal window gathers
// the program settings file, the settings the database keeps for every
// workstation (the exchange mailbox, mail keeping, the Velmora import
// options), the folder-scanning list of the mail robot and the location flag
// of the settings folder.
//
// Saving checks every field first; a bad field is named in a warning, its
// page is shown and nothing is written. Then the keys are written in a fixed
// order and the timers, watchers and shared folders are re-applied, so the
// new settings work without a restart.

#include "platform/widgets/TColor.h"

#include <QComboBox>
#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TClientDataSet;
class TComboEdit;
class TDataSource;
class TkwDBGrid;
class TMyIniFile;

// The subscriber picker of the scanning page as the reference books bind it.
struct TSubscriberPicker
{
    std::function<void(const QString &ID)> SetID;  // shows the subscriber; may raise
    std::function<QString()> ID;                   // the chosen id as text, empty for none
};

// What the higher parts plug into the window.
struct TParamProgHooks
{
    // Binds the picker to the exchange-wide subscriber element (every
    // subscriber, active or not). Empty: the picker takes a typed id.
    static std::function<TSubscriberPicker(TComboEdit *Edit)> BindSubscriberPicker;
    // "Проверить сервер" of the integration page: calls the trade program's
    // server and raises when it does not answer. Empty: the button is disabled.
    static std::function<void()> TestTradeServer;
};

// A drop-down list of colours; a value that is not listed is added as "$00BBGGRR".
class TColorBox : public QComboBox
{
public:
    explicit TColorBox(QWidget *parent = nullptr);
    void SetColor(TColor Value);
    TColor Color() const;
};

// An editable list that asks for its items each time it drops down.
class TDropDownFillBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void(TDropDownFillBox *)> OnDropDown;
    void showPopup() override;
};

// The controls of one document kind's hand-over.
struct TIntegrationKind
{
    QWidget *Page = nullptr;  // the page or sub-page the four controls sit on
    QComboBox *Command = nullptr;
    QCheckBox *CheckExists = nullptr;
    TComboEdit *Path = nullptr;
    TComboEdit *FileName = nullptr;
};

class TtmParamProgForm : public QDialog
{
public:
    // Page indexes of PageList.
    enum {
        PageNULL, PageAll, PageColorStandard, PageColor, PageColorPrices, PageColorInvoice, PageFormats, PageMail,
        PageMailTransport, PageAutomatization, PageAutoMail, PageAutoScanDir, PageIntegration,
        PageIntegrationPrices, PageIntegrationPreq, PageIntegrationInvoice, PageIntegrationRefusal,
        PageIntegrationDefect, PageIntegrationExtDefect, PageIntegrationCard, PageCount
    };

    // Only administrators may open it (raises otherwise). Reads every setting.
    explicit TtmParamProgForm(QWidget *Owner = nullptr);
    ~TtmParamProgForm() override;

    // The save sequence: asks " Сохранить изменения?", checks every field,
    // writes. False when the question was refused or a field is bad (nothing
    // written then). Errors of the writes themselves are raised.
    bool ActionSave();
    // "Ok": saves, and closes unless the save was refused.
    void ActionSaveAndClose();
    // "Отмена": closes without asking.
    void ActionClose();

    // The size the window opens at where `Room` is the screen's room: what its tree and its
    // widest page need (at least 820 x 560), within that room.
    QSize DefaultSize(const QSize &Room) const;

    // Selects the tree node with this absolute index (-1: none) and shows its page.
    void SelectNode(int Index);
    int ActivePage() const;
    QString HeadingText() const;
    QTreeWidgetItem *Node(int Index) const;

    // --- Frame ---
    QTreeWidget *TreeView = nullptr;
    QLabel *LabPageName = nullptr;
    QStackedWidget *PageList = nullptr;
    QPushButton *BtnOk = nullptr, *BtnCancel = nullptr, *BtnSave = nullptr;
    QFileDialog *OpenDialog = nullptr;
    QFileDialog *FolderDialog = nullptr;
    QWidget *Pages[PageCount] = {};

    // --- General page ---
    QGroupBox *PanelWHS = nullptr, *PanelRTL = nullptr, *PanelMGR = nullptr;
    QCheckBox *cbPreqReady = nullptr, *cbMultiPriceAutoOpen = nullptr, *cbAddToEditablePreq = nullptr,
              *cbRequestToSendAfterPreq = nullptr;
    TComboEdit *EditSharedDir = nullptr;
    QCheckBox *cbDisableRefEdit = nullptr, *cbToolbarAutoHide = nullptr, *CheckAppDataFolder = nullptr,
              *CheckMinimizeIDE = nullptr, *CheckShowNotify = nullptr, *CheckAutoFetch = nullptr,
              *CheckShowNotifyOnlyErrors = nullptr;

    // --- Colour pages ---
    QCheckBox *CheckFontTovarDivide = nullptr;
    QSpinBox *EditFontTovarFormSize = nullptr;
    TColorBox *EditFontTovarFormColor = nullptr, *EditColorNotUse = nullptr, *EditColorMissTovar = nullptr,
              *EditColorNullCode = nullptr, *EditColorBadCode = nullptr, *EditColorMaxPercent = nullptr,
              *EditColorDisabledCode = nullptr, *EditColorNDSDiffer = nullptr, *EditColorDeadline = nullptr,
              *EditColorDeadline2BG = nullptr;
    QCheckBox *CheckDoGroupColors = nullptr, *ChecDoColorFloatKol = nullptr, *CheckDoColorValute = nullptr,
              *CheckDoColorActiveGroup = nullptr, *CheckDoColorIsREcepted = nullptr,
              *CheckDoColorIsliveNeed = nullptr;
    TColorBox *EditColorFloatKol = nullptr, *EditColorValute = nullptr, *EditColorActiveGroup = nullptr,
              *EditColorIsREcepted = nullptr, *EditColorIsLiveNeed = nullptr;
    TColorBox *EditColorPriceOneClient = nullptr, *EditColorPriceGroup = nullptr;
    TColorBox *EditBadSeria[6] = {}, *EditBadSeriaBG[6] = {};

    // --- Formats page ---
    QLineEdit *EditShortDateFormat = nullptr, *EditLongDateFormat = nullptr, *EditThousandSeparator = nullptr,
              *EditDecimalSeparator = nullptr, *EditCurrencyString = nullptr, *EditDateSeparator = nullptr;
    QSpinBox *EditCurrDecimals = nullptr;

    // --- Mail page ---
    QLineEdit *leFromFIO = nullptr, *leFromEmail = nullptr, *leFromOrg = nullptr, *leReplytoFIO = nullptr,
              *leReplytoEmail = nullptr;
    QPushButton *MailEditBtn = nullptr;
    QCheckBox *CheckDispatchMailSelectively = nullptr, *CheckCanDispatchMail = nullptr,
              *CheckHideMailProgressOnMinimizeApp = nullptr, *CheckMailProgressMDIChild = nullptr;

    // --- Transport page ---
    QSpinBox *EditTimeout = nullptr;
    QComboBox *EditPackageType = nullptr;
    QLineEdit *leSMTPserver = nullptr, *leSMTPport = nullptr, *leSMTPusername = nullptr, *leSMTPpassword = nullptr;
    QCheckBox *cbSMTPUsesPOP3Params = nullptr;
    QComboBox *leSMTPIOHANDLERTYPE = nullptr;
    QLineEdit *lePOP3server = nullptr, *lePOP3port = nullptr, *lePOP3username = nullptr, *lePOP3password = nullptr;
    QComboBox *lePOP3IOHANDLERType = nullptr;
    QCheckBox *cbOnlyTolmarMail = nullptr, *cbReconnectAfterMessage = nullptr;
    QSpinBox *EditMaxMessageSize = nullptr;  // MB, 0: no limit

    // --- Automation pages ---
    QCheckBox *cbAutoSend = nullptr, *checkboxCheckPeriod = nullptr, *checkboxAutoGenPackages = nullptr,
              *cbMaxDaysInTrash = nullptr, *cbMaxDaysInProcessed = nullptr, *cbAutoGenerateUpdates = nullptr,
              *cbAutoDisconnectOnParsing = nullptr;
    QSpinBox *editMailCheckInterval = nullptr, *editPackageInterval = nullptr, *editMaxDaysInTrash = nullptr,
             *editMaxDaysInProcessed = nullptr, *EditMailMissInterval = nullptr, *EditReconnectInterval = nullptr;
    QComboBox *EditAutoMailCommand = nullptr;
    TComboEdit *EditAutoMailFileName = nullptr, *EditStdExportDir = nullptr;

    // --- Folder scanning ---
    TkwDBGrid *GridScanDir = nullptr;
    TClientDataSet *CDSScanDir = nullptr;
    QSpinBox *EditScanDirsDelay = nullptr;
    TComboEdit *EditStdScanDir = nullptr, *EditStdScanSubscriber = nullptr;
    QCheckBox *EditStdScanUseTolmarServer = nullptr;

    // --- Integration pages ---
    QComboBox *EditFullIntegrationCommand = nullptr;
    QPushButton *ButtonTestTradeServer = nullptr;
    // Calls TParamProgHooks::TestTradeServer: "Сервер торговой программы
    // отвечает", or the error box with its failure.
    void ButtonTestTradeServerClick();
    QStackedWidget *PageListIntegrationParams = nullptr;
    QWidget *PageIntegrationParamsVelmora = nullptr, *PageIntegrationParams = nullptr;
    TComboEdit *EditFullIntegrationFile = nullptr;
    QCheckBox *EditFullIntegrationCheckMail = nullptr, *EditFullIntegrationCheckMailBefore = nullptr;
    QSpinBox *EditFullIntegrationPeriod = nullptr;
    QCheckBox *CheckFirstTimePeriod = nullptr, *CheckLastTimePeriod = nullptr;
    QLineEdit *EditFullIntegrationFirstTimePeriod = nullptr, *EditFullIntegrationLastTimePeriod = nullptr;
    TDropDownFillBox *EditFullIntegrationVelmoraAlias = nullptr;
    QComboBox *EditFullIntegrationVelmoraNDS = nullptr, *EditFullIntegrationVelmoraIsRecepted = nullptr,
              *EditFullIntegrationVelmoraIsLiveneed = nullptr, *EditFullIntegrationVelmoraMaxPercents = nullptr;
    QCheckBox *CheckFullIntegrationVelmoraNoDeleteCodes = nullptr,
              *CheckFullIntegrationVelmoraNoDeleteProducerReestr = nullptr,
              *CheckFullIntegrationVelmoraNoExportBadSEries = nullptr,
              *CheckFullIntegrationVelmoraNoExportProducerReestr = nullptr;
    QSpinBox *EditFullIntegrationVelmoraBrakDays = nullptr;
    QStackedWidget *PageListInvoice = nullptr, *PageListRefusal = nullptr, *PageListDefect = nullptr;
    TIntegrationKind Prices, Preq, InvoiceWHS, InvoiceRTL, RefusalWHS, RefusalRTL, DefectRTL, DefectWHS, ExtDefect;
    QComboBox *EditCardsImportCommand = nullptr;
    TComboEdit *EditCardsImportFileName = nullptr;

    // Whether the database-kept settings were read when the window opened.
    bool DatabaseSettingsLoaded() const { return FDBLoaded; }
    // Runs the command-change rule of an integration command list.
    void CommandChanged(QComboBox *List);

private:
    void BuildFrame();
    void BuildGeneralPages();
    void BuildMailPages();
    void BuildIntegrationPages();
    void LoadGeneral();
    void LoadMail();
    void LoadDatabaseSettings();
    void LoadIntegration();
    void LoadScanning();
    bool CheckFields();
    void SaveProgramFile();
    void SaveDatabaseSettings();
    void SaveIntegration();
    void SaveScanning();
    void ApplyRoles();
    void TreeViewChange();
    void BrowseFile(TComboEdit *Edit);
    void BrowseFolder(TComboEdit *Edit);
    TComboEdit *FileEdit(QWidget *Parent, bool Folder);
    void ServerKeyReleased(QLineEdit *Self, QLineEdit *Other);
    void UsesPOP3Changed();
    void GridScanDirEditButtonClick();
    QWidget *NewPage(int Index, const QString &Caption);

    TMyIniFile *FIni = nullptr;
    std::unique_ptr<TClientDataSet> FScanList;
    std::unique_ptr<TDataSource> FScanSource;
    TSubscriberPicker FPicker;
    bool FDBLoaded = false;
    // Passwords are never put into the fields; a field that was not typed
    // into keeps the stored value.
    bool FSMTPPasswordTyped = false, FPOP3PasswordTyped = false;
    QString FStoredSMTPPassword, FStoredPOP3Password;  // as stored (enciphered)
    QList<QComboBox *> FCommandLists;
};

// Opens a fresh settings window modally (the main window's "Установки").
void ShowParamProgForm();
// Registers "Установки" with the main window's command registry.
void InstallParamProg();

// The save question's text (with its leading blank).
extern const QString ParamProgSaveQuestion;
// The alert text that precedes an error of the folder-scanning block.
extern const QString ParamProgScanErrorText;

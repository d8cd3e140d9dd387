/*
 * Runs two hand-driven exchanges: a package file picked by the user is loaded and applied in one
 * database transaction, and packages built for chosen recipients go to the outbox or a file. Each
 * operation opens its form modally, copies the choices out, works under a progress window and
 * reports by hint after that window has closed. The creation form keeps its choices in the ini
 * file between openings, reading them in its constructor and writing them in its destructor.
 * Failed imports are also recorded through the shared mail parser, so they appear beside packages
 * that came by mail.
 */
#include "integration/PacketDialogsUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/CalcFileNameUnit.h"
#include "core/kwControls.h"
#include "core/kwFiles.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "integration/ShowUpdatesUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MultiParserUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/fb/Transaction.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <memory>

namespace {

// The constructor of TCreatePacketForm reads this ini section and its destructor writes it, so
// both must use the same name or the remembered choices are lost.
const char *const kSection = "TCreatePacketForm";

QString text(const char *s) { return QString::fromUtf8(s); }

// A file-name edit whose button and double click open a file dialog.
TComboEdit *fileNameEdit(QWidget *parent, bool forSaving)
{
    auto *edit = new TComboEdit(parent);
    edit->setObjectName(QStringLiteral("EditPacketFileName"));
    // Captured by value: the lambda outlives this function, and the connections below use edit as
    // context, so it goes away together with the edit.
    const auto browse = [edit, forSaving] {
        QString selected;
        const QString filter = FileDialogFilter(QString::fromUtf8(PacketFileFilter));
        const QString name =
            forSaving ? QFileDialog::getSaveFileName(edit, QString(), edit->text(), filter, &selected)
                      : QFileDialog::getOpenFileName(edit, QString(), edit->text(), filter, &selected);
        // A cancelled file dialog returns an empty name, and the text already in the edit is then
        // kept.
        if (!name.isEmpty())
            edit->setText(QDir::toNativeSeparators(name));
    };
    QObject::connect(edit, &TComboEdit::buttonClicked, edit, browse);
    QObject::connect(edit, &TComboEdit::doubleClicked, edit, browse);
    return edit;
}

// Hands the two created buttons back through ok and cancel, so each form can keep them in its own
// fields.
void addButtons(QDialog *dialog, QLayout *layout, const QString &okCaption, QPushButton *&ok, QPushButton *&cancel)
{
    auto *box = new QDialogButtonBox(dialog);
    ok = box->addButton(okCaption, QDialogButtonBox::AcceptRole);
    cancel = box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // The slot is virtual, so for TCreatePacketForm this click runs its own accept() with the
    // checks, although the connection names QDialog.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);
}

}  // namespace

// --- TGetPacketForm ---------------------------------------------------------------

TGetPacketForm::TGetPacketForm(QWidget *Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("GetPacketForm"));
    setWindowTitle(QStringLiteral("Прием пакета данных"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Укажите файл с пакетом:"), this));
    EditPacketFileName = fileNameEdit(this, false);
    EditPacketFileName->setMinimumWidth(380);
    layout->addWidget(EditPacketFileName);
    addButtons(this, layout, QStringLiteral("Принять"), ButtonOK, ButtonCancel);
}

// --- TCreatePacketForm ------------------------------------------------------------

TCreatePacketForm::TCreatePacketForm(QWidget *Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("CreatePacketForm"));
    setWindowTitle(QStringLiteral("Создание пакетов"));
    auto *layout = new QVBoxLayout(this);

    auto *targets = new QGroupBox(this);
    auto *tl = new QGridLayout(targets);
    CheckOneAgent = new QRadioButton(QStringLiteral("Синхронизация с контрагентом:"), targets);
    CheckOneAgent->setObjectName(QStringLiteral("CheckOneAgent"));
    LabSubscriber = new QLabel(QStringLiteral("Клиент:"), targets);
    LabSubscriber->setObjectName(QStringLiteral("LabSubscriber"));
    EditSubscriber = new TComboEdit(targets);
    EditSubscriber->setObjectName(QStringLiteral("EditSubscriber"));
    EditSubscriber->setMinimumWidth(300);
    CheckOnlyTolmar = new QRadioButton(QStringLiteral("Синхронизация с сервером Kavit"), targets);
    CheckOnlyTolmar->setObjectName(QStringLiteral("CheckOnlyTolmar"));
    CheckAllAgents = new QRadioButton(QStringLiteral("Синхронизация со всеми контрагентами сети Kavit"), targets);
    CheckAllAgents->setObjectName(QStringLiteral("CheckAllAgents"));
    tl->addWidget(CheckOneAgent, 0, 0, 1, 2);
    tl->addWidget(LabSubscriber, 1, 0);
    tl->addWidget(EditSubscriber, 1, 1);
    tl->addWidget(CheckOnlyTolmar, 2, 0, 1, 2);
    tl->addWidget(CheckAllAgents, 3, 0, 1, 2);
    layout->addWidget(targets);

    auto *dest = new QGroupBox(this);
    auto *dl = new QGridLayout(dest);
    CheckSaveInMail = new QRadioButton(QStringLiteral("Сохранить в почте"), dest);
    CheckSaveInMail->setObjectName(QStringLiteral("CheckSaveInMail"));
    CheckSaveInFile = new QRadioButton(QStringLiteral("Сохранить \r\nв файле:"), dest);
    CheckSaveInFile->setObjectName(QStringLiteral("CheckSaveInFile"));
    EditPacketFileName = fileNameEdit(dest, true);
    dl->addWidget(CheckSaveInMail, 0, 0, 1, 2);
    dl->addWidget(CheckSaveInFile, 1, 0);
    dl->addWidget(EditPacketFileName, 1, 1);
    layout->addWidget(dest);

    layout->addWidget(new QLabel(QStringLiteral("Размер пакета (начальная дата/время пакета):"), this));
    auto *sync = new QHBoxLayout;
    EditSyncTimeType = new QComboBox(this);
    EditSyncTimeType->setObjectName(QStringLiteral("EditSyncTimeType"));
    EditSyncTimeType->addItems({QStringLiteral("С момента последней передачи"),
                                QStringLiteral("С подтвержденного момента "),
                                QStringLiteral("Начиная с указанной даты:"), QStringLiteral("Передать все данные")});
    EditDateFrom = new QDateEdit(QDate::currentDate(), this);
    EditDateFrom->setObjectName(QStringLiteral("EditDateFrom"));
    EditDateFrom->setCalendarPopup(true);
    sync->addWidget(EditSyncTimeType, 1);
    sync->addWidget(EditDateFrom);
    layout->addLayout(sync);
    addButtons(this, layout, QStringLiteral("OK"), ButtonOK, ButtonCancel);

    // Every kind of subscriber, the inactive ones too.
    auto *element = BindElementToComboEdit<TSpravElementSubscriberCl>(EditSubscriber);
    element->ShowSubscribers = ssALL;
    element->ShowOnlyActive = false;
    Subscriber = element;
    // The edit shows the chosen subscriber's name once it is chosen.
    connect(EditSubscriber, &QLineEdit::textChanged, this, [this] { ProposeFileName(); });

    TMyIniFile *ini = AppIniFile();
    const QString section = text(kSection);
    // Only the value 1, also the default, restores the exchange-server choice. Both 2 and the 0
    // written for all counterparties come back as the one-counterparty choice.
    if (ini->ReadInteger(section, QStringLiteral("checktype"), 1) == 1)
        CheckOnlyTolmar->setChecked(true);
    else
        CheckOneAgent->setChecked(true);
    EditPacketFileName->setText(ini->ReadString(section, QStringLiteral("packetfilename"), QString()));
    if (ini->ReadInteger(section, QStringLiteral("InMail"), 1) == 1)
        CheckSaveInMail->setChecked(true);
    else
        CheckSaveInFile->setChecked(true);

    // clicked is emitted for the user's action and not for setChecked, so the setChecked call
    // inside SetEnabledControls does not start the handler again.
    for (QRadioButton *r : {CheckOneAgent, CheckOnlyTolmar, CheckAllAgents, CheckSaveInMail, CheckSaveInFile})
        connect(r, &QRadioButton::clicked, this, [this] { SetEnabledControls(); });
    // Connected only after the remembered choice has been restored, so opening the form does not
    // put a proposal over the remembered file name.
    connect(CheckSaveInFile, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            ProposeFileName();
    });
    connect(EditSyncTimeType, &QComboBox::currentIndexChanged, this, [this] { SetEnabledControls(); });
    // Nothing has been clicked yet, so the initial enabled state has to be set by hand.
    SetEnabledControls();
}

// Runs however the dialog was closed, so the choices are remembered after a cancel too. The child
// controls can still be read here because the base class deletes them after this body.
TCreatePacketForm::~TCreatePacketForm()
{
    TMyIniFile *ini = AppIniFile();
    const QString section = text(kSection);
    ini->WriteInteger(section, QStringLiteral("checktype"),
                      CheckOnlyTolmar->isChecked() ? 1 : CheckOneAgent->isChecked() ? 2 : 0);
    ini->WriteString(section, QStringLiteral("packetfilename"), EditPacketFileName->text());
    ini->WriteInteger(section, QStringLiteral("InMail"), CheckSaveInMail->isChecked() ? 1 : 0);
}

// Derives the state of the dependent controls from the current choices; it can be called at any
// time and as often as needed.
void TCreatePacketForm::SetEnabledControls()
{
    // Packages for all counterparties go only to the mail, since ExportPacket has no file name to
    // pass in that case. This comes first because it may uncheck CheckSaveInFile, which the last
    // line reads: a click on the file choice while all counterparties are selected jumps back to
    // mail, and the file edit stays disabled.
    if (CheckAllAgents->isChecked())
        CheckSaveInMail->setChecked(true);
    // Item 2 is the "from the given date" entry; ExportPacket relies on the same order of items.
    EditDateFrom->setEnabled(EditSyncTimeType->currentIndex() == 2);
    EditSubscriber->setEnabled(CheckOneAgent->isChecked());
    LabSubscriber->setEnabled(CheckOneAgent->isChecked());
    EditPacketFileName->setEnabled(CheckSaveInFile->isChecked());
}

void TCreatePacketForm::ProposeFileName()
{
    if (!CheckSaveInFile->isChecked())
        return;
    const QString name = EditSubscriber->text().trimmed();
    // Text without an ID means that no subscriber has been chosen yet, for instance while a name
    // is being typed, so no proposal is made from it.
    if (name.isEmpty() || Subscriber->ID().isEmpty())
        return;
    // The present text goes in as well, so a folder the user picked earlier survives and only the
    // file name changes.
    EditPacketFileName->setText(ProposePacketFileName(EditPacketFileName->text(), name));
}

// Returning without the call to QDialog::accept() keeps the dialog open, so the user can correct
// the choice. Only an empty ID is refused here; whether it is a usable number is checked later by
// ExportPacket.
void TCreatePacketForm::accept()
{
    if (CheckOneAgent->isChecked() && Subscriber->ID().isEmpty()) {
        kwMessageWarning(text(PacketDialogText::ChooseCounterparty));
        return;
    }
    if (CheckSaveInFile->isChecked() && EditPacketFileName->text().trimmed().isEmpty()) {
        kwMessageWarning(text(PacketDialogText::NoFile));
        return;
    }
    QDialog::accept();
}

// Replaces the last part of Current and keeps its folder. If CorrectFilename leaves "Abc" as it
// is, "/tmp/old.zip" has its last slash at 4, the folder is "/tmp", and the result is
// "/tmp/Abc.zip".
QString ProposePacketFileName(const QString &Current, const QString &SubscriberText)
{
    const QString file = CorrectFilename(SubscriberText) + QStringLiteral(".zip");
    const int slash = Current.lastIndexOf(QLatin1Char('/'));
    QString folder = slash >= 0 ? Current.left(slash) : QString();
    // No slash means that Current is empty or a bare file name. The home folder steps in when the
    // system names no documents folder.
    if (slash < 0) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty())
            folder = QDir::homePath();
    }
    // The cut above drops the slash itself, so it is put back here. For "/old.zip" the folder is
    // empty at this point and becomes "/", which keeps the file in the root.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + file;
}

// " 42 " gives 42 and true. Empty text, letters and a number too large for 64 bits fail the
// conversion, while "0" and "-5" convert but are refused by the sign check.
bool ReadCounterpartyID(const QString &Text, qint64 &ID)
{
    bool ok = false;
    ID = Text.trimmed().toLongLong(&ok);
    if (!ok || ID <= 0) {
        // The caller gets a plain 0 on refusal, not the rejected negative number.
        ID = 0;
        return false;
    }
    return true;
}

// --- ImportPacket -----------------------------------------------------------------

namespace {

// The user stopped the application of the package in the wait window.
struct TImportCancelled : std::exception
{
    const char *what() const noexcept override { return "Операция отменена пользователем"; }
};

}  // namespace

// Works in three stages: ask for a file until one exists or the user cancels, load and apply it
// while the wait window is up, then report the outcome. Results are gathered in local variables
// during the second stage, because hints are meant to appear after the window is gone.
void ImportPacket()
{
    QString fileName;
    for (;;) {
        // A new form is made for each attempt, so after a refused name the user starts again from
        // an empty edit.
        TGetPacketForm form;
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return;
        fileName = form.EditPacketFileName->text().trimmed();
        if (fileName.isEmpty()) {
            kwMessageWarning(QStringLiteral("Укажите файл"), QStringLiteral("!"));
            continue;
        }
        // Refuses a folder as well as a path that does not exist.
        if (!QFileInfo(fileName).isFile()) {
            kwMessageWarning(QStringLiteral("Файл ") + fileName + QStringLiteral(" не найден"), QStringLiteral("!"));
            continue;
        }
        break;
    }

    // False when the setting hides progress and the application is inactive. The value is taken
    // once and used again at the end, where it also silences the success hints. Without the window
    // there is no way to stop the import.
    const bool showWait = !(AppIniFile()->HideMailProgressOnMinimizeApp() && IsApplicationInactive());
    TTolmarMailPackage package;
    bool cancelled = false;
    bool answered = false;
    QString loadError;
    {
        // Lives in this inner block so that the window closes before the reports below it.
        std::unique_ptr<TMyWait> wait;
        if (showWait) {
            wait = std::make_unique<TMyWait>(QStringLiteral("Идет обработка данных"), nullptr, nullptr, true);
            wait->SetVisibleProgress(true);
            // The callbacks stored in the package keep this raw pointer, so they may run only
            // while wait exists.
            TMyWait *w = wait.get();
            const auto checkStop = [w, &cancelled] {
                // Testing cancelled first makes the exception a single event: a progress call made
                // after the stop, during clean-up for example, passes without throwing again.
                if (!cancelled && w->CheckStop()) {
                    // Set before the throw, so the code after ParsePackage knows of the stop
                    // whatever became of the exception on the way.
                    cancelled = true;
                    throw TImportCancelled();
                }
            };
            package.OnGetPercentPackage = [w, checkStop](int value) {
                w->SetProgressBarPosition(value);
                checkStop();
            };
            package.OnGetAdvancedTextPackage = [w, checkStop](const QString &value) {
                w->SetAdvancedText(value);
                checkStop();
            };
        }
        try {
            package.LoadFromFile(fileName);
        } catch (const std::exception &e) {
            // Only noted here; the record and the hint follow once the wait window is closed.
            loadError = QString::fromUtf8(e.what());
        }
        const QString type = package.PackageType();
        // Refused before a transaction is opened, so nothing of such a package reaches the
        // database. The refusal is still recorded by the parser under the package's type and
        // sender.
        if (loadError.isEmpty() && (type == QLatin1String("DS") || type == QLatin1String("PQ"))) {
            // The hint must not come up under the wait window, and this path returns before the
            // block would end normally.
            wait.reset();
            GetMultiParser()->PackageFailed(QString::fromUtf8(MultiParserText::ReceiveError) +
                                                text(PacketDialogText::ScriptsOnlyByMail),
                                            type, QString::number(package.Sender()),
                                            text(PacketDialogText::ScriptsOnlyByMail), QFileInfo(fileName).fileName(),
                                            QString(), 0);
            CreateHintE(text(PacketDialogText::ScriptsOnlyByMail), text(PacketDialogText::ErrorHeader));
            return;
        }
        if (loadError.isEmpty()) {
            // The confirmed point and the answer are written together: an answer that
            // cannot be posted leaves the point where it was, so the file can be taken
            // in again.
            kw::fb::Transaction tr(DM->DB, DM->trWrite->params());
            // This transaction borrows only the parameters of trWrite, so the commit or rollback
            // below concerns this import alone.
            tr.start();
            package.ParsePackage(&tr);
            // A stop undoes what was written through tr and skips the answer, the hand-overs and
            // the failure record.
            if (cancelled) {
                tr.rollback();
            } else {
                package.OnGetPercentPackage = nullptr;
                package.OnGetAdvancedTextPackage = nullptr;
                // The callbacks have just been removed, so the user can no longer interrupt the
                // steps from here to the commit.
                TMultiParser *parser = GetMultiParser();
                // Outside a run of the parser the hand-overs this package calls for are
                // queued here, as the run queues them for mail.
                const bool ownHandOvers = !parser->InExecute();
                // Used twice: before, so that flags left from elsewhere do not queue hand-overs
                // for this package, and after, so that its own flags are not acted on a second
                // time. While the parser is running, the flags belong to that run and are left
                // alone.
                const auto clearFlags = [parser] {
                    parser->ShouldCallSyncTrade = parser->ShouldCallSyncPreq = parser->ShouldCallSyncInvoiceRTL =
                        parser->ShouldCallSyncRefusalRTL = parser->ShouldCallSyncDefectWHS = false;
                };
                if (ownHandOvers)
                    clearFlags();
                if (package.Processed())
                    parser->CheckPackageStats(&package, QString(), QString(), 0);
                if (TTolmarMailPackage *answer = package.AnswerPackage()) {
                    answer->SavePackageToMail(&tr);
                    // Set only after the answer has been saved without an exception, because the
                    // report tells the user that it was posted.
                    answered = true;
                }
                // The commit comes before the hand-overs are queued: if it throws, nothing is
                // queued for data that was not stored.
                tr.commit();
                if (ownHandOvers) {
                    parser->QueueHandOvers();
                    clearFlags();
                }
                // A package that failed or was refused is recorded as one that came by mail
                // (one already taken is only outdated, as there).
                if (package.ResultCode() == pprError && package.ResultErrorCode() != recDoublePoint)
                    parser->PackageFailed(QString::fromUtf8(MultiParserText::ReceiveError) + package.ResultString(),
                                          type, QString::number(package.Sender()), package.ResultString(),
                                          QFileInfo(fileName).fileName(), QString(), 0);
            }
        }
    }

    if (!loadError.isEmpty()) {
        // A file that could not be loaded has no known type or sender, so the type is left empty
        // and the file name takes the sender's place.
        GetMultiParser()->PackageFailed(QString::fromUtf8(MultiParserText::ReadError) + QStringLiteral("\r\n") +
                                            loadError,
                                        QString(), QFileInfo(fileName).fileName(), loadError,
                                        QFileInfo(fileName).fileName(), QString(), 0);
        CreateHintE(loadError, text(PacketDialogText::ErrorHeader));
        return;
    }
    if (cancelled) {
        CreateHintW(text(PacketDialogText::Cancelled), QString(), 60);
        return;
    }
    // Collects the tail of the information hints. Each part brings its own leading "\r" and is
    // added only when it has content, so an uneventful import shows the bare message.
    QString answerText = answered ? text(PacketDialogText::AnswerPosted) : QString();
    // Files of the package that were passed over are named in the report too.
    const QString skipped = package.PackageStats().SkippedEntriesText();
    if (!skipped.isEmpty())
        answerText += QStringLiteral("\r") + skipped;
    // So are its refused rows.
    const QStringList refused = package.PackageStats().RefusedRowsLines();
    if (!refused.isEmpty())
        answerText += QStringLiteral("\r") +
                      RefusedRowsHeadline(package.PackageStats(), package.PackageType(),
                                          QString::number(package.Sender())) +
                      QStringLiteral("\r") + refused.join(u'\r');
    // So are the price lists whose publisher was not known that it took, and the rows
    // it repeated that were taken before.
    const QString taken = package.PackageStats().TakenPriceListsText();
    if (!taken.isEmpty())
        answerText += QStringLiteral("\r") +
                      QString::fromUtf8(MultiParserText::TakenPriceLists)
                          .arg(package.PackageType(), QString::number(package.Sender()), taken);
    const QStringList takenBefore = package.PackageStats().RowsTakenBeforeLines();
    if (!takenBefore.isEmpty())
        answerText += QStringLiteral("\r") +
                      QString::fromUtf8(MultiParserText::RowsTakenBefore).arg(package.PackageType()) +
                      QStringLiteral("\r") + takenBefore.join(u'\r');
    // Each listed code returns from within the switch; only a code not listed here gets past it.
    switch (package.ResultCode()) {
    case pprSuccess:
    case pprEmpty:
        // Success is not announced when the progress window was suppressed, whereas errors and
        // warnings below are shown in either case.
        if (showWait)
            CreateHintI(text(PacketDialogText::Processed) + answerText, text(PacketDialogText::ConfirmHeader), 60);
        return;
    case pprNone:
        if (showWait)
            CreateHintI(text(PacketDialogText::UnknownCode) + answerText, text(PacketDialogText::ConfirmHeader), 60);
        return;
    case pprError:
        // The two known sync-point errors get fixed explanations, and any other error shows the
        // text the package itself supplied.
        if (package.ResultErrorCode() == recMissInterval)
            CreateHintE(text(PacketDialogText::MissInterval), text(PacketDialogText::MissIntervalHeader));
        else if (package.ResultErrorCode() == recDoublePoint)
            CreateHintW(text(PacketDialogText::DoublePoint), text(PacketDialogText::DoublePointHeader));
        else
            CreateHintE(package.ResultString(), text(PacketDialogText::ErrorHeader));
        return;
    case pprUserCanceled:
        CreateHintW(text(PacketDialogText::Cancelled), QString(), 60);
        return;
    }
    if (!package.Processed())
        CreateHintE(text(PacketDialogText::NotProcessed));
}

// --- ExportPacket -----------------------------------------------------------------

void ExportPacket()
{
    // The choices are copied into locals because the form is destroyed before generation starts,
    // which is also when it writes its settings.
    bool all = false;
    // Filled only for the one-counterparty choice; for the exchange server it goes on as 0.
    qint64 id = 0;
    TSyncTimeType syncType = sttSended;
    qint64 lastSID = 0;
    QString fileName;
    {
        TCreatePacketForm form;
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return;
        all = form.CheckAllAgents->isChecked();
        // Never the exchange server in place of a counterparty that cannot be read.
        if (form.CheckOneAgent->isChecked() && !ReadCounterpartyID(form.Subscriber->ID(), id)) {
            // accept() lets through any ID that is not empty, so one that is not a positive number
            // is caught here.
            kwMessageWarning(text(PacketDialogText::NoCounterparty));
            return;
        }
        // Follows the order in which the constructor adds the items. Items 2 and 3 both give
        // sttCustom and differ only in the start: the SID found for the date, or 0 for all data.
        switch (form.EditSyncTimeType->currentIndex()) {
        case 1: syncType = sttConfirmed; break;
        case 2:
            syncType = sttCustom;
            try {
                lastSID = DM->GetSIDForDate(TDateTime::fromQDate(form.EditDateFrom->date()));
            } catch (const std::exception &) {
                // Without an SID for the date the export starts from 0, the same start that item 3
                // uses.
                lastSID = 0;
            }
            break;
        case 3: syncType = sttCustom; break;
        default: syncType = sttSended;
        }
        if (form.CheckSaveInFile->isChecked())
            fileName = form.EditPacketFileName->text().trimmed();
    }

    QStringList errors;
    bool held = false;
    {
        // Scoped like the window of the import: it is gone before the result is shown.
        TMyWait wait(QStringLiteral("Идет формирование пакетов"));
        wait.SetVisibleProgress(true);
        const auto progress = [&wait](int value) { wait.SetProgressBarPosition(value); };
        // Only the single-recipient call takes a file name, where an empty one stands for the
        // mail; only the call for all can set held.
        if (all)
            GenerateDataForSubscribers(false, &errors, syncType, lastSID, progress, &held);
        else
            GeneratePackageForSubscriber(false, &errors, syncType, id, lastSID, fileName, progress, true);
    }
    // Tested before the errors, so when both are present the user sees the held notice alone.
    if (held)
        CreateHintW(PackagesHeldElsewhereText());
    else if (!errors.isEmpty())
        CreateHintW(errors.join(QStringLiteral("\r\n")));
    else
        CreateHint(QStringLiteral("Пакеты сформированы и сохранены ") +
                   (fileName.isEmpty() || all ? QStringLiteral("в исходящей почте")
                                              : QStringLiteral("в файле: ") + fileName));
}

// The names tie these handlers to the frame's commands, so a renamed action must be changed here
// as well.
void InstallPacketWindows()
{
    RegisterFrameCommand(QStringLiteral("ActionImportPacket"), &ImportPacket);
    RegisterFrameCommand(QStringLiteral("ActionExportPacket"), &ExportPacket);
    RegisterFrameCommand(QStringLiteral("ActionShowUpdates"), [] { ShowUpdates(); });
}

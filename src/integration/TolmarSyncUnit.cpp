/*
 * Shows the window that synchronises with a Velmora database and runs the work inside the button's
 * click handler. BtnDoClick prepares the table session and a run context, run carries out the
 * phases in order, and LogSink brings their messages and progress back to the widgets. The caption
 * of BtnDo is the run state: phases ask IsSyncRunning, which lets pending clicks through and then
 * looks at the caption. ShowVelmoraSync leaves the start to the user, DoVelmoraSync presses the
 * button itself and returns the error text, and the script functions call these two.
 */
#include "integration/TolmarSyncUnit.h"
#include "integration/VelmoraRegistryPhases.h"
#include "integration/VelmoraRunContext.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/LogFileUnit.h"
#include "core/kwFiles.h"
#include "core/kwFormSaver.h"
#include "core/kwOleUtils.h"
#include "grids/kwBDE.h"
#include "platform/dispatch/ComServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/rtl/Exception.h"
#include "platform/script/fsScript.h"
#include "platform/tables/Session.h"
#include "platform/widgets/Dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {

// These texts are also state values: BtnDoClick, IsSyncRunning and FormCloseQuery compare the
// button's text with them, so the caption must not be set to anything else.
const char *const kCaptionDo = "Синхронизировать";
const char *const kCaptionStop = "СТОП!";

// Runs in progress across the windows of this class. BtnDoClick raises it and its cleanUp lowers
// it; AnyRunning lets SyncTrade refuse to start beside a window opened elsewhere.
int g_velmoraRuns = 0;

QString captionDo() { return QString::fromUtf8(kCaptionDo); }
QString captionStop() { return QString::fromUtf8(kCaptionStop); }

QColor velmoraColor(TVelmoraLogColor c)
{
    switch (c) {
    case TVelmoraLogColor::Navy:
        return QColor(0, 0, 128);
    case TVelmoraLogColor::Green:
        return QColor(0, 128, 0);
    case TVelmoraLogColor::Red:
        return QColor(255, 0, 0);
    case TVelmoraLogColor::Black:
        break;
    }
    return QColor(0, 0, 0);
}

// The alias's folder from its parameters ("PATH=...").
QString aliasPathParam(TSession &session, const QString &alias)
{
    // The prefix matches in either case and its five characters are cut off: "path=C:\Data" gives
    // "C:\Data". An alias without such a parameter gives an empty string.
    for (const QString &p : session.GetAliasParams(alias))
        if (p.startsWith(QLatin1String("PATH="), Qt::CaseInsensitive))
            return p.mid(5);
    return QString();
}

}  // namespace

// Passes the run's output to the form's widgets and its stop check to IsSyncRunning. It holds the
// form by reference, so it must not outlive it; BtnDoClick keeps it on the stack for one run.
class TTolmarSyncForm::LogSink : public TVelmoraRunSink
{
public:
    explicit LogSink(TTolmarSyncForm &f) : form(f) {}
    void Log(const QString &Text, TVelmoraLogColor Color, bool Bold, int SizeStep) override
    {
        form.writeLog(Text, Color, Bold, SizeStep);
    }
    void SetProgress(int Max, int Position) override
    {
        // A negative Max becomes 0 and Position is capped at Max: 12 of 10 shows as 10. With a
        // maximum of 0 Qt draws a busy indicator, since the minimum is 0 too.
        form.ProgressBar->setMaximum(std::max(Max, 0));
        form.ProgressBar->setValue(std::min(Position, std::max(Max, 0)));
    }
    void SetStep(const QString &Step) override { form.LabProgress->setText(Step); }
    bool KeepRunning() override { return form.IsSyncRunning(); }
    TTolmarSyncForm &form;
};

TTolmarSyncForm::TTolmarSyncForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TolmarSyncForm"));
    setWindowTitle(QStringLiteral("Синхронизация с Velmora"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setMinimumSize(400, 400);
    resize(560, 480);

    auto *top = new QHBoxLayout;
    BtnDo = new QPushButton(captionDo(), this);
    BtnDo->setObjectName(QStringLiteral("BtnDo"));
    // QDialog makes its push buttons auto-default, so without this Enter could start or stop a
    // run.
    BtnDo->setAutoDefault(false);
    BtnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    BtnClose->setAutoDefault(false);
    // Wide enough for either caption.
    const QFontMetrics fm(BtnDo->font());
    BtnDo->setMinimumWidth(std::max(fm.horizontalAdvance(captionDo()), fm.horizontalAdvance(captionStop())) + 32);
    top->addWidget(BtnDo);
    top->addStretch(1);
    top->addWidget(BtnClose);

    EditLog = new QTextEdit(this);
    EditLog->setObjectName(QStringLiteral("EditLog"));
    EditLog->setReadOnly(true);
    EditLog->setAcceptRichText(false);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    LabProgress = new QLabel(this);
    LabProgress->setObjectName(QStringLiteral("LabProgress"));
    LabProgress->setStyleSheet(QStringLiteral("color: #000080;"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(EditLog, 1);
    layout->addWidget(ProgressBar);
    layout->addWidget(LabProgress);

    // Ticks for the life of the window. Timer1Timer gives the buttons back at the next tick, so
    // they stay disabled for up to about five seconds after a run or a stop request.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(5000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    kwFormSaver1 = new TkwFormSaver(this);

    // Exceptions must not escape into Qt's event loop, hence the catch. DoVelmoraSync calls
    // BtnDoClick directly, so there the same errors travel on to its caller.
    connect(BtnDo, &QPushButton::clicked, this, [this] {
        try {
            BtnDoClick();
        } catch (const std::exception &e) {
            // The window's own button: the error is shown in the log, the
            // buttons come back with the timer.
            writeLog(QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()), TVelmoraLogColor::Red, true, 0);
        }
    });
    connect(BtnClose, &QPushButton::clicked, this, [this] { BtnCloseClick(); });
    // Comes after the widgets are built because it resets them.
    FormCreate();
    Timer1->start();
}

TTolmarSyncForm::~TTolmarSyncForm() = default;

// Both directions start switched on, which is what ShowVelmoraSync relies on. AliasName is
// cleared, so callers set it after construction.
void TTolmarSyncForm::FormCreate()
{
    FDoToVelmora = FDoFromVelmora = true;
    BtnDo->setText(captionDo());
    ProgressBar->setMinimum(0);
    ProgressBar->setValue(0);
    ProgressBar->hide();
    LabProgress->clear();
    EditLog->clear();
    FErrorMSG.clear();
    AliasName.clear();
}

void TTolmarSyncForm::SetDirections(bool DoToVelmora, bool DoFromVelmora)
{
    FDoToVelmora = DoToVelmora;
    FDoFromVelmora = DoFromVelmora;
}

QString TTolmarSyncForm::ServerProgIDPrefix() { return VelmoraProgIDPrefix(AppSubscriberType); }

bool TTolmarSyncForm::AnyRunning() { return g_velmoraRuns > 0; }

void TTolmarSyncForm::writeLog(const QString &Text, TVelmoraLogColor Color, bool Bold, int SizeStep)
{
    QTextCharFormat fmt;
    fmt.setForeground(velmoraColor(Color));
    fmt.setFontWeight(Bold ? QFont::Bold : QFont::Normal);
    // pointSizeF is not positive when the font is sized in pixels; 9 then serves as the base.
    // SizeStep is added to it, so a step of 2 gives 11.
    const qreal base = EditLog->font().pointSizeF() > 0 ? EditLog->font().pointSizeF() : 9;
    fmt.setFontPointSize(base + SizeStep);
    QTextCursor c(EditLog->document());
    c.movePosition(QTextCursor::End);
    // The first message uses the block an empty document already has, which avoids a blank line at
    // the top.
    if (!EditLog->document()->isEmpty())
        c.insertBlock();
    QString text = Text;
    // Pairs are replaced first so that "\r\n" gives one line break and not two. A lone "\r", used
    // in several messages here, also becomes a break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    c.insertText(text, fmt);
    EditLog->setTextCursor(c);
    EditLog->ensureCursorVisible();
}

// Processing events comes first: a waiting click on the stop button runs BtnDoClick inside this
// call and changes the caption that is read next. This also keeps the window painted during a run,
// and it means other handlers can run in the middle of a phase.
bool TTolmarSyncForm::IsSyncRunning()
{
    QCoreApplication::processEvents();
    return BtnDo->text() == captionStop();
}

// Starts a run or, when the caption says one is on, asks it to stop. Setup errors are thrown to
// the caller; errors of the run itself are logged and kept in FErrorMSG.
void TTolmarSyncForm::BtnDoClick()
{
    FErrorMSG.clear();
    EditLog->setFocus();
    BtnClose->setEnabled(false);
    // This is a click handled inside the running call. It just changes the caption; the outer call
    // ends when it next checks IsSyncRunning and does its own clean-up.
    if (BtnDo->text() == captionStop()) {
        BtnDo->setText(captionDo());
        BtnDo->setEnabled(false);
        return;
    }
    // Also catches a second click in this window after a stop request, while the stopped run is
    // still winding down. Disabling BtnDo makes the timer restore both buttons, BtnClose having
    // been disabled above.
    if (g_velmoraRuns > 0) {
        // Another window's run works on the same tables.
        BtnDo->setEnabled(false);
        throw kw::Exception(QStringLiteral("синхронизация с Velmora уже выполняется"));
    }
    BtnDo->setText(captionStop());
    ++g_velmoraRuns;

    TSession &session = Session();
    // The session is shared, so its folder and open state are remembered here and put back by
    // cleanUp.
    const QString oldNetFileDir = session.NetFileDir;
    const bool wasActive = session.Active();
    LogSink sink(*this);
    std::unique_ptr<TVelmoraRunContext> ctx;
    // Called once on each way out after the counter is raised. The context goes first, while the
    // session is still open, and the old folder returns after the session is closed. A session
    // that was already active stays open. BtnDo is left disabled for Timer1Timer to enable.
    auto cleanUp = [&] {
        ctx.reset();
        BtnDo->setText(captionDo());
        if (!wasActive)
            session.Close();
        session.NetFileDir = oldNetFileDir;
        BtnDo->setEnabled(false);
        ProgressBar->hide();
        LabProgress->clear();
        --g_velmoraRuns;
    };

    try {
        // The alias parameters are read with the temporary folder in place; the folder they name
        // then replaces it before the session opens.
        session.NetFileDir = GetTempDir();
        const QString path = aliasPathParam(session, AliasName);
        session.NetFileDir = path;
        session.Open();
        ctx = std::make_unique<TVelmoraRunContext>(AliasName, sink);
        ctx->Options = TVelmoraOptions::FromDatabase();
        // True when there is no data module or its database lacks this procedure.
        ctx->OwnSeriesNormalizer = !(DM && DM->IsProcedure(QStringLiteral("get_normalize_series")));
        ctx->Retail = AppSubscriberType == stRTL;
    } catch (...) {
        cleanUp();
        throw;
    }

    try {
        run(*ctx);
    } catch (const std::exception &e) {
        // The text goes both to the log and to FErrorMSG, from which DoVelmoraSync returns it. The
        // exception ends here, so cleanUp below still runs.
        const QString message = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("Ошибка: ") + message + QStringLiteral("\r Операция остановлена."),
                 TVelmoraLogColor::Red, true, 0);
        FErrorMSG = message;
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

// Goes through the phases in a fixed order and returns early when one reports a stop. The
// synchronisation time is saved after the last of them, so a stopped or failed run leaves the
// saved time alone.
void TTolmarSyncForm::run(TVelmoraRunContext &Ctx)
{
    // Read from the Velmora database through the alias; any value other than the text "1" leaves
    // the option off.
    Ctx.BarCodeDel13 =
        BDEQueryValueNoParams(QStringLiteral("select fvalue from dynparam where fname = 'COMMON:BARCODEDEL13'"),
                              AliasName)
            .toString() == QLatin1String("1");

    ProgressBar->show();
    EditLog->clear();
    writeLog(QStringLiteral("Старт синхронизации -") +
                 (Ctx.Retail ? QStringLiteral(" розница") : QStringLiteral(" оптовая компания")),
             TVelmoraLogColor::Navy, true, 2);
    writeLog(QString(), TVelmoraLogColor::Navy, true, 2);

    // The root object of this program, when it serves one; its synchronisation
    // time goes straight to the data module otherwise.
    const QString srvId = ServerProgIDPrefix() + QStringLiteral("SRV");
    if (kw::ComServer().FindFactory(srvId))
        Ctx.Srv = kw::CreateOleObject(srvId);
    // Taken before the first phase: the time saved at the end is when the run began, not when it
    // finished.
    Ctx.StartTime = TDateTime::now();
    QElapsedTimer elapsed;
    elapsed.start();

    // Runs one phase and tells whether to go on. A phase without a routine is noted in the log and
    // passed over, so it does not stop the run.
    auto phase = [&Ctx](TVelmoraPhase p) {
        if (const TVelmoraPhaseRoutine &routine = VelmoraPhase(p)) {
            routine(Ctx);
        } else {
            Ctx.Log(VelmoraPhaseName(p) + QStringLiteral(": в этой версии программы не выполняется"));
            Ctx.LogEnd();
        }
        return Ctx.IsSyncRunning();
    };

    // In these conditions the phase call stands last, so it runs when the direction and options
    // allow it, and the return is taken when it reports a stop. With FDoToVelmora false the phase
    // is skipped and the run goes on.
    if (FDoToVelmora && Ctx.Options.AnyGoodsAttribute() && !phase(TVelmoraPhase::GoodsAttributes))
        return;
    if (FDoFromVelmora && !phase(TVelmoraPhase::RefBooks))
        return;
    if (FDoToVelmora) {
        Ctx.LogEmpty();
        Ctx.Log(QStringLiteral("Реестры"), TVelmoraLogColor::Green, true);
        Ctx.LogEmpty();
        // NoExportBadSeries switches off both the synonyms here and the series themselves, which
        // are sent after the producer registries.
        if (!Ctx.Options.NoExportBadSeries && !phase(TVelmoraPhase::BadSeriesSynonyms))
            return;
        if (!Ctx.Options.NoExportProducerReestr && !phase(TVelmoraPhase::ProducerRegistries))
            return;
        if (!Ctx.Options.NoExportBadSeries && !phase(TVelmoraPhase::BadSeries))
            return;
    }

    const QString syncName = QStringLiteral("VELMORA");
    if (!Ctx.Srv.isEmptyOrNull()) {
        AsDispatch(Ctx.Srv)->call(QStringLiteral("SetTradeSyncTime"), {kw::Variant(syncName), kw::Variant(Ctx.StartTime)});
    } else {
        if (!DM)
            throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
        DM->SaveSRVTableSyncTime(syncName, Ctx.StartTime);
    }
    // The format has no hours, so the time is capped at 3599999 ms: 75 seconds print as 01:15 and
    // two hours as 59:59. The cap also keeps the value within int.
    const QString spent = QTime(0, 0).addMSecs(int(std::min<qint64>(elapsed.elapsed(), 3599999)))
                              .toString(QStringLiteral("mm:ss"));
    writeLog(QString(), TVelmoraLogColor::Navy, true, 2);
    writeLog(QStringLiteral("Потрачено ") + spent + QStringLiteral(" сек.\rОкончание синхронизации."),
             TVelmoraLogColor::Navy, true, 2);
    writeLog(QString(), TVelmoraLogColor::Navy, true, 2);
}

void TTolmarSyncForm::BtnCloseClick() { close(); }

// A disabled BtnDo marks a finished run, a stop request or a refused start. During a normal run it
// is enabled, so BtnClose stays disabled.
void TTolmarSyncForm::Timer1Timer()
{
    if (!BtnDo->isEnabled()) {
        BtnDo->setEnabled(true);
        BtnClose->setEnabled(true);
    }
}

// Lets an idle window close. During a run the attempt counts as pressing the stop button and is
// refused, so the user has to close the window again afterwards.
bool TTolmarSyncForm::FormCloseQuery()
{
    if (BtnDo->text() == captionDo())
        return true;
    BtnDoClick();  // a stop request
    return false;
}

void TTolmarSyncForm::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

// Escape reaches a dialog through reject, so the check made in closeEvent is needed here as well.
void TTolmarSyncForm::reject()
{
    if (FormCloseQuery())
        QDialog::reject();
}

// --- entry points ---------------------------------------------------------------

void ShowVelmoraSync(const QString &AliasName)
{
    // The alias is set after construction because FormCreate clears it; the directions keep their
    // defaults.
    TTolmarSyncForm form;
    form.AliasName = AliasName;
    // In a run nobody sees the window answers at once, as every window does there.
    kw::widgets::execModal(&form);
}

// Returns when the run is over, with an empty text on success or after a stop. A setup error
// leaves as an exception instead, and owner then deletes the window.
QString DoVelmoraSync(const QString &AliasName, bool DoToVelmora, bool DoFromVelmora)
{
    auto *form = new TTolmarSyncForm;
    std::unique_ptr<TTolmarSyncForm> owner(form);
    form->show();
    form->repaint();
    form->AliasName = AliasName;
    form->SetDirections(DoToVelmora, DoFromVelmora);
    form->BtnDoClick();
    // Copied before the form is deleted; the events processed afterwards let the screen catch up
    // with the closed window.
    const QString error = form->ErrorMSG();
    owner.reset();
    QCoreApplication::processEvents();
    return error;
}

// --- script functions -------------------------------------------------------------

namespace {

const char *const kVelmoraCategory = "Velmora";

// Null, a missing or an empty first argument: the program's Velmora alias.
QString scriptAlias(const kw::Variant &Params)
{
    if (Params.isArray() && Params.array().dimCount() == 1 && Params.array().highBound(1) >= Params.array().lowBound(1)) {
        const kw::Variant &first = Params.array().at(Params.array().lowBound(1));
        if (!first.isEmptyOrNull() && !first.toString().isEmpty())
            return first.toString();
    }
    return AppIniFile()->FullIntegrationVelmoraAlias();
}

// A missing or null argument counts as True, as the script declaration promises. With bounds 0..0,
// Index 1 lies past the end and gives True.
bool scriptBool(const kw::Variant &Params, int Index)
{
    if (!Params.isArray() || Params.array().dimCount() != 1)
        return true;
    const int i = Params.array().lowBound(1) + Index;
    if (i > Params.array().highBound(1) || Params.array().at(i).isEmptyOrNull())
        return true;
    return Params.array().at(i).toBool();
}

// Serves both script functions and tells them apart by the upper-case name. Arguments 1 and 2 are
// the directions, counted after the alias.
kw::Variant callVelmora(kw::VariantObject *, TfsClassVariable *, const QString &MethodName, kw::Variant &Params)
{
    if (MethodName == QLatin1String("SHOWVELMORASYNC")) {
        ShowVelmoraSync(scriptAlias(Params));
        return kw::Variant();
    }
    if (MethodName == QLatin1String("DOVELMORASYNC"))
        return kw::Variant(DoVelmoraSync(scriptAlias(Params), scriptBool(Params, 1), scriptBool(Params, 2)));
    return kw::Variant();
}

class TcallmethodclassVelmora : public TfsRTTIModule
{
public:
    explicit TcallmethodclassVelmora(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const QString category = QString::fromLatin1(kVelmoraCategory);
        AScript->AddMethod(QStringLiteral("procedure ShowVelmoraSync(const pAliasName :string='')"),
                           TfsCallMethodEvent(&callVelmora), category,
                           QStringLiteral("Функция вызывает диалог синхронизации с программой Velmora"));
        AScript->AddMethod(
            QStringLiteral("function DoVelmoraSync(const pAliasName :string='';  DoToVelmora :Boolean = True; "
                           "DoFromVelmora :Boolean = true) :string"),
            TfsCallMethodEvent(&callVelmora), category,
            QStringLiteral("Функция выполняет синхронизацию с программой Velmora с помощью диалога и завершает "
                           "работу. Возвращает текст ошибки, если была."));
    }
};

}  // namespace

void InstallVelmoraSync()
{
    // The script module is registered once per process, while the registry phases below are
    // installed on each call.
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TcallmethodclassVelmora", nullptr);
        fsAddRTTIModule<TcallmethodclassVelmora>();
    });
    InstallVelmoraRegistryPhases();
}

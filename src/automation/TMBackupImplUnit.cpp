#include "automation/TMBackupImplUnit.h"

#include "app/reservUnit.h"
#include "automation/RovozA_TLB.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TMTableObjectUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "core/kwWaitUnit1.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QComboBox>
#include <QLineEdit>

using kw::DispatchKind;
using kw::TAutoArgs;
using kw::TAutoObject;
using kw::Variant;

// --- TTMBackup ---------------------------------------------------------------------------

TTMBackup::TTMBackup()
    : TAutoObject(Class())
{
}

TTMBackup::~TTMBackup() = default;

void TTMBackup::Initialize()
{
    TAutoObject::Initialize();
    FResultString.clear();
    FResultCode = 0;
    // Loads the window's saved settings; never shown unless asked for.
    FDialog = std::make_unique<TRezervForm>(nullptr);
    FDialog->hide();
}

const kw::TAutoClass &TTMBackup::Class()
{
    static const kw::TAutoClass *cls = [] {
        auto *c = new kw::TAutoClass(RovozA::Library(), QStringLiteral("TMBackup"));
        using T = TTMBackup;
        c->bind(QStringLiteral("OutputDirectory"), DispatchKind::PropertyGet, &T::OutputDirectory);
        c->bind(QStringLiteral("OutputDirectory"), DispatchKind::PropertyPut, &T::SetOutputDirectory);
        c->bind(QStringLiteral("TempDirectory"), DispatchKind::PropertyGet, &T::TempDirectory);
        c->bind(QStringLiteral("TempDirectory"), DispatchKind::PropertyPut, &T::SetTempDirectory);
        c->bind(QStringLiteral("NeedZip"), DispatchKind::PropertyGet, &T::NeedZip);
        c->bind(QStringLiteral("NeedZip"), DispatchKind::PropertyPut, &T::SetNeedZip);
        c->bind(QStringLiteral("Srv"), DispatchKind::PropertyGet, &T::Srv);
        c->bind(QStringLiteral("ResultString"), DispatchKind::PropertyGet, &T::ResultString);
        c->bind(QStringLiteral("ResultCode"), DispatchKind::PropertyGet, &T::ResultCode);
        c->bind(QStringLiteral("ShowDialog"), &T::ShowDialog);
        c->bind(QStringLiteral("Execute"), &T::Execute);
        return c;
    }();
    return *cls;
}

QString TTMBackup::OutputDirectory() const
{
    return FDialog->EditDir->text();
}

void TTMBackup::SetOutputDirectory(const QString &Value)
{
    FDialog->EditDir->setText(Value);
}

QString TTMBackup::TempDirectory() const
{
    return FDialog->EditTempDir->text();
}

void TTMBackup::SetTempDirectory(const QString &Value)
{
    FDialog->EditTempDir->setText(Value);
}

bool TTMBackup::NeedZip() const
{
    return FDialog->EditArcType->currentIndex() == 0;
}

void TTMBackup::SetNeedZip(bool Value)
{
    FDialog->EditArcType->setCurrentIndex(Value ? 0 : 1);
    FDialog->EditArcTypeChange();
}

std::shared_ptr<TTMSrv> TTMBackup::Srv() const
{
    return EnsureSrv();
}

void TTMBackup::takeResult()
{
    const QString error = FDialog->BackupResult();
    if (error.isEmpty()) {
        FResultCode = 0;
        FResultString = FDialog->WrittenFiles().join(QLatin1Char(';'));
    } else {
        FResultCode = 1;
        FResultString = error;
    }
}

void TTMBackup::ShowDialog()
{
    // Backing up and restoring work on the logged-in user's database, for the
    // users the backup rule lets in (as the main window's command).
    ConnectedDM();
    CheckBackupAllowed();
    const int runs = FDialog->BackupRuns();
    kw::widgets::execModal(FDialog.get());
    if (FDialog->BackupRuns() != runs)
        takeResult();
}

void TTMBackup::Execute()
{
    ConnectedDM();
    FDialog->BtnBackupClick();
    takeResult();
    if (FResultCode != 0)
        throw kw::Exception(FResultString);
}

// --- TTMWait -----------------------------------------------------------------------------

TTMWait::TTMWait()
    : FMyWait(std::make_unique<TMyWait>(QString(), nullptr, nullptr, false, false, wpDefault, true, true, false,
                                        false))
{
    FMyWait->SetText(QString());
}

TTMWait::~TTMWait() = default;

int TTMWait::ProgressBarPos() const { return FMyWait->ProgressBarPos(); }
void TTMWait::SetProgressBarPos(int Value) { FMyWait->SetProgressBarPosition(Value); }
int TTMWait::ProgressBarMax() const { return FMyWait->ProgressBarMax(); }
void TTMWait::SetProgressBarMax(int Value) { FMyWait->SetProgressBounds(FMyWait->ProgressBarMin(), Value); }
int TTMWait::ProgressBarMin() const { return FMyWait->ProgressBarMin(); }
void TTMWait::SetProgressBarMin(int Value) { FMyWait->SetProgressBounds(Value, FMyWait->ProgressBarMax()); }
QString TTMWait::Text() const { return FMyWait->Text(); }
void TTMWait::SetText(const QString &Value) { FMyWait->SetText(Value); }
QString TTMWait::AdvancedText() const { return FMyWait->AdvancedText(); }
void TTMWait::SetAdvancedText(const QString &Value) { FMyWait->SetAdvancedText(Value); }
bool TTMWait::VisibleProgress() const { return FMyWait->VisibleProgress(); }
void TTMWait::SetVisibleProgress(bool Value) { FMyWait->SetVisibleProgress(Value); }
void TTMWait::HIDE() { FMyWait->HIDE(); }
void TTMWait::SHOW() { FMyWait->SHOW(false); }
void TTMWait::IncProgress() { FMyWait->IncProgress(); }
void TTMWait::SaveText() { FMyWait->SaveText(); }
void TTMWait::RestoreText() { FMyWait->RestoreText(); }
void TTMWait::ShowProgress() { FMyWait->ShowProgress(); }
void TTMWait::HideProgress() { FMyWait->HideProgress(); }
void TTMWait::SetProgressBounds(int MinValue, int MaxValue) { FMyWait->SetProgressBounds(MinValue, MaxValue); }

// --- TTMWaitForm -------------------------------------------------------------------------

TTMWaitForm::TTMWaitForm()
    : TAutoObject(Class())
{
}

TTMWaitForm::~TTMWaitForm() = default;

void TTMWaitForm::Initialize()
{
    TAutoObject::Initialize();
    FWait = std::make_unique<TTMWait>();
}

const kw::TAutoClass &TTMWaitForm::Class()
{
    static const kw::TAutoClass *cls = [] {
        auto *c = new kw::TAutoClass(RovozA::Library(), QStringLiteral("TMWaitForm"));
        // Each member handed to the object's TTMWait.
        const auto on = [c](const char *name, DispatchKind kind, std::function<Variant(TTMWait &, const TAutoArgs &)> f) {
            c->implement(QString::fromLatin1(name), kind, [f = std::move(f)](TAutoObject &self, const TAutoArgs &a) {
                return f(static_cast<TTMWaitForm &>(self).Wait(), a);
            });
        };
        using K = DispatchKind;
        using W = TTMWait;
        using A = TAutoArgs;
        on("SetProgressBounds", K::Method, [](W &w, const A &a) { w.SetProgressBounds(a.integer(0), a.integer(1)); return Variant(); });
        on("ProgressBarPos", K::PropertyGet, [](W &w, const A &) { return Variant(w.ProgressBarPos()); });
        on("ProgressBarPos", K::PropertyPut, [](W &w, const A &a) { w.SetProgressBarPos(a.integer(0)); return Variant(); });
        on("Hide", K::Method, [](W &w, const A &) { w.HIDE(); return Variant(); });
        on("Show", K::Method, [](W &w, const A &) { w.SHOW(); return Variant(); });
        on("IncProgress", K::Method, [](W &w, const A &) { w.IncProgress(); return Variant(); });
        on("ProgressBarMax", K::PropertyGet, [](W &w, const A &) { return Variant(w.ProgressBarMax()); });
        on("ProgressBarMax", K::PropertyPut, [](W &w, const A &a) { w.SetProgressBarMax(a.integer(0)); return Variant(); });
        on("ProgressBarMin", K::PropertyGet, [](W &w, const A &) { return Variant(w.ProgressBarMin()); });
        on("ProgressBarMin", K::PropertyPut, [](W &w, const A &a) { w.SetProgressBarMin(a.integer(0)); return Variant(); });
        on("Text", K::PropertyGet, [](W &w, const A &) { return Variant(w.Text()); });
        on("Text", K::PropertyPut, [](W &w, const A &a) { w.SetText(a.text(0)); return Variant(); });
        on("VisibleProgress", K::PropertyGet, [](W &w, const A &) { return Variant(w.VisibleProgress()); });
        on("VisibleProgress", K::PropertyPut, [](W &w, const A &a) { w.SetVisibleProgress(a.boolean(0)); return Variant(); });
        on("ShowProgress", K::Method, [](W &w, const A &) { w.ShowProgress(); return Variant(); });
        on("HideProgress", K::Method, [](W &w, const A &) { w.HideProgress(); return Variant(); });
        on("SaveText", K::Method, [](W &w, const A &) { w.SaveText(); return Variant(); });
        on("RestoreText", K::Method, [](W &w, const A &) { w.RestoreText(); return Variant(); });
        on("AdvancedText", K::PropertyGet, [](W &w, const A &) { return Variant(w.AdvancedText()); });
        on("AdvancedText", K::PropertyPut, [](W &w, const A &a) { w.SetAdvancedText(a.text(0)); return Variant(); });
        return c;
    }();
    return *cls;
}

// --- Factories ---------------------------------------------------------------------------

void RegisterBackupAndWaitFactories()
{
    RegisterAutoObjectFactory(TTMBackup::Class(),
                              [] { return std::static_pointer_cast<TAutoObject>(TAutoObject::create<TTMBackup>()); });
    RegisterAutoObjectFactory(TTMWaitForm::Class(),
                              [] { return std::static_pointer_cast<TAutoObject>(TAutoObject::create<TTMWaitForm>()); });
}

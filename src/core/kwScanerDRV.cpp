#include "core/kwScanerDRV.h"

#include "core/QueryStringUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwCommUtils.h"
#include "core/kwCodePageUtils.h"
#include "core/kwControls.h"
#include "core/kwIniUnit.h"
#include "core/kwKeyboardLayoutLabel.h"
#include "core/kwScanerReaders.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/KeyboardLayouts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString systemErrorText(int code)
{
    char buf[256];
    const char *text = strerror_r(code, buf, sizeof buf);
    return QString::number(code) + u':' + QString::fromLocal8Bit(text);
}

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString errorMessage(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// Windows in the order of their last activation, the latest first.
class TScannerFormWatcher : public QObject
{
public:
    QList<QPointer<QWidget>> order;

    void note(QWidget *w)
    {
        // Outer windows first, so that the innermost form ends up in front.
        QList<QWidget *> chain;
        for (QWidget *p = w; p; p = p->parentWidget())
            if (p->isWindow() || qobject_cast<QMdiSubWindow *>(p->parentWidget()))
                chain.prepend(p);
        for (QWidget *f : chain) {
            order.removeIf([f](const QPointer<QWidget> &x) { return x.isNull() || x.data() == f; });
            order.prepend(f);
        }
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::WindowActivate && o->isWidgetType())
            note(static_cast<QWidget *>(o));
        return false;
    }
};

TScannerFormWatcher *g_watcher = nullptr;

void setControlText(QWidget *w, const QString &text)
{
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (auto *c = qobject_cast<QComboBox *>(w)) {
        if (c->isEditable())
            c->setEditText(text);
        else
            c->setCurrentText(text);
    } else if (auto *p = qobject_cast<QPlainTextEdit *>(w))
        p->setPlainText(text);
    else if (auto *t = qobject_cast<QTextEdit *>(w))
        t->setPlainText(text);
    else
        w->setProperty("text", text);
}

}  // namespace

// ---------------------------------------------------------------- TCharCodes

void TCharCodes::SetValue(int Value)
{
    FValue = (Value < -1 || Value > 255) ? -1 : Value;
    if (OnChange)
        OnChange();
}

QString TCharCodes::Char() const
{
    if (FValue == 127 || (FValue >= 0 && FValue <= 32))
        return ControlCharName(FValue);
    if (FValue >= 33 && FValue <= 255) {
        const char byte = char(FValue);
        return kw::fromWin1251(QByteArrayView(&byte, 1));
    }
    return QString();
}

void TCharCodes::SetChar(const QString &Value)
{
    if (Value.isEmpty())
        FValue = -1;
    else {
        const QString up = Value.toUpper();
        int code = -1;
        for (int i = 0; i <= 32 && code < 0; ++i)
            if (up == ControlCharName(i))
                code = i;
        if (up == QLatin1String("DEL"))
            code = 127;
        if (code < 0)
            code = Value.at(0).unicode();
        FValue = code;
    }
    if (OnChange)
        OnChange();
}

QString TBarcodeSettings::Prefix() const
{
    QString s;
    for (const TCharCodes *c : {&PrefixCode1, &PrefixCode2, &PrefixCode3})
        if (c->Value() != -1)
            s += c->ChrCode();
    return s;
}

QString TBarcodeSettings::Postfix() const
{
    QString s;
    for (const TCharCodes *c : {&PostFixCode1, &PostFixCode2, &PostFixCode3})
        if (c->Value() != -1)
            s += c->ChrCode();
    return s;
}

// ---------------------------------------------------------------- windows

void NoteScannerFormActivated(QWidget *Form)
{
    InstallBarCodeReceivers();
    if (g_watcher && Form)
        g_watcher->note(Form);
}

void InstallBarCodeReceivers()
{
    if (g_watcher || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    g_watcher = new TScannerFormWatcher;
    g_watcher->setParent(qApp);
    QObject::connect(g_watcher, &QObject::destroyed, [] { g_watcher = nullptr; });
    qApp->installEventFilter(g_watcher);
    QObject::connect(qApp, &QApplication::focusChanged, g_watcher, [](QWidget *, QWidget *now) {
        if (now && g_watcher)
            g_watcher->note(now);
    });
    TQueryStringForm::SetCreateHook([](TQueryStringForm *form) {
        auto *receiver = new TkwBarCodeScanerReceiver(form);
        receiver->setObjectName(QStringLiteral("kwBarCodeScanerReceiver1"));
        receiver->OnScannerEvent = [form](QObject *, QString &code) { form->ReceiveBarCode(code); };
    });
}

QList<QWidget *> ScannerFormsFrontToBack()
{
    QList<QWidget *> result;
    if (g_watcher)
        for (const QPointer<QWidget> &w : g_watcher->order)
            if (w && w->isVisible() && !result.contains(w.data()))
                result.append(w.data());
    if (qApp)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !result.contains(w))
                result.append(w);
    return result;
}

TkwBarCodeScanerReceiver *FrontScannerReceiver()
{
    for (QWidget *form : ScannerFormsFrontToBack())
        if (auto *r = FindComponentOfClass<TkwBarCodeScanerReceiver>(form))
            return r;
    return nullptr;
}

// ---------------------------------------------------------------- receiver

TkwBarCodeScanerReceiver::TkwBarCodeScanerReceiver(QObject *AOwner) : QObject(AOwner) {}

TkwBarCodeScaner *TkwBarCodeScanerReceiver::BarCodeScaner() const
{
    if (!qApp)
        return nullptr;
    if (QObject *s = FindApplicationComponent(qApp, {&TkwBarCodeScaner::staticMetaObject},
                                              {&QObject::staticMetaObject}))
        return static_cast<TkwBarCodeScaner *>(s);
    return FindComponentOfClass<TkwBarCodeScaner>(qApp);
}

void TkwBarCodeScanerReceiver::GenerateEventForBarCode(const QString &BarCode)
{
    if (QWidget *w = FSendToControl.data())
        setControlText(w, BarCode);
    if (OnScannerEvent) {
        QString copy = BarCode;
        OnScannerEvent(this, copy);
    }
}

void TkwBarCodeScanerReceiver::GenerateEventForRawdata(const QString &Text)
{
    if (OnScannerEventRawdata) {
        QString copy = Text;
        OnScannerEventRawdata(this, copy);
    }
}

// ---------------------------------------------------------------- scanner

TkwBarCodeScaner::TkwBarCodeScaner(QObject *AOwner) : QObject(AOwner)
{
    InstallBarCodeReceivers();
}

TkwBarCodeScaner::~TkwBarCodeScaner()
{
    FreeReaders();
}

QString TkwBarCodeScaner::PortDeviceName(int Port)
{
    QString name;
    if (DefaultIniFile)
        name = DefaultIniFile->ReadString(QStringLiteral("ComPorts"), QStringLiteral("COM") + QString::number(Port),
                                          QString())
                   .trimmed();
    if (name.isEmpty())
        name = QStringLiteral("/dev/ttyS") + QString::number(Port - 1);
    return name;
}

void TkwBarCodeScaner::SetScanerType(TScanerType Value)
{
    SetActive(false);
    FScanerType = Value;
}

void TkwBarCodeScaner::SetComport(int Value)
{
    SetActive(false);
    FComport = Value;
}

void TkwBarCodeScaner::SetComBaudRate(int Value)
{
    SetActive(false);
    FComBaudRate = Value;
}

void TkwBarCodeScaner::SetKBConvertRu2En(bool Value)
{
    SetActive(false);
    FKBConvertRu2En = Value;
}

void TkwBarCodeScaner::SetKBConvertCapsLock(bool Value)
{
    SetActive(false);
    FKBConvertCapsLock = Value;
}

void TkwBarCodeScaner::SetTimeout(int Value)
{
    SetActive(false);
    FTimeout = Value;
}

void TkwBarCodeScaner::FreeReaders()
{
    if (TCommScanerThread *t = FCommScaner) {
        FCommScaner = nullptr;
        delete t;
    }
    if (TKbScaner *k = FKbScaner) {
        FKbScaner = nullptr;
        // It may be on the stack (a handler deactivated the scanner while a
        // code was being delivered): stop it now, free it later.
        if (qApp)
            qApp->removeEventFilter(k);
        k->Timer()->SetEnabled(false);
        k->setParent(nullptr);
        k->deleteLater();
    }
}

void TkwBarCodeScaner::SetActive(bool Value)
{
    FreeReaders();
    FActive = Value;
    if (!Value)
        return;
    try {
        switch (FScanerType) {
        case stKeyboard: FKbScaner = new TKbScaner(this); break;
        case stCom:
            FCommScaner = new TCommScanerThread(this);
            FCommScaner->start();
            break;
        case stNone: break;
        }
    } catch (...) {
        FreeReaders();
        FActive = false;
        throw;
    }
}

void TkwBarCodeScaner::DoScanData(const QString &RawText, const QString &Code)
{
    FData = Code;
    FRawData = RawText;
    const QString prefix = FBarCodeSettings.Prefix();
    const QString postfix = FBarCodeSettings.Postfix();
    if (!prefix.isEmpty() && FData.startsWith(prefix))
        FData.remove(0, prefix.size());
    if (!postfix.isEmpty() && FData.endsWith(postfix))
        FData.chop(postfix.size());
    if (FBarCodeSettings.AddLeadedZeroIf12Symbols && FData.size() == 12)
        FData.prepend(u'0');
    if (FBarCodeSettings.TrimThirteenthSymbol && FData.size() == 13)
        FData.remove(12, 1);
    if (FBarCodeSettings.TrimZeroes) {
        qsizetype n = 0;
        while (n < FData.size() && FData.at(n) == u'0')
            ++n;
        FData.remove(0, n);
    }
    if (FData.isEmpty())
        return;
    QPointer<TkwBarCodeScaner> self(this);
    try {
        if (OnScannerEvent)
            OnScannerEvent(this, FData);
        if (self)
            if (TkwBarCodeScanerReceiver *r = FrontScannerReceiver())
                r->GenerateEventForBarCode(FData);
    } catch (const kw::ESilentAbort &) {
    } catch (const std::exception &e) {
        CreateHintE(errorMessage(e), QStringLiteral("Ошибка в процедуре DoScanData"));
    }
    if (self)
        Q_EMIT Scanned(FData);
}

void TkwBarCodeScaner::DoScanRAWData(const QString &RawText)
{
    FRawData = RawText;
    if (FRawData.isEmpty())
        return;
    QPointer<TkwBarCodeScaner> self(this);
    try {
        if (OnScannerEventRawdata)
            OnScannerEventRawdata(this, FRawData);
        if (self)
            if (TkwBarCodeScanerReceiver *r = FrontScannerReceiver())
                r->GenerateEventForRawdata(FRawData);
    } catch (const kw::ESilentAbort &) {
        CreateHintE(QStringLiteral("Операция прервана"), QStringLiteral("Ошибка в процедуре DoScanRAWData"));
    } catch (const std::exception &e) {
        CreateHintE(errorMessage(e), QStringLiteral("Ошибка в процедуре DoScanRAWData"));
    }
    if (self)
        Q_EMIT RawScanned(FRawData);
}

// ---------------------------------------------------------------- serial reader

struct TScanerDeliveryGate
{
    std::mutex lock;
    std::condition_variable cv;
    bool cancelled = false;
};

TCommScanerThread::TCommScanerThread(TkwBarCodeScaner *AOwner)
    : FOwner(AOwner), FGate(std::make_shared<TScanerDeliveryGate>()), FError(std::make_shared<QString>())
{
    if (!AOwner)
        throw kw::Exception(QStringLiteral("Необходимо указать предка для потока com-порта"));
    NeedSendRawData = AOwner->NeedSendRawData();
    Ftimeout = AOwner->Timeout();
    Postfix = AOwner->BarCodeSettings().Postfix();
    Prefix = AOwner->BarCodeSettings().Prefix();
    // Neither a time-out nor a suffix: a code ends with two seconds of silence.
    if (Ftimeout <= 0 && Postfix.isEmpty())
        Ftimeout = 2000;
    FComPortName = TkwBarCodeScaner::PortDeviceName(AOwner->Comport());

    const QByteArray path = FComPortName.toLocal8Bit();
    FCommHandle = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FCommHandle >= 0 && ::flock(FCommHandle, LOCK_EX | LOCK_NB) != 0) {
        ::close(FCommHandle);
        FCommHandle = -1;
    }
    if (FCommHandle < 0)
        throw kw::Exception(QStringLiteral("Невозможно открыть порт ") + FComPortName);
    ::ioctl(FCommHandle, TIOCEXCL);

    auto fail = [this](const char *step) {
        const int err = errno;
        ::close(FCommHandle);
        FCommHandle = -1;
        throw kw::Exception(QStringLiteral("Ошибка инициализации порта (функция %1): ").arg(QLatin1String(step)) +
                            systemErrorText(err));
    };
    if (::tcflush(FCommHandle, TCIOFLUSH) != 0)
        fail("SetupComm");
    termios t{};
    if (::tcgetattr(FCommHandle, &t) != 0)
        fail("GetCommState");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const unsigned speed = kw::comm::BaudConstant(std::uint32_t(qMax(0, AOwner->ComBaudRate())));
    if (speed == 0) {
        errno = EINVAL;
        fail("SetCommState");
    }
    if (!kw::comm::ApplyCommState(t, std::uint32_t(AOwner->ComBaudRate()), 8, 0, 0) ||
        ::tcsetattr(FCommHandle, TCSANOW, &t) != 0)
        fail("SetCommState");
    const int flags = ::fcntl(FCommHandle, F_GETFL);
    if (flags < 0 || ::fcntl(FCommHandle, F_SETFL, flags | O_NONBLOCK) != 0)
        fail("SetCommMask");

    // The failure of a running reader is shown in the main thread.
    QPointer<TkwBarCodeScaner> owner(AOwner);
    std::shared_ptr<QString> error = FError;
    QObject::connect(this, &QThread::finished, AOwner, [owner, error] {
        if (error->isEmpty() || !owner)
            return;
        CreateHintE(*error, QStringLiteral("Ошибка работы порта:"));
        Q_EMIT owner->ReaderFailed(*error);
    }, Qt::QueuedConnection);
}

TCommScanerThread::~TCommScanerThread()
{
    Stop();
    if (FCommHandle >= 0)
        ::close(FCommHandle);
}

void TCommScanerThread::Stop()
{
    {
        std::lock_guard g(FGate->lock);
        FGate->cancelled = true;
    }
    FGate->cv.notify_all();
    requestInterruption();
    wait();
}

std::int64_t TCommScanerThread::NowMs() const
{
    return steadyMs();
}

bool TCommScanerThread::RunInMain(const std::function<void()> &Call)
{
    auto gate = FGate;
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        FOwner,
        [gate, done, Call] {
            {
                std::lock_guard g(gate->lock);
                if (gate->cancelled)
                    return;
            }
            Call();
            {
                std::lock_guard g(gate->lock);
                *done = true;
            }
            gate->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock l(gate->lock);
    gate->cv.wait(l, [&] { return *done || gate->cancelled; });
    return !gate->cancelled;
}

void TCommScanerThread::SendRawData(const QString &Piece)
{
    if (!NeedSendRawData)
        return;
    TkwBarCodeScaner *owner = FOwner;
    RunInMain([owner, Piece] { owner->DoScanRAWData(Piece); });
}

void TCommScanerThread::SendData()
{
    const qsizetype P = Prefix.size();
    const qsizetype S = Postfix.size();
    TkwBarCodeScaner *owner = FOwner;
    auto withoutPrefix = [this](QString s) {
        if (!Prefix.isEmpty() && s.startsWith(Prefix))
            s.remove(0, Prefix.size());
        return s;
    };
    while (!FData.isEmpty() && !isInterruptionRequested()) {
        const qsizetype a = Postfix.isEmpty() ? -1 : FData.indexOf(Postfix);
        const qsizetype b = Prefix.isEmpty() ? -1 : FData.indexOf(Prefix, P);
        QString text;
        if (a >= 0) {
            text = FData.left(a);
            FData.remove(0, a + S);
        } else if (!Postfix.isEmpty() || b < 0) {
            text = FData;
            FData.clear();
        } else {
            text = FData.left(b);
            FData.remove(0, b);
        }
        const QString code = withoutPrefix(text);
        if (!RunInMain([owner, text, code] { owner->DoScanData(text, code); }))
            return;
    }
}

void TCommScanerThread::run()
{
    try {
        FStartedReading = NowMs();
        const kw::CodePage page = kw::CodePage::Win1251;
        while (!isInterruptionRequested()) {
            pollfd p{FCommHandle, POLLIN, 0};
            const int r = ::poll(&p, 1, 10);
            if (r < 0 && errno != EINTR)
                throw kw::Exception(QStringLiteral("Ошибка чтения порта %1: ").arg(FComPortName) +
                                    systemErrorText(errno));
            if (isInterruptionRequested())
                break;
            int waiting = 0;
            if (::ioctl(FCommHandle, FIONREAD, &waiting) != 0)
                throw kw::Exception(QStringLiteral("Ошибка чтения порта %1: ").arg(FComPortName) +
                                    systemErrorText(errno));
            if (waiting > 0) {
                QByteArray bytes(waiting, Qt::Uninitialized);
                const ssize_t n = ::read(FCommHandle, bytes.data(), size_t(waiting));
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    throw kw::Exception(QStringLiteral("Ошибка чтения порта %1: ").arg(FComPortName) +
                                        systemErrorText(errno));
                if (n > 0) {
                    bytes.truncate(n);
                    const QString piece = kw::decodeCodePage(page, bytes);
                    SendRawData(piece);
                    FData += piece;
                    FStartedReading = NowMs();
                }
            } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Nothing to read and the line is gone (a device unplugged).
                char c;
                const ssize_t n = ::read(FCommHandle, &c, 1);
                const int err = n < 0 ? errno : EIO;
                if (n < 0 && (err == EAGAIN || err == EINTR))
                    continue;
                throw kw::Exception(QStringLiteral("Ошибка чтения порта %1: ").arg(FComPortName) +
                                    systemErrorText(err));
            }
            if (FData.isEmpty())
                continue;
            if (Ftimeout > 0 && NowMs() - FStartedReading >= Ftimeout) {
                SendData();
                FStartedReading = NowMs();
                continue;
            }
            if (!Postfix.isEmpty() && FData.endsWith(Postfix)) {
                SendData();
                FStartedReading = NowMs();
            }
        }
    } catch (const std::exception &e) {
        *FError = errorMessage(e);
    }
}

// ---------------------------------------------------------------- keyboard reader

TKbScaner::TKbScaner(TkwBarCodeScaner *AOwner) : QObject(AOwner), FOwner(AOwner), FTimer(new TClockTimer(this))
{
    ConvertCapsLock = AOwner->KBConvertCapsLock();
    ConvertRu2En = AOwner->KBConvertRu2En();
    NeedSendRawData = AOwner->NeedSendRawData();
    Ftimeout = AOwner->Timeout();
    Postfix = AOwner->BarCodeSettings().Postfix();
    Prefix = AOwner->BarCodeSettings().Prefix();
    FClock = AOwner->Clock();
    if (FClock)
        FTimer->SetClock(FClock);
    FTimer->SetInterval(20);
    FTimer->OnTimer = [this] { TimerTick(); };
    FTimer->SetEnabled(true);
    if (qApp)
        qApp->installEventFilter(this);
}

TKbScaner::~TKbScaner()
{
    if (qApp)
        qApp->removeEventFilter(this);
    if (FOwner && FOwner->FKbScaner == this)
        FOwner->FKbScaner = nullptr;
}

std::int64_t TKbScaner::NowMs() const
{
    return FClock ? FClock() : steadyMs();
}

bool TKbScaner::ExaminedBefore(QObject *Watched, QKeyEvent *Event)
{
    // One key press travels up the parents of the focused widget when nobody
    // takes it; only its first delivery is examined.
    if (Event == FLastEvent && FLastReceiver && FLastReceiver != Watched) {
        for (QObject *p = FLastReceiver->parent(); p; p = p->parent())
            if (p == Watched)
                return true;
    }
    FLastEvent = Event;
    FLastReceiver = Watched;
    return false;
}

bool TKbScaner::Excluded(QObject *Watched) const
{
    for (QObject *o = Watched; o; o = o->parent()) {
        if (o->property("noScanner").toBool())
            return true;
        if (auto *e = qobject_cast<QLineEdit *>(o))
            if (e->echoMode() != QLineEdit::Normal)
                return true;
        if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow())
            break;
    }
    return false;
}

bool TKbScaner::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() != QEvent::KeyPress || !Watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(Event);
    if (key->text().size() != 1)
        return false;
    if (ExaminedBefore(Watched, key))
        return false;
    if (Cancelling > 0) {
        --Cancelling;
        return false;
    }
    if (FDatasending || Excluded(Watched))
        return false;
    const QChar c = key->text().at(0);
    if (FData.isEmpty()) {
        if (!Prefix.isEmpty() && c != Prefix.at(0))
            return false;
        if (!Postfix.isEmpty() && c == Postfix.at(0))
            return false;
        FTarget = Watched;
        FCollecting = true;
    }
    FData += c;
    FKeys.append({key->key(), int(key->modifiers()), key->text()});
    FStartedReading = NowMs();

    bool mismatch = false;
    for (qsizetype i = 0; i < qMin<qsizetype>(qMin<qsizetype>(Prefix.size(), 3), FData.size()); ++i)
        if (FData.at(i) != Prefix.at(i))
            mismatch = true;
    if (mismatch) {
        GiveBack();
        return true;
    }
    if (!Postfix.isEmpty() && FData.size() > Postfix.size() && FData.endsWith(Postfix) && !FDatasending)
        Deliver();
    return true;
}

void TKbScaner::TimerTick()
{
    if (FDatasending || !FCollecting || FData.isEmpty())
        return;
    const std::int64_t limit = Ftimeout > 0 ? Ftimeout : 2000;
    if (NowMs() - FStartedReading <= limit)
        return;
    if (!Postfix.isEmpty() || FData.size() < 6)
        GiveBack();
    else
        Deliver();
}

void TKbScaner::Reset()
{
    FData.clear();
    FKeys.clear();
    FTarget = nullptr;
    FCollecting = false;
    FStartedReading = 0;
}

void TKbScaner::GiveBack()
{
    const QList<TKey> keys = FKeys;
    const QPointer<QObject> target = FTarget;
    Reset();
    if (!target)
        return;
    QPointer<TKbScaner> self(this);
    Cancelling += int(keys.size());
    for (const TKey &k : keys) {
        if (!target)
            break;
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::KeyboardModifiers(k.modifiers), k.text);
        QCoreApplication::sendEvent(target.data(), &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, Qt::KeyboardModifiers(k.modifiers), k.text);
        QCoreApplication::sendEvent(target.data(), &release);
        if (!self)
            return;
    }
    Cancelling = 0;
}

void TKbScaner::Deliver()
{
    if (FDatasending)
        return;
    FDatasending = true;
    const QString raw = FData;
    QString code = raw;
    if (!Prefix.isEmpty() && code.startsWith(Prefix))
        code.remove(0, Prefix.size());
    if (!Postfix.isEmpty()) {
        const qsizetype i = code.indexOf(Postfix);
        if (i >= 0)
            code.remove(i, Postfix.size());
    }
    if (ConvertRu2En)
        code = RusKeyboardToLat(code);
    if (ConvertCapsLock) {
        std::shared_ptr<TKeyboardLayouts> layouts = KeyboardLayouts();
        if (layouts && layouts->CapsLock())
            for (QChar &ch : code)
                ch = ch.isUpper() ? ch.toLower() : ch.toUpper();
    }
    Reset();
    QPointer<TKbScaner> self(this);
    const QPointer<TkwBarCodeScaner> owner = FOwner;
    if (NeedSendRawData && owner)
        owner->DoScanRAWData(raw);
    if (self && owner)
        owner->DoScanData(raw, code);
    if (self)
        FDatasending = false;
}

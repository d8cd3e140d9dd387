#pragma once
// The two readers of the bar-code scanner driver (kwScanerDRV.h): the serial
// reader thread and the keyboard-wedge reader. Only the scanner creates them.

#include "core/kwScanerDRV.h"

#include <QList>
#include <QPointer>
#include <QThread>

#include <atomic>

class QKeyEvent;
struct TScanerDeliveryGate;

class TCommScanerThread : public QThread
{
public:
    // Opens and sets up the port (in the activating thread); raises the
    // driver's texts when it cannot.
    explicit TCommScanerThread(TkwBarCodeScaner *AOwner);
    // Ends the thread (waiting for it) and closes the port.
    ~TCommScanerThread() override;

    QString ComPortName() const { return FComPortName; }
    int CommHandle() const { return FCommHandle; }
    // Drops deliveries not yet run, ends the thread and waits for it.
    void Stop();

protected:
    void run() override;

private:
    void SendRawData(const QString &Piece);
    void SendData();
    bool RunInMain(const std::function<void()> &Call);
    std::int64_t NowMs() const;

    QString FComPortName;
    int FCommHandle = -1;
    QString FData;
    TkwBarCodeScaner *FOwner;
    QString Postfix, Prefix;
    std::int64_t Ftimeout = 0;
    std::int64_t FStartedReading = 0;
    bool NeedSendRawData = false;
    std::shared_ptr<TScanerDeliveryGate> FGate;
    std::shared_ptr<QString> FError;
};

class TKbScaner : public QObject
{
public:
    explicit TKbScaner(TkwBarCodeScaner *AOwner);
    ~TKbScaner() override;

    // The 20 ms timer (tests move the scanner's clock and call its Poll()).
    TClockTimer *Timer() const { return FTimer; }
    QString CollectedText() const { return FData; }
    bool Collecting() const { return FCollecting; }
    int Cancelling = 0;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    struct TKey
    {
        int key;
        int modifiers;
        QString text;
    };
    void TimerTick();
    bool ExaminedBefore(QObject *Watched, QKeyEvent *Event);
    bool Excluded(QObject *Watched) const;
    void GiveBack();
    void Deliver();
    void Reset();
    std::int64_t NowMs() const;

    QPointer<TkwBarCodeScaner> FOwner;
    TClockTimer *FTimer;
    QString FData;
    QList<TKey> FKeys;
    QPointer<QObject> FTarget;
    QString Postfix, Prefix;
    std::int64_t Ftimeout = 0;
    bool NeedSendRawData = false;
    bool FCollecting = false;
    std::int64_t FStartedReading = 0;
    bool FDatasending = false;
    bool ConvertCapsLock = false;
    bool ConvertRu2En = false;
    const QEvent *FLastEvent = nullptr;
    QPointer<QObject> FLastReceiver;
    std::function<std::int64_t()> FClock;
};

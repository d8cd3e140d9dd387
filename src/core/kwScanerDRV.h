#pragma once
// The bar-code scanner driver. TkwBarCodeScaner reads codes from a scanner on
// a serial port (a worker thread polls the device) or from a keyboard-wedge
// scanner that types its codes (told apart from a person's typing by prefix,
// suffix and speed), cleans each code and hands it, in the main thread, to
// its own event and to the receiver of the front-most window. Windows that
// want codes carry a TkwBarCodeScanerReceiver; the string prompt has one.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class TClockTimer;
class TCommScanerThread;
class TKbScaner;

enum TScanerType { stNone = 0, stKeyboard = 1, stCom = 2 };

using TScannerEvent = std::function<void(QObject *Sender, QString &ScanCode)>;

// One prefix or suffix character: Value -1 is "not set".
class TCharCodes
{
public:
    int Value() const { return FValue; }
    // Below -1 or above 255 becomes -1.
    void SetValue(int Value);
    // "DEL" for 127, the control names "NUL".."US" and "SP" for 0..32, the
    // Windows-1251 character for 33..255, else empty.
    QString Char() const;
    // Empty: -1; "DEL" or a control name in any case: its code; otherwise the
    // code of the first character (any Unicode character).
    void SetChar(const QString &Value);
    // The character whose code is Value (meaningless for -1).
    QChar ChrCode() const { return QChar(char16_t(FValue)); }
    std::function<void()> OnChange;

private:
    int FValue = -1;
};

class TBarcodeSettings
{
public:
    TCharCodes PrefixCode1, PrefixCode2, PrefixCode3;
    TCharCodes PostFixCode1, PostFixCode2, PostFixCode3;
    bool TrimZeroes = false;
    bool TrimThirteenthSymbol = false;
    bool AddLeadedZeroIf12Symbols = false;
    // The set characters of the three codes, in order.
    QString Prefix() const;
    QString Postfix() const;
};

class TkwBarCodeScaner : public QObject
{
    Q_OBJECT
public:
    explicit TkwBarCodeScaner(QObject *AOwner = nullptr);
    ~TkwBarCodeScaner() override;

    // Each reader setting deactivates the scanner before it changes.
    TScanerType ScanerType() const { return FScanerType; }
    void SetScanerType(TScanerType Value);
    int Comport() const { return FComport; }
    void SetComport(int Value);
    int ComBaudRate() const { return FComBaudRate; }
    void SetComBaudRate(int Value);
    bool KBConvertRu2En() const { return FKBConvertRu2En; }
    void SetKBConvertRu2En(bool Value);
    bool KBConvertCapsLock() const { return FKBConvertCapsLock; }
    void SetKBConvertCapsLock(bool Value);
    int Timeout() const { return FTimeout; }
    void SetTimeout(int Value);
    bool NeedSendRawData() const { return FNeedSendRawData; }
    void SetNeedSendRawData(bool Value) { FNeedSendRawData = Value; }
    TBarcodeSettings &BarCodeSettings() { return FBarCodeSettings; }

    // True creates the reader of the configured kind (a reader that exists is
    // freed first, so setting True again reopens the port); False frees it,
    // ending the serial thread before the port closes. A failing activation
    // leaves Active False and raises.
    bool Active() const { return FActive; }
    void SetActive(bool Value);

    QString RawData() const { return FRawData; }
    QString Data() const { return FData; }

    TScannerEvent OnScannerEvent;
    TScannerEvent OnScannerEventRawdata;

    // Main thread: cleans Code and delivers it; handler failures become alerts.
    void DoScanData(const QString &RawText, const QString &Code);
    void DoScanRAWData(const QString &RawText);

    // The clock of the keyboard reader (milliseconds, monotonic); empty: the
    // steady clock. Takes effect on the next activation.
    void SetClock(std::function<std::int64_t()> Clock) { FClock = std::move(Clock); }
    const std::function<std::int64_t()> &Clock() const { return FClock; }

    TKbScaner *KbScaner() const { return FKbScaner; }
    TCommScanerThread *CommScaner() const { return FCommScaner; }

    // The device of port N: DefaultIniFile [ComPorts] COM<N>, else /dev/ttyS<N-1>.
    static QString PortDeviceName(int Port);

Q_SIGNALS:
    // After each code and raw piece has gone to the handlers and the receiver.
    void Scanned(const QString &Code);
    void RawScanned(const QString &RawText);
    // A serial reader ended with an error (after its alert).
    void ReaderFailed(const QString &Message);

private:
    friend class TKbScaner;
    friend class TCommScanerThread;
    void FreeReaders();
    void ReaderThreadFinished();

    TScanerType FScanerType = stNone;
    int FComport = 0;
    int FComBaudRate = 9600;
    bool FKBConvertRu2En = false;
    bool FKBConvertCapsLock = false;
    int FTimeout = 0;
    bool FNeedSendRawData = false;
    bool FActive = false;
    TBarcodeSettings FBarCodeSettings;
    QString FRawData;
    QString FData;
    TCommScanerThread *FCommScaner = nullptr;
    TKbScaner *FKbScaner = nullptr;
    std::function<std::int64_t()> FClock;
};

// Receives the codes while its window is the front-most one with a receiver.
class TkwBarCodeScanerReceiver : public QObject
{
    Q_OBJECT
public:
    explicit TkwBarCodeScanerReceiver(QObject *AOwner = nullptr);

    TScannerEvent OnScannerEvent;
    TScannerEvent OnScannerEventRawdata;

    // A control that gets each code as its text; forgotten when destroyed.
    QWidget *SendToControl() const { return FSendToControl.data(); }
    void SetSendToControl(QWidget *Control) { FSendToControl = Control; }

    // The first scanner owned by an object of the application.
    TkwBarCodeScaner *BarCodeScaner() const;

    void GenerateEventForBarCode(const QString &BarCode);
    void GenerateEventForRawdata(const QString &Text);

private:
    QPointer<QWidget> FSendToControl;
};

// Windows front to back: the order of their last activation as the driver
// saw it, then the other top-level windows. Only visible windows count.
QList<QWidget *> ScannerFormsFrontToBack();
// The receiver owned by the first window that has one (nullptr when none).
TkwBarCodeScanerReceiver *FrontScannerReceiver();
// Starts recording window activations and gives every string prompt a
// receiver; called by the first scanner, callable at start-up.
void InstallBarCodeReceivers();
// Records Form as the front-most window (done on every activation).
void NoteScannerFormActivated(QWidget *Form);

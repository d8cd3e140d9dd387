// The bar-code scanner driver: prefix and suffix codes, cleaning, the serial
// reader on a socat pty pair, the keyboard wedge on offscreen windows with a
// test clock, and the port parameters routine.

#include "core/QueryStringUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwCommUtils.h"
#include "core/kwIniUnit.h"
#include "core/kwKeyboardLayoutLabel.h"
#include "core/kwScanerDRV.h"
#include "core/kwScanerReaders.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/KeyboardLayouts.h"
#include "support/TempDir.h"
#include "WindowTestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using kw::test::waitUntil;

namespace {

// Waits for signals of a spy while the event loop runs (no time is asserted:
// the limit only keeps a broken build from hanging).
bool waitForCount(QSignalSpy &spy, int count)
{
    return waitUntil([&] { return spy.count() >= count; }, 20000);
}

// A pair of connected pseudo-terminals made by socat: the scanner reads one
// end, the test writes into the other.
class PtyPair
{
public:
    PtyPair(const QString &scanEnd, const QString &feedEnd) : scan_(scanEnd), feed_(feedEnd) {}
    ~PtyPair() { stop(); }

    // Returns false when socat cannot be started or its links do not appear within 15 s.
    bool start()
    {
        // Links left by an earlier pair could satisfy the existence check below before the new
        // terminals are there.
        QFile::remove(scan_);
        QFile::remove(feed_);
        // Raw mode without echo passes bytes through unchanged: a CR stays a CR, and nothing is
        // sent back by the terminal.
        proc_.start(QStringLiteral("socat"),
                    {QStringLiteral("pty,raw,echo=0,link=") + scan_, QStringLiteral("pty,raw,echo=0,link=") + feed_});
        if (!proc_.waitForStarted())
            return false;
        return waitUntil([&] { return QFileInfo::exists(scan_) && QFileInfo::exists(feed_); }, 15000);
    }
    void stop()
    {
        // Killing socat takes both terminals away, which is how a test pulls the scanner out; a
        // second call, as from the destructor, finds no process and does nothing.
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished();
        }
    }
    void write(const QByteArray &bytes)
    {
        QFile f(feed_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
    }

private:
    QString scan_, feed_;
    QProcess proc_;
};

// DefaultIniFile for the test, mapping COM5 to a device.
class PortMap
{
public:
    PortMap(const QString &iniPath, const QString &device)
    {
        // The next line writes through DefaultIniFile and not through ini_, so it counts on this
        // object having become the default one. The map has to be in place before a scanner on
        // COM5 is activated.
        ini_ = std::make_unique<TkwIniFile>(iniPath);
        DefaultIniFile->WriteString(QStringLiteral("ComPorts"), QStringLiteral("COM5"), device);
    }

private:
    std::unique_ptr<TkwIniFile> ini_;
};

// The handler keeps a reference to codes, so the list has to be there for as long as codes can be
// delivered.
void collect(TkwBarCodeScaner &s, QStringList &codes)
{
    s.OnScannerEvent = [&codes](QObject *, QString &code) { codes << code; };
}

}  // namespace

TEST(BarCodeScanner, CharCodesReadAndWriteNamesAndLimits)
{
    struct Case
    {
        QString written;
        int value;
        QString read;
    };
    // Names are read without regard to case; other text gives the code of its first character, so
    // "Abc" becomes 65. Empty text means no code, -1. Char() gives the name or the character back.
    const Case cases[] = {
        {QStringLiteral("cr"), 13, QStringLiteral("CR")},
        {QStringLiteral("DEL"), 127, QStringLiteral("DEL")},
        {QStringLiteral("del"), 127, QStringLiteral("DEL")},
        {QStringLiteral("A"), 65, QStringLiteral("A")},
        {QStringLiteral("stx"), 2, QStringLiteral("STX")},
        {QStringLiteral("sp"), 32, QStringLiteral("SP")},
        {QStringLiteral("nul"), 0, QStringLiteral("NUL")},
        {QStringLiteral("Abc"), 65, QStringLiteral("A")},
        {QString(), -1, QString()},
        {QStringLiteral("Ж"), 0x416, QString()},  // beyond a byte: kept, read as nothing
    };
    for (const Case &c : cases) {
        TCharCodes code;
        int changes = 0;
        code.OnChange = [&] { ++changes; };
        code.SetChar(c.written);
        EXPECT_EQ(code.Value(), c.value) << c.written.toStdString();
        EXPECT_EQ(code.Char(), c.read) << c.written.toStdString();
        EXPECT_EQ(changes, 1);
    }
    // SetValue keeps 0 to 255 and turns anything else into -1, unlike SetChar, which kept 0x416
    // above.
    const std::pair<int, int> values[] = {{300, -1}, {-5, -1}, {-1, -1}, {0, 0}, {255, 255}, {256, -1}};
    for (auto [in, out] : values) {
        TCharCodes code;
        code.SetValue(in);
        EXPECT_EQ(code.Value(), out) << in;
    }
    TCharCodes cyr;
    cyr.SetValue(0xC0);  // the first Cyrillic letter of the Windows code page
    EXPECT_EQ(cyr.Char(), QStringLiteral("А"));

    TBarcodeSettings s;
    s.PrefixCode2.SetValue(2);
    s.PostFixCode1.SetValue(13);
    s.PostFixCode3.SetValue(10);
    // Codes that were not set are skipped: code 2 alone makes the prefix, and codes 1 and 3 make
    // CR and LF with no gap between them.
    EXPECT_EQ(s.Prefix(), QStringLiteral("\x02"));
    EXPECT_EQ(s.Postfix(), QStringLiteral("\r\n"));
}

TEST(BarCodeScanner, CleaningStepsInTheirOrder)
{
    struct Case
    {
        bool addZero, trim13, trimZeroes;
        QString code;
        QString delivered;  // empty: nothing delivered
    };
    // The zero is put before a code of 12 characters ahead of the cut of the 13th: 460123456789
    // becomes 0460123456789 and then 046012345678, while cutting first would leave all 13. Prefix
    // and suffix come off before the zeroes are trimmed: STX, 0012 and CR become 0012 and then 12.
    // A code that is all zeroes ends up empty and is not delivered.
    const Case cases[] = {
        {true, false, false, QStringLiteral("460123456789"), QStringLiteral("0460123456789")},
        {true, true, false, QStringLiteral("460123456789"), QStringLiteral("046012345678")},
        {false, true, false, QStringLiteral("4601234567890"), QStringLiteral("460123456789")},
        {false, false, true, QStringLiteral("000123"), QStringLiteral("123")},
        {false, false, true, QStringLiteral("0000"), QString()},
        {false, false, false, QStringLiteral("\x02" "0012\r"), QStringLiteral("0012")},
        {false, false, true, QStringLiteral("\x02" "0012\r"), QStringLiteral("12")},
        {true, false, false, QStringLiteral("12345"), QStringLiteral("12345")},
    };
    for (const Case &c : cases) {
        TkwBarCodeScaner s;
        s.BarCodeSettings().AddLeadedZeroIf12Symbols = c.addZero;
        s.BarCodeSettings().TrimThirteenthSymbol = c.trim13;
        s.BarCodeSettings().TrimZeroes = c.trimZeroes;
        s.BarCodeSettings().PrefixCode1.SetValue(2);
        s.BarCodeSettings().PostFixCode1.SetValue(13);
        QStringList codes;
        collect(s, codes);
        s.DoScanData(c.code, c.code);
        EXPECT_EQ(codes, c.delivered.isEmpty() ? QStringList() : QStringList{c.delivered}) << c.code.toStdString();
        EXPECT_EQ(s.RawData(), c.code);
    }
}

TEST(BarCodeScanner, HandlerFailuresBecomeAlertsAndAbortIsSilent)
{
    CloseHints();
    TkwBarCodeScaner s;
    s.OnScannerEvent = [](QObject *, QString &) { throw kw::Exception(QStringLiteral("плохой код")); };
    // The exception must not come out of DoScanData; it ends as an alert whose header names the
    // routine.
    s.DoScanData(QStringLiteral("123"), QStringLiteral("123"));
    EXPECT_NE(FindHint(QStringLiteral("плохой код"), QStringLiteral("Ошибка в процедуре DoScanData")), nullptr);

    s.OnScannerEventRawdata = [](QObject *, QString &) { throw kw::Exception(QStringLiteral("сырые")); };
    s.DoScanRAWData(QStringLiteral("x"));
    EXPECT_NE(FindHint(QStringLiteral("сырые"), QStringLiteral("Ошибка в процедуре DoScanRAWData")), nullptr);
    CloseHints();
}

// ---------------------------------------------------------------- serial

class SerialScanner : public kw::test::TempDirTest
{
protected:
    QString scanEnd() const { return tmp.file(QStringLiteral("scan")); }
    QString feedEnd() const { return tmp.file(QStringLiteral("feed")); }
};

TEST_F(SerialScanner, SuffixSplitsOneBurstIntoCodesInOrder)
{
    PtyPair pty(scanEnd(), feedEnd());
    ASSERT_TRUE(pty.start());
    PortMap map(tmp.file(QStringLiteral("kw.ini")), scanEnd());
    TkwBarCodeScaner s;
    s.SetScanerType(stCom);
    s.SetComport(5);
    s.BarCodeSettings().PrefixCode1.SetChar(QStringLiteral("STX"));
    s.BarCodeSettings().PostFixCode1.SetChar(QStringLiteral("CR"));
    s.SetNeedSendRawData(true);
    QStringList codes, raws;
    collect(s, codes);
    s.OnScannerEventRawdata = [&raws](QObject *, QString &t) { raws << t; };
    QSignalSpy spy(&s, &TkwBarCodeScaner::Scanned);
    s.SetActive(true);
    ASSERT_TRUE(s.Active());
    ASSERT_NE(s.CommScaner(), nullptr);
    EXPECT_EQ(s.CommScaner()->ComPortName(), scanEnd());

    // The literals are split after \x02 because a hex escape takes in all the hex digits that
    // follow, and the code begins with one.
    pty.write(QByteArray("\x02" "4601234567890\r\x02" "123\r"));
    ASSERT_TRUE(waitForCount(spy, 2));
    // The extra parentheses keep the macro from taking the comma in the list for the next
    // argument.
    EXPECT_EQ(codes, (QStringList{QStringLiteral("4601234567890"), QStringLiteral("123")}));
    // Raw text may arrive in pieces of any size, so the pieces are joined before the comparison;
    // prefix and suffix are still in it.
    EXPECT_EQ(raws.join(QString()), QStringLiteral("\x02" "4601234567890\r\x02" "123\r"));
    s.SetActive(false);
    EXPECT_EQ(s.CommScaner(), nullptr);
}

TEST_F(SerialScanner, TimeOutAloneOrNothingDeliversAfterSilence)
{
    PtyPair pty(scanEnd(), feedEnd());
    ASSERT_TRUE(pty.start());
    PortMap map(tmp.file(QStringLiteral("kw.ini")), scanEnd());
    // Without a prefix or suffix just silence can end the code; 0 shows that it is delivered whole
    // even with no timeout of its own. The scanner of one round is destroyed before the next,
    // which frees the port for it.
    for (int timeout : {150, 0}) {
        TkwBarCodeScaner s;
        s.SetScanerType(stCom);
        s.SetComport(5);
        s.SetTimeout(timeout);
        QStringList codes;
        collect(s, codes);
        QSignalSpy spy(&s, &TkwBarCodeScaner::Scanned);
        s.SetActive(true);
        pty.write(QByteArray("4600000000017"));
        ASSERT_TRUE(waitForCount(spy, 1)) << timeout;
        EXPECT_EQ(codes, QStringList{QStringLiteral("4600000000017")}) << timeout;
    }
}

TEST_F(SerialScanner, MissingOrBusyPortRaisesAndStaysInactive)
{
    PortMap map(tmp.file(QStringLiteral("kw.ini")), tmp.file(QStringLiteral("no-such-port")));
    TkwBarCodeScaner s;
    s.SetScanerType(stCom);
    s.SetComport(5);
    try {
        s.SetActive(true);
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Невозможно открыть порт ") + tmp.file(QStringLiteral("no-such-port")));
    }
    EXPECT_FALSE(s.Active());

    // A plain file is no serial port: the set-up step names itself and the reason.
    DefaultIniFile->WriteString(QStringLiteral("ComPorts"), QStringLiteral("COM5"),
                                tmp.write(QStringLiteral("plain"), "x"));
    try {
        s.SetActive(true);
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        // ENOTTY is what the system answers when terminal settings are asked of a plain file, so
        // its number must follow the name of the step.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Ошибка инициализации порта (функция SetupComm): ") +
                                           QString::number(ENOTTY) + u':'))
            << e.message().toStdString();
    }
    EXPECT_FALSE(s.Active());

    PtyPair pty(scanEnd(), feedEnd());
    ASSERT_TRUE(pty.start());
    // Changing the ini is enough to point the same scanner elsewhere, as the mapping is looked up
    // at activation; the two failures before must leave nothing behind that blocks it.
    DefaultIniFile->WriteString(QStringLiteral("ComPorts"), QStringLiteral("COM5"), scanEnd());
    s.SetActive(true);
    TkwBarCodeScaner second;
    second.SetScanerType(stCom);
    second.SetComport(5);
    EXPECT_THROW(second.SetActive(true), kw::Exception);
    EXPECT_FALSE(second.Active());
    // Activating again while a reader exists frees it first, so the port reopens.
    EXPECT_NO_THROW(s.SetActive(true));
    EXPECT_TRUE(s.Active());
}

TEST_F(SerialScanner, VanishedPortAlertsAndActivatingAgainReopens)
{
    CloseHints();
    auto pty = std::make_unique<PtyPair>(scanEnd(), feedEnd());
    ASSERT_TRUE(pty->start());
    PortMap map(tmp.file(QStringLiteral("kw.ini")), scanEnd());
    TkwBarCodeScaner s;
    s.SetScanerType(stCom);
    s.SetComport(5);
    s.BarCodeSettings().PostFixCode1.SetValue(13);
    QSignalSpy failed(&s, &TkwBarCodeScaner::ReaderFailed);
    QSignalSpy scanned(&s, &TkwBarCodeScaner::Scanned);
    s.SetActive(true);
    pty->stop();
    ASSERT_TRUE(waitForCount(failed, 1));
    const QString message = failed.at(0).at(0).toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Ошибка чтения порта ") + scanEnd())) << message.toStdString();
    EXPECT_NE(FindHint(message, QStringLiteral("Ошибка работы порта:")), nullptr);
    // A lost port does not clear Active(), so Active() alone does not tell that the reader still
    // works. Calling SetActive(true) again brings it back.
    EXPECT_TRUE(s.Active());

    pty = std::make_unique<PtyPair>(scanEnd(), feedEnd());
    ASSERT_TRUE(pty->start());
    s.SetActive(true);
    pty->write("777\r");
    ASSERT_TRUE(waitForCount(scanned, 1));
    EXPECT_EQ(scanned.at(0).at(0).toString(), QStringLiteral("777"));
    CloseHints();
}

TEST_F(SerialScanner, DeactivatingWhileBytesArriveEndsTheThreadAndClosesThePort)
{
    PtyPair pty(scanEnd(), feedEnd());
    ASSERT_TRUE(pty.start());
    PortMap map(tmp.file(QStringLiteral("kw.ini")), scanEnd());
    TkwBarCodeScaner s;
    s.SetScanerType(stCom);
    s.SetComport(5);
    s.BarCodeSettings().PostFixCode1.SetValue(13);
    s.SetNeedSendRawData(true);
    QSignalSpy raw(&s, &TkwBarCodeScaner::RawScanned);
    // A handler that deactivates the scanner in the middle of a delivery.
    int seen = 0;
    // The first code deactivates the scanner from inside its own delivery, while up to 49 more are
    // on their way, so ending the reader must not pull it away under the running call.
    s.OnScannerEvent = [&](QObject *, QString &) {
        if (++seen == 1)
            s.SetActive(false);
    };
    s.SetActive(true);
    QFile feed(feedEnd());
    ASSERT_TRUE(feed.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    for (int i = 0; i < 50; ++i)
        feed.write("1234567890123\r");
    ASSERT_TRUE(waitUntil([&] { return seen >= 1; }, 20000));
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(s.CommScaner(), nullptr);
    // Gives codes that were already queued the chance to arrive; after deactivation none may reach
    // the handler.
    kw::test::pump(50);
    EXPECT_EQ(seen, 1);
    // The port is free again: another reader can take it.
    TkwBarCodeScaner other;
    other.SetScanerType(stCom);
    other.SetComport(5);
    EXPECT_NO_THROW(other.SetActive(true));

    // Deactivating from outside while the feed keeps writing.
    for (int i = 0; i < 20; ++i)
        feed.write("1234567890123\r");
    // No events have run since the writes, so the reader is ended with bytes still unread or in
    // delivery.
    other.SetActive(false);
    EXPECT_EQ(other.CommScaner(), nullptr);
}

// ---------------------------------------------------------------- keyboard wedge

namespace {

// A form with an ordinary and a password field and, on request, a receiver that notes the codes
// given to this window. The constructor shows and activates it, so the window made last is in
// front.
struct Window
{
    QWidget form;
    QLineEdit *edit;
    QLineEdit *password;
    TkwBarCodeScanerReceiver *receiver;
    QStringList codes;

    explicit Window(bool withReceiver = true)
    {
        auto *l = new QVBoxLayout(&form);
        edit = new QLineEdit(&form);
        password = new QLineEdit(&form);
        password->setEchoMode(QLineEdit::Password);
        l->addWidget(edit);
        l->addWidget(password);
        receiver = withReceiver ? new TkwBarCodeScanerReceiver(&form) : nullptr;
        if (receiver)
            receiver->OnScannerEvent = [this](QObject *, QString &c) { codes << c; };
        form.resize(300, 100);
        form.show();
        activate();
    }
    void activate()
    {
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        // Tells the scanner code which window is in front; that decides which receiver gets the
        // next code. Focus goes to the plain field after that, where the keys are to land.
        NoteScannerFormActivated(&form);
        edit->setFocus();
    }
};

// A keyboard scanner on a clock that the test moves by hand, so silence costs no real time. The
// clock's lambda holds this object's address, so a Wedge must not be copied or moved.
struct Wedge
{
    std::int64_t now = 100000;
    TkwBarCodeScaner scanner;
    QStringList codes;
    explicit Wedge(const QString &prefix = QString(), const QString &postfix = QString())
    {
        scanner.SetScanerType(stKeyboard);
        scanner.BarCodeSettings().PrefixCode1.SetChar(prefix);
        scanner.BarCodeSettings().PostFixCode1.SetChar(postfix);
        scanner.SetClock([this] { return now; });
        collect(scanner, codes);
        scanner.SetActive(true);
    }
    void after(int ms)
    {
        now += ms;
        scanner.KbScaner()->Timer()->Poll();
    }
};

}  // namespace

TEST(KeyboardWedge, ShortTypingGoesBackAndLongBurstIsACode)
{
    Window w;
    Wedge k;
    QTest::keyClicks(w.edit, QStringLiteral("abc"));
    EXPECT_EQ(w.edit->text(), QString());  // held while it may still be a scan
    // The limit lies above 1000 ms of silence and has passed at 1000 + 1001 = 2001 ms.
    k.after(1000);
    EXPECT_EQ(w.edit->text(), QString());
    k.after(1001);
    EXPECT_EQ(w.edit->text(), QStringLiteral("abc"));
    EXPECT_TRUE(k.codes.isEmpty());

    w.edit->clear();
    // Six characters count as a code and three as typing. The code goes to the scanner's and the
    // window's handlers, and nothing is put into the field.
    QTest::keyClicks(w.edit, QStringLiteral("460123"));
    k.after(2001);
    EXPECT_EQ(w.edit->text(), QString());
    EXPECT_EQ(k.codes, QStringList{QStringLiteral("460123")});
    EXPECT_EQ(w.codes, QStringList{QStringLiteral("460123")});
}

TEST(KeyboardWedge, PrefixMismatchGivesTheTextBackAndSuffixEndsACode)
{
    Window w;
    Wedge k(QStringLiteral("#"), QStringLiteral("CR"));
    // Not starting with the prefix: never collected.
    QTest::keyClicks(w.edit, QStringLiteral("xy"));
    EXPECT_EQ(w.edit->text(), QStringLiteral("xy"));
    // A scan: prefix, code, Enter.
    QTest::keyClicks(w.edit, QStringLiteral("#4601"));
    // Enter ends the code at once; the clock has not moved.
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(k.codes, QStringList{QStringLiteral("4601")});
    EXPECT_EQ(w.edit->text(), QStringLiteral("xy"));
    // A prefix typed by hand and then silence: given back to the same field.
    QTest::keyClicks(w.edit, QStringLiteral("#12"));
    k.after(2001);
    EXPECT_EQ(w.edit->text(), QStringLiteral("xy#12"));
}

TEST(KeyboardWedge, TwoCharacterPrefixMismatchIsGivenBackAtOnce)
{
    Window w;
    Wedge k;
    k.scanner.SetActive(false);
    k.scanner.BarCodeSettings().PrefixCode1.SetChar(QStringLiteral("*"));
    k.scanner.BarCodeSettings().PrefixCode2.SetChar(QStringLiteral("*"));
    k.scanner.SetActive(true);
    // The star fits the first prefix character and is held; a is not the second star, so both go
    // back without waiting for silence.
    QTest::keyClicks(w.edit, QStringLiteral("*a"));
    EXPECT_EQ(w.edit->text(), QStringLiteral("*a"));
}

TEST(KeyboardWedge, PasswordAndMarkedFieldsAreNotIntercepted)
{
    Window w;
    Wedge k;
    k.scanner.SetNeedSendRawData(true);
    k.scanner.SetActive(true);
    QStringList raws;
    k.scanner.OnScannerEventRawdata = [&raws](QObject *, QString &t) { raws << t; };
    w.password->setFocus();
    // Eight characters would be a code by their length, so an empty list proves that the field was
    // left alone and not that the text was too short.
    QTest::keyClicks(w.password, QStringLiteral("secret99"));
    EXPECT_EQ(w.password->text(), QStringLiteral("secret99"));
    w.edit->setProperty("noScanner", true);
    w.edit->setFocus();
    QTest::keyClicks(w.edit, QStringLiteral("plain text"));
    EXPECT_EQ(w.edit->text(), QStringLiteral("plain text"));
    k.after(2001);
    EXPECT_TRUE(k.codes.isEmpty());
    EXPECT_TRUE(raws.isEmpty());
}

TEST(KeyboardWedge, KeysGoBackToTheFieldFocusedWhenCollectingBegan)
{
    Window w;
    Wedge k;
    auto *other = new QLineEdit(&w.form);
    w.form.layout()->addWidget(other);
    other->show();
    QTest::keyClicks(w.edit, QStringLiteral("ab"));
    // The focus moves while the two keys are held; they must still return to the field they were
    // typed in.
    other->setFocus();
    k.after(2001);
    EXPECT_EQ(w.edit->text(), QStringLiteral("ab"));
    EXPECT_EQ(other->text(), QString());
}

TEST(KeyboardWedge, OnlyTheFrontWindowsReceiverGetsACode)
{
    Window a, b;
    Window plain(false);  // in front, but without a receiver
    Wedge k;
    QTest::keyClicks(plain.edit, QStringLiteral("111111"));
    k.after(2001);
    // The window in front has no receiver, so the code goes to b, the last one activated that has.
    // It does not go to a as well.
    EXPECT_EQ(b.codes, QStringList{QStringLiteral("111111")});
    EXPECT_TRUE(a.codes.isEmpty());

    a.activate();
    QTest::keyClicks(a.edit, QStringLiteral("222222"));
    k.after(2001);
    EXPECT_EQ(a.codes, QStringList{QStringLiteral("222222")});
    EXPECT_EQ(b.codes, QStringList{QStringLiteral("111111")});
}

TEST(KeyboardWedge, ReceiverWritesItsControlUntilTheControlIsGone)
{
    Window w;
    Wedge k;
    auto *target = new QLineEdit(&w.form);
    w.receiver->SetSendToControl(target);
    k.scanner.DoScanData(QStringLiteral("987654"), QStringLiteral("987654"));
    EXPECT_EQ(target->text(), QStringLiteral("987654"));
    delete target;
    // The receiver must drop its pointer when the control is destroyed; otherwise the next code
    // would be written into freed memory. The handler still gets the code.
    EXPECT_EQ(w.receiver->SendToControl(), nullptr);
    k.scanner.DoScanData(QStringLiteral("555"), QStringLiteral("555"));
    EXPECT_EQ(w.codes, (QStringList{QStringLiteral("987654"), QStringLiteral("555")}));
    // The receiver finds the scanner its application owns.
    auto *holder = new QObject(qApp);
    // The scanner hangs below qApp through holder, while the one in k has no owner; so the search
    // has to look below the application's direct children as well.
    auto *owned = new TkwBarCodeScaner(holder);
    EXPECT_EQ(w.receiver->BarCodeScaner(), owned);
    delete holder;
}

TEST(KeyboardWedge, StringPromptTakesAScan)
{
    Wedge k;
    TQueryStringForm form;
    auto *receiver = form.findChild<TkwBarCodeScanerReceiver *>();
    ASSERT_NE(receiver, nullptr);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    NoteScannerFormActivated(&form);
    k.scanner.DoScanData(QStringLiteral("4607001"), QStringLiteral("4607001"));
    EXPECT_EQ(form.EditValue->currentText(), QStringLiteral("4607001"));
}

namespace {

// Types text as key presses carrying each character (any alphabet).
void typeText(QWidget *w, const QString &text)
{
    for (QChar ch : text) {
        // The key code is 0 and just the text is filled in, so the reader has to go by the text of
        // the event.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// Fixes the answer to CapsLock(), so a test does not depend on the state of the real keyboard; the
// list of layouts stays empty.
class FixedLayouts : public TKeyboardLayouts
{
public:
    explicit FixedLayouts(bool caps) : caps_(caps) {}
    QList<Layout> List() override { return {}; }
    int Current() override { return 0; }
    void Activate(int) override {}
    bool CapsLock() override { return caps_; }

private:
    bool caps_;
};

}  // namespace

TEST(KeyboardWedge, RussianLayoutAndCapsLockAreConverted)
{
    struct Case
    {
        bool ru2en, capsSetting, capsOn;
        QString typed, code;
    };
    // Ф, Ы and В sit on the keys A, S and D, so the first row gives ASD123. Case is swapped when
    // the setting and Caps Lock are both on, abC becoming ABc; with just one of them on the text
    // stays.
    const Case cases[] = {
        {true, false, false, QStringLiteral("ФЫВ123"), QStringLiteral("ASD123")},
        {false, false, false, QStringLiteral("ФЫВ123"), QStringLiteral("ФЫВ123")},
        {false, true, true, QStringLiteral("abC123"), QStringLiteral("ABc123")},
        {false, true, false, QStringLiteral("abC123"), QStringLiteral("abC123")},
        {false, false, true, QStringLiteral("abC123"), QStringLiteral("abC123")},
    };
    // The provider is shared by the whole process, so the earlier one is put back after the loop.
    const auto previous = KeyboardLayouts();
    for (const Case &c : cases) {
        SetKeyboardLayouts(std::make_shared<FixedLayouts>(c.capsOn));
        Window w;
        Wedge k(QString(), QStringLiteral("CR"));
        k.scanner.SetKBConvertRu2En(c.ru2en);
        k.scanner.SetKBConvertCapsLock(c.capsSetting);
        k.scanner.SetActive(true);
        typeText(w.edit, c.typed);
        QTest::keyClick(w.edit, Qt::Key_Return);
        EXPECT_EQ(k.codes, QStringList{c.code}) << c.typed.toStdString();
        EXPECT_EQ(w.edit->text(), QString());
    }
    SetKeyboardLayouts(previous);
}

// ---------------------------------------------------------------- port parameters

TEST(CommState, ValuesMapToTermiosOrAreRefused)
{
    struct Case
    {
        std::uint32_t baud;
        int byteSize, parity, stopBits;
        bool ok;
        tcflag_t set;  // c_cflag bits expected among CSIZE|PARENB|PARODD|CMSPAR|CSTOPB
        speed_t speed;
    };
    // Parity 1 is odd, 2 even, 3 mark and 4 space; mark and space need CMSPAR on top of PARENB.
    // Stop bits 0 mean one and 2 mean two, while 1, one and a half, goes with 5 data bits: the
    // same value with 8 is refused. Speed 12345, 9 data bits, parity 5 and stop bits 3 are refused
    // as well.
    const Case cases[] = {
        {9600, 8, 0, 0, true, CS8, B9600},
        {19200, 7, 2, 0, true, CS7 | PARENB, B19200},
        {115200, 8, 1, 2, true, CS8 | PARENB | PARODD | CSTOPB, B115200},
        {4800, 8, 3, 0, true, CS8 | PARENB | PARODD | CMSPAR, B4800},
        {4800, 8, 4, 0, true, CS8 | PARENB | CMSPAR, B4800},
        {1200, 5, 0, 1, true, CS5 | CSTOPB, B1200},
        {1200, 8, 0, 1, false, 0, 0},
        {12345, 8, 0, 0, false, 0, 0},
        {9600, 9, 0, 0, false, 0, 0},
        {9600, 8, 5, 0, false, 0, 0},
        {9600, 8, 0, 3, false, 0, 0},
    };
    for (const Case &c : cases) {
        termios t{};
        // Starts with the wrong size, parity and stop bits, so a row expecting plain CS8 fails if
        // old bits are merely added to. CLOCAL belongs to none of the settings and must survive.
        t.c_cflag = CS6 | PARENB | CSTOPB | CLOCAL;
        const termios before = t;
        const bool ok = kw::comm::ApplyCommState(t, c.baud, std::uint8_t(c.byteSize), std::uint8_t(c.parity),
                                                 std::uint8_t(c.stopBits));
        EXPECT_EQ(ok, c.ok) << c.baud << " " << c.byteSize << " " << c.parity << " " << c.stopBits;
        if (!ok) {
            // A refused value must leave the flags whole, so all values have to be judged before
            // the first change.
            EXPECT_EQ(t.c_cflag, before.c_cflag);
            continue;
        }
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.set) << c.baud;
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
    }
}

TEST(CommState, SetsTheSpeedOfAnOpenPortAndRefusesNegativeIds)
{
    kw::test::TempDir tmp;
    PtyPair pty(tmp.file(QStringLiteral("scan")), tmp.file(QStringLiteral("feed")));
    ASSERT_TRUE(pty.start());
    // O_NOCTTY keeps the opened terminal from becoming the controlling one of the test process.
    const int fd = ::open(QFile::encodeName(tmp.file(QStringLiteral("scan"))).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SetCommState(fd, 19200, 8, 0, 0));
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    // A value the port cannot take leaves it as it was, without an error.
    EXPECT_FALSE(SetCommState(fd, 12345, 8, 0, 0));
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    ::close(fd);
    // A descriptor that is not a terminal: not reported either.
    EXPECT_FALSE(SetCommState(0x7ffff, 9600, 8, 0, 0));
    // A negative id is an error of the caller and raises, whereas a failing port just gives false.
    EXPECT_THROW(SetCommState(-1, 9600, 8, 0, 0), kw::ERangeError);
}

// The outgoing-mail settings window on Qt's offscreen platform over real INI files:
// which panels a group choice shows, the exact keys read and written, the phone
// book's selection, a failed write shown as a warning with the window again, and the
// frame command the program settings window runs.

#include "net/CheckMailParamsUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwMessageUnit.h"
#include "net/kwRAS.h"
#include "platform/os/IniFiles.h"
#include "platform/os/NetworkState.h"
#include "platform/widgets/Dialogs.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

class PhoneBook : public kw::os::TDialUpBackEnd
{
public:
    explicit PhoneBook(QStringList entries) : entries_(std::move(entries)) {}
    bool AnyConnection() override { return false; }
    qintptr ConnectionOf(const QString &) override { return 0; }
    QStringList PhonebookEntries() override { return entries_; }
    bool HangUp(qintptr) override { return false; }
    bool Dial(const QString &, qintptr) override { return false; }

private:
    QStringList entries_;
};

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

TCheckMailParamsForm *formOf(QDialog *d)
{
    auto *f = dynamic_cast<TCheckMailParamsForm *>(d);
    EXPECT_NE(f, nullptr);
    return f;
}

// What the window showed when it came up.
struct Seen
{
    bool server = false, address = false, user = false, connect = false, buttons = false;
};

Seen seen(TCheckMailParamsForm *f)
{
    return {f->PanelServer->isVisibleTo(f), f->PanelAddress->isVisibleTo(f), f->PanelUser->isVisibleTo(f),
            f->PanelConnect->isVisibleTo(f), f->PanelBtns->isVisibleTo(f)};
}

class CheckMailParamsTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        kw::widgets::clearModalAnswers();
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        kw::os::SetDialUpBackEnd(nullptr);
        UnregisterFrameCommand(QStringLiteral("EditMailParams"));
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
    }
};

// The connection group alone: only its panel and the buttons show, and OK writes the
// two connection keys and nothing else.
TEST_F(CheckMailParamsTest, ConnectionGroupWritesOnlyItsTwoKeys)
{
    const QString path = tmp.file(QStringLiteral("prog.ini"));
    TIniFile ini(path);
    Seen s;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        TCheckMailParamsForm *f = formOf(d);
        s = seen(f);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Укажите параметры эл.почты"));
        EXPECT_TRUE(f->CheckSMTPCONNECTLOCAL->isChecked());
        EXPECT_EQ(f->EditSMTPCONNECTNAME->count(), 0);  // this system's phone book is empty
        f->CHECKSMTPCONNECTRAS->setChecked(true);
        kw::widgets::clickButton(d, QStringLiteral("OK"));
    });
    EXPECT_TRUE(EditMailParams(&ini, mpgConnection));
    EXPECT_FALSE(s.server);
    EXPECT_FALSE(s.address);
    EXPECT_FALSE(s.user);
    EXPECT_TRUE(s.connect);
    EXPECT_TRUE(s.buttons);
    EXPECT_EQ(readText(path), QStringLiteral("[internet]\nSMTPConnectRAS=1\nsmtpconnectname=\n"));
}

// The remembered entry is selected when the phone book has it; otherwise nothing is
// selected and the entry key is written empty.
TEST_F(CheckMailParamsTest, RememberedEntryIsSelectedOnlyWhenStillInThePhoneBook)
{
    kw::os::SetDialUpBackEnd(std::make_unique<PhoneBook>(QStringList{QStringLiteral("Провайдер"), QStringLiteral("Резерв")}));
    struct Case
    {
        QString remembered;
        int row;
        QString written;
    };
    const QList<Case> cases = {
        {QStringLiteral("Резерв"), 1, QStringLiteral("SMTPConnectRAS=1\nSMTPCONNECTNAME=Резерв\n")},
        {QStringLiteral("Старый модем"), -1, QStringLiteral("SMTPConnectRAS=1\nSMTPCONNECTNAME=\n")},
        {QString(), -1, QStringLiteral("SMTPConnectRAS=1\nSMTPCONNECTNAME=\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remembered.toStdString());
        const QString path = tmp.file(QStringLiteral("entry.ini"));
        writeText(path, QStringLiteral("[internet]\nSMTPConnectRAS=1\nSMTPCONNECTNAME=%1\n").arg(c.remembered));
        TIniFile ini(path);
        int row = -2;
        QStringList items;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            TCheckMailParamsForm *f = formOf(d);
            EXPECT_TRUE(f->CHECKSMTPCONNECTRAS->isChecked());
            const auto sel = f->EditSMTPCONNECTNAME->selectedItems();
            row = sel.isEmpty() ? -1 : f->EditSMTPCONNECTNAME->row(sel.first());
            for (int i = 0; i < f->EditSMTPCONNECTNAME->count(); ++i)
                items << f->EditSMTPCONNECTNAME->item(i)->text();
            kw::widgets::clickButton(d, QStringLiteral("OK"));
        });
        EXPECT_TRUE(EditMailParams(&ini, mpgConnection));
        EXPECT_EQ(items, (QStringList{QStringLiteral("Провайдер"), QStringLiteral("Резерв")}));
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(readText(path), QStringLiteral("[internet]\n") + c.written);
    }
}

// All groups: values read from the keys as spelled (a missing port reads 0, not 25),
// the password edit never shows the text, and the writes come in the order server,
// address, connection, user.
TEST_F(CheckMailParamsTest, AllGroupsReadAndWriteTheirKeysInOrder)
{
    const QString path = tmp.file(QStringLiteral("all.ini"));
    writeText(path, QStringLiteral("[internet]\nsmtpserver=mail.example.org\nsmtpconnectiontype=1\n"
                                   "MyMailAddress=whs@example.org\nsmtpusername=whs\nsmtppassword=old\n"));
    TIniFile ini(path);
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        TCheckMailParamsForm *f = formOf(d);
        const Seen s = seen(f);
        EXPECT_TRUE(s.server && s.address && s.user && s.connect && s.buttons);
        EXPECT_EQ(f->EditSMTPServer->text(), QStringLiteral("mail.example.org"));
        EXPECT_EQ(f->EditSMTPPort->value(), 0);
        EXPECT_EQ(f->EditSMTPConnectionType->currentIndex(), 1);
        EXPECT_EQ(f->EditSMTPConnectionType->itemText(1), QStringLiteral("TLS (безопасное на спец.порт)"));
        EXPECT_EQ(f->EditMyMailAddress->text(), QStringLiteral("whs@example.org"));
        EXPECT_EQ(f->EditUserName->text(), QStringLiteral("whs"));
        EXPECT_EQ(f->EditPassword->text(), QStringLiteral("old"));
        EXPECT_EQ(f->EditPassword->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(f->CHECKSMTPCONNECTRAS->isChecked());
        f->EditSMTPPort->setValue(465);
        f->EditMyMailAddressName->setText(QStringLiteral("Склад"));
        f->EditPassword->setText(QStringLiteral("new"));
        kw::widgets::clickButton(d, QStringLiteral("OK"));
    });
    EXPECT_TRUE(EditMailParams(&ini, mpgServer | mpgAddress | mpgUser | mpgConnection));
    EXPECT_EQ(readText(path),
              QStringLiteral("[internet]\nsmtpserver=mail.example.org\nsmtpconnectiontype=1\n"
                             "MyMailAddress=whs@example.org\nsmtpusername=whs\nsmtppassword=new\n"
                             "SMTPPORT=465\nMyMailAddressName=Склад\nSMTPConnectRAS=0\nsmtpconnectname=\n"));

    // Cancel writes nothing.
    const QString before = readText(path);
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        formOf(d)->EditSMTPServer->setText(QStringLiteral("changed"));
        kw::widgets::clickButton(d, QStringLiteral("Отменить"));
    });
    EXPECT_FALSE(EditMailParams(&ini, mpgServer));
    EXPECT_EQ(readText(path), before);
}

// A write that fails is shown in the warning box and the window comes back with what
// the user typed; the user can then cancel.
TEST_F(CheckMailParamsTest, FailedWriteShowsTheWarningAndTheWindowAgain)
{
    // A file inside a "folder" that is a plain file: no user, root included, can write it.
    writeText(tmp.file(QStringLiteral("blocked")), QStringLiteral("x"));
    TIniFile ini(tmp.file(QStringLiteral("blocked/settings.ini")));
    QStringList steps;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        steps << QStringLiteral("window");
        formOf(d)->CHECKSMTPCONNECTRAS->setChecked(true);
        kw::widgets::clickButton(d, QStringLiteral("OK"));
    });
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *m = dynamic_cast<TMessageForm *>(d);
        ASSERT_NE(m, nullptr);
        steps << QStringLiteral("warning ") + m->windowTitle();
        EXPECT_TRUE(m->Labmess->text().contains(QStringLiteral("settings.ini"))) << m->Labmess->text().toStdString();
        d->accept();
    });
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        TCheckMailParamsForm *f = formOf(d);
        steps << QStringLiteral("window again");
        EXPECT_TRUE(f->CHECKSMTPCONNECTRAS->isChecked());
        kw::widgets::clickButton(d, QStringLiteral("Отменить"));
    });
    EXPECT_FALSE(EditMailParams(&ini, mpgConnection));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("window"), QStringLiteral("warning !"), QStringLiteral("window again")}));
}

// The program settings window's button runs the registered command: the connection
// group on the program settings file.
TEST_F(CheckMailParamsTest, FrameCommandEditsTheProgramSettings)
{
    InstallMailParams();
    ASSERT_TRUE(IsFrameCommandRegistered(QStringLiteral("EditMailParams")));
    Seen s;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        TCheckMailParamsForm *f = formOf(d);
        s = seen(f);
        f->CHECKSMTPCONNECTRAS->setChecked(true);
        kw::widgets::clickButton(d, QStringLiteral("OK"));
    });
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("EditMailParams")));
    EXPECT_TRUE(s.connect && s.buttons);
    EXPECT_FALSE(s.server || s.address || s.user);
    EXPECT_TRUE(AppIniFile()->SMTPConnectRAS());
    EXPECT_TRUE(AppIniFile()->SMTPConnectName().isEmpty());
    // On the settings file itself, for the next start and the mail threads.
    TIniFile onDisk(AppIniFileName());
    EXPECT_TRUE(onDisk.ReadBool(QStringLiteral("internet"), QStringLiteral("SMTPConnectRAS"), false));
    EXPECT_TRUE(onDisk.ValueExists(QStringLiteral("internet"), QStringLiteral("smtpconnectname")));
}

} // namespace

/*
 * Lets the user edit the outgoing-mail settings held in an INI object. EditMailParams builds the
 * form, fills it once with ReadFrom, shows it, and after OK stores the controls with WriteTo,
 * repeating the last two steps when writing fails. The same Groups value has to go to both
 * methods, because it decides which panels are filled and shown and which keys are written. The
 * form keeps no copy of the settings: between reading and writing, the controls are the only place
 * where the values live.
 */
#include "net/CheckMailParamsUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwMessageUnit.h"
#include "net/kwRAS.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Application.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Reading and writing share this section name, so both sides always address the same place.
const QString mpKSection = QStringLiteral("internet");

QLabel *mpLabel(const char *text, QWidget *parent, QWidget *buddy = nullptr)
{
    auto *l = new QLabel(kw::detail::dialogLines(QString::fromUtf8(text)), parent);
    // The heading over the connection choice has no single control to belong to and passes no
    // buddy.
    if (buddy)
        l->setBuddy(buddy);
    return l;
}

// Returns its argument with its own type, so that a control can be created, named and stored in
// its field in one expression.
template <class W>
W *mpNamed(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

TCheckMailParamsForm::TCheckMailParamsForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CheckMailParamsForm"));
    setWindowTitle(QStringLiteral("Укажите параметры эл.почты"));
    auto *lay = new QVBoxLayout(this);

    // Server.
    PanelServer = mpNamed(new QWidget(this), "PanelServer");
    {
        auto *g = new QGridLayout(PanelServer);
        g->setContentsMargins(0, 0, 0, 0);
        EditSMTPServer = mpNamed(new QLineEdit(PanelServer), "EditSMTPServer");
        QLabel *l = mpLabel("Сервер SMTP:", PanelServer, EditSMTPServer);
        const QString hint = kw::detail::dialogLines(
            QStringLiteral("Сервер исходящей почты, используемый по умолчанию\r\nпри рассылке документов с помощью почты."));
        l->setToolTip(hint);
        EditSMTPServer->setToolTip(hint);
        EditSMTPPort = mpNamed(new QSpinBox(PanelServer), "EditSMTPPort");
        // The spin box clamps what ReadFrom puts in: a stored 70000 shows as 65535, and that is
        // what OK then writes. Zero is allowed because it stands for a missing key.
        EditSMTPPort->setRange(0, 65535);
        EditSMTPConnectionType = mpNamed(new QComboBox(PanelServer), "EditSMTPConnectionType");
        // The position in this list is the number stored in the INI: 0 for the first entry, 1 for
        // the second. Reordering the entries would change the meaning of settings already saved; a
        // new one belongs at the end.
        EditSMTPConnectionType->addItems({QStringLiteral("Обычное"), QStringLiteral("TLS (безопасное на спец.порт)")});
        g->addWidget(l, 0, 0);
        g->addWidget(EditSMTPServer, 0, 1, 1, 3);
        g->addWidget(mpLabel("Порт:", PanelServer, EditSMTPPort), 1, 0);
        g->addWidget(EditSMTPPort, 1, 1);
        g->addWidget(mpLabel("Тип соединения:", PanelServer, EditSMTPConnectionType), 1, 2);
        g->addWidget(EditSMTPConnectionType, 1, 3);
    }
    lay->addWidget(PanelServer);

    // Sender address.
    PanelAddress = mpNamed(new QWidget(this), "PanelAddress");
    {
        auto *g = new QGridLayout(PanelAddress);
        g->setContentsMargins(0, 0, 0, 0);
        EditMyMailAddress = mpNamed(new QLineEdit(PanelAddress), "EditMyMailAddress");
        EditMyMailAddressName = mpNamed(new QLineEdit(PanelAddress), "EditMyMailAddressName");
        g->addWidget(mpLabel("Обратный \r\nадрес:", PanelAddress, EditMyMailAddress), 0, 0);
        g->addWidget(EditMyMailAddress, 0, 1);
        g->addWidget(mpLabel("Обратный \r\nадрес - имя:", PanelAddress, EditMyMailAddressName), 1, 0);
        g->addWidget(EditMyMailAddressName, 1, 1);
    }
    lay->addWidget(PanelAddress);

    // User.
    PanelUser = mpNamed(new QWidget(this), "PanelUser");
    {
        auto *g = new QGridLayout(PanelUser);
        g->setContentsMargins(0, 0, 0, 0);
        EditUserName = mpNamed(new QLineEdit(PanelUser), "EditUserName");
        EditPassword = mpNamed(new QLineEdit(PanelUser), "EditPassword");
        // The password is never shown on the screen.
        EditPassword->setEchoMode(QLineEdit::Password);
        g->addWidget(mpLabel("Имя \r\nпользователя:", PanelUser, EditUserName), 0, 0);
        g->addWidget(EditUserName, 0, 1);
        g->addWidget(mpLabel("пароль:", PanelUser, EditPassword), 1, 0);
        g->addWidget(EditPassword, 1, 1);
    }
    lay->addWidget(PanelUser);

    // Connection.
    PanelConnect = mpNamed(new QWidget(this), "PanelConnect");
    {
        auto *v = new QVBoxLayout(PanelConnect);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(mpLabel("Использовать соединения:", PanelConnect));
        // The two radio buttons exclude each other because they have the same parent,
        // PanelConnect; moving one to another widget would let both be checked.
        CheckSMTPCONNECTLOCAL = mpNamed(new QRadioButton(QStringLiteral("Локальная сеть"), PanelConnect),
                                      "CheckSMTPCONNECTLOCAL");
        CHECKSMTPCONNECTRAS = mpNamed(
            new QRadioButton(QStringLiteral("Соединение (при отсутствии какого-либо)"), PanelConnect),
            "CHECKSMTPCONNECTRAS");
        CheckSMTPCONNECTLOCAL->setChecked(true);
        EditSMTPCONNECTNAME = mpNamed(new QListWidget(PanelConnect), "EditSMTPCONNECTNAME");
        v->addWidget(CheckSMTPCONNECTLOCAL);
        v->addWidget(CHECKSMTPCONNECTRAS);
        v->addWidget(EditSMTPCONNECTNAME);
    }
    lay->addWidget(PanelConnect);

    // Buttons.
    PanelBtns = mpNamed(new QWidget(this), "PanelBtns");
    {
        auto *h = new QHBoxLayout(PanelBtns);
        h->setContentsMargins(0, 0, 0, 0);
        ButtonOK = mpNamed(new QPushButton(QStringLiteral("OK"), PanelBtns), "ButtonOK");
        ButtonCancel = mpNamed(new QPushButton(QStringLiteral("Отменить"), PanelBtns), "ButtonCancel");
        ButtonOK->setDefault(true);
        h->addStretch(1);
        h->addWidget(ButtonOK);
        h->addWidget(ButtonCancel);
        // OK only closes the window with the result Accepted. Nothing is stored until
        // EditMailParams sees that result and calls WriteTo.
        connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
        connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    lay->addWidget(PanelBtns);
}

// Meant to run once for each form, since the phonebook entries are added to the list without
// clearing it first.
void TCheckMailParamsForm::ReadFrom(TCustomIniFile &Ini, TMailParamsGroups Groups)
{
    // Groups is tested bit by bit: 9 (1 + 8) shows the server and the connection panels and hides
    // the other two. The controls of a hidden panel are left unfilled, which is why WriteTo must
    // not be given a group that was not read.
    PanelServer->setVisible(Groups & mpgServer);
    if (Groups & mpgServer) {
        EditSMTPServer->setText(Ini.ReadString(mpKSection, QStringLiteral("smtpserver"), QString()));
        EditSMTPPort->setValue(Ini.ReadInteger(mpKSection, QStringLiteral("SMTPPORT"), 0));
        const int type = Ini.ReadInteger(mpKSection, QStringLiteral("smtpconnectiontype"), 0);
        // A number outside the list leaves the box without a selection: with two entries, 0 and 1
        // are taken and 2 becomes -1. If the user picks nothing, WriteTo stores -1, which reads
        // back as no selection again.
        EditSMTPConnectionType->setCurrentIndex(type >= 0 && type < EditSMTPConnectionType->count() ? type : -1);
    }
    PanelAddress->setVisible(Groups & mpgAddress);
    if (Groups & mpgAddress) {
        EditMyMailAddress->setText(Ini.ReadString(mpKSection, QStringLiteral("MyMailAddress"), QString()));
        EditMyMailAddressName->setText(Ini.ReadString(mpKSection, QStringLiteral("MyMailAddressName"), QString()));
    }
    PanelUser->setVisible(Groups & mpgUser);
    if (Groups & mpgUser) {
        EditUserName->setText(Ini.ReadString(mpKSection, QStringLiteral("smtpusername"), QString()));
        EditPassword->setText(Ini.ReadString(mpKSection, QStringLiteral("smtpPassword"), QString()));
    }
    PanelConnect->setVisible(Groups & mpgConnection);
    if (Groups & mpgConnection) {
        const bool ras = Ini.ReadBool(mpKSection, QStringLiteral("SMTPConnectRAS"), false);
        // A missing key counts as false, so the local network is the default.
        CHECKSMTPCONNECTRAS->setChecked(ras);
        CheckSMTPCONNECTLOCAL->setChecked(!ras);
        QStringList entries;
        RASRefreshPhonebook(&entries);
        EditSMTPCONNECTNAME->addItems(entries);
        const QString entry = Ini.ReadString(mpKSection, QStringLiteral("SMTPCONNECTNAME"), QString());
        EditSMTPCONNECTNAME->clearSelection();
        if (!entry.isEmpty()) {
            // The stored name has to equal an entry exactly, letter case included, and the first
            // match wins. A name that is no longer in the phonebook leaves the list without a
            // selection.
            for (int i = 0; i < EditSMTPCONNECTNAME->count(); ++i)
                if (EditSMTPCONNECTNAME->item(i)->text() == entry) {
                    EditSMTPCONNECTNAME->setCurrentRow(i);
                    // WriteTo reads the selected items, not the current row, so the row has to be
                    // selected as well as made current.
                    EditSMTPCONNECTNAME->item(i)->setSelected(true);
                    break;
                }
        }
    }
    // Comes last because the size depends on which panels have just been hidden.
    adjustSize();
}

// Nothing here undoes earlier writes: if one throws, the groups before it have already been handed
// to the INI. A retry starts again from the first group and writes the same keys once more.
void TCheckMailParamsForm::WriteTo(TCustomIniFile &Ini, TMailParamsGroups Groups) const
{
    if (Groups & mpgServer) {
        Ini.WriteString(mpKSection, QStringLiteral("smtpserver"), EditSMTPServer->text());
        Ini.WriteInteger(mpKSection, QStringLiteral("SMTPPORT"), EditSMTPPort->value());
        Ini.WriteInteger(mpKSection, QStringLiteral("smtpconnectiontype"), EditSMTPConnectionType->currentIndex());
    }
    if (Groups & mpgAddress) {
        Ini.WriteString(mpKSection, QStringLiteral("MyMailAddress"), EditMyMailAddress->text());
        Ini.WriteString(mpKSection, QStringLiteral("MyMailAddressName"), EditMyMailAddressName->text());
    }
    if (Groups & mpgConnection) {
        Ini.WriteBool(mpKSection, QStringLiteral("SMTPConnectRAS"), CHECKSMTPCONNECTRAS->isChecked());
        // The list allows a single selection by default, so first() is the whole choice. The name
        // is stored whichever radio button is checked, so switching to the local network does not
        // lose it.
        const QList<QListWidgetItem *> selected = EditSMTPCONNECTNAME->selectedItems();
        // Without a selection an empty name is written, replacing an earlier one; ReadFrom takes
        // an empty name as nothing to select.
        if (selected.isEmpty())
            Ini.WriteString(mpKSection, QStringLiteral("smtpconnectname"), QString());
        else
            Ini.WriteString(mpKSection, QStringLiteral("SMTPCONNECTNAME"), selected.first()->text());
    }
    if (Groups & mpgUser) {
        Ini.WriteString(mpKSection, QStringLiteral("smtpUserName"), EditUserName->text());
        Ini.WriteString(mpKSection, QStringLiteral("smtpPassword"), EditPassword->text());
    }
}

// False means that nothing was confirmed as written: there was no INI, in which case no window
// appears, or the user cancelled.
bool EditMailParams(TCustomIniFile *Ini, TMailParamsGroups Groups)
{
    if (!Ini)
        return false;
    // The form lives outside the loop and is filled only once, so that a failed write brings it
    // back as the user left it. If port 587 was typed and the write throws, the warning appears
    // and then the window with 587 still in it.
    TCheckMailParamsForm form(kw::widgets::mainForm());
    form.ReadFrom(*Ini, Groups);
    for (;;) {
        if (kw::detail::showModal(&form) != QDialog::Accepted)
            return false;
        try {
            form.WriteTo(*Ini, Groups);
            return true;
        } catch (const kw::Exception &e) {
            // This type carries its text ready for display, while the bytes of what() have to be
            // converted from the local encoding. An exception of neither type leaves the function.
            kwMessageWarning(e.message());
        } catch (const std::exception &e) {
            kwMessageWarning(QString::fromLocal8Bit(e.what()));
        }
    }
}

void InstallMailParams()
{
    // The settings object is fetched each time the command runs; should it be null, EditMailParams
    // returns at once. The result is dropped, so the caller of the command does not learn whether
    // the user saved.
    RegisterFrameCommand(QStringLiteral("EditMailParams"), [] { EditMailParams(AppIniFile(), mpgConnection); });
}

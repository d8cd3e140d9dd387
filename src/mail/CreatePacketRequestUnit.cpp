/*
 * Runs the update-request dialog and turns its answer into request packages. The constructor
 * builds the window and restores the last choice, and the destructor saves it again.
 * ShowCreatePacketRequestForm copies the answer into a target and an id, lets the form go, and
 * only then calls the generators of CreatePacketsUnit with the request flag set. Their error lines
 * are gathered in one list, which decides between the warning and the success message at the end.
 */
#include "mail/CreatePacketRequestUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "mail/CreatePacketsUnit.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString &requestSection()
{
    static const QString s = QStringLiteral("TCreatePacketRequestForm");
    return s;
}

const QString &requestKey()
{
    static const QString s = QStringLiteral("checktype");
    return s;
}

} // namespace

TCreatePacketRequestForm::TCreatePacketRequestForm(QWidget *Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("CreatePacketRequestForm"));
    setWindowTitle(QStringLiteral("Запрос на обновление данных"));

    // All three radio buttons get the dialog as parent, and Qt makes radio buttons of one parent
    // exclusive; under separate parents they could be checked together.
    CheckOneAgent = new QRadioButton(QStringLiteral("Запрос контрагенту:"), this);
    CheckOneAgent->setObjectName(QStringLiteral("CheckOneAgent"));
    LabSubscriber = new QLabel(QStringLiteral("Клиент:"), this);
    LabSubscriber->setObjectName(QStringLiteral("LabSubscriber"));
    EditSubscriber = new TComboEdit(this);
    EditSubscriber->setObjectName(QStringLiteral("EditSubscriber"));
    EditSubscriber->setMinimumWidth(320);
    LabSubscriber->setBuddy(EditSubscriber);
    CheckOnlyTolmar = new QRadioButton(QStringLiteral("Запрос серверу Kavit"), this);
    CheckOnlyTolmar->setObjectName(QStringLiteral("CheckOnlyTolmar"));
    CheckAllAgents = new QRadioButton(QStringLiteral("Запрос всем"), this);
    CheckAllAgents->setObjectName(QStringLiteral("CheckAllAgents"));
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));

    auto *grid = new QGridLayout;
    grid->addWidget(CheckOneAgent, 0, 0, 1, 2);
    grid->addWidget(LabSubscriber, 1, 0);
    grid->addWidget(EditSubscriber, 1, 1);
    grid->addWidget(CheckOnlyTolmar, 2, 0, 1, 2);
    grid->addWidget(CheckAllAgents, 3, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto *main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addStretch();
    main->addLayout(buttons);

    for (QRadioButton *r : {CheckOneAgent, CheckOnlyTolmar, CheckAllAgents})
        connect(r, &QRadioButton::clicked, this, [this] { UpdateEnabled(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });

    // Without a saved value the server is chosen. Only 1 selects it: a saved 2 and a saved 0 both
    // open on the counterparty option.
    const int kind = AppIniFile()->ReadInteger(requestSection(), requestKey(), 1);
    if (kind == 1)
        CheckOnlyTolmar->setChecked(true);
    else
        CheckOneAgent->setChecked(true);
    // setChecked emits no clicked signal, so the handlers connected above have not run and the
    // enabled state must be set here.
    UpdateEnabled();

    auto *element = BindElementToComboEdit<TSpravElementSubscriberCl>(EditSubscriber);
    element->ShowSubscribers = ssALL;
    element->ShowOnlyActive = false;
    FSubscriber = element;
}

TCreatePacketRequestForm::~TCreatePacketRequestForm()
{
    // Runs after Cancel as well, so the choice is kept either way. The buttons are still alive
    // here, since the QWidget base deletes its children after this body. An exception leaving a
    // destructor would end the program, hence the catch-all.
    try {
        const int kind = CheckOnlyTolmar->isChecked() ? 1 : CheckOneAgent->isChecked() ? 2 : 0;
        AppIniFile()->WriteInteger(requestSection(), requestKey(), kind);
    } catch (...) {
        // A settings file that cannot be written keeps the old choice.
    }
}

void TCreatePacketRequestForm::UpdateEnabled()
{
    const bool one = CheckOneAgent->isChecked();
    EditSubscriber->setEnabled(one);
    LabSubscriber->setEnabled(one);
}

void TCreatePacketRequestForm::BitBtn1Click()
{
    // The early return leaves the dialog open for another try. With either of the other options
    // the picker is not looked at.
    if (CheckOneAgent->isChecked() && FSubscriber->ID().isEmpty()) {
        kwMessage(QStringLiteral("Укажите контрагента или выберите другой тип передачи"), QStringLiteral("!"));
        return;
    }
    accept();
}

bool ShowCreatePacketRequestForm()
{
    enum class Target { All, One, Server };
    Target target = Target::Server;
    // 0 is the exchange server's id for GeneratePackageForSubscriber, so the server target leaves
    // it unchanged.
    qint64 id = 0;
    {
        TCreatePacketRequestForm form;
        // Only the exchange server itself cannot ask itself.
        const bool serverAllowed = AppSubscriberType != stNONE;
        form.CheckOnlyTolmar->setEnabled(serverAllowed);
        // Checking this button clears the server option through the exclusive group. UpdateEnabled
        // is not needed: the server option was checked, so the counterparty's controls are
        // disabled already.
        if (!serverAllowed && form.CheckOnlyTolmar->isChecked())
            form.CheckAllAgents->setChecked(true);
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return false;
        if (form.CheckAllAgents->isChecked()) {
            target = Target::All;
        } else if (form.CheckOneAgent->isChecked()) {
            target = Target::One;
            bool ok = false;
            id = form.SubscriberElement()->ID().toLongLong(&ok);
            if (!ok)
                id = 0;
        } else {
            target = serverAllowed ? Target::Server : Target::All;
        }
    }

    QStringList errors;
    {
        TMyWait wait(QStringLiteral("Идет формирование запросов"));
        wait.SetVisibleProgress(true);
        TMyWait *w = &wait;
        // The callback holds a plain pointer to the wait window, so it must not be called after
        // this block.
        const std::function<void(int)> progress = [w](int value) { w->SetProgressBarPosition(value); };
        try {
            // The 0 for LastSID has no effect, as it counts only with sttCustom. The final false
            // (SaveEmpty) changes nothing for a request, which is posted even when its package is
            // empty; the empty file name sends it to the outgoing mail.
            if (target == Target::All)
                GenerateDataForSubscribers(true, &errors, sttConfirmed, 0, progress);
            else
                GeneratePackageForSubscriber(true, &errors, sttConfirmed, id, 0, QString(), progress, false);
        } catch (const std::exception &e) {
            // A request that could not be posted (a partner without an exchange
            // address) is reported with the others.
            errors << QString::fromUtf8(e.what());
        }
        wait.HIDE();
    }
    if (!errors.isEmpty())
        kwMessageWarning(errors.join(QStringLiteral("\r\n")), QStringLiteral("!"));
    else
        kwMessage(QStringLiteral("Запросы сформированы и сохранены в исходящей почте."), QStringLiteral("!"));
    // True means that the user pressed OK, not that every request was posted.
    return true;
}

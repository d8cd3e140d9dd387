#include "documents/tmGetPricesListWHSUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/DocListsCommon.h"
#include "documents/tmPricesWHSUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/SqlText.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

using kw::Variant;
using kw::refbooks::text;

QString NoPricesAlertText()
{
    return text(u"В данный момент нет готовых прайс-листов. Создайте новый, воспользовавшись \"Новый прайс-лист\" "
                u"на панели инструментов.");
}

TtmGetPricesListWHSForm::TtmGetPricesListWHSForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner && !Owner->isWidgetType() ? Owner->parent() : Owner))
{
    setObjectName(QStringLiteral("tmGetPricesListWHSForm"));
    setWindowTitle(text(u"Выбор прайс-листа"));
    resize(760, 460);
    Element = new TspravElementPriceWHS(this);
    if (auto *caller = qobject_cast<TspravElementPriceWHS *>(Owner))
        Element->AllowDelete = caller->AllowDelete;

    TableHeaders = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    TableHeaders->Name = QStringLiteral("TableHeaders");
    TableHeaders->FetchBlock = 1 << 30;
    dsHeaders = new TDataSource(TableHeaders);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 2);
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(ToolBar1, 1);
    DBStatusLabel1 = new TDBStatusLabel(this);
    DBStatusLabel1->setDataSet(TableHeaders);
    bar->addWidget(DBStatusLabel1);
    root->addLayout(bar);
    GridR = new TkwDBGrid(this);
    GridR->setObjectName(QStringLiteral("GridR"));
    GridR->ReadOnly = true;
    AddPriceHeaderColumns(GridR);
    GridR->setDataSource(dsHeaders);
    root->addWidget(GridR, 1);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 4, 4, 4);
    bottom->addStretch(1);
    BtnSelect = new QPushButton(text(u"Выбор"), this);
    BtnSelect->setObjectName(QStringLiteral("BtnSelect"));
    BtnNoVibor = new QPushButton(text(u"Без выбора"), this);
    BtnNoVibor->setObjectName(QStringLiteral("BtnNoVibor"));
    BtnCancel = new QPushButton(text(u"Закрыть"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    for (QPushButton *b : {BtnSelect, BtnNoVibor, BtnCancel}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    root->addLayout(bottom);

    auto act = [this](const QString &Caption, void (TtmGetPricesListWHSForm::*Command)()) {
        auto *a = new QAction(Caption, this);
        connect(a, &QAction::triggered, this, [this, Command] { Run(Command); });
        return a;
    };
    ActionRefresh = act(text(u"Открыть / Обновить"), &TtmGetPricesListWHSForm::OpenDoc);
    ActionChangeHeader =
        act(text(u"Изменить параметры прайс-листа"), &TtmGetPricesListWHSForm::ActionChangeHeaderExecute);
    ActionNewHeader = act(text(u"Новый прайс-лист"), &TtmGetPricesListWHSForm::ActionNewHeaderExecute);
    ActionDeleteHeader = act(text(u"Удалить прайс-лист"), &TtmGetPricesListWHSForm::ActionDeleteHeaderExecute);
    for (QAction *a : {ActionRefresh, ActionChangeHeader, ActionNewHeader, ActionDeleteHeader})
        ToolBar1->addAction(a);

    auto item = [this](const QString &Caption, const std::function<void()> &Do) {
        QAction *a = PopupHeaders->addAction(Caption);
        connect(a, &QAction::triggered, this, Do);
        return a;
    };
    PopupHeaders = new QMenu(this);
    NSelect = item(text(u"Выбор"), [this] {
        if (BtnSelect->isEnabled())
            BtnSelect->click();
    });
    NSelect->setShortcut(QKeySequence(Qt::Key_Return));
    NSelect->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    GridR->addAction(NSelect);
    NEdit = item(text(u"Редактировать"), [this] { ActionChangeHeader->trigger(); });
    NAdd = item(text(u"Добавить"), [this] { ActionNewHeader->trigger(); });
    NDelete = item(text(u"Удалить"), [this] { ActionDeleteHeader->trigger(); });
    PopupHeaders->setDefaultAction(NSelect);
    GridR->setPopupMenu(PopupHeaders);
    GridR->OnDblClick = [this](QObject *) { NSelect->trigger(); };
    GridR->OnGetCellParams = [this](QObject *, TField *, TkwFont &AFont, TColor &, bool Highlight) {
        if (!Highlight)
            PriceHeaderFont(TableHeaders, AFont);
    };

    connect(BtnSelect, &QPushButton::clicked, this, [this] { Run(&TtmGetPricesListWHSForm::ActionSelectExecute); });
    connect(BtnNoVibor, &QPushButton::clicked, this, [this] { Run(&TtmGetPricesListWHSForm::ActionNoViborExecute); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    UpdateActions();
    RestoreFormPosition(this, false, true, QString(), true, false);
}

TtmGetPricesListWHSForm::~TtmGetPricesListWHSForm()
{
    try {
        SaveFormPosition(this);
    } catch (...) {
    }
    GridR->OnGetCellParams = nullptr;
    delete GridR;
    delete DBStatusLabel1;
    delete dsHeaders;
    delete TableHeaders;
}

void TtmGetPricesListWHSForm::Run(void (TtmGetPricesListWHSForm::*Command)())
{
    try {
        (this->*Command)();
    } catch (const std::exception &e) {
        kw::docs::ShowErrorBox(e);
    }
}

void TtmGetPricesListWHSForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The program comes to the front for a pick asked by another program
    // (a desktop may still refuse the focus).
    raise();
    activateWindow();
    if (!FOpened)
        Run(&TtmGetPricesListWHSForm::EnsureOpened);
}

void TtmGetPricesListWHSForm::EnsureOpened()
{
    if (!FOpened)
        OpenDoc();
}

qint64 TtmGetPricesListWHSForm::CurrentHeaderID() const
{
    if (!TableHeaders->Active() || TableHeaders->IsEmpty())
        return 0;
    TField *f = TableHeaders->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsLargeInt() : 0;
}

void TtmGetPricesListWHSForm::OpenDoc()
{
    FOpened = true;
    {
        TMyWait wait(text(u"Идет просмотр"));
        const qint64 remembered = CurrentHeaderID();
        TableHeaders->Close();
        TableHeaders->setSelectSQL(kw::fb::sql::setOrderClause(
            Element->SQLText(), QStringLiteral("a.id_client nulls first,a.id_prices_groups nulls first")));
        TableHeaders->UpdateTableName = Element->TableName();
        TableHeaders->KeyFields = QStringLiteral("ID");
        TableHeaders->Open();
        kw::docs::SetDisplayLabels(
            TableHeaders, {QStringLiteral("ID=Код"), QStringLiteral("NAME_FULL=Прайс-лист"),
                           QStringLiteral("NAME_CLIENT=Подписчик"), QStringLiteral("NAME_PRICES_GROUPS=Группа"),
                           QStringLiteral("CAN_USE_NAME=Готовность"), QStringLiteral("COUNT_DETAIL=Строк"),
                           QStringLiteral("DISCOUNT=Скидка/надбавка"), QStringLiteral("CODE=Код прайса")});
        if (remembered != 0)
            TableHeaders->Locate(QStringLiteral("ID"), Variant(remembered));
    }
    if (TableHeaders->IsEmpty())
        CreateHint(NoPricesAlertText(), text(u"Прайс-листы"), 0);
    UpdateActions();
}

void TtmGetPricesListWHSForm::UpdateActions()
{
    const bool header = TableHeaders->Active() && !TableHeaders->IsEmpty();
    ActionChangeHeader->setEnabled(header && Element->AllowDelete);
    ActionNewHeader->setEnabled(TableHeaders->Active());
    ActionDeleteHeader->setEnabled(header && Element->AllowDelete);
    NEdit->setEnabled(ActionChangeHeader->isEnabled());
    NAdd->setEnabled(ActionNewHeader->isEnabled());
    NDelete->setEnabled(ActionDeleteHeader->isEnabled());
    NSelect->setEnabled(BtnSelect->isEnabled());
}

void TtmGetPricesListWHSForm::ActionChangeHeaderExecute()
{
    const qint64 header = CurrentHeaderID();
    if (header == 0 || !Element->AllowDelete)
        return;
    if (!Element->IsValidID(QString::number(header))) {
        kwMessageWarning(PriceHeaderGoneText());
        OpenDoc();
        return;
    }
    Element->SetID(QString::number(header));
    Element->UpdateDialog();
    UpdateActions();
}

void TtmGetPricesListWHSForm::ActionNewHeaderExecute()
{
    if (!TableHeaders->Active())
        return;
    Element->ClearValues();
    Element->InsertDialog();
    UpdateActions();
}

void TtmGetPricesListWHSForm::ActionDeleteHeaderExecute()
{
    if (!Element->AllowDelete)
        return;
    const qint64 header = CurrentHeaderID();
    if (header == 0) {
        kwMessage(text(u"Не вижу реестров"), QStringLiteral("!"));
        return;
    }
    if (GetConfirm(text(u"Удалить реестр")) != 1)
        return;
    {
        TMyWait wait(text(u"Идет удаление реестра"));
        Element->SetID(QString::number(header));
        if (Element->IsValidID(QString::number(header)))
            Element->DeleteWithRows(QString::number(header));
    }
    OpenDoc();
}

void TtmGetPricesListWHSForm::ActionSelectExecute()
{
    if (TableHeaders->Active() && !TableHeaders->IsEmpty()) {
        const qint64 header = CurrentHeaderID();
        if (header == 0) {
            CreateHint(text(u"Необходимо создать прайс-лист и выбрать его здесь"), text(u"Прайслист"));
            return;
        }
        Element->SetID(QString::number(header));
        Element->SetMultiSelectIDCount(1);
        Element->SetMultiSelectID(Element->ID(), 0);
        done(mrOk);
        return;
    }
    Element->SetID(QString());
}

void TtmGetPricesListWHSForm::ActionNoViborExecute()
{
    Element->SetID(QString());
    done(mrOk);
}

// --- control interface --------------------------------------------------------------------

QString TtmGetPricesListWHSForm::GetID() { return Element->ID(); }

void TtmGetPricesListWHSForm::SetID(const QString &Value) { Element->SetID(Value); }

qint64 TtmGetPricesListWHSForm::GetIDInt()
{
    bool ok = false;
    const qint64 v = Element->ID().toLongLong(&ok);
    return ok ? v : 0;
}

void TtmGetPricesListWHSForm::SetIDInt(qint64 Value) { Element->SetID(Value == 0 ? QString() : QString::number(Value)); }

void TtmGetPricesListWHSForm::Open()
{
    FOpened = true;
    TableHeaders->Close();
    TableHeaders->Open();
    // Back at the element's header (the one just written).
    if (const QString id = Element->ID(); !id.isEmpty())
        TableHeaders->Locate(QStringLiteral("ID"), Variant(id.toLongLong()));
    UpdateActions();
}

bool TtmGetPricesListWHSForm::FindRec(const QString &ID)
{
    if (ID.trimmed().isEmpty())
        return false;
    // The element's selection dialog looks for its current header before the
    // window is shown: the list opens for it.
    if (!FOpened)
        EnsureOpened();
    if (!TableHeaders->Active())
        return false;
    bool ok = false;
    const qint64 id = ID.trimmed().toLongLong(&ok);
    return ok && TableHeaders->Locate(QStringLiteral("ID"), Variant(id));
}

QString TtmGetPricesListWHSForm::GetElementClassName() { return Element->ClassName(); }

QString TtmGetPricesListWHSForm::GetMultiSelectID(qint64 Index) { return Index == 0 ? Element->ID() : QString(); }

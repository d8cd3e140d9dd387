#include "documents/tmSpravNotifyUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "documents/DocListsCommon.h"
#include "documents/tmSpravElementNotifyUnit.h"
#include "refbooks/tmspravUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "grids/kwGridCheckMark.h"
#include "platform/fb/Query.h"
#include "platform/fb/SqlText.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/TColor.h"

#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kSection = QStringLiteral("TtmSpravNotifyForm");

struct ColumnDef
{
    const char *field;
    const char16_t *title;
};
const ColumnDef kColumns[] = {
    {"REGDT_READ", u"Прочитано"},        {"REGDT_CLOSE", u"Закрыто"},  {"MSG", u"Сообщение"},
    {"REGDT_CREATE", u"Дата и вр. создания"}, {"SENDER", u"Отправитель"}, {"SUBJECT", u"Тема"},
    {"ID", u"Код"},
};

// The state filter's items and their conditions (the macro filter).
const char *const kStateConditions[] = {nullptr, "regdt_close is null", "regdt_read is null"};
// The kind filter's items and their conditions (the macro FilterType).
const char *const kKindConditions[] = {nullptr, "notify_log_type=0", "notify_log_type=1", "notify_log_type=2"};

bool IsCheckColumn(const QString &Field)
{
    return Field.compare(QStringLiteral("REGDT_READ"), Qt::CaseInsensitive) == 0 ||
           Field.compare(QStringLiteral("REGDT_CLOSE"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Keeps the message pane on the list's current row: moves, reopenings,
// refreshed and removed rows.
class TtmSpravNotifyForm::TMessageFollower : public TDataSetObserver
{
public:
    explicit TMessageFollower(TtmSpravNotifyForm *Form) : FForm(Form) {}
    void dataSetEvent(TDataSet &, DataEvent Event, int) override
    {
        if (Event != DataEvent::RowsFetched && Event != DataEvent::RowRemoving && Event != DataEvent::StateChanged)
            FForm->ShowCurrentMessage();
    }

private:
    TtmSpravNotifyForm *FForm;
};

TtmSpravNotifyForm::TtmSpravNotifyForm(QObject *Owner)
    : QDialog(nullptr), FOwner(Owner), FIsDialog(Owner && Owner != QCoreApplication::instance())
{
    if (auto *w = qobject_cast<QWidget *>(Owner))
        setParent(w, windowFlags() | Qt::Window);
    else if (FIsDialog && Owner->parent())
        if (QWidget *caller = OwnerWindow(Owner->parent()))
            setParent(caller, windowFlags());
    setObjectName(QStringLiteral("tmSpravNotifyForm"));
    setWindowTitle(QStringLiteral("Уведомления:"));
    setMinimumSize(630, 250);
    resize(1000, 520);
    Element = new TSpravElementNotify(this);

    Table = new TFbDataSet;
    DS = new TDataSource(Table);
    Table->AfterOpen = [this](TDataSet &) { TableAfterOpen(); };
    FMessageFollower = std::make_unique<TMessageFollower>(this);
    Table->FetchBlock = 21;

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *top = new QWidget(this);
    auto *tl = new QHBoxLayout(top);
    tl->setContentsMargins(4, 2, 4, 2);
    auto *bar = new QToolBar(top);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ActionRefresh = bar->addAction(QStringLiteral("Обновить"));
    ActionRefresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    ActionRefresh->setToolTip(QStringLiteral("Обновить данные"));
    ActionFetchAll = bar->addAction(QStringLiteral("Добрать все записи"));
    ActionFetchAll->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F));
    ActionFetchAll->setToolTip(QStringLiteral("Добрать все записи с сервера"));
    tl->addWidget(bar);
    tl->addWidget(new QLabel(QStringLiteral("Состояние:"), top));
    ComboFilter = new QComboBox(top);
    ComboFilter->addItems({QStringLiteral("Все сообщения"), QStringLiteral("Незакрытые сообщения"),
                           QStringLiteral("Непрочитанные сообщения")});
    tl->addWidget(ComboFilter);
    tl->addWidget(new QLabel(QStringLiteral("Тип:"), top));
    ComboFilterType = new QComboBox(top);
    ComboFilterType->addItems({QStringLiteral("Все сообщения"), QStringLiteral("Информация"),
                               QStringLiteral("Сообщения об ошибках"), QStringLiteral("Предупреждения")});
    tl->addWidget(ComboFilterType);
    tl->addStretch(1);
    DBStatusLabel1 = new TDBStatusLabel(top);
    DBStatusLabel1->setDataSet(Table);
    tl->addWidget(DBStatusLabel1);
    root->addWidget(top);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Grid = new TkwDBGrid(Splitter);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setDataSource(DS);
    Grid->ReadOnly = true;
    for (const ColumnDef &d : kColumns) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = QString::fromLatin1(d.field);
        c->Title.Caption = QString::fromUtf16(d.title);
        if (IsCheckColumn(c->FieldName))
            c->Width = 70;
        else if (c->FieldName == QLatin1String("MSG"))
            c->Width = 360;
        else if (c->FieldName == QLatin1String("REGDT_CREATE"))
            c->Width = 130;
        else if (c->FieldName != QLatin1String("ID"))
            c->Width = 110;
    }
    // The message of the current row, whole: the list's column shows only the
    // beginning of a long one.
    MessageView = new QPlainTextEdit(Splitter);
    MessageView->setObjectName(QStringLiteral("MessageView"));
    MessageView->setReadOnly(true);
    MessageView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MessageView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    MessageView->setPlaceholderText(QStringLiteral("Текст уведомления, выбранного в списке"));
    MessageView->setToolTip(QStringLiteral("Сообщение уведомления, выбранного в списке, целиком"));
    MessageView->setMinimumHeight(MessageView->fontMetrics().lineSpacing() * 3);
    Splitter->addWidget(Grid);
    Splitter->addWidget(MessageView);
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 1);
    Splitter->setSizes({300, 100});
    root->addWidget(Splitter, 1);
    Table->addObserver(FMessageFollower.get());
    ActionToggle = new QAction(QStringLiteral("Пометить/снять пометку"), this);
    ActionMarkAllRead = new QAction(QStringLiteral("Пометить все как прочитанные"), this);
    ActionMarkAllClosed = new QAction(QStringLiteral("Пометить все как закрытые"), this);
    GridPopup = new QMenu(this);
    GridPopup->addAction(ActionToggle);
    GridPopup->setDefaultAction(ActionToggle);
    GridPopup->addAction(ActionMarkAllRead);
    GridPopup->addAction(ActionMarkAllClosed);
    Grid->setPopupMenu(GridPopup);
    Grid->OnDblClick = [this](QObject *) {
        if (FIsDialog)
            BtnSelect->click();
        else
            ActionToggle->trigger();
    };

    PanelSelect = new QWidget(this);
    auto *sel = new QHBoxLayout(PanelSelect);
    sel->addStretch(1);
    BtnSelect = new QPushButton(QStringLiteral("Выбор"), PanelSelect);
    BtnNoVibor = new QPushButton(QStringLiteral("Без выбора"), PanelSelect);
    BtnCancel = new QPushButton(QStringLiteral("Закрыть"), PanelSelect);
    sel->addWidget(BtnSelect);
    sel->addWidget(BtnNoVibor);
    sel->addWidget(BtnCancel);
    root->addWidget(PanelSelect);
    PanelSelect->setVisible(FIsDialog);
    connect(BtnSelect, &QPushButton::clicked, this, [this] {
        if (!Table->Active() || Table->IsEmpty())
            return;
        Element->DisableControls();
        Element->SetID(Table->FieldByName(QStringLiteral("ID")).AsString());
        Element->EnableControls();
        Element->SetMultiSelectIDCount(1);
        Element->SetMultiSelectID(Element->ID(), 0);
        done(mrOk);
    });
    connect(BtnNoVibor, &QPushButton::clicked, this, [this] { done(mrIgnore); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto guarded = [](std::function<void()> Step) {
        return [Step] {
            try {
                Step();
            } catch (const std::exception &e) {
                kw::docs::ShowErrorBox(e);
            }
        };
    };
    connect(ActionRefresh, &QAction::triggered, this, guarded([this] { ActionRefreshExecute(); }));
    connect(ActionFetchAll, &QAction::triggered, this, guarded([this] { ActionFetchAllExecute(); }));
    connect(ActionToggle, &QAction::triggered, this, guarded([this] { ActionToggleExecute(); }));
    connect(ActionMarkAllRead, &QAction::triggered, this,
            guarded([this] { MarkAll(QStringLiteral("REGDT_READ")); }));
    connect(ActionMarkAllClosed, &QAction::triggered, this,
            guarded([this] { MarkAll(QStringLiteral("REGDT_CLOSE")); }));

    Grid->OnGetCellParams = [](QObject *Sender, TField *, TkwFont &AFont, TColor &Background, bool Highlight) {
        if (Highlight)
            return;
        auto *g = static_cast<TkwDBGrid *>(Sender);
        TField *kind = g->DataSet() ? g->DataSet()->FindField(QStringLiteral("NOTIFY_LOG_TYPE")) : nullptr;
        if (!kind || kind->IsNull())
            return;
        switch (kind->AsInteger()) {
        case 1:
            Background = TColor(0x00E2DFFF);
            AFont.Color = clMaroon;
            AFont.setBold(true);
            break;
        case 2:
            Background = TColor(0x00D5FFFF);
            AFont.Color = clOlive;
            AFont.setBold(true);
            break;
        default:
            break;
        }
    };
    Grid->OnDrawColumnCell = [this](QObject *, const QRect &Rect, int, TkwColumn *Column, bool) {
        if (Column && IsCheckColumn(Column->FieldName))
            DrawCheckCell(Rect, Column);
    };

    // 1. The window's use and placement.
    if (!FIsDialog)
        kw::docs::MakeChildWindow(this);
    else
        RestoreFormPosition(this);
    // 2.-4. The list's connection, layout and statement.
    if (DM) {
        Table->setDatabase(DM->DB);
        Table->setTransaction(DM->trRead);
    }
    if (TkwGridHelper *saver = Grid->Saver()) {
        saver->setProperty("ThVariant", LayoutName());
        saver->setProperty("Enabled", true);
    }
    Table->setSelectSQL(kw::fb::sql::setOrderClause(Element->SQLText(), QStringLiteral("regdt_create desc")));
    Table->setMainCondition(QStringLiteral("(@@filter%1=1@ and @@filtertype%1=1@)"));
    Table->UpdateTableName = QStringLiteral("NOTIFY_LOGS");
    Table->KeyFields = QStringLiteral("ID");
    // 5. The filters and the list.
    if (TMyIniFile *ini = AppIniFile()) {
        const int state = ini->ReadInteger(kSection, QStringLiteral("filter"), 2);
        const int kind = ini->ReadInteger(kSection, QStringLiteral("filterType"), 0);
        ComboFilter->setCurrentIndex(state >= 0 && state < ComboFilter->count() ? state : 2);
        ComboFilterType->setCurrentIndex(kind >= 0 && kind < ComboFilterType->count() ? kind : 0);
    } else {
        ComboFilter->setCurrentIndex(2);
    }
    auto reopen = guarded([this] { OpenList(); });
    connect(ComboFilter, &QComboBox::currentIndexChanged, this, reopen);
    connect(ComboFilterType, &QComboBox::currentIndexChanged, this, reopen);
    try {
        OpenList();
    } catch (const std::exception &e) {
        kw::docs::ShowErrorBox(e);
    }
}

TtmSpravNotifyForm::~TtmSpravNotifyForm()
{
    try {
        if (TMyIniFile *ini = AppIniFile()) {
            ini->WriteInteger(kSection, QStringLiteral("filter"), ComboFilter->currentIndex());
            ini->WriteInteger(kSection, QStringLiteral("filterType"), ComboFilterType->currentIndex());
        }
        if (FIsDialog)
            SaveFormPosition(this);
    } catch (...) {
    }
    Table->removeObserver(FMessageFollower.get());
    const QList<QWidget *> widgets = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(widgets);
    delete Table;
    delete DS;
}

void TtmSpravNotifyForm::setVisible(bool visible)
{
    SetVisibleWithMdiFrame(this, visible);
}

QString TtmSpravNotifyForm::LayoutName() const
{
    return Element->TableName() + (FIsDialog ? QStringLiteral(".dialog") : QString());
}

void TtmSpravNotifyForm::ApplyFilters()
{
    const int state = ComboFilter->currentIndex();
    const int kind = ComboFilterType->currentIndex();
    if (state > 0 && state < 3)
        Table->setMacro(QStringLiteral("filter"), QString::fromLatin1(kStateConditions[state]));
    else
        Table->query().resetMacro(QStringLiteral("filter"));
    if (kind > 0 && kind < 4)
        Table->setMacro(QStringLiteral("FilterType"), QString::fromLatin1(kKindConditions[kind]));
    else
        Table->query().resetMacro(QStringLiteral("FilterType"));
}

void TtmSpravNotifyForm::OpenList()
{
    Table->Close();
    ApplyFilters();
    Table->Open();
}

void TtmSpravNotifyForm::TableAfterOpen()
{
    if (TField *m = Table->FindField(QStringLiteral("MSG")))
        m->OnGetText = [](const TField &f, const QString &) { return f.AsString(); };
    for (const char *name : {"REGDT_READ", "REGDT_CLOSE"})
        if (TField *f = Table->FindField(QString::fromLatin1(name)))
            f->OnGetText = [](const TField &, const QString &) { return QString(); };
}

void TtmSpravNotifyForm::ShowCurrentMessage()
{
    QString text;
    if (Table->Active() && !Table->IsEmpty())
        if (TField *m = Table->FindField(QStringLiteral("MSG")))
            text = m->AsString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (MessageView->toPlainText() != text)
        MessageView->setPlainText(text);
}

void TtmSpravNotifyForm::DrawCheckCell(const QRect &Rect, TkwColumn *Column)
{
    QPainter *p = Grid->Canvas();
    TField *f = Column->Field();
    if (!p || !f || !Table->Active())
        return;
    const int row = Grid->rowAt(Rect.center().y());
    if (row < 0)
        return;
    bool checked = false;
    {
        TDataSet::ActiveRowScope scope(*Table, row);
        checked = !f->IsNull();
    }
    const int w = Rect.width(), h = Rect.height();
    const int left = std::max(Rect.left() + w / 4, Rect.left() + w / 2 - 6);
    const int right = std::min(Rect.right() - w / 4, Rect.right() - w / 2 + 6);
    const int top = std::max(Rect.top() + h / 4, Rect.top() + h / 2 - 6);
    const int bottom = std::min(Rect.bottom() - h / 4, Rect.bottom() - h / 2 + 6);
    const QRect box(QPoint(left, top), QPoint(right, bottom));
    p->fillRect(box, TColorToQColor(Grid->Color()));
    p->setPen(TColorToQColor(clBtnShadow));
    p->drawLine(box.topLeft(), box.topRight());
    p->drawLine(box.topLeft(), box.bottomLeft());
    p->setPen(TColorToQColor(clBtnHighlight));
    p->drawLine(box.bottomLeft(), box.bottomRight());
    p->drawLine(box.topRight(), box.bottomRight());
    if (checked) {
        const QPixmap &mark = CheckButton();
        p->drawPixmap(box.center().x() - mark.width() / 2 + 1, box.center().y() - mark.height() / 2 + 1, mark);
    }
}

void TtmSpravNotifyForm::ActionRefreshExecute()
{
    TWaitCursor wait;
    QString id;
    if (Table->Active() && !Table->IsEmpty())
        id = Table->FieldByName(QStringLiteral("ID")).AsString();
    OpenList();
    if (!id.isEmpty())
        Table->Locate(QStringLiteral("ID"), kw::Variant(id.toLongLong()));
}

void TtmSpravNotifyForm::ActionFetchAllExecute()
{
    if (Table->Active())
        Table->FetchAll();
}

void TtmSpravNotifyForm::ActionToggleExecute()
{
    if (!Table->Active() || Table->IsEmpty())
        return;
    TField *cell = Grid->SelectedField();
    if (!cell || !IsCheckColumn(cell->FieldName()))
        return;
    TField *idField = Table->FindField(QStringLiteral("ID"));
    if (!idField || idField->IsNull())
        return;
    const QString column = cell->FieldName().toUpper();
    const bool empty = cell->IsNull();
    Element->DisableControls();
    Element->SetID(idField->AsString());
    Element->EnableControls();
    if (Element->ID().isEmpty() || !Element->IsValidID()) {
        ActionRefreshExecute();  // deleted meanwhile
        return;
    }
    Element->SetValue(column, empty ? kw::Variant(TDateTime::now()) : kw::Variant::null());
    Element->Update();  // refreshes the list through Open
}

void TtmSpravNotifyForm::MarkAll(const QString &Column)
{
    if (!DM || !Table->database())
        return;
    TWaitCursor wait;
    // The rows under the filters in force: the list's own condition (the
    // filters were put into its macros when it was last opened).
    const QString where = kw::fb::sql::mainWhere(Table->query().expandedSQL());
    QString sql = QStringLiteral("update NOTIFY_LOGS set ") + Column + QStringLiteral(" = :p_time");
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    kw::fb::Transaction tr(Table->database(), DM->trWrite->params());
    kw::fb::Query q(Table->database(), &tr);
    try {
        tr.start();
        q.setSQL(sql);
        q.setParam(QStringLiteral("p_time"), kw::Variant(TDateTime::now()));
        q.execQuery();
        q.close();
        tr.commit();
    } catch (...) {
        if (tr.active())
            tr.rollback();
        throw;
    }
    ActionRefreshExecute();
}

// --- IkwRefControlInterface -----------------------------------------------------------------

QString TtmSpravNotifyForm::GetID()
{
    return Element->ID();
}

void TtmSpravNotifyForm::SetID(const QString &Value)
{
    Element->SetID(Value);
}

qint64 TtmSpravNotifyForm::GetIDInt()
{
    return Element->GetIDInt();
}

void TtmSpravNotifyForm::SetIDInt(qint64 Value)
{
    Element->SetIDInt(Value);
}

void TtmSpravNotifyForm::Open()
{
    switch (Element->LastOperationKind()) {
    case lokUnknown:
        ActionRefreshExecute();
        break;
    case lokUpdate:
        if (Table->Active())
            ActionRefreshExecute();
        break;
    case lokDelete:
        if (Table->Active())
            Table->DeleteFromCache();
        break;
    default:
        break;
    }
    Element->SetLastOperationKind(lokUnknown);
}

bool TtmSpravNotifyForm::FindRec(const QString &ID)
{
    if (!Table->Active() || NormalizeRefID(ID).isEmpty() || Element->LastOperationKind() == lokInsert)
        return false;
    return Table->Locate(QStringLiteral("ID"), kw::Variant(NormalizeRefID(ID).toLongLong()));
}

QString TtmSpravNotifyForm::GetElementClassName()
{
    return Element->ClassName();
}

qint64 TtmSpravNotifyForm::GetMultiSelectIDCount()
{
    return Element->MultiSelectIDCount();
}

QString TtmSpravNotifyForm::GetMultiSelectID(qint64 Index)
{
    return Element->GetMultiSelectID(Index);
}

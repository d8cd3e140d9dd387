#include "scripting/EditSchedulerUnit.h"

#include "core/ToolbarHelperUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/CommandLineUnit.h"
#include "scripting/MySchedulerUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QToolBar>
#include <QVBoxLayout>

const char *const EditSchedulerCaption = "Редактор периодических функций";

namespace kw::scheduler {

QString editorErrorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QPointer<TEditSchedulerForm> &openEditor()
{
    static QPointer<TEditSchedulerForm> editor;
    return editor;
}

struct EditorColumn
{
    const char *field;
    const char *caption;
    int width;
};

// The grid's columns: every field of the list, in its order.
const EditorColumn kEditorColumns[] = {
    {PeriodFuncFields::TypeID, "Код типа", 60},
    {PeriodFuncFields::TypeName, "Тип команды", 130},
    {PeriodFuncFields::Name, "Название", 160},
    {PeriodFuncFields::Command, "Команда", 260},
    {PeriodFuncFields::EveryMin, "Каждые N минут", 90},
    {PeriodFuncFields::TimeFrom, "С", 70},
    {PeriodFuncFields::TimeTo, "По", 70},
    {PeriodFuncFields::LastStarted, "Последний запуск", 130},
};

}  // namespace kw::scheduler


TEditSchedulerForm::TEditSchedulerForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window)
{
    CheckAdminRight();
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("EditSchedulerForm"));
    setWindowTitle(QString::fromUtf8(EditSchedulerCaption));

    PanelTop = new QFrame(this);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    auto *topLay = new QHBoxLayout(PanelTop);
    topLay->setContentsMargins(2, 2, 2, 2);
    ToolBar1 = new QToolBar(QStringLiteral("ToolBar1"), PanelTop);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnSave = ToolBar1->addAction(QStringLiteral("Сохранить"));
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Сохранить изменения"));
    btnSave->setStatusTip(QStringLiteral("Сохранить изменения"));
    btnSave->setEnabled(false);
    topLay->addWidget(ToolBar1);
    topLay->addStretch(1);

    table_ = std::make_unique<TClientDataSet>();
    cdsPeriodFunc = table_.get();
    cdsPeriodFunc->Name = QStringLiteral("cdsPeriodFunc");
    source_ = std::make_unique<TDataSource>(cdsPeriodFunc);
    DataSource1 = source_.get();

    kwDBGrid1 = new TkwDBGrid(this);
    kwDBGrid1->setObjectName(QStringLiteral("kwDBGrid1"));

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(PanelTop);
    lay->addWidget(kwDBGrid1, 1);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setWindowTitle(QStringLiteral("Выберите файл"));
    // Every file: programs and scripts on Linux often have no extension.
    OpenDialog1->setNameFilter(QStringLiteral("Все файлы (*)"));

    ToolbarHelper = new TToolbarHelper(ToolBar1);

    // The copy of the list; the shared list is touched again only when saving.
    cdsPeriodFunc->CopyDataFrom(LoadPeriodFuncList());
    cdsPeriodFunc->LogChanges = false;
    cdsPeriodFunc->BeforePost = [](TDataSet &ds) {
        TField &typeId = ds.FieldByName(QString::fromLatin1(PeriodFuncFields::TypeID));
        const int index = CommandTypeNames().indexOf(ds.FieldByName(QString::fromLatin1(PeriodFuncFields::TypeName)).AsString());
        if (index >= 0)
            typeId.setAsInteger(index);
        else
            typeId.Clear();
    };
    cdsPeriodFunc->AfterPost = [this](TDataSet &) { btnSave->setEnabled(true); };
    cdsPeriodFunc->AfterDelete = [this](TDataSet &) { btnSave->setEnabled(true); };

    for (const kw::scheduler::EditorColumn &c : kw::scheduler::kEditorColumns) {
        TkwColumn *column = kwDBGrid1->Columns().Add();
        column->FieldName = QString::fromLatin1(c.field);
        column->Title.Caption = QString::fromUtf8(c.caption);
        column->Width = c.width;
    }
    kwDBGrid1->setDataSource(DataSource1);
    applyColumnEditors();
    // A layout restored from the user's settings rebuilds the columns.
    kwDBGrid1->AfterRestore = [this](QObject *) { applyColumnEditors(); };
    kwDBGrid1->OnEditButtonClick = [this](QObject *Sender) { kwDBGrid1EditButtonClick(Sender); };

    connect(btnSave, &QAction::triggered, this, [this] { btnSaveClick(); });
    resize(800, 400);
    AdjustMDIChildStyle(this);
}

TEditSchedulerForm::~TEditSchedulerForm()
{
    // The grid lets go of the dataset before the dataset goes.
    kwDBGrid1->setDataSource(nullptr);
}

void TEditSchedulerForm::applyColumnEditors()
{
    if (TkwColumn *c = FindColumnByFieldName(kwDBGrid1, QString::fromLatin1(PeriodFuncFields::TypeName))) {
        c->PickList = CommandTypeNames();
        c->ButtonStyle = cbsAuto;
    }
    if (TkwColumn *c = FindColumnByFieldName(kwDBGrid1, QString::fromLatin1(PeriodFuncFields::Command)))
        c->ButtonStyle = cbsEllipsis;
    // What the type name decides is not typed.
    if (TkwColumn *c = FindColumnByFieldName(kwDBGrid1, QString::fromLatin1(PeriodFuncFields::TypeID)))
        c->ReadOnly = true;
}

bool TEditSchedulerForm::btnSaveClick()
{
    try {
        kwDBGrid1->CommitEditor();
        cdsPeriodFunc->CheckBrowseMode();
        SavePeriodFuncList(cdsPeriodFunc);
        CreateHint(QStringLiteral("Сохранено"));
        btnSave->setEnabled(false);
        return true;
    } catch (const std::exception &e) {
        CreateHintE(kw::scheduler::editorErrorText(e), QStringLiteral("Ошибка при сохранении настроек шудулера"));
        btnSave->setEnabled(true);
        return false;
    }
}

void TEditSchedulerForm::kwDBGrid1EditButtonClick(QObject *)
{
    TField *field = kwDBGrid1->SelectedField();
    if (!field || !cdsPeriodFunc->Active())
        return;
    const QString current = field->AsString();
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        if (info.isAbsolute())
            OpenDialog1->setDirectory(info.absolutePath());
        OpenDialog1->selectFile(current);
    }
    if (kw::widgets::execModal(OpenDialog1) != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    const QString chosen = OpenDialog1->selectedFiles().constFirst();
    try {
        if (cdsPeriodFunc->IsEmpty() && cdsPeriodFunc->State() == dsBrowse)
            cdsPeriodFunc->Append();
        else if (cdsPeriodFunc->State() == dsBrowse)
            cdsPeriodFunc->Edit();
        field->setAsString(chosen);
        cdsPeriodFunc->Post();
    } catch (const std::exception &e) {
        CreateHintE(kw::scheduler::editorErrorText(e), QStringLiteral("Ошибка при сохранении таблицы"));
    }
}

bool TEditSchedulerForm::CanClose()
{
    kwDBGrid1->CommitEditor();
    if (cdsPeriodFunc->State() == dsEdit || cdsPeriodFunc->State() == dsInsert) {
        try {
            cdsPeriodFunc->Post();
        } catch (const std::exception &e) {
            CreateHintE(kw::scheduler::editorErrorText(e), QStringLiteral("Ошибка при сохранении таблицы"));
            cdsPeriodFunc->Cancel();
            return false;
        }
    }
    if (!btnSave->isEnabled())
        return true;
    switch (GetConfirm(QStringLiteral("Сохранить изменения?"), QStringLiteral("Стоп!"))) {
    case 1:
        return btnSaveClick();
    case 2:
        return true;
    default:
        return false;
    }
}

void TEditSchedulerForm::closeEvent(QCloseEvent *event)
{
    if (CanClose())
        event->accept();
    else
        event->ignore();
}

TEditSchedulerForm *ShowEditSchedulerForm()
{
    QPointer<TEditSchedulerForm> &open = kw::scheduler::openEditor();
    if (open) {
        // One editor at a time: two copies saved one after the other would lose changes.
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open.data();
    }
    try {
        open = CreateAndShowForm<TEditSchedulerForm>(nullptr, true, false);
        return open.data();
    } catch (const std::exception &e) {
        CreateHintE(kw::scheduler::editorErrorText(e),
                    QStringLiteral("Ошибка при открытии формы \"%1\"").arg(QString::fromUtf8(EditSchedulerCaption)));
        return nullptr;
    }
}

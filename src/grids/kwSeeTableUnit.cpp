/*
 * A window that shows one table file in a grid with a navigator and a record counter. It owns
 * three datasets; SetTable opens the one fitting the file's extension, and attach connects it
 * through the shared data source to the grid and the navigator. Dataset events lead to
 * TableAfterRefresh, which looks at the attached dataset alone, so events fired while nothing is
 * attached change nothing.
 */
#include "grids/kwSeeTableUnit.h"

#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwLocalization.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBNavigator.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/tables/Table.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

TSeeTableForm::TSeeTableForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window)
{
    setObjectName(QStringLiteral("SeeTableForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 420);
    source_ = std::make_unique<TDataSource>();
    table_ = std::make_unique<TTable>();
    cds_ = std::make_unique<TClientDataSet>();
    dbf_ = std::make_unique<TDbf>();
    // The plain pointers refer to objects held by the unique_ptr members and must not be deleted.
    DataSource = source_.get();
    Table = table_.get();
    CDS = cds_.get();
    Dbf = dbf_.get();
    Table->Name = QStringLiteral("Table");
    CDS->Name = QStringLiteral("CDS");
    Dbf->Name = QStringLiteral("Dbf");
    Dbf->TableLevel = 7;

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto *top = new QHBoxLayout(Panel2);
    top->setContentsMargins(2, 2, 2, 2);
    DBNavigator = new TDBNavigator(Panel2);
    DBNavigator->setFlat(true);
    DBNavigator->setShowHint(true);
    top->addWidget(DBNavigator);
    top->addStretch();
    lay->addWidget(Panel2);

    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->horizontalHeader()->setSectionsMovable(true);
    lay->addWidget(Grid, 1);

    PanelStatus = new QWidget(this);
    PanelStatus->setObjectName(QStringLiteral("PanelStatus"));
    auto *bottom = new QHBoxLayout(PanelStatus);
    bottom->setContentsMargins(4, 2, 4, 2);
    PanelStatusCaption = new QLabel(PanelStatus);
    PanelStatusCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PanelStatusCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabData = new QLabel(QStringLiteral("0:0"), PanelStatus);
    LabData->setObjectName(QStringLiteral("LabData"));
    LabData->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(PanelStatusCaption, 1);
    bottom->addWidget(LabData);
    lay->addWidget(PanelStatus);

    // Every event that can change the counter.
    auto refresh = [this](TDataSet &) { TableAfterRefresh(); };
    Table->AfterClose = refresh;
    Table->BeforeEdit = refresh;
    Table->AfterPost = refresh;
    Table->AfterCancel = refresh;
    Table->AfterScroll = refresh;
    Table->AfterRefresh = refresh;
    // Inserting scrolls in the original platform; ours reports it as the insert itself.
    Table->AfterInsert = refresh;
    for (TDataSet *ds : {static_cast<TDataSet *>(CDS), static_cast<TDataSet *>(Dbf)}) {
        ds->AfterOpen = refresh;
        ds->AfterClose = refresh;
        ds->AfterInsert = refresh;
        ds->AfterEdit = refresh;
        ds->AfterPost = refresh;
        ds->AfterCancel = refresh;
        ds->AfterDelete = refresh;
        ds->AfterScroll = refresh;
        ds->AfterRefresh = refresh;
    }
    FormCreate();
}

// Members are destroyed before QWidget deletes the child widgets, so without detaching them here
// the grid and the navigator would outlive the data they point to.
TSeeTableForm::~TSeeTableForm()
{
    FormDestroy();
    // The widgets let go of the datasets before these go.
    Grid->setDataSource(nullptr);
    DBNavigator->setDataSource(nullptr);
    source_->DataSet = nullptr;
    for (TDataSet *ds : {static_cast<TDataSet *>(Table), static_cast<TDataSet *>(CDS), static_cast<TDataSet *>(Dbf)}) {
        // The handler is dropped so that closing no longer calls back into the form. Exceptions
        // are swallowed because one leaving a destructor ends the program.
        ds->AfterClose = nullptr;
        try {
            ds->Close();
        } catch (...) {
        }
    }
}

void TSeeTableForm::FormCreate()
{
    setWindowTitle(QStringLiteral("Просмотр таблицы"));
    DBNavigator->setHints(NavigatorHints);
    RestorePositionThenAdjustMDI(this);
}

// Both closing and the destructor come here; the flag keeps the placement from being saved twice.
void TSeeTableForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    if (auto *placement = findChild<TkwFormSaver *>(QString(), Qt::FindDirectChildrenOnly)) {
        placement->Save();
        placement->Enabled = false;
    }
}

void TSeeTableForm::closeEvent(QCloseEvent *event)
{
    FormDestroy();
    QWidget::closeEvent(event);
}

// The source gets its dataset before the widgets are connected to it; with null the widgets are
// disconnected from the source altogether.
void TSeeTableForm::attach(TDataSet *ds)
{
    source_->DataSet = ds;
    Grid->setDataSource(ds ? source_.get() : nullptr);
    DBNavigator->setDataSource(ds ? source_.get() : nullptr);
}

// Returns false when an exception stops the opening, with no message and with nothing attached;
// the table shown before is not restored. Detaching first keeps the grid and the counter out of
// the closing and opening steps.
bool TSeeTableForm::SetTable(const QString &TableName)
{
    try {
        attach(nullptr);
        Table->Close();
        CDS->Close();
        Dbf->Close();
        const QString ext = QFileInfo(TableName).suffix().toUpper();
        TDataSet *ds;
        // The suffix is upper-cased above, so "a.dbf" and "A.DBF" both go to Dbf; other
        // extensions, or none, go to Table.
        if (ext == u"XML" || ext == u"CDS") {
            CDS->FileName = TableName;
            CDS->Open();
            ds = CDS;
        } else if (ext == u"DBF") {
            Dbf->TableName = TableName;
            Dbf->Open();
            ds = Dbf;
        } else {
            Table->TableName = TableName;
            Table->Open();
            ds = Table;
        }
        attach(ds);
        PanelStatusCaption->setText(TableName);
        // Events fired by Open came before attach and were ignored, so the counter is brought up
        // to date here.
        TableAfterRefresh();
        show();
        QApplication::processEvents();
        return true;
    } catch (...) {
        attach(nullptr);
        return false;
    }
}

void TSeeTableForm::TableAfterRefresh()
{
    TDataSet *ds = source_ ? source_->DataSet : nullptr;
    if (!ds)
        return;
    // The normal colour is taken from the panel because LabData's own palette still holds the
    // colour set last time.
    QColor colour = PanelStatus->palette().color(QPalette::WindowText);
    if (ds->State() == dsEdit)
        colour = QColor(0, 128, 0);
    else if (ds->State() == dsInsert)
        colour = QColor(255, 0, 0);
    QPalette p = LabData->palette();
    p.setColor(QPalette::WindowText, colour);
    LabData->setPalette(p);
    if (!ds->Active()) {
        LabData->setText(QStringLiteral("0:0"));
    } else if (ds->State() == dsInsert) {
        // A record being inserted is shown with a star for its number: "*:12" with a count of 12.
        LabData->setText(QStringLiteral("*:") + QString::number(ds->RecordCount()));
    } else {
        int recNo = ds->RecNo();
        // A negative record number is shown as one past the last: with 5 records the label reads
        // "6:5".
        if (recNo < 0)
            recNo = ds->RecordCount() + 1;
        LabData->setText(QString::number(recNo) + u':' + QString::number(ds->RecordCount()));
    }
}

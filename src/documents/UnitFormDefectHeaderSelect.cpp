#include "documents/UnitFormDefectHeaderSelect.h"

#include "app/tmDBUnit.h"
#include "core/kwMessageUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using kw::Variant;
using kw::refbooks::text;

namespace {

QDoubleSpinBox *quantity(QWidget *parent, const char *name)
{
    auto *e = new QDoubleSpinBox(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setDecimals(2);
    e->setRange(0, 1e9);
    return e;
}

}  // namespace

QString TFormDefectHeaderSelect::HeadersSQL()
{
    return QStringList{QStringLiteral("SELECT H.ID, H.CREATE_DATE, H.SEND_DATE, H.HEADER_COMMENT,"),
                       QStringLiteral("COUNT(B.ID) AS COL_POS"),
                       QStringLiteral("FROM DEFECT_INFO_HEADER H"),
                       QStringLiteral("LEFT JOIN DEFECT_INFO_BODY B ON (B.HEADER_ID = H.ID)"),
                       QString(),
                       QString(),
                       QStringLiteral("GROUP BY H.ID, H.CREATE_DATE, H.SEND_DATE, H.HEADER_COMMENT"),
                       QStringLiteral("ORDER BY H.CREATE_DATE, H.ID")}
        .join(QLatin1Char('\n'));
}

QString TFormDefectHeaderSelect::BodyInsertSQL()
{
    return QStringLiteral(
        "INSERT INTO DEFECT_INFO_BODY (HEADER_ID, LETTER_NAME, LETTER_DATE, DRUG_NAME, SERIA, PRODUCER, COUNTRY, "
        "COUNT_IN, COUNT_OUT, INVOICE_NAME, INVOICE_DATE, DISTRIB_NAME) VALUES (:HEADER_ID, :LETTER_NAME, "
        ":LETTER_DATE, :DRUG_NAME, :SERIA,:PRODUCER, :COUNTRY, :COUNT_IN, :COUNT_OUT, :INVOICE_NAME,:INVOICE_DATE, "
        ":DISTRIB_NAME)");
}

TFormDefectHeaderSelect::TFormDefectHeaderSelect(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("FormDefectHeaderSelect"));
    setWindowTitle(text(u"Добавить в отчет Росздравнадзора"));
    resize(640, 480);
    auto *root = new QVBoxLayout(this);
    LabText = new QLabel(text(u"Выберите документ, куда нужно поместить забракованную позицию, \r\nи заполните "
                              u"поля с  дополнительной информацией.")
                             .remove(QLatin1Char('\r')),
                         this);
    LabText->setObjectName(QStringLiteral("LabText"));
    root->addWidget(LabText);

    QueryHeaders = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    QueryHeaders->Name = QStringLiteral("QueryHeaders");
    QueryHeaders->setUpdateTransaction(DM ? DM->trWrite : nullptr);
    QueryHeaders->UpdateTableName = QStringLiteral("DEFECT_INFO_HEADER");
    QueryHeaders->KeyFields = QStringLiteral("ID");
    QueryHeaders->AutoCommit = true;
    QueryHeaders->EmptyStrToNull = true;
    QueryHeaders->setSelectSQL(HeadersSQL());
    QueryHeaders->AfterOpen = [](TDataSet &ds) {
        for (const char *name : {"ID", "COL_POS"})
            if (TField *f = ds.FindField(QString::fromLatin1(name)))
                f->ReadOnly = true;
    };
    DSHeaders = new TDataSource(QueryHeaders);
    GridHeaders = new TkwDBGrid(this);
    GridHeaders->setObjectName(QStringLiteral("GridHeaders"));
    const std::pair<const char *, const char16_t *> columns[] = {
        {"ID", u"№"},
        {"CREATE_DATE", u"Дата создания"},
        {"SEND_DATE", u"Дата отправки"},
        {"HEADER_COMMENT", u"Комментарий"},
        {"COL_POS", u"Позиций"},
    };
    for (const auto &[field, title] : columns) {
        TkwColumn *c = GridHeaders->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = text(title);
        c->Width = field == std::string_view("HEADER_COMMENT") ? 240 : 90;
        c->ReadOnly = field == std::string_view("ID") || field == std::string_view("COL_POS");
    }
    GridHeaders->setDataSource(DSHeaders);
    root->addWidget(GridHeaders, 1);

    auto *g = new QGridLayout;
    root->addLayout(g);
    EditCountIn = quantity(this, "EditCountIn");
    EditCountOut = quantity(this, "EditCountOut");
    EditInvoiceName = new QLineEdit(this);
    EditInvoiceName->setObjectName(QStringLiteral("EditInvoiceName"));
    EditInvoiceDate = new TNullableDateEdit(this);
    EditInvoiceDate->setObjectName(QStringLiteral("EditInvoiceDate"));
    EditSupplier = new TComboEdit(this);
    EditSupplier->setObjectName(QStringLiteral("EditSupplier"));
    g->addWidget(new QLabel(text(u"Кол-во поступившего ЛС"), this), 0, 0);
    g->addWidget(EditCountIn, 0, 1);
    g->addWidget(new QLabel(text(u"Кол-во возвращенного ЛС поставщику"), this), 1, 0);
    g->addWidget(EditCountOut, 1, 1);
    g->addWidget(new QLabel(text(u"№ возвратной накладной"), this), 2, 0);
    g->addWidget(EditInvoiceName, 2, 1);
    g->addWidget(new QLabel(text(u"Дата возвратной накладной"), this), 3, 0);
    g->addWidget(EditInvoiceDate, 3, 1);
    g->addWidget(new QLabel(text(u"Поставщик"), this), 4, 0);
    g->addWidget(EditSupplier, 4, 1);
    g->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    root->addLayout(buttons);
    BtnAddHeader = new QPushButton(text(u"Добавить заголовок"), this);
    BtnAddHeader->setObjectName(QStringLiteral("BtnAddHeader"));
    BtnOK = new QPushButton(text(u"ОК"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnCancel = new QPushButton(text(u"Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnAddHeader);
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    for (QPushButton *b : {BtnAddHeader, BtnOK, BtnCancel})
        b->setAutoDefault(false);
    connect(BtnAddHeader, &QPushButton::clicked, this, [this] { AddHeaderExecute(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { OkExecute(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    SupplierElement = BindElementToComboEdit<TSpravElementAgentWHS>(EditSupplier);
    try {
        QueryHeaders->Open();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

TFormDefectHeaderSelect::~TFormDefectHeaderSelect()
{
    GridHeaders->setDataSource(nullptr);
    try {
        QueryHeaders->Close();
    } catch (...) {
        // Nothing to keep.
    }
    delete DSHeaders;
    delete QueryHeaders;
}

void TFormDefectHeaderSelect::AddHeaderExecute()
{
    try {
        if (QueryHeaders->State() == dsEdit || QueryHeaders->State() == dsInsert)
            QueryHeaders->Post();
        DM->ExecSQL(QStringLiteral("INSERT INTO DEFECT_INFO_HEADER (HEADER_COMMENT) VALUES (NULL)"), {}, 2);
        const Variant added = DM->QueryValue(QStringLiteral("select max(id) from DEFECT_INFO_HEADER"), DM->trWrite);
        QueryHeaders->Close();
        QueryHeaders->Open();
        // The new report is at the end: it becomes the current one.
        QueryHeaders->Last();
        if (!added.isEmptyOrNull())
            QueryHeaders->Locate(QStringLiteral("ID"), Variant(added.toInt64()));
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

void TFormDefectHeaderSelect::OkExecute()
{
    if (!QueryHeaders->Active() || QueryHeaders->IsEmpty()) {
        kwMessageWarning(text(u"Выберите отчет или добавьте новый кнопкой «Добавить заголовок»."));
        return;
    }
    if (!Source || !Source->Active() || Source->IsEmpty()) {
        kwMessageWarning(text(u"Нет забракованной позиции для отчета."));
        return;
    }
    auto value = [this](const char *name) -> Variant {
        TField *f = Source->FindField(QString::fromLatin1(name));
        return f && !f->IsNull() ? f->AsVariant() : Variant::null();
    };
    auto textOf = [this](const char *name) -> Variant {
        TField *f = Source->FindField(QString::fromLatin1(name));
        return f && !f->IsNull() ? Variant(f->AsString()) : Variant::null();
    };
    try {
        if (QueryHeaders->State() == dsEdit || QueryHeaders->State() == dsInsert)
            QueryHeaders->Post();
        const QDate invoiceDate = EditInvoiceDate->Date();
        const QString supplier = EditSupplier->text();
        const TParamValues values{
            QueryHeaders->FieldByName(QStringLiteral("ID")).AsVariant(),
            textOf("letter_name"),
            value("letter_date_doc"),
            textOf("Name"),
            textOf("seria"),
            textOf("name_producer"),
            textOf("name_country"),
            Variant(EditCountIn->value()),
            Variant(EditCountOut->value()),
            EditInvoiceName->text().isEmpty() ? Variant::null() : Variant(EditInvoiceName->text()),
            invoiceDate.isValid() ? Variant(kw::TDateTime::fromQDate(invoiceDate)) : Variant::null(),
            supplier.isEmpty() ? Variant::null() : Variant(supplier),
        };
        DM->ExecSQL(BodyInsertSQL(), values, 2);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
        return;
    }
    accept();
}

#include "grids/DDForm.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "platform/dataset/Fields.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kTableRole = Qt::UserRole + 1;

// An editor whose text is never written back into the cell.
class SelectOnlyDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
};

QString errorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// Row 0 of the dictionary's grids is their header row.
void setCell(QTableWidget *grid, int row, int column, const QString &text)
{
    auto *item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    item->setText(text);
    if (row == 0) {
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
        item->setFlags(Qt::ItemIsEnabled);
    }
}

void setHeader(QTableWidget *grid, const QStringList &titles, bool show)
{
    for (int c = 0; c < grid->columnCount(); ++c)
        setCell(grid, 0, c, show && c < titles.size() ? titles[c] : QString());
}

QTableWidget *makeGrid(QWidget *parent, const char *name)
{
    auto *grid = new QTableWidget(1, 4, parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setItemDelegate(new SelectOnlyDelegate(grid));
    grid->setWordWrap(false);
    return grid;
}

}  // namespace

QString DDFieldTypeName(int fieldType)
{
    static const char *const names[] = {
        "String", "Smallint", "Integer", "WORD", "Boolean", "Float", "Currency", "BCD", "DATE", "TIME",
        "DATETIME", "BYTE", "VarBytes", "AutoInc", "BLOB", "MEMO", "Graphic", "FmtMemo", "Paradox Ole",
        "DBase Ole", "Typed Bynary", "Cursor", "Fixed Char", "WideString", "LargeInt", "ADT", "ARRAY",
        "REFERENCE", "DataSet", "OraBlob", "OraClob", "Variant", "InterFace", "IDispatch", "Guid"};
    if (fieldType < ftString || fieldType > ftGuid)
        return QString();
    return QString::fromLatin1(names[fieldType - ftString]);
}

QString DDIndexFieldsOfExpression(const QString &expression, const QStringList &fieldNames)
{
    QStringList out;
    QString rest = expression;
    QString previous;
    for (;;) {
        const PositionRecord id = GetFirstIdentifier(rest);
        if (id.Position < 1 || id.Text.isEmpty())
            break;
        for (const QString &f : fieldNames)
            if (f.compare(id.Text, Qt::CaseInsensitive) == 0) {
                out << (previous.compare(u"UPPER", Qt::CaseInsensitive) == 0 ? f + QStringLiteral("(UPPER)") : f);
                break;
            }
        previous = id.Text;
        rest = rest.mid(id.Position - 1 + id.Text.size());
    }
    return out.join(u',');
}

TMakeDDForm::TMakeDDForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MakeDDForm"));
    setWindowTitle(QStringLiteral("Data Dictionary"));
    Table = std::make_unique<TTable>();

    PanelLeft = new QWidget(this);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    auto *left = new QVBoxLayout(PanelLeft);
    left->setContentsMargins(4, 4, 4, 4);
    auto *aliasLabel = new QLabel(QStringLiteral("Рабочая область:"), PanelLeft);
    EditAlias = new QComboBox(PanelLeft);
    EditAlias->setObjectName(QStringLiteral("EditAlias"));
    EditAlias->setEditable(true);
    EditAlias->setInsertPolicy(QComboBox::NoInsert);
    aliasLabel->setBuddy(EditAlias);
    CheckShowSystem = new QCheckBox(QStringLiteral("Показывать системные данные"), PanelLeft);
    CheckShowSystem->setObjectName(QStringLiteral("CheckShowSystem"));
    ListBox = new QListWidget(PanelLeft);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setSortingEnabled(true);
    auto *countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Кол-во:"), PanelLeft));
    LabCount = new QLabel(QStringLiteral("0"), PanelLeft);
    LabCount->setObjectName(QStringLiteral("LabCount"));
    countRow->addWidget(LabCount, 1);
    left->addWidget(aliasLabel);
    left->addWidget(EditAlias);
    left->addWidget(CheckShowSystem);
    left->addWidget(ListBox, 1);
    left->addLayout(countRow);

    PanelRight = new QWidget(this);
    PanelRight->setObjectName(QStringLiteral("PanelRight"));
    auto *right = new QVBoxLayout(PanelRight);
    right->setContentsMargins(0, 4, 4, 4);
    Pager = new QTabWidget(PanelRight);
    Pager->setObjectName(QStringLiteral("Pager"));
    GridFields = makeGrid(Pager, "GridFields");
    GridIndexes = makeGrid(Pager, "GridIndexes");
    Pager->addTab(GridFields, QStringLiteral("Поля"));
    Pager->addTab(GridIndexes, QStringLiteral("Индексы"));
    right->addWidget(Pager);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("Splitter"));
    split->addWidget(PanelLeft);
    split->addWidget(PanelRight);
    split->setStretchFactor(1, 1);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(split);

    connect(EditAlias, &QComboBox::currentTextChanged, this, [this] { EditAliasChange(); });
    connect(CheckShowSystem, &QCheckBox::clicked, this, [this] { CheckShowSystemClick(); });
    connect(ListBox, &QListWidget::currentRowChanged, this, [this] { ListBoxClick(); });
    connect(GridFields, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { selectCell(GridFields, row, column); });
    connect(GridIndexes, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { selectCell(GridIndexes, row, column); });

    kwFormSaver = new TkwFormSaver(this);
    kwFormSaver->CheckMDI = true;
    resize(760, 480);

    // FormCreate.
    {
        const QSignalBlocker block(EditAlias);
        QStringList aliases = Session().GetAliasNames();
        aliases.sort(Qt::CaseInsensitive);
        EditAlias->addItems(aliases);
        EditAlias->setCurrentIndex(-1);
        EditAlias->setEditText(QString());
    }
    // The designed width of the list panel, unless one was remembered.
    int width = 220;
    {
        TkwIniFile ini(IniFileName());
        width = ini.ReadInteger(QString::fromLatin1(metaObject()->className()), QStringLiteral("Splitter"), width);
    }
    PanelLeft->resize(std::max(width, 1), PanelLeft->height());
    split->setSizes({std::max(width, 1), std::max(760 - width, 1)});
    Pager->setCurrentIndex(0);
    ListBoxClick();
}

TMakeDDForm::~TMakeDDForm()
{
    try {
        TkwIniFile ini(IniFileName());
        ini.WriteInteger(QString::fromLatin1(metaObject()->className()), QStringLiteral("Splitter"), PanelLeft->width());
        ini.UpdateFile();
    } catch (...) {
    }
    clearTables();
}

QString TMakeDDForm::IniFileName()
{
    return SettingsFolder() + QStringLiteral("ddform.ini");
}

TRecTAbleAttrib *TMakeDDForm::Attrib(int row) const
{
    QListWidgetItem *item = ListBox->item(row);
    if (!item)
        return nullptr;
    const qsizetype i = item->data(kTableRole).toLongLong();
    return i >= 0 && i < qsizetype(FTables.size()) ? FTables[size_t(i)].get() : nullptr;
}

void TMakeDDForm::clearTables()
{
    ListBox->clear();
    FTables.clear();
}

void TMakeDDForm::readTable(TTable &table, TRecTAbleAttrib &rec)
{
    struct Closer
    {
        TTable &t;
        ~Closer()
        {
            try {
                t.Close();
            } catch (...) {
            }
        }
    } closer{table};
    // The definitions only: the rows are not read.
    table.UpdateFieldDefs();
    table.UpdateIndexDefs();
    QStringList names;
    for (const TFieldDef &d : table.FieldDefs) {
        rec.Fields.push_back({d.Name, int(d.DataType), d.Size, d.Precision});
        names << d.Name;
    }
    for (const TIndexDef &d : table.IndexDefs()) {
        QString fields = DDIndexFieldsOfExpression(d.Expression, names);
        if (fields.isEmpty())
            fields = d.Fields;
        rec.Indexes.push_back({d.Name.isEmpty() ? QStringLiteral("*") : d.Name, int(d.Options), fields, d.Expression});
    }
}

void TMakeDDForm::EditAliasChange()
{
    TMyWait wait(QStringLiteral("Идет анализ таблиц в каталоге"));
    ListBox->setUpdatesEnabled(false);
    struct Redraw
    {
        QListWidget *l;
        ~Redraw() { l->setUpdatesEnabled(true); }
    } redraw{ListBox};
    clearTables();
    const QString alias = EditAlias->currentText().trimmed();
    if (!alias.isEmpty()) {
        const QStringList names = Session().GetTableNames(alias, QString(), true, CheckShowSystem->isChecked());
        for (const QString &name : names) {
            auto rec = std::make_unique<TRecTAbleAttrib>();
            rec->FullName = name;
            Table->Close();
            Table->DatabaseName = alias;
            Table->TableName = name;
            try {
                readTable(*Table, *rec);
            } catch (const std::exception &e) {
                QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"),
                                kw::detail::dialogLines(QStringLiteral("Ошибка при чтении таблицы: ") + name +
                                                        QStringLiteral("\r\r") + errorText(e) +
                                                        QStringLiteral("\r\rПродолжить?")),
                                QMessageBox::Ok | QMessageBox::Cancel, this);
                if (kw::widgets::execModal(&box) != QMessageBox::Ok)
                    break;
                continue;
            }
            auto *item = new QListWidgetItem(name);
            item->setData(kTableRole, qlonglong(FTables.size()));
            FTables.push_back(std::move(rec));
            ListBox->addItem(item);
        }
    }
    LabCount->setText(QString::number(ListBox->count()));
    if (ListBox->count() > 0)
        ListBox->setCurrentRow(0);
    ListBoxClick();
}

void TMakeDDForm::ListBoxClick()
{
    const TRecTAbleAttrib *rec = ListBox->currentRow() >= 0 ? Attrib(ListBox->currentRow()) : nullptr;
    const QStringList fieldTitles = {QStringLiteral("Наименование"), QStringLiteral("ТИП"), QStringLiteral("Ширина"),
                                     QStringLiteral("п/запятой")};
    const QStringList indexTitles = {QStringLiteral("Наименование"), QStringLiteral("Опции"), QStringLiteral("Поля"),
                                     QStringLiteral("Выражение")};
    if (!rec) {
        PanelRight->setEnabled(false);
        GridFields->setRowCount(1);
        GridIndexes->setRowCount(1);
        return;
    }
    PanelRight->setEnabled(true);
    GridFields->setRowCount(int(rec->Fields.size()) + 1);
    setHeader(GridFields, fieldTitles, !rec->Fields.empty());
    int row = 1;
    for (const auto &f : rec->Fields) {
        for (int c = 0; c < 4; ++c)
            setCell(GridFields, row, c, QString());
        setCell(GridFields, row, 0, f.Name);
        const QString type = DDFieldTypeName(f.FieldType);
        if (!type.isEmpty())
            setCell(GridFields, row, 1, type);
        setCell(GridFields, row, 2, QString::number(f.Size));
        setCell(GridFields, row, 3, QString::number(f.Precision));
        ++row;
    }
    GridIndexes->setRowCount(int(rec->Indexes.size()) + 1);
    setHeader(GridIndexes, indexTitles, !rec->Indexes.empty());
    row = 1;
    for (const auto &ix : rec->Indexes) {
        QString options;
        if (ix.Options & ixPrimary)
            options += QStringLiteral(" Ключевой");
        if (ix.Options & ixUnique)
            options += QStringLiteral(" Уникальный");
        setCell(GridIndexes, row, 0, ix.Name);
        setCell(GridIndexes, row, 1, options);
        setCell(GridIndexes, row, 2, QString(ix.Fields).replace(u';', u','));
        setCell(GridIndexes, row, 3, ix.Expression);
        ++row;
    }
    GridFields->resizeColumnsToContents();
    GridIndexes->resizeColumnsToContents();
}

void TMakeDDForm::selectCell(QTableWidget *grid, int row, int column)
{
    // Only the second column may be put in edit mode, so its text can be selected and copied;
    // edits are not kept (the list item's record is the source).
    grid->setEditTriggers(column == 1 && row > 0 ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
}

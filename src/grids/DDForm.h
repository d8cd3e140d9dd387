#pragma once

// The data dictionary of an alias: its tables, and the fields and indexes of the table
// chosen in the list.

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QTabWidget;
class QTableWidget;
class TkwFormSaver;
class TTable;

// What the dictionary read of one table.
class TRecTAbleAttrib
{
public:
    struct FieldRec
    {
        QString Name;
        int FieldType = 0;  // TFieldType
        int Size = 0;
        int Precision = 0;
    };
    struct IndexRec
    {
        QString Name;
        int Options = 0;  // TIndexOptions
        QString Fields;
        QString Expression;
    };
    QString FullName;
    std::vector<FieldRec> Fields;
    std::vector<IndexRec> Indexes;
};

// The name the dictionary shows for a field type; empty for types it does not name.
QString DDFieldTypeName(int fieldType);
// The fields an index expression names: identifiers of the expression that are fields of the
// table (letter case ignored), joined by ",", each with "(UPPER)" behind it when the
// identifier before it was UPPER. Empty when the expression names no field.
QString DDIndexFieldsOfExpression(const QString &expression, const QStringList &fieldNames);

class TMakeDDForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMakeDDForm(QWidget *AOwner = nullptr);
    ~TMakeDDForm() override;

    QComboBox *EditAlias = nullptr;
    QCheckBox *CheckShowSystem = nullptr;
    QListWidget *ListBox = nullptr;
    QLabel *LabCount = nullptr;
    QWidget *PanelLeft = nullptr;
    QWidget *PanelRight = nullptr;
    QTabWidget *Pager = nullptr;
    QTableWidget *GridFields = nullptr;
    QTableWidget *GridIndexes = nullptr;
    TkwFormSaver *kwFormSaver = nullptr;

    // The file of the remembered splitter position.
    static QString IniFileName();

    void EditAliasChange();
    void CheckShowSystemClick() { EditAliasChange(); }
    void ListBoxClick();
    // The table object of a list row.
    TRecTAbleAttrib *Attrib(int row) const;

private:
    void clearTables();
    void readTable(TTable &table, TRecTAbleAttrib &rec);
    void selectCell(QTableWidget *grid, int row, int column);

    std::unique_ptr<TTable> Table;
    std::vector<std::unique_ptr<TRecTAbleAttrib>> FTables;
};

#pragma once

// "Добавить в отчет Росздравнадзора": picks the report to the supervision
// service (DEFECT_INFO_HEADER, editable in the grid, a new empty one added
// on demand) and copies the current bad series of a list into it
// (DEFECT_INFO_BODY) with the quantities, the return invoice and the
// supplier typed here.

#include <QDialog>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TComboEdit;
class TDataSet;
class TDataSource;
class TFbDataSet;
class TNullableDateEdit;
class TkwDBGrid;
class TkwRefElement;

class TFormDefectHeaderSelect : public QDialog
{
    Q_OBJECT
public:
    // Opens the reports.
    explicit TFormDefectHeaderSelect(QObject *Owner = nullptr);
    ~TFormDefectHeaderSelect() override;

    // The list whose current row is copied (its columns letter_name,
    // letter_date_doc, Name, seria, name_producer and name_country).
    TDataSet *Source = nullptr;

    QLabel *LabText = nullptr;
    TFbDataSet *QueryHeaders = nullptr;
    TDataSource *DSHeaders = nullptr;
    TkwDBGrid *GridHeaders = nullptr;
    QDoubleSpinBox *EditCountIn = nullptr;    // "Кол-во поступившего ЛС"
    QDoubleSpinBox *EditCountOut = nullptr;   // "Кол-во возвращенного ЛС поставщику"
    QLineEdit *EditInvoiceName = nullptr;     // "№ возвратной накладной"
    TNullableDateEdit *EditInvoiceDate = nullptr;  // "Дата возвратной накладной"
    TComboEdit *EditSupplier = nullptr;       // "Поставщик"
    TkwRefElement *SupplierElement = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;
    QPushButton *BtnAddHeader = nullptr;

    // The reports' statement (an edited report is stored by its ID) and
    // the statement that stores the row.
    static QString HeadersSQL();
    static QString BodyInsertSQL();

    // "Добавить заголовок": a new empty report, made the current row.
    void AddHeaderExecute();
    // "ОК": stores the row into the current report and closes; a failure is
    // shown and nothing is stored.
    void OkExecute();
};

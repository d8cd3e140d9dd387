#pragma once
// The small windows of the layout editor: saving the layout as the current or a
// new variant, renaming the variant, the list of the layout's elements, the
// report's page and printer properties, and the field list of the content editors.

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TkwFormSaver;
class TQRControl;
class TRepoEdit;

// Modal results of the save question beside mrOk and mrCancel.
constexpr int mrNewVariant = 100;

// "Подтвердите сохранение отчета:"
class TSaveVarConfirmForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSaveVarConfirmForm(QWidget *Parent = nullptr);
    QPushButton *BitBtnOk = nullptr;  // "Сохранить здесь" (mrOk)
    QPushButton *BitBtnNew = nullptr; // "Новый вариант" (mrNewVariant)
    QPushButton *BitBtnCancel = nullptr;
};

// "Введите имя нового варианта:"
class TNewVariantForm : public QDialog
{
    Q_OBJECT
public:
    explicit TNewVariantForm(QWidget *Parent = nullptr);
    QLineEdit *EditName = nullptr;
    QPushButton *BitBtnOk = nullptr;
    QPushButton *BitBtnCancel = nullptr;
};

// "Выбор имени:"
class TGetNameForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetNameForm(QWidget *Parent = nullptr);
    QLineEdit *EditName = nullptr;
    QPushButton *BitBtnOk = nullptr;
    QPushButton *BitBtnCancel = nullptr;
};

// "Список редактируемых компонентов": one line per element and band of the
// layout; "Выбор" or a double click takes the line's element.
class TSeeAllForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSeeAllForm(TRepoEdit *Editor, QWidget *Parent = nullptr);
    TRepoEdit *const ThEditor;
    QListWidget *Spis = nullptr;
    QPushButton *BitBtnOk = nullptr;
    QPushButton *BitBtnCancel = nullptr;
    TkwFormSaver *FormSaver = nullptr;
    // The chosen element, or null.
    QPointer<TQRControl> UserVibor;
    void Choose();
};

// "Редактор свойств отчета": margins, columns, paper, units and the report's
// printing options, applied on "OK" only.
class TEditReportPropertiesForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditReportPropertiesForm(TRepoEdit *Editor, QWidget *Parent = nullptr);
    TRepoEdit *const ThRepEdit;

    QDoubleSpinBox *EditTop = nullptr;
    QDoubleSpinBox *EditLeft = nullptr;
    QDoubleSpinBox *EditRight = nullptr;
    QDoubleSpinBox *EditBottom = nullptr;
    QSpinBox *EditColumns = nullptr;
    QDoubleSpinBox *EditColumnSpace = nullptr;
    QComboBox *EditPaperSize = nullptr;
    QDoubleSpinBox *EditLength = nullptr;
    QDoubleSpinBox *EditWidth = nullptr;
    QCheckBox *EditRuler = nullptr;
    QComboBox *EditOrientation = nullptr;
    QComboBox *EditUnits = nullptr;
    QCheckBox *EditPrintIfEmpty = nullptr;
    QCheckBox *EditFirstPageHeader = nullptr;
    QCheckBox *EditLastPageFooter = nullptr;
    QComboBox *EditOutputBin = nullptr;
    QCheckBox *EditDuplex = nullptr;
    QPushButton *BitBtnOk = nullptr;
    QPushButton *BitBtnCancel = nullptr;
    QPushButton *BitBtnDefault = nullptr; // "По умолчанию"

    // Writes the controls into the layout (what "OK" does after closing).
    void SaveCompProp();

private:
    void loadFromLayout();
    // The decimal values as shown, so that untouched ones are not written back.
    double shown_[8] = {};
};

// "Список полей": a list of field names; a double click acts as "OK".
class TreFieldsListForm : public QDialog
{
    Q_OBJECT
public:
    explicit TreFieldsListForm(QWidget *Parent = nullptr);
    QListWidget *List = nullptr;
    QPushButton *BitBtnOk = nullptr;
    TkwFormSaver *FormSaver = nullptr;
};

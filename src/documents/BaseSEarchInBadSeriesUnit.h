#pragma once

// The search in the registry of rejected series: by series (exact or
// containing, compared as the database normalises series), goods, producer,
// packer, reason, rejecting and repealing letter and the rejecting letter's
// period. Every move in the result hands the row to the window that opened
// the search (its proxy owner): a goods list moves to the goods of the row,
// a bad-series list or any document list to the row itself.
//
// The base holds the window; a derived window says what the goods and the
// producer being searched are (NNThis, ProducerThis).

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class TComboEdit;
class TDataSource;
class TFbDataSet;
class TkwDBGrid;
class TkwRefElement;
class TNullableDateEdit;

class TBaseSearchInBadSeriesForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBaseSearchInBadSeriesForm(QWidget *Parent = nullptr);
    ~TBaseSearchInBadSeriesForm() override;

    // The window rows are handed to; the application when opened from the
    // main window (it takes nothing).
    QPointer<QObject> ProxyOwner;

    // The producer searched: written as the wholesaler's own producer id,
    // read as the exchange-wide id of the picked producer (0: none).
    virtual void SetProducerThis(qint64 Value) = 0;
    virtual qint64 ProducerThis() = 0;
    // The goods searched: written as the wholesaler's own goods id, read as
    // the exchange-wide id of the picked goods ("0" when it has none, empty
    // when no goods is picked).
    virtual void SetNNThis(const QString &Value) = 0;
    virtual QString NNThis() = 0;

    // --- Components ----------------------------------------------------
    QLineEdit *EditSeria = nullptr;
    TComboEdit *EditTovar = nullptr;
    TComboEdit *EditProducer = nullptr;
    QLabel *LabCountryThis = nullptr;
    QLineEdit *EditUpak = nullptr;
    QLineEdit *EditParamName = nullptr;
    TNullableDateEdit *EditMinbreakdate = nullptr;
    TNullableDateEdit *EditMaxbreakDate = nullptr;
    TComboEdit *EditLabLetter = nullptr;
    TComboEdit *EditLabLetterRepeal = nullptr;
    QCheckBox *CheckSeriaEqual = nullptr;
    QLabel *LabStatus = nullptr;
    QPushButton *BtnFind = nullptr;
    QPushButton *BtnReturn = nullptr;
    QPushButton *BtnExit = nullptr;
    TkwDBGrid *Grid = nullptr;
    QMenu *PopupMenu = nullptr;
    TFbDataSet *Query = nullptr;
    TDataSource *DS = nullptr;

    TkwRefElement *TovarElement = nullptr;
    TkwRefElement *ProducerElement = nullptr;
    TkwRefElement *LetterElement = nullptr;
    TkwRefElement *LetterRepealElement = nullptr;

    QAction *ActionFind = nullptr;      // "Поиск"
    QAction *ActionReturn = nullptr;    // "Возврат" / "Вернуться"
    QAction *ActionExit = nullptr;      // "Выход"
    QAction *ActionSelect = nullptr;    // "Выбор" (Enter)

    // Builds the statement from the criteria and opens the result.
    void ActionFindExecute();
    void ActionReturnExecute();
    void ActionSelectExecute();
    // Hands the current row to the proxy owner.
    void QueryAfterScroll();
    // The country of the picked producer, or nothing.
    void RefreshCountry();

    // Runs Change with the automatic re-search of a changed goods item or
    // exact-match box held back.
    void SetCriteriaQuietly(const std::function<void()> &Change);

    // The series as the database normalises it (procedure or function form).
    QString NormalizeSeries(const QString &Seria);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Suppresses the automatic re-search while the criteria are set by code.
    int FSettingCriteria = 0;

private:
    // Builds the statement and opens the result with the grid disabled;
    // false after an error (shown).
    bool BuildAndOpen();
    QString SettingsSection() const;
};

#pragma once

// The subscribers book: the exchange's members the workstation knows
// (SUBSCRIBER joined with the partner's exchange-wide row in ORG_TOLMAR),
// read-only here, and per subscriber the codes under which the trade program
// knows it (SUBSCRIBER_CODES).

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class TClientDataSet;
class TDataSource;

// Which subscribers the book lists.
enum TShowSubscribers {
    ssALL = 0,           // all
    ssWHS = 1,           // price-list suppliers (type 2)
    ssRTL = 2,           // price-list recipients (type 1)
    ssSAMETYPE = 3,      // the type of this workstation
    ssOPPOSITETYPE = 4   // the other type
};

class TSpravElementSubscriberCl : public TkwRefElement
{
    Q_OBJECT
public:
    explicit TSpravElementSubscriberCl(QObject *Owner = nullptr);
    QString TableName() const override { return QStringLiteral("SUBSCRIBER"); }
    QString SQLText() const override;
    TkwFormClass GetEditFormClass() const override { return {}; }
    TkwFormClass GetSelectFormClass() const override;
    QString GetNameValue() override;

    TShowSubscribers ShowSubscribers = ssALL;
    bool ShowOnlyActive = false;
};

// "Подписчики": read-only; the trade program's codes of the current row.
class TSpravSubscriberClForm final : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravSubscriberClForm(QObject *Owner);
    QAction *ActionUSERCODES = nullptr;
    void ActionUSERCODESExecute();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void SubscriberTableAfterOpen();
};

// Shows the trade program's codes of a subscriber in a modal window.
void ShowSubscriberExternalCodes(qint64 ID);

// "Коды подписчика в торг. программе": a working copy of the subscriber's
// codes, saved in one transaction.
class TEditSubscriberExternalCodesForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditSubscriberExternalCodesForm(QWidget *Owner = nullptr);
    ~TEditSubscriberExternalCodesForm() override;

    // Loads the codes of the subscriber (a failure is shown as an alert; the
    // window still opens with what was read).
    void SetID(qint64 ID);
    qint64 ID() const { return FID; }
    // Writes the working copy: removed rows are deleted, kept rows updated,
    // new rows inserted, codes trimmed; all or nothing. Shows the reason and
    // returns false when the database refused.
    bool Save();
    // Adds an empty row and starts typing its code.
    void AddRow();
    // Picks the counterparty whose code the current row takes.
    void PickCounterparty();

    QLabel *LabSubscriberName = nullptr;
    TkwDBGrid *Grid = nullptr;
    TClientDataSet *Codes = nullptr;
    TDataSource *DS = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *NAdd = nullptr;
    QAction *NDelete = nullptr;
    QAction *NPick = nullptr;
    QPushButton *BtnPick = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    void BtnOkClick();

private:
    void CodesBeforePost();
    qint64 FID = 0;
};

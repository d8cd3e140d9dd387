#pragma once

// "Запрос на обновление данных": asks partners to send their data again. The
// user picks one counterparty, the exchange server or everybody; each request
// is a package of a request type posted to the outbox, starting from the point
// the partner last confirmed.
//
// The window remembers the chosen kind in the program settings, section
// "TCreatePacketRequestForm", key "checktype" (1 the server, 2 a counterparty,
// 0 everybody); the "everybody" option is never chosen for the user.

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;
class TComboEdit;
class TkwRefElement;

class TCreatePacketRequestForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCreatePacketRequestForm(QWidget *Parent = nullptr);
    ~TCreatePacketRequestForm() override;

    QRadioButton *CheckOneAgent = nullptr;    // "Запрос контрагенту:"
    TComboEdit *EditSubscriber = nullptr;     // the counterparty
    QLabel *LabSubscriber = nullptr;          // "Клиент:"
    QRadioButton *CheckOnlyTolmar = nullptr;  // "Запрос серверу Kavit"
    QRadioButton *CheckAllAgents = nullptr;   // "Запрос всем"
    QPushButton *BitBtn1 = nullptr;           // "OK"
    QPushButton *BitBtn2 = nullptr;           // "Отмена"

    // The picker's element (every subscriber of the exchange, inactive ones too).
    TkwRefElement *SubscriberElement() const { return FSubscriber; }

    // The counterparty's controls are enabled only while its option is chosen.
    void UpdateEnabled();
    // "OK": a counterparty request needs a chosen counterparty.
    void BitBtn1Click();

private:
    TkwRefElement *FSubscriber = nullptr;
};

// Shows the window and, after "OK", posts the requests with a wait window,
// then reports the errors or "Запросы сформированы и сохранены в исходящей
// почте.". Returns false when the user cancelled.
bool ShowCreatePacketRequestForm();

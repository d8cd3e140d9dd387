#pragma once

// Exchange packages moved by hand: a package file (carried on a disk, say) is
// applied as if it had come by mail ("Прием пакета данных"), and data packages
// for one counterparty, the exchange server or every counterparty are made from
// a chosen point into the outbox or a file ("Создание пакетов").
//
// A package file has no sender address to check, so it passes the same
// admission checks as mail (addressee, sender, role, sync points) but script
// and query packages, which run SQL, are taken only from the mail.

#include <QDialog>
#include <QString>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class TComboEdit;
class TkwRefElement;

// The texts of the import report.
namespace PacketDialogText {
inline const char *const ScriptsOnlyByMail = "Пакеты-скрипты и запросы принимаются только по почте";
inline const char *const ErrorHeader = "Произошла ошибка";
inline const char *const Processed = "Пакет обработан ";
inline const char *const AnswerPosted = "\rОтветный пакет сформирован и помещен в исходящую почту Kavit";
inline const char *const UnknownCode = "Пакет обработан, но код результата не распознан. ";
inline const char *const ConfirmHeader = "Подтверждение";
inline const char *const MissInterval = "В пакете данных пропущен интервал. Пошлите запрос на обновление данных.";
inline const char *const MissIntervalHeader = "Ошибка при обработке данных";
inline const char *const DoublePoint =
    "Данный диапазон данных уже принимался. Пакет устарел. Его можно просто проигнорировать.";
inline const char *const DoublePointHeader = "Предупреждение при обработке данных";
inline const char *const Cancelled = "Операция отменена пользователем";
inline const char *const NotProcessed = "Пакет не обработан. Ошибка неизвестна. Обратитесь к разработчикам";
inline const char *const NoCounterparty = "Не удалось определить выбранного контрагента";
inline const char *const ChooseCounterparty = "Укажите контрагента или выберите другой тип передачи";
inline const char *const NoFile = "Не указан файл, куда нужно сохранять данные";
}  // namespace PacketDialogText

// The file filter of both dialogs, in the classic "Описание|маска" form.
inline const char *const PacketFileFilter = "Пакеты (*.zip)|*.zip|Все файлы (*.*)|*.*";

// "Прием пакета данных": the package file to apply.
class TGetPacketForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetPacketForm(QWidget *Owner = nullptr);
    TComboEdit *EditPacketFileName = nullptr;
    QPushButton *ButtonOK = nullptr;
    QPushButton *ButtonCancel = nullptr;
};

// "Создание пакетов": for whom, from which point, and where to.
class TCreatePacketForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCreatePacketForm(QWidget *Owner = nullptr);
    // Writes the remembered choices.
    ~TCreatePacketForm() override;

    QRadioButton *CheckOneAgent = nullptr;
    QRadioButton *CheckOnlyTolmar = nullptr;
    QRadioButton *CheckAllAgents = nullptr;
    QLabel *LabSubscriber = nullptr;
    TComboEdit *EditSubscriber = nullptr;
    QRadioButton *CheckSaveInMail = nullptr;
    QRadioButton *CheckSaveInFile = nullptr;
    TComboEdit *EditPacketFileName = nullptr;
    QComboBox *EditSyncTimeType = nullptr;
    QDateEdit *EditDateFrom = nullptr;
    QPushButton *ButtonOK = nullptr;
    QPushButton *ButtonCancel = nullptr;
    // The subscriber book behind EditSubscriber (owned by it).
    TkwRefElement *Subscriber = nullptr;

    // Enables the controls that the choices allow.
    void SetEnabledControls();
    // Proposes a file name for the named subscriber while saving to a file.
    void ProposeFileName();
    // Refuses with a warning while a choice is missing; otherwise closes with OK.
    void accept() override;
};

// The name proposed for the package of a subscriber: the folder of Current (the
// user's documents folder when Current names none) + the subscriber's text made a
// valid file name + ".zip".
QString ProposePacketFileName(const QString &Current, const QString &SubscriberText);

// The id of the chosen counterparty; false (ID 0) when the text is no positive number.
bool ReadCounterpartyID(const QString &Text, qint64 &ID);

void ImportPacket();
void ExportPacket();

// Registers "ActionImportPacket", "ActionExportPacket" and "ActionShowUpdates".
void InstallPacketWindows();

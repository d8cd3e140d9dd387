#pragma once

// "Импорт картотеки из Velmora": the goods cards follow the stock of a Velmora data area (a
// local-table alias whose folder holds the pharmacy program's Paradox tables). The user picks
// the data area and its storages; the rows still in stock of the checked storages (of every
// storage when none is checked) go through the goods cards loader, synchronised by the
// Velmora goods-row id, so cards whose row is gone or sold out are deleted.
//
// Settings (program settings, section "TImportCardsVelmoraForm"): "alias", the chosen data
// area; "storage<alias>_<storage id>", whether that storage of that data area is checked.

#include <QDialog>
#include <QStringList>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QAction;
class TCardsLoader;

class TImportCardsVelmoraForm : public QDialog
{
    Q_OBJECT
public:
    // Fills the data areas and selects the stored one; errors are shown ("Ошибка при
    // открытии формы: ...") and leave the lists as far as they got.
    explicit TImportCardsVelmoraForm(QWidget *Parent = nullptr);
    ~TImportCardsVelmoraForm() override;

    QComboBox *ComboBoxAlias = nullptr;      // "Рабочая область Velmora", sorted
    QListWidget *CheckListBoxStorages = nullptr;  // "Склады:"
    QMenu *PopupMenuStorages = nullptr;
    QAction *ActionCheckAll = nullptr;       // "Выделить все"
    QAction *ActionUncheckAll = nullptr;     // "Снять выделение со всех"
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    QString Alias() const;
    // Ids of the checked storages.
    QStringList CheckedStorages() const;

    // The counters of the last import that ran to its end.
    int RecordsUpdated = 0, RecordsInserted = 0, RecordsDeleted = 0;

    // Runs the import; true when it ran to its end (the counters are shown), false after an
    // error (shown; the dialog stays open).
    bool Import();

    // The section of the settings.
    static QString SettingsSection();

private:
    void AliasChanged();
    void FillStorages(const QString &Alias);
    void StorageChanged(QListWidgetItem *Item);
    void SetAllChecks(bool Checked);
    QString StorageKey(const QString &StorageID) const;

    bool filling_ = false;
    QString storagesAlias_;   // the data area the storage list belongs to
};

// Shows the dialog; true when an import ran to its end, false when the user cancelled.
bool ImportCardsFromVelmora(QWidget *Parent = nullptr);

// The fixed mapping of the collected Velmora rows onto the loader's fields.
void SetVelmoraCardsMapping(TCardsLoader &Loader);

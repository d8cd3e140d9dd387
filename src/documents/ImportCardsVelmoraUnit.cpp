/*
 * Shows a modal dialog that copies a card file from a Velmora data area into the program's cards
 * through TCardsLoader. The chosen alias and the ticked storages live in the program's ini file:
 * picking an alias stores it and refills the storage list, with ticks read back under keys made of
 * alias and storage ID. Import collects the cards of the ticked storages into an in-memory
 * dataset, sets the column mapping on a loader, and runs it. The filling_ flag is shared by the
 * methods that change ticks in code and mutes the handler that writes ticks to the ini file.
 */
#include "documents/ImportCardsVelmoraUnit.h"

#include "app/tmIniUnit.h"
#include "core/CheckBDEUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/VelmoraCardsData.h"
#include "documents/cardsLoaderUnit.h"
#include "grids/kwBDE.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Session.h"
#include "platform/widgets/Dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace velmora_form {

// A kw::Exception hands over its text as a QString; any other exception has only the bytes of
// what(), which are decoded with the local 8-bit encoding.
QString messageOf(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromLocal8Bit(e.what());
}

}  // namespace velmora_form

// Both the alias and the storage ticks are kept in this section, so another name would lose the
// stored choices.
QString TImportCardsVelmoraForm::SettingsSection() { return QStringLiteral("TImportCardsVelmoraForm"); }

TImportCardsVelmoraForm::TImportCardsVelmoraForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("ImportCardsVelmoraForm"));
    setWindowTitle(QStringLiteral("Импорт картотеки из Velmora"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Рабочая область Velmora"), this));
    ComboBoxAlias = new QComboBox(this);
    // With no free typing, Alias() is either one of the listed names or empty when nothing is
    // selected.
    ComboBoxAlias->setEditable(false);
    layout->addWidget(ComboBoxAlias);
    layout->addWidget(new QLabel(QStringLiteral("Склады:"), this));
    CheckListBoxStorages = new QListWidget(this);
    CheckListBoxStorages->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(CheckListBoxStorages, 1);
    PopupMenuStorages = new QMenu(this);
    ActionCheckAll = PopupMenuStorages->addAction(QStringLiteral("Выделить все"));
    ActionUncheckAll = PopupMenuStorages->addAction(QStringLiteral("Снять выделение со всех"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("OK"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отменить"), this);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    resize(420, 360);

    // For a scroll area the signal's point is in viewport coordinates, so it is mapped through the
    // viewport and not through the list widget itself.
    connect(CheckListBoxStorages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenuStorages->popup(CheckListBoxStorages->viewport()->mapToGlobal(p)); });
    connect(ActionCheckAll, &QAction::triggered, this, [this] { SetAllChecks(true); });
    connect(ActionUncheckAll, &QAction::triggered, this, [this] { SetAllChecks(false); });
    connect(CheckListBoxStorages, &QListWidget::itemChanged, this, &TImportCardsVelmoraForm::StorageChanged);
    // The dialog closes only after a successful import; after a failure it stays open with the
    // selection intact, so the user can change it and retry.
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        if (Import())
            done(mrOk);
    });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // A failure here is reported but the form still opens. If the alias list stayed empty, Import
    // refuses to run because Alias() is empty.
    try {
        if (!CheckBDE(false))
            throw kw::Exception(kw::detail::bdeMissingText());
        QStringList aliases = Session().GetAliasNames();
        std::sort(aliases.begin(), aliases.end(),
                  [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        filling_ = true;
        ComboBoxAlias->addItems(aliases);
        // Must be read before AliasChanged runs below, because that writes the current alias over
        // the stored one.
        const QString stored = AppIniFile()->ReadString(SettingsSection(), QStringLiteral("alias"), QString());
        int index = -1;
        for (int i = 0; i < aliases.size() && index < 0; ++i)
            if (aliases[i].compare(stored, Qt::CaseInsensitive) == 0)
                index = i;
        // Falls back to the first alias when the stored one is no longer listed, and to no
        // selection when there are none. With aliases "Alpha", "beta" and a stored "BETA" the
        // index is 1; with a stored "gamma" it is 0.
        ComboBoxAlias->setCurrentIndex(index >= 0 ? index : (aliases.isEmpty() ? -1 : 0));
        filling_ = false;
        // Connected only after the initial selection, so the list is filled once, by the explicit
        // call below, and not a second time by the signal.
        connect(ComboBoxAlias, &QComboBox::currentIndexChanged, this, [this] { AliasChanged(); });
        if (ComboBoxAlias->currentIndex() >= 0)
            AliasChanged();
    } catch (const std::exception &e) {
        filling_ = false;
        kwMessageError(QStringLiteral("Ошибка при открытии формы: ") + velmora_form::messageOf(e));
    }
}

TImportCardsVelmoraForm::~TImportCardsVelmoraForm() = default;

QString TImportCardsVelmoraForm::Alias() const { return ComboBoxAlias->currentText(); }

// Uses the alias the list was filled from, not the combo box's current one: after a failed read
// the old list stays on screen, and its ticks must still go under the old alias. Alias "Main" and
// ID "7" give "storageMain_7".
QString TImportCardsVelmoraForm::StorageKey(const QString &StorageID) const
{
    return QStringLiteral("storage") + storagesAlias_ + QLatin1Char('_') + StorageID;
}

QStringList TImportCardsVelmoraForm::CheckedStorages() const
{
    QStringList ids;
    for (int i = 0; i < CheckListBoxStorages->count(); ++i) {
        QListWidgetItem *item = CheckListBoxStorages->item(i);
        if (item->checkState() == Qt::Checked)
            ids << item->data(Qt::UserRole).toString();
    }
    return ids;
}

// Runs on each change of the alias and once from the constructor. The alias is stored before its
// storages are read, so it is remembered even when the read fails.
void TImportCardsVelmoraForm::AliasChanged()
{
    const QString alias = Alias();
    AppIniFile()->WriteString(SettingsSection(), QStringLiteral("alias"), alias);
    try {
        FillStorages(alias);
    } catch (const std::exception &e) {
        kwMessageError(QStringLiteral("Ошибка при инициализации доступа ") + velmora_form::messageOf(e));
    }
}

void TImportCardsVelmoraForm::FillStorages(const QString &Alias)
{
    // Read first: a data area that cannot be read leaves the former list.
    const QList<TVelmoraStorage> storages = VelmoraStorages(GetAliasPath(Alias));
    // The items already belong to the list when their data is set, so each setData and
    // setCheckState raises itemChanged. Without the flag StorageChanged would write a new item as
    // unticked before its stored tick is read below, and the tick would be lost.
    filling_ = true;
    // Set before the loop because StorageKey builds the ini keys from it.
    storagesAlias_ = Alias;
    CheckListBoxStorages->clear();
    for (const TVelmoraStorage &s : storages) {
        auto *item = new QListWidgetItem(s.Name, CheckListBoxStorages);
        item->setData(Qt::UserRole, s.ID);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool on = AppIniFile()->ReadBool(SettingsSection(), StorageKey(s.ID), false);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

// The changed item is ignored and the ticks of the whole list are written, so the ini file then
// matches what is shown for this alias.
void TImportCardsVelmoraForm::StorageChanged(QListWidgetItem *)
{
    if (filling_)
        return;
    for (int i = 0; i < CheckListBoxStorages->count(); ++i) {
        QListWidgetItem *item = CheckListBoxStorages->item(i);
        AppIniFile()->WriteBool(SettingsSection(), StorageKey(item->data(Qt::UserRole).toString()),
                                item->checkState() == Qt::Checked);
    }
}

void TImportCardsVelmoraForm::SetAllChecks(bool Checked)
{
    // Each item whose state changes raises itemChanged; the flag makes StorageChanged return at
    // once instead of rewriting all keys per item, which for 50 changed items would be 2500
    // writes.
    filling_ = true;
    for (int i = 0; i < CheckListBoxStorages->count(); ++i)
        CheckListBoxStorages->item(i)->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

// Returns true only when the load has finished and its counts were shown. Any exception derived
// from std::exception becomes a message and false, so none of those reaches the button's handler.
bool TImportCardsVelmoraForm::Import()
{
    try {
        if (Alias().isEmpty())
            throw kw::Exception(QStringLiteral("Не выбрана рабочая область Velmora"));
        TClientDataSet data;
        {
            // The inner block destroys this wait window before the loader, which has ShowWait set,
            // starts its own stage.
            TMyWait wait(QStringLiteral("Идет копирование картотеки"));
            wait.SetVisibleProgress(true);
            CollectVelmoraCards(GetAliasPath(Alias()), CheckedStorages(), data, &wait);
        }
        TCardsLoader loader;
        // The mapping has to be in place before LoadFromDataset, which works on the columns it
        // names.
        SetVelmoraCardsMapping(loader);
        loader.WithDelete = true;
        loader.ShowWait = true;
        loader.LoadFromDataset(&data);
        RecordsUpdated = loader.RecordsUpdated();
        RecordsInserted = loader.RecordsInserted();
        RecordsDeleted = loader.RecordsDeleted();
        kwMessage(QStringLiteral("Обновлено %1, добавлено %2, удалено %3 записей")
                      .arg(RecordsUpdated)
                      .arg(RecordsInserted)
                      .arg(RecordsDeleted));
        return true;
    } catch (const std::exception &e) {
        kwMessageError(velmora_form::messageOf(e));
        return false;
    }
}

// Ties the loader's fields to column names of the dataset that CollectVelmoraCards fills; a column
// renamed there has to be renamed here too. Loader fields not listed keep the values they had.
void SetVelmoraCardsMapping(TCardsLoader &L)
{
    L.Field_ID_EXTERN = QStringLiteral("id");
    L.Field_Card = QStringLiteral("kart");
    L.Field_Code_Goods = QStringLiteral("nn");
    L.Field_Name_Goods = QStringLiteral("name");
    L.Field_Code_Producer = QStringLiteral("producer");
    L.Field_Name_producer = QStringLiteral("name_producer");
    L.Field_Code_country = QStringLiteral("country");
    L.Field_Name_country = QStringLiteral("name_country");
    L.Field_Code_Certif = QStringLiteral("idsertif");
    L.Field_Name_Certif = QStringLiteral("name_sertif");
    L.Field_Code_Analize = QStringLiteral("idanalize");
    L.Field_Name_Analize = QStringLiteral("name_analize");
    L.Field_Price = QStringLiteral("rs_cena");
    L.Field_Price_first = QStringLiteral("firstcena");
    L.Field_NDS = QStringLiteral("nds");
    L.Field_EM = QStringLiteral("em");
    L.Field_ED = QStringLiteral("ed");
    L.Field_Quantity = QStringLiteral("ostat");
    L.Field_Factura_Doc = QStringLiteral("factura");
    L.Field_BarCode = QStringLiteral("barcode");
    L.Field_Seria = QStringLiteral("seria");
    L.Field_Certif = QStringLiteral("sertif");
    L.Field_Analize = QStringLiteral("analize");
    L.Field_Date_Certif = QStringLiteral("datesertif");
    L.Field_date_analize = QStringLiteral("dateanalize");
    L.Field_regn = QStringLiteral("regn");
    L.Field_Tamog = QStringLiteral("tamog");
    L.Field_MaxProcent = QStringLiteral("maxprocent");
    L.Field_Passport = QStringLiteral("passport");
    L.Field_DAte_PassPort = QStringLiteral("datepassport");
    L.Field_FSort = QStringLiteral("sorti");
    L.Field_Gost = QStringLiteral("gost");
    L.Field_Srok = QStringLiteral("srok");
    L.Field_Srok_Certif = QStringLiteral("sroksertif");
    L.Field_Storage = QStringLiteral("name_storage");
    L.Field_Doc_Reason = QStringLiteral("name_osnov");
    L.Field_Name_org = QStringLiteral("name_post");
    L.Field_Number_doc = QStringLiteral("nomer");
    L.Field_Date_Doc = QStringLiteral("data");
}

// True only when the import succeeded; cancelling or closing the dialog gives false. The form is
// destroyed on return and its record counts go with it.
bool ImportCardsFromVelmora(QWidget *Parent)
{
    TImportCardsVelmoraForm f(Parent);
    return kw::widgets::execModal(&f) == mrOk;
}

#pragma once

// The wholesaler's main window "Kavit - Поставщик": the base main window with
// the wholesaler's reference books, documents, registries and hand-overs to
// the trade program, its own menus ("Справочники", "Реестры") and the design
// layout of its tool bar. Its about window is TAboutForm.

#include "app/BaseMainFormUnit.h"

class TToolbarHelper;

class TTolmarWHSMainForm : public TBaseMainForm
{
    Q_OBJECT
public:
    explicit TTolmarWHSMainForm(QWidget *Owner = nullptr);
    ~TTolmarWHSMainForm() override;

    QMenu *NSprav = nullptr;   // "Справочники"
    QMenu *NReestr = nullptr;  // "Реестры"
    TToolbarHelper *ToolbarHelper = nullptr;

    QDialog *CreateAboutForm(QWidget *Owner) override;
    // The old synchronisation of the books with the trade program's database.
    void ActionSyncTradeOLDExecute();

protected:
    void FormCreate() override;

private:
    void buildMenus();
    void buildBar();
};

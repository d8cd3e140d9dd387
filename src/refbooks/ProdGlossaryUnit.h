#pragma once

// The glossary window ("Глоссарий"): the alternative names of one entry of a
// book that keeps them (tmGlossaryUtils.h), with "Удалить" for a name that
// should no longer be taken for the entry. At most one such window exists;
// it stays on top and follows whichever list opened it last.

#include "refbooks/tmGlossaryUtils.h"

#include <QDialog>
#include <QString>

class QAction;
class QMenu;
class TDataSource;
class TFbDataSet;
class TkwDBGrid;

class TGlossaryForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGlossaryForm(QObject *Owner = nullptr);
    ~TGlossaryForm() override;

    GlossaryTypes GlossaryType() const { return FGlossaryType; }
    // A new kind closes the list; SetID fills it again.
    void SetGlossaryType(GlossaryTypes Value);
    QString ID() const { return FID; }
    // Lists the alternative names of the entry Value (empty: none) and puts
    // the entry's id and name into the caption.
    void SetID(const QString &Value);

    // "Удалить": removes the current alternative name of the shown entry and
    // reads the list again. A failed delete is rolled back and raised; the list
    // stays as it was.
    void N1Click();

    TFbDataSet *Query = nullptr;
    TDataSource *DataSource1 = nullptr;
    TkwDBGrid *Grid = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    GlossaryTypes FGlossaryType = gtProducer;
    QString FID;
};

// The glossary window, when one exists.
TGlossaryForm *GlossaryForm();
// Creates the glossary window (owned by the application) unless one exists; returns it.
TGlossaryForm *EnsureGlossaryForm();

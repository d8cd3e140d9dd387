#pragma once

// The record navigator: a bar of ten buttons (first, prior, next, last,
// insert, delete, edit, post, cancel, refresh) working on the dataset of a
// data source, each enabled only when its step makes sense.

#include <QToolBar>

class TDataSource;
class TDataSet;

class TDBNavigator : public QToolBar
{
    Q_OBJECT
public:
    enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

    explicit TDBNavigator(QWidget *parent = nullptr);
    ~TDBNavigator() override;

    void setDataSource(TDataSource *ds);
    TDataSource *DataSource() const { return FDataSource; }
    QAction *Button(TNavigateBtn b) const { return FButtons[b]; }
    // Runs a button's step (as a click does).
    void BtnClick(TNavigateBtn b);
    // Enables the buttons for the dataset's present state.
    void UpdateButtons();

private:
    class Link;
    TDataSet *dataSet() const;
    TDataSource *FDataSource = nullptr;
    QAction *FButtons[10] = {};
    Link *FLink = nullptr;
};

#pragma once
// The data navigator: ten flat buttons that move through a dataset and edit it (first, prior,
// next, last, insert, delete, edit, post, cancel, refresh), enabled by the dataset's state and
// hinted with the shared Russian texts.

#include <QWidget>

#include <array>
#include <functional>

class QToolButton;
class TDataSet;
class TDataSource;

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

class TDBNavigator : public QWidget
{
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget *parent = nullptr);
    ~TDBNavigator() override;

    TDataSource *DataSource() const { return FDataSource; }
    void setDataSource(TDataSource *ds);
    // Re-reads which dataset the data source holds (after the caller switched it).
    void DataChanged();
    TDataSet *DataSet() const;

    // Flat buttons (raised only under the mouse) and tool-tip hints.
    bool Flat() const { return FFlat; }
    void setFlat(bool on);
    bool ShowHint() const { return FShowHint; }
    void setShowHint(bool on);
    // Hints in button order; missing entries keep the default texts.
    QStringList Hints() const { return FHints; }
    void setHints(const QStringList &hints);
    // A mask of (1 << TNavigateBtn) for the buttons shown.
    unsigned VisibleButtons() const { return FVisible; }
    void setVisibleButtons(unsigned mask);
    // Deleting asks "Удалить запись?" first.
    bool ConfirmDelete = true;

    QToolButton *Button(TNavigateBtn b) const { return FButtons[size_t(b)]; }
    // What a click does; errors of the dataset reach the caller.
    void BtnClick(TNavigateBtn b);
    // Called before the button's action (may throw to stop it) and after it.
    std::function<void(TNavigateBtn)> BeforeAction;
    std::function<void(TNavigateBtn)> OnClick;

    // Brings the buttons' enabled state up to date with the dataset.
    void UpdateButtons();

private:
    class Link;
    void attach(TDataSet *ds);

    TDataSource *FDataSource = nullptr;
    TDataSet *FDataSet = nullptr;
    Link *FLink = nullptr;
    bool FFlat = true;
    bool FShowHint = true;
    unsigned FVisible = 0x3FF;
    QStringList FHints;
    std::array<QToolButton *, 10> FButtons{};
};

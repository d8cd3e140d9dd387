#pragma once
// The expression builder: the expression text under a heading, beside it the
// data sets with their fields, the environment's functions by group (syntax and
// help of the chosen one) and its variables; a double click inserts the item at
// the cursor. Runs through kw::widgets::execModal, so tests answer it.

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QListWidgetItem;
class TDataSet;
class TQREvEnvironment;

class TQRExpressionBuilder : public QDialog
{
    Q_OBJECT
public:
    TQRExpressionBuilder(QWidget *parent, const QString &heading, const QString &expression,
                         const QList<TDataSet *> &dataSets, TQREvEnvironment *environment);

    QString Expression() const;
    void SetExpression(const QString &text);
    // Puts text at the cursor of the expression (replacing a selection).
    void InsertText(const QString &text);

    // Shows the builder; OK gives the text in `expression` and true, cancel false
    // and leaves `expression` as it was.
    static bool Execute(QWidget *parent, const QString &heading, QString &expression,
                        const QList<TDataSet *> &dataSets, TQREvEnvironment *environment = nullptr);

    // What a field inserts: DATASET.NAME (the name in brackets when it is not a plain word).
    static QString FieldReference(const TDataSet *dataSet, const QString &fieldName);

private:
    void fieldActivated(QTreeWidgetItem *item);
    void functionChosen(QTreeWidgetItem *item);
    void functionActivated(QTreeWidgetItem *item);
    void variableActivated(QListWidgetItem *item);

    QLineEdit *edit_;
    QTreeWidget *dataSets_;
    QTreeWidget *functions_;
    QListWidget *variables_;
    QLabel *syntax_;
    QLabel *help_;
};

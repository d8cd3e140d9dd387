#pragma once

// The report manager of the list windows: a group of report layouts over a
// dataset (and the rows of its current record), with the variables the
// layouts read. The window fills the variables when the report asks for data
// (OnNeedData) and runs Execute(0), which opens the group's report dialog.
//
// The layouts and the report engine are the reports part's: it installs the
// back end at start-up. Until one is installed Execute tells the user that
// printing is not available and changes nothing.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class TDataSet;

class TRepoManager : public QObject
{
    Q_OBJECT
public:
    explicit TRepoManager(QObject *Owner = nullptr);

    // The report group ("Заявки", "Дефектура", ...).
    QString GroupName;
    // The main dataset and the rows of its current record (may be none).
    TDataSet *DataSet = nullptr;
    TDataSet *SubDataSet = nullptr;
    // The variables as "Name=value" lines; the values are passed to the report
    // as written (texts quoted with ReportQuotedStr).
    QStringList VarList;
    // The variables the group declares, "Name=description" lines (the report
    // designer lists them).
    QStringList VarDescriptions;
    // Runs before a report is built so that the owner fills VarList.
    std::function<void(TRepoManager *Sender)> OnNeedData;

    // Sets a variable (replacing its line) and reads one (empty when absent).
    void SetVar(const QString &Name, const QString &Value);
    QString Var(const QString &Name) const;

    // Mode 0 opens the report dialog of the group (choose a layout, print,
    // preview, edit). Asks the owner for data, then hands the manager to the
    // back end; without a back end shows NotConnectedText() as a warning.
    void Execute(int Mode = 0);

    // The reports part plugs its engine in here (nullptr: none).
    using TBackEnd = std::function<void(TRepoManager &Manager, int Mode)>;
    static void SetBackEnd(TBackEnd BackEnd);
    static bool Connected();
    static QString NotConnectedText();
};

// A text as the report layouts expect a variable: in single quotes, every
// quote inside doubled, so that a name with an apostrophe stays one text.
QString ReportQuotedStr(const QString &Value);

// The folder of the users' layout variants (ends in "/"): "RepoEdit/" in the
// shared reports folder when one is set, else in the settings folder. Every
// variant is written, read and listed there.
QString ReportVariantsFolder();

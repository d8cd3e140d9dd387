#pragma once

// A small book over the test's own copy of the database: the table BOOK with
// its codes table, a table that refers to it (also its detail table), the
// join procedure, a book without a join procedure and a book whose join
// procedure name is longer than an identifier may be. Elements, windows and
// list-window owners for the tests.

#include "app/DMTestSupport.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace reftest {

// Creates the schema first and the rows second. Both lists are ordered by their foreign keys, with
// BOOK ahead of the tables that refer to it.
inline void createBookTables(kw::fb::Database &db)
{
    // CHANGE_ID_BOOK must move the references and delete the codes row before it deletes the book,
    // or the foreign keys would stop it. Called with 2 and 1, it moves rows 12 and 13 of BOOK_REF
    // to book 1 and then removes book 2. The two triggers fill in ID only when it is Null.
    // PLAIN_BOOK and the long-named table have no trigger, so rows there need an explicit ID.
    const QStringList ddl = {
        QStringLiteral("CREATE TABLE BOOK (ID TID NOT NULL, NAME VARCHAR(100), CODE VARCHAR(20), "
                       "NOTE BLOB SUB_TYPE TEXT, PRICE NUMERIC(15,4), REGDATE DATE, "
                       "NAME_UP COMPUTED BY (UPPER(NAME)), "
                       "CONSTRAINT PK_BOOK PRIMARY KEY (ID), CONSTRAINT UQ_BOOK_CODE UNIQUE (CODE))"),
        QStringLiteral("CREATE TRIGGER BOOK_BI FOR BOOK BEFORE INSERT AS BEGIN "
                       "IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER; END"),
        QStringLiteral("CREATE TABLE BOOK_CODES (ID TID NOT NULL, ID_BOOK_TOLMAR TID, "
                       "CONSTRAINT PK_BOOK_CODES PRIMARY KEY (ID), "
                       "CONSTRAINT FK_BOOK_CODES FOREIGN KEY (ID) REFERENCES BOOK (ID))"),
        QStringLiteral("CREATE TABLE BOOK_REF (ID TID NOT NULL, ID_BOOK TID, NOTE VARCHAR(40), "
                       "CONSTRAINT PK_BOOK_REF PRIMARY KEY (ID), "
                       "CONSTRAINT FK_BOOK_REF FOREIGN KEY (ID_BOOK) REFERENCES BOOK (ID))"),
        QStringLiteral("CREATE TRIGGER BOOK_REF_BI FOR BOOK_REF BEFORE INSERT AS BEGIN "
                       "IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER; END"),
        QStringLiteral("CREATE PROCEDURE CHANGE_ID_BOOK (ID2 TID, ID1NEW TID) AS BEGIN "
                       "UPDATE BOOK_REF SET ID_BOOK = :ID1NEW WHERE ID_BOOK = :ID2; "
                       "DELETE FROM BOOK_CODES WHERE ID = :ID2; "
                       "DELETE FROM BOOK WHERE ID = :ID2; END"),
        QStringLiteral("CREATE TABLE PLAIN_BOOK (ID TID NOT NULL, NAME VARCHAR(100), "
                       "CONSTRAINT PK_PLAIN_BOOK PRIMARY KEY (ID))"),
        QStringLiteral("CREATE TABLE A_VERY_LONG_BOOK_TABLE_NAME (ID TID NOT NULL, NAME VARCHAR(100), "
                       "CONSTRAINT PK_A_VERY_LONG_BOOK PRIMARY KEY (ID))"),
        QStringLiteral("CREATE PROCEDURE CHANGE_ID_A_VERY_LONG_BOOK_TABL (ID2 TID, ID1NEW TID) AS BEGIN "
                       "DELETE FROM A_VERY_LONG_BOOK_TABLE_NAME WHERE ID = :ID2; END"),
    };
    for (const QString &s : ddl)
        apptest::exec(db, s);
    // New rows get ids above the fixed ones below.
    apptest::exec(db, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 1000"));
    // The books differ on purpose. Book 1 has every column filled, a two-line note, a codes row
    // and one reference; book 2 has two references and no codes row; book 3 has no references.
    // Books 2 and 3 leave NOTE, PRICE and REGDATE Null.
    const QStringList rows = {
        QStringLiteral("INSERT INTO BOOK (ID, NAME, CODE, NOTE, PRICE, REGDATE) "
                       "VALUES (1, 'Россия', 'RU', 'первая' || ascii_char(13) || ascii_char(10) || 'вторая', "
                       "12.5, '2024-03-01')"),
        QStringLiteral("INSERT INTO BOOK (ID, NAME, CODE) VALUES (2, 'Германия', 'DE')"),
        QStringLiteral("INSERT INTO BOOK (ID, NAME, CODE) VALUES (3, 'Франция', 'FR')"),
        QStringLiteral("INSERT INTO BOOK_CODES (ID, ID_BOOK_TOLMAR) VALUES (1, 501)"),
        QStringLiteral("INSERT INTO BOOK_REF (ID, ID_BOOK, NOTE) VALUES (11, 1, 'ref to 1')"),
        QStringLiteral("INSERT INTO BOOK_REF (ID, ID_BOOK, NOTE) VALUES (12, 2, 'ref to 2')"),
        QStringLiteral("INSERT INTO BOOK_REF (ID, ID_BOOK, NOTE) VALUES (13, 2, 'second ref to 2')"),
        QStringLiteral("INSERT INTO PLAIN_BOOK (ID, NAME) VALUES (1, 'a')"),
        QStringLiteral("INSERT INTO PLAIN_BOOK (ID, NAME) VALUES (2, 'b')"),
        QStringLiteral("INSERT INTO A_VERY_LONG_BOOK_TABLE_NAME (ID, NAME) VALUES (1, 'a')"),
        QStringLiteral("INSERT INTO A_VERY_LONG_BOOK_TABLE_NAME (ID, NAME) VALUES (2, 'b')"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

// The book over BOOK with BOOK_REF as its detail table. Its select text and
// windows are set by each test.
class TBookElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("BOOK"); }
    QString TableNameDetail() const override { return QStringLiteral("BOOK_REF"); }
    // Returns the field as it is at the moment of the call, so a test can change the select text
    // on an element that already exists. The window classes below work the same way.
    QString SQLText() const override { return Select; }
    TkwFormClass GetEditFormClass() const override { return EditClass; }
    TkwFormClass GetEditFormClassDetail() const override { return EditClassDetail; }
    TkwFormClass GetSelectFormClass() const override { return SelectClass; }
    TkwFormClass GetSelectFormClassDetail() const override { return SelectClassDetail; }
    // The four value handlers are defined further down, because they need the complete
    // TBookEditForm, which is declared after this class.
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
    void OnGetValuesDetail(QDialog *Form) override;
    void OnSetValuesDetail(QDialog *Form) override;
    void OnAfterUpdate() override
    {
        // Counted before the throw, so a failing call is included in the number.
        ++AfterUpdateCalls;
        if (FailAfterUpdate)
            throw kw::Exception(QStringLiteral("after update failed"));
    }

    // The last statement texts of the read and write queries.
    QString ReadSQL() const { return QueryRead->sql(); }
    QString WriteSQL() const { return QueryWrite->sql(); }
    kw::fb::Transaction *WriteTransaction() const { return QueryWrite->transaction(); }

    QString Select;
    TkwFormClass EditClass, EditClassDetail, SelectClass, SelectClassDetail;
    int AfterUpdateCalls = 0;
    // Makes the hook throw, so a test can see what the element does when a step after the update
    // fails.
    bool FailAfterUpdate = false;
};

// The same table under another class name.
class TOtherBookElement : public TBookElement
{
    Q_OBJECT
public:
    using TBookElement::TBookElement;
};

class TPlainBookElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    // Only the table name is overridden; windows and select text are left to the base class. The
    // schema above has no CHANGE_ID_ procedure for this table.
    QString TableName() const override { return QStringLiteral("PLAIN_BOOK"); }
};

class TLongBookElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    // With the CHANGE_ID_ prefix this name has 10 + 27 = 37 characters. The procedure created
    // above has the first 31 of them as its name, so a join works only if the name is cut at the
    // same place.
    QString TableName() const override { return QStringLiteral("A_VERY_LONG_BOOK_TABLE_NAME"); }
};

// A list window as an owner: records what the element tells it.
class TFakeListWindow : public QWidget, public IkwRefControlInterface, public IkwRefControlInterfaceDetail
{
    Q_OBJECT
public:
    // The class name is given by the test and not taken from the element, so an owner can also
    // report a class that does not match.
    explicit TFakeListWindow(const QString &ElementClassName) : ClassName(ElementClassName) {}
    QString GetID() override { return Element() ? Element()->ID() : QString(); }
    // Apart from GetID(), the id accessors use the element without checking for one, so a test
    // creates the element with this window as its owner before calling them.
    void SetID(const QString &Value) override { Element()->SetID(Value); }
    qint64 GetIDInt() override { return Element()->GetIDInt(); }
    void SetIDInt(qint64 Value) override { Element()->SetIDInt(Value); }
    // The kind of the last operation is logged as a number, which shows why the element asked for
    // the list to be reopened.
    void Open() override { Log << QStringLiteral("Open %1").arg(int(Element()->LastOperationKind())); }
    // Reports success without looking for anything; the log entry is all that is kept. A test of a
    // failed search needs another owner.
    bool FindRec(const QString &ID) override
    {
        Log << QStringLiteral("FindRec %1").arg(ID);
        return true;
    }
    void CheckSetIDEvent() override { Log << QStringLiteral("CheckSetIDEvent"); }
    QString GetElementClassName() override { return ClassName; }
    // No rows are ever marked here, so the element has just the current id to work with.
    qint64 GetMultiSelectIDCount() override { return 0; }
    QString GetMultiSelectID(qint64) override { return {}; }
    QString GetFilterString() override { return {}; }
    void SetFilterString(const QString &) override {}
    QString GetIDDetail() override { return Element()->IDDetail(); }
    void SetIDDetail(const QString &Value) override { Element()->SetIDDetail(Value); }
    qint64 GetIDIntDetail() override { return Element()->GetIDIntDetail(); }
    void SetIDIntDetail(qint64 Value) override { Element()->SetIDIntDetail(Value); }
    void OpenDetail() override { Log << QStringLiteral("OpenDetail %1").arg(int(Element()->LastOperationKind())); }
    bool FindRecDetail(const QString &ID) override
    {
        Log << QStringLiteral("FindRecDetail %1").arg(ID);
        return true;
    }
    void CheckSetIDEventDetail() override { Log << QStringLiteral("CheckSetIDEventDetail"); }

    // Looks at direct children only, so an element that belongs to something inside the window is
    // not taken by mistake. The result is null until an element has been created with this owner.
    TkwRefElement *Element() const { return findChild<TkwRefElement *>(QString(), Qt::FindDirectChildrenOnly); }

    QString ClassName;
    // Holds the calls in the order they came, so a test can compare the whole sequence.
    QStringList Log;
};

// The edit window of the book: code, name and code columns as line edits.
class TBookEditForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBookEditForm(QObject *Owner) : QDialog(OwnerWindow(Owner))
    {
        auto *l = new QVBoxLayout(this);
        // Goes through the addresses of the members, so one loop creates each edit, stores it in
        // its field and adds it to the layout. The dialog is their parent and deletes them.
        for (QLineEdit **e : {&EditID, &EditName, &EditCode}) {
            *e = new QLineEdit(this);
            l->addWidget(*e);
        }
        ++Created;
    }
    ~TBookEditForm() override { ++Freed; }
    QLineEdit *EditID = nullptr;
    QLineEdit *EditName = nullptr;
    QLineEdit *EditCode = nullptr;
    // Created and Freed count over the whole run and are not reset by the fixture. A test should
    // zero them or compare differences; equal growth means that each window opened was also
    // deleted.
    static inline int Created = 0;
    static inline int Freed = 0;
};

inline void TBookElement::OnGetValues(QDialog *Form)
{
    // The cast is not checked at run time, so EditClass has to be TBookEditForm or a class derived
    // from it whenever these handlers are used.
    auto *f = static_cast<TBookEditForm *>(Form);
    f->EditID->setText(AsString(QStringLiteral("ID")));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    f->EditCode->setText(AsString(QStringLiteral("CODE")));
}

inline void TBookElement::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TBookEditForm *>(Form);
    // An empty code is left out instead of being set as an empty text, so a new row does not get a
    // meaningless ID. Name and code are passed on even when they are empty.
    if (!f->EditID->text().isEmpty())
        SetValue(QStringLiteral("ID"), f->EditID->text());
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    SetValue(QStringLiteral("CODE"), f->EditCode->text());
}

inline void TBookElement::OnGetValuesDetail(QDialog *Form)
{
    // The detail rows use the same window class, with the name edit standing for NOTE; the other
    // two edits stay empty.
    static_cast<TBookEditForm *>(Form)->EditName->setText(DetailAsString(QStringLiteral("NOTE")));
}

inline void TBookElement::OnSetValuesDetail(QDialog *Form)
{
    SetValueDetail(QStringLiteral("NOTE"), static_cast<TBookEditForm *>(Form)->EditName->text());
}

// A pick window: reports the class name and the ids the test gives it.
class TBookPickForm : public QDialog, public IkwRefControlInterface
{
    Q_OBJECT
public:
    // The owner is only remembered, not made the parent, so destroying the owner does not delete
    // this window. Last lets a test reach a window that the element created by itself.
    explicit TBookPickForm(QObject *Owner) : QDialog(nullptr), OwnerObject(Owner) { Last = this; }
    ~TBookPickForm() override
    {
        // Cleared only if no newer window has taken its place, so deleting an older one does not
        // lose the pointer to the current one.
        if (Last == this)
            Last = nullptr;
    }
    QString GetID() override { return ChosenID; }
    void SetID(const QString &Value) override { ChosenID = Value; }
    // An empty or non-numeric choice gives 0 here, while GetID() returns the text unchanged.
    qint64 GetIDInt() override { return ChosenID.toLongLong(); }
    void SetIDInt(qint64 Value) override { ChosenID = QString::number(Value); }
    void Open() override {}
    bool FindRec(const QString &ID) override
    {
        Calls << QStringLiteral("FindRec ") + ID;
        // The id searched for becomes the choice, so a window closed without any other action
        // returns the row it was opened on.
        ChosenID = ID;
        return true;
    }
    void CheckSetIDEvent() override {}
    QString GetElementClassName() override { return ReportedClass; }
    qint64 GetMultiSelectIDCount() override { return Picked.size(); }
    // An index outside the list gives an empty text and not an error.
    QString GetMultiSelectID(qint64 Index) override { return Picked.value(qsizetype(Index)); }
    QString GetFilterString() override { return Filter; }
    void SetFilterString(const QString &Value) override
    {
        Calls << QStringLiteral("SetFilterString ") + Value;
        Filter = Value;
    }

    QObject *OwnerObject = nullptr;
    QString ChosenID;
    QStringList Picked;
    QString Filter;
    QStringList Calls;
    // Static, because the element creates the window itself: the test has to set the reported
    // class before the window exists. The fixture sets it again for each test.
    static inline QString ReportedClass;
    static inline TBookPickForm *Last = nullptr;
};

// Collects the statements the Firebird layer prepares while it lives.
class TSqlCapture
{
public:
    // The monitor is shared by the whole Firebird layer and holds a pointer to this object. Keep
    // one capture at a time and let it go out of scope before the next: the destructor removes the
    // monitor and does not bring back an earlier one. Kinds other than Prepare and Transaction are
    // ignored.
    TSqlCapture()
    {
        kw::fb::setSqlMonitor([this](kw::fb::TraceKind kind, const QString &sql) {
            if (kind == kw::fb::TraceKind::Prepare)
                Prepared << sql;
            else if (kind == kw::fb::TraceKind::Transaction)
                Transactions << sql;
        });
    }
    ~TSqlCapture() { kw::fb::setSqlMonitor({}); }
    QStringList Prepared;
    QStringList Transactions;
};

// Base for the element tests. Each test starts with fresh tables, the pick window reporting the
// usual element class, and a default answer for windows nobody expected.
class RefBookTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        // The tables are created and filled before connectDM(), so the code under test finds the
        // finished schema once it is connected.
        createBookTables(*other);
        connectDM();
        // The name includes the namespace, because that is how Qt's meta-object reports the class
        // of TBookElement.
        TBookPickForm::ReportedClass = QStringLiteral("reftest::TBookElement");
        TRefBookHooks::AutomationObjectCount = {};
        // A window no test expected fails the test instead of waiting for a user.
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            // The class name and all label texts go into the failure message, which is usually
            // enough to tell which window appeared. ADD_FAILURE() does not leave the function, so
            // the window is still closed with cancel and the test can end.
            QString shown = QString::fromLatin1(d->metaObject()->className());
            for (QLabel *l : d->findChildren<QLabel *>())
                shown += QLatin1Char(' ') + l->text();
            ADD_FAILURE() << "unexpected window: " << shown.toStdString();
            d->done(mrCancel);
        });
    }
    void TearDown() override
    {
        // Queued answers and the hook are global, so they are cleared here to keep an unused one
        // from reaching the next test.
        kw::widgets::clearModalAnswers();
        TRefBookHooks::AutomationObjectCount = {};
        apptest::DMTest::TearDown();
    }
    kw::Variant dbValue(const QString &sql, const QList<kw::Variant> &params = {})
    {
        // Reads through other and not through the element's own queries, so the check does not
        // rely on the code being tested.
        return apptest::value(*other, sql, params);
    }
};

}  // namespace reftest

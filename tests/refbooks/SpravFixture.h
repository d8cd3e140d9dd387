#pragma once

// A goods book of 300 rows for the list-window tests: flags the row colours
// and the predefined filters look at (ISBAD, TOLMAR_ID, CAN_USE, ISENABLED),
// a remainder column, a row that another table refers to, a codes table,
// names with quotes, mixed case and a few Null names; its element, edit
// window and list window, and a book whose select joins two selects by UNION.

#include "RefBookFixture.h"

#include "grids/kwDBGrid.h"
#include "grids/kwdbGridSaver.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/tmspravUnit.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace spravtest {

constexpr int kRows = 300;

// The name of row i (1..kRows); rows 299 and 300 have none.
inline QString goodsName(int i)
{
    static const char16_t *const words[] = {u"Аспирин", u"парацетамол", u"АНАЛЬГИН", u"Но-шпа", u"Цитрамон"};
    if (i >= 299)
        return QString();
    QString n = QStringLiteral("Товар %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString::fromUtf16(words[i % 5]);
    if (i == 7)
        n = QString::fromUtf16(u"Масло \"О'Лайн\"");
    return n;
}

inline void createGoodsTables(kw::fb::Database &db)
{
    const QStringList ddl = {
        QStringLiteral("CREATE TABLE GOODSX (ID TID NOT NULL, NAME VARCHAR(100), NAMENORM VARCHAR(100), "
                       "ISBAD SMALLINT, TOLMAR_ID TID, CAN_USE SMALLINT, ISENABLED SMALLINT, OSTAT NUMERIC(15,3), "
                       "NOTE BLOB SUB_TYPE TEXT, CONSTRAINT PK_GOODSX PRIMARY KEY (ID))"),
        QStringLiteral("CREATE TRIGGER GOODSX_BI FOR GOODSX BEFORE INSERT OR UPDATE AS BEGIN "
                       "IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_SUPER; "
                       "NEW.NAMENORM = UPPER(NEW.NAME); END"),
        QStringLiteral("CREATE TABLE GOODSX_REF (ID TID NOT NULL, ID_GOODSX TID, "
                       "CONSTRAINT PK_GOODSX_REF PRIMARY KEY (ID), "
                       "CONSTRAINT FK_GOODSX_REF FOREIGN KEY (ID_GOODSX) REFERENCES GOODSX (ID))"),
        QStringLiteral("CREATE TABLE GOODSX_CODES (ID TID NOT NULL, ID_GOODSX TID, CODE VARCHAR(20), "
                       "CONSTRAINT PK_GOODSX_CODES PRIMARY KEY (ID))"),
        QStringLiteral("CREATE TABLE OTHERX (ID TID NOT NULL, NAME VARCHAR(100), NAMENORM VARCHAR(100), "
                       "CONSTRAINT PK_OTHERX PRIMARY KEY (ID))"),
        QStringLiteral("CREATE TABLE NONAMEX (ID TID NOT NULL, TITLE VARCHAR(100), "
                       "CONSTRAINT PK_NONAMEX PRIMARY KEY (ID))"),
    };
    for (const QString &s : ddl)
        apptest::exec(db, s);
    apptest::exec(db, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 5000"));
    {
        kw::fb::Transaction t(&db, apptest::writeWords());
        t.start();
        kw::fb::Query q(&db, &t);
        q.setSQL(QStringLiteral("INSERT INTO GOODSX (ID, NAME, ISBAD, TOLMAR_ID, CAN_USE, ISENABLED, OSTAT, NOTE) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 1; i <= kRows; ++i) {
            const QString name = goodsName(i);
            q.setParams({kw::Variant(qint64(i)), name.isEmpty() ? kw::Variant::null() : kw::Variant(name),
                         kw::Variant(i % 10 == 0 ? 1 : 0),
                         i % 4 == 0 ? kw::Variant::null() : kw::Variant(qint64(100000 + i)),
                         kw::Variant(i % 20 == 0 ? 0 : 1), kw::Variant(i % 25 == 0 ? 0 : 1), kw::Variant(i % 3),
                         i == 1 ? kw::Variant(QStringLiteral("строка 1\r\nстрока 2")) : kw::Variant::null()});
            q.execQuery();
        }
        t.commit();
    }
    apptest::exec(db, QStringLiteral("INSERT INTO GOODSX_REF (ID, ID_GOODSX) VALUES (1, 2)"));
    apptest::exec(db, QStringLiteral("INSERT INTO GOODSX_CODES (ID, ID_GOODSX, CODE) VALUES (1, 3, 'A')"));
    apptest::exec(db, QStringLiteral("INSERT INTO GOODSX_CODES (ID, ID_GOODSX, CODE) VALUES (2, 3, 'B')"));
    apptest::exec(db, QStringLiteral("INSERT INTO GOODSX_CODES (ID, ID_GOODSX, CODE) VALUES (3, 4, 'C')"));
    for (int i = 1; i <= 5; ++i)
        apptest::exec(db, QStringLiteral("INSERT INTO OTHERX (ID, NAME, NAMENORM) VALUES (?, ?, ?)"),
                      {kw::Variant(qint64(i)), QStringLiteral("Другой %1").arg(i), QStringLiteral("ДРУГОЙ %1").arg(i)});
    apptest::exec(db, QStringLiteral("INSERT INTO NONAMEX (ID, TITLE) VALUES (1, 'x')"));
}

// The goods book; its select and windows are set by each test.
class TGoodsElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("GOODSX"); }
    QString SQLText() const override { return Select; }
    TkwFormClass GetEditFormClass() const override { return EditClass; }
    TkwFormClass GetSelectFormClass() const override { return SelectClass; }
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
    static inline QString Select;
    static inline TkwFormClass EditClass;
    static inline TkwFormClass SelectClass;
};

class TOtherElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("OTHERX"); }
};

class TNoNameElement : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("NONAMEX"); }
};

// The goods list window.
class TGoodsListForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TGoodsListForm(QObject *Owner) : TSpravForm(Owner, kwRefElementClass<TGoodsElement>()) {}
};

// The list of the fixture's BOOK, whose detail table is BOOK_REF.
class TBookListForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TBookListForm(QObject *Owner) : TSpravForm(Owner, kwRefElementClass<reftest::TBookElement>()) {}
};

class TOtherListForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TOtherListForm(QObject *Owner) : TSpravForm(Owner, kwRefElementClass<TOtherElement>()) {}
};

class TNoNameListForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TNoNameListForm(QObject *Owner) : TSpravForm(Owner, kwRefElementClass<TNoNameElement>()) {}
};

// The edit window of the goods: the name.
class TGoodsEditForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGoodsEditForm(QObject *Owner) : QDialog(OwnerWindow(Owner))
    {
        EditName = new QLineEdit(this);
        (new QVBoxLayout(this))->addWidget(EditName);
    }
    QLineEdit *EditName = nullptr;
};

inline void TGoodsElement::OnGetValues(QDialog *Form)
{
    static_cast<TGoodsEditForm *>(Form)->EditName->setText(AsString(QStringLiteral("NAME")));
}

inline void TGoodsElement::OnSetValues(QDialog *Form)
{
    SetValue(QStringLiteral("NAME"), static_cast<TGoodsEditForm *>(Form)->EditName->text());
}

// Answers the goods edit window with a name.
inline kw::widgets::ModalAnswer typeName(const QString &name)
{
    return [name](QDialog *d) {
        auto *f = qobject_cast<TGoodsEditForm *>(d);
        ASSERT_TRUE(f) << d->metaObject()->className();
        f->EditName->setText(name);
        d->done(mrOk);
    };
}

// Types a text into a widget key by key, as a keyboard of any layout does.
inline void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

class SpravTest : public reftest::RefBookTest
{
protected:
    void SetUp() override
    {
        reftest::RefBookTest::SetUp();
        createGoodsTables(*other);
        TGoodsElement::Select.clear();
        TGoodsElement::EditClass = kwFormClass<TGoodsEditForm>();
        TGoodsElement::SelectClass = kwFormClass<TGoodsListForm>();
        kw::widgets::clearModalAnswers();
        setNoWindowExpected();
        // Lists fetch in the background only where a test says so.
        AppIniFile()->SetAutoFetch(false);
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TSpravForm *>(w) || w->inherits("TAdvFindForm"))
                windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        reftest::RefBookTest::TearDown();
    }
    // A window no test expected fails the test instead of waiting for a user.
    void setNoWindowExpected()
    {
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            QString shown = QString::fromLatin1(d->metaObject()->className());
            for (QLabel *l : d->findChildren<QLabel *>())
                shown += QLatin1Char(' ') + l->text();
            ADD_FAILURE() << "unexpected window: " << shown.toStdString();
            d->done(mrCancel);
        });
    }
    // A list window of the book, shown and opened.
    template <class TForm = TGoodsListForm>
    TForm *openList(QObject *owner = nullptr)
    {
        auto *f = new TForm(owner);
        f->show();
        QApplication::setActiveWindow(f);
        return f;
    }
    // The grid of an active window has the keyboard focus.
    static void focusGrid(TSpravForm *f)
    {
        QApplication::setActiveWindow(f);
        f->Grid->setFocus();
    }
    static QStringList names(TFbDataSet *ds)
    {
        ds->FetchAll();
        QStringList out;
        const int name = ds->FieldByName(QStringLiteral("NAME")).Index();
        for (int r = 0; r < ds->rowCount(); ++r)
            out << ds->rowText(r, name);
        return out;
    }
    static QString current(TFbDataSet *ds, const char *field = "NAME")
    {
        return ds->FieldByName(QLatin1String(field)).AsString();
    }
};

}  // namespace spravtest

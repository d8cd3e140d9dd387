#pragma once

// The books of subscribers, currencies, price-list groups and users over the
// test's own copy of the database built from the project's schema: a
// connected data module, modal windows answered by the tests, and every
// list window freed after each test.

#include "app/DMTestSupport.h"
#include "core/kwAdminRight.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/dataset/DataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>

namespace booktest {

// Answers a message box and keeps its text.
inline kw::widgets::ModalAnswer message(QStringList *shown)
{
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        ASSERT_TRUE(m) << d->metaObject()->className();
        *shown << m->Labmess->text();
        d->done(mrOk);
    };
}

// Answers a confirmation with "Да" (1) or "Нет" (2) and keeps its question.
inline kw::widgets::ModalAnswer confirm(int result, QStringList *asked)
{
    return [=](QDialog *d) {
        auto *c = qobject_cast<TConfirmForm1 *>(d);
        ASSERT_TRUE(c) << d->metaObject()->className();
        *asked << c->LabelText->text();
        d->done(result);
    };
}

// An answer for a window of class T.
template <class T>
kw::widgets::ModalAnswer answer(std::function<void(T *)> fill)
{
    return [fill](QDialog *d) {
        auto *f = qobject_cast<T *>(d);
        ASSERT_TRUE(f) << "expected " << T::staticMetaObject.className() << ", got " << d->metaObject()->className();
        fill(f);
    };
}

// Types a text into a widget key by key, as a keyboard of any layout does.
inline void typeInto(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

class ExchangeBooksTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        connectDM();
        AppIniFile()->SetAutoFetch(false);
        SetAdminRightCheck([] { return true; });
        kw::widgets::clearModalAnswers();
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            QString shown = QString::fromLatin1(d->metaObject()->className());
            for (QLabel *l : d->findChildren<QLabel *>())
                shown += QLatin1Char(' ') + l->text();
            ADD_FAILURE() << "unexpected window: " << shown.toStdString();
            d->done(mrCancel);
        });
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TSpravForm *>(w))
                windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        SetAdminRightCheck({});
        apptest::DMTest::TearDown();
    }
    void exec(const QString &sql, const QList<kw::Variant> &params = {}) { apptest::exec(*other, sql, params); }
    kw::Variant dbValue(const QString &sql, const QList<kw::Variant> &params = {})
    {
        return apptest::value(*other, sql, params);
    }
    qint64 insertId(const QString &sql, const QList<kw::Variant> &params = {})
    {
        return apptest::value(*other, sql + QStringLiteral(" returning id"), params).toInt64();
    }
    template <class TForm>
    TForm *openList(QObject *owner = nullptr)
    {
        auto *f = new TForm(owner);
        f->show();
        QApplication::setActiveWindow(f);
        return f;
    }
    // The values of one column of every row of a list.
    static QStringList column(TDataSet *ds, const char *field)
    {
        if (auto *fb = dynamic_cast<TFbDataSet *>(ds))
            fb->FetchAll();
        QStringList out;
        const int i = ds->FieldByName(QLatin1String(field)).Index();
        for (int r = 0; r < ds->rowCount(); ++r)
            out << ds->rowText(r, i);
        return out;
    }
};

}  // namespace booktest

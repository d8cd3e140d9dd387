/*
 * Prepares a database for tests of the mail windows and guards them against unexpected dialogs.
 * SetUp writes the subscribers through the separate connection `other` before it calls connectDM()
 * and fetches the mail store, so both start with the rows in place. A test queues answers made by
 * messageBox() or confirmation(), which record a dialog's text in the caller's list and close it.
 * TearDown checks that no queued answer is left, deletes the windows still showing and puts the
 * global role back before the base class finishes.
 */
#pragma once

// The wholesaler's exchange windows over a private copy of the schema database:
// own subscriber 1001, two enabled pharmacies and a disabled one, the exchange
// server's address, the mail store, and modal windows answered by the tests
// (any window nobody expects fails the test).

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "app/ExchangeTypes.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace mailwin {

// Answers a message box and keeps its caption and text as "caption|text".
inline kw::widgets::ModalAnswer messageBox(QStringList *shown)
{
    // The capture copies the pointer, not the list, so the list must live until the dialog has
    // been answered.
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        ASSERT_TRUE(m) << d->metaObject()->className();
        *shown << m->windowTitle() + u'|' + m->Labmess->text();
        d->done(mrOk);
    };
}

// Answers a confirmation with "Да" (mrOk) or "Нет" and keeps its question.
inline kw::widgets::ModalAnswer confirmation(int result, QStringList *asked)
{
    return [=](QDialog *d) {
        auto *c = qobject_cast<TConfirmForm1 *>(d);
        ASSERT_TRUE(c) << d->metaObject()->className();
        *asked << c->LabelText->text();
        d->done(result);
    };
}

class ExchangeWindowsTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        // The role is a global; without this copy later tests in the same process would inherit
        // stWHS.
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        apptest::exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                             "'server@kavit.example'"));
        const QString insert = QStringLiteral(
            "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values (?, ?, ?, ?, ?)");
        apptest::exec(*other, insert, {1001, QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"), 2, 1});
        apptest::exec(*other, insert, {1002, QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"), 1, 1});
        apptest::exec(*other, insert, {1003, QStringLiteral("Аптека №7"), QStringLiteral("apteka7@example.ru"), 1, 1});
        // The last value sets isenabled to 0, so packages made for all organisations go to 1002
        // and 1003 but not to this one.
        apptest::exec(*other, insert,
                      {1005, QStringLiteral("Закрытая аптека"), QStringLiteral("closed@example.ru"), 1, 0});
        connectDM();
        AppIniFile()->SetAutoFetch(false);
        store = EnsureTolmarMail();
        ASSERT_NE(store, nullptr);
        kw::widgets::clearModalAnswers();
        // Names the dialog's class and labels in the failure, then cancels it so that its modal
        // loop ends instead of hanging the test.
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            QString shown = QString::fromLatin1(d->metaObject()->className());
            for (QLabel *l : d->findChildren<QLabel *>())
                shown += u' ' + l->text();
            ADD_FAILURE() << "unexpected window: " << shown.toStdString();
            d->done(mrCancel);
        });
    }
    void TearDown() override
    {
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
        kw::widgets::clearModalAnswers();
        // Deleting one window can delete another it owns; the QPointer then turns null and the
        // loop skips it.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows << w;
        for (const QPointer<QWidget> &w : windows)
            if (w && w->isVisible())
                delete w.data();
        // Objects passed to deleteLater() wait for an event loop, so they are destroyed here,
        // ahead of the base class's teardown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppSubscriberType = savedRole;
        DMTest::TearDown();
    }

    // (type code, recipients) of every outbox message, oldest first.
    QStringList outbox()
    {
        QStringList out;
        kw::fb::Transaction tr(other.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(other.get(), &tr);
        tr.start();
        q.setSQL(QStringLiteral("select msg_code, recipients from mail_messages where folder_type = 3 order by id"));
        for (q.execQuery(); !q.eof(); q.next())
            out << q.value(0).toString().trimmed() + u' ' + q.value(1).toString();
        tr.commit();
        return out;
    }
    // The newest stored message.
    TTolmarMessage lastMessage()
    {
        TTolmarMessage m;
        // max(id) is null on an empty table; the test then fails here and gets an empty message.
        const kw::Variant id = apptest::value(*other, QStringLiteral("select max(id) from mail_messages"));
        EXPECT_FALSE(id.isNull());
        if (!id.isNull()) {
            EXPECT_TRUE(store->GetMessageById(int(id.toInt64()), m));
        }
        return m;
    }

    TSubscriberTypes savedRole = stNONE;
    TdmTolmarMail *store = nullptr;
};

} // namespace mailwin

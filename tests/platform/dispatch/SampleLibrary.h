/*
 * Builds one type library and one automation class that implements it, so that tests can call
 * members by name against real C++ methods. sampleLibrary describes the interfaces,
 * Thing::thingClass ties those names to code, and registerThing offers Thing to the COM server
 * through a factory. Library and class are built once on first use and shared from then on. Two
 * process-wide flags let a test hold Thing::Wait in its loop and let it go.
 */
#pragma once

// A small automation library for the dispatch tests: "Sample.Thing" with an
// interface IThing derived from IBase, and "Sample.Nothing" (no factory).

#include "platform/dispatch/AutoObject.h"
#include "platform/dispatch/ComServer.h"
#include "platform/dispatch/TypeLibrary.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace dispatchtest {

inline const kw::TypeLibrary &sampleLibrary()
{
    using kw::TlParam;
    using kw::TlType;
    // Built by the first call and never deleted, so the reference stays valid until the process
    // ends, whatever the order in which other statics are destroyed.
    static const kw::TypeLibrary *lib = [] {
        auto *l = new kw::TypeLibrary(QStringLiteral("Sample"), QUuid::fromString(QLatin1String("{5D3C2D51-8D0B-4E5B-9A51-2B8E3A0F0A01}")),
                                      1, 0, QStringLiteral("Sample Library"));
        // IBase has an empty parent name and comes first, before IThing names it as its base. Ids
        // are 100 and up here and 201 and up in IThing, so the two ranges do not collide in the
        // derived interface.
        l->addInterface(QStringLiteral("IBase"), QUuid::fromString(QLatin1String("{5D3C2D51-8D0B-4E5B-9A51-2B8E3A0F0A02}")), QString(),
                        QStringLiteral("Base"))
            .method(QStringLiteral("Echo"), 100, {TlParam{QStringLiteral("Value"), TlType::variant(), {}}}, TlType::variant())
            .property(QStringLiteral("Name"), 101, TlType::text());
        // B carries 10 and On carries true in the slot that the other parameters leave empty.
        // NoCode is declared here but thingClass gives it no code, which makes it a member known
        // to the library alone.
        l->addInterface(QStringLiteral("IThing"), QUuid::fromString(QLatin1String("{5D3C2D51-8D0B-4E5B-9A51-2B8E3A0F0A03}")),
                        QStringLiteral("IBase"), QStringLiteral("Dispatch interface for Thing Object"))
            .method(QStringLiteral("Add"), 201,
                    {TlParam{QStringLiteral("A"), TlType::integer(), {}}, TlParam{QStringLiteral("B"), TlType::integer(), 10}},
                    TlType::integer())
            .method(QStringLiteral("Fail"), 202, {TlParam{QStringLiteral("Text"), TlType::text(), {}}})
            .method(QStringLiteral("Wait"), 203, {}, TlType::boolean())
            .method(QStringLiteral("Quick"), 204, {}, TlType::integer())
            .propertyGet(QStringLiteral("Child"), 205, TlType::interface(QStringLiteral("IThing")))
            .method(QStringLiteral("Stamp"), 206, {TlParam{QStringLiteral("When"), TlType::dateTime(), {}}}, TlType::dateTime())
            .method(QStringLiteral("Id"), 207, {TlParam{QStringLiteral("ID"), TlType::real(), {}}}, TlType::real())
            .method(QStringLiteral("NoCode"), 208)
            .method(QStringLiteral("Flag"), 209, {TlParam{QStringLiteral("On"), TlType::boolean(), true}}, TlType::text());
        l->addCoClass(QStringLiteral("Thing"), QUuid::fromString(QLatin1String("{5D3C2D51-8D0B-4E5B-9A51-2B8E3A0F0A04}")),
                      QStringLiteral("IThing"), QStringLiteral("Thing Object"));
        l->addCoClass(QStringLiteral("Base"), QUuid::fromString(QLatin1String("{5D3C2D51-8D0B-4E5B-9A51-2B8E3A0F0A05}")),
                      QStringLiteral("IBase"), QString());
        return l;
    }();
    return *lib;
}

// Released by Wait's nested loop when set.
inline bool &waitReleased()
{
    // Wait reads this flag and does not clear it: once it is true, later waits end at their first
    // tick until a test sets it back to false.
    static bool flag = false;
    return flag;
}
// True while Wait runs its loop.
inline bool &waitRunning()
{
    static bool flag = false;
    return flag;
}

// Its methods are small enough that a result shows at once whether arguments and results were
// converted properly on the way through.
class Thing : public kw::TAutoObject
{
public:
    Thing() : TAutoObject(thingClass()) {}

    static const kw::TAutoClass &thingClass()
    {
        // Calling sampleLibrary() in here makes sure the library exists before the names are bound
        // to it.
        static const kw::TAutoClass *cls = [] {
            auto *c = new kw::TAutoClass(sampleLibrary(), QStringLiteral("Thing"));
            c->bind(QStringLiteral("Echo"), &Thing::Echo);
            // Name is bound twice, and the kind tells reading from writing; methods need no kind.
            c->bind(QStringLiteral("Name"), kw::DispatchKind::PropertyGet, &Thing::GetName);
            c->bind(QStringLiteral("Name"), kw::DispatchKind::PropertyPut, &Thing::SetName);
            c->bind(QStringLiteral("Add"), &Thing::Add);
            c->bind(QStringLiteral("Fail"), &Thing::Fail);
            c->bind(QStringLiteral("Wait"), &Thing::Wait);
            // Quick has no Thing method behind it: the lambda gets the raw arguments and always
            // answers 7.
            c->implement(QStringLiteral("Quick"), kw::DispatchKind::Method,
                         [](kw::TAutoObject &, const kw::TAutoArgs &) { return kw::Variant(7); });
            c->bind(QStringLiteral("Child"), kw::DispatchKind::PropertyGet, &Thing::Child);
            c->bind(QStringLiteral("Stamp"), &Thing::Stamp);
            c->bind(QStringLiteral("Id"), &Thing::Id);
            c->bind(QStringLiteral("Flag"), &Thing::Flag);
            return c;
        }();
        return *cls;
    }

    kw::Variant Echo(const kw::Variant &v) { return v; }
    QString GetName() const { return name; }
    void SetName(const QString &n) { name = n; }
    int Add(int a, int b) { return a + b; }
    void Fail(const QString &text) { throw kw::Exception(text); }
    bool Wait()
    {
        // The nested loop keeps handling this thread's events while the call is still in progress,
        // so other work can run before Wait returns.
        QEventLoop loop;
        QTimer timer;
        // The flag is polled, as nothing signals its change. Even if it is already set on entry,
        // the loop runs until the first tick, about 10 ms.
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] {
            if (waitReleased())
                loop.quit();
        });
        timer.start(10);
        waitRunning() = true;
        loop.exec();
        waitRunning() = false;
        return true;
    }
    std::shared_ptr<Thing> Child()
    {
        // Created on first request and kept, so repeated reads give the same object, shared by
        // parent and caller. Creating it in the constructor would recurse without end.
        if (!child)
            child = kw::TAutoObject::create<Thing>();
        return child;
    }
    TDateTime Stamp(TDateTime when) { return TDateTime(when.value() + 1); }
    // The library declares this parameter and result as real, while the method takes a qint64, so
    // the call has to convert between them.
    double Id(qint64 id) { return double(id); }
    QString Flag(bool on) { return on ? QStringLiteral("да") : QStringLiteral("нет"); }

    QString name;
    std::shared_ptr<Thing> child;
};

inline void registerThing()
{
    // The factory gets a lambda that makes a new Thing per call; the cast keeps the shared
    // ownership and changes just the pointer type.
    kw::ComServer().RegisterFactory(std::make_shared<kw::TAutoObjectFactory>(
        Thing::thingClass(), [] { return std::static_pointer_cast<kw::TAutoObject>(kw::TAutoObject::create<Thing>()); }));
}

}  // namespace dispatchtest

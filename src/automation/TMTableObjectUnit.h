#pragma once

// TTMTableObject: the base of every table object of the automation server
// (the interfaces derived from ITMTable). Each object owns one server dataset
// (Dataset) and serves the ITMTable members by handing them to it; an object
// differs only in its query, whether it may be edited, a few members it
// replaces and the members of its own interface.
//
// A new table object:
//   class TTMThing : public TTMTableObject {
//   public:
//       TTMThing() : TTMTableObject(Class()) {}
//       void Initialize() override;      // TTMTableObject::Initialize(), then the query
//       static const kw::TAutoClass &Class();  // TableClass("TMThing"), then its own members
//   };
//   RegisterTableObjectFactory<TTMThing>();
//
// The class record made by TableClass starts with the standard forwarding of
// all ITMTable members (one table, shared by every table class); a class
// replaces a member by implementing it again (implement / bind).

#include "platform/dispatch/AutoObject.h"

#include <QString>

#include <functional>
#include <memory>

class TSRVWHSDataset;
class TkwRefElement;

class TTMTableObject : public kw::TAutoObject
{
public:
    explicit TTMTableObject(const kw::TAutoClass &AutoClass);
    ~TTMTableObject() override;

    // Creates the dataset: closed, read-only, without a query. Derived classes
    // call it first, then set their query (and, when editable, SetEditable).
    void Initialize() override;

    // The owned dataset; EOleException-free access after Initialize.
    TSRVWHSDataset &DS() const;
    std::unique_ptr<TSRVWHSDataset> Dataset;

    // Makes the object editable: the dataset writable, the update table and its
    // key fields ("id" unless given; empty: the table's primary key).
    void SetEditable(const QString &UpdateTable, const QString &KeyFields = QStringLiteral("id"));
    // Closes the dataset, binds the parameter and opens it again (needs the login).
    void Reopen(const QString &ParamName, const kw::Variant &Value);

    // The class record of coclass TMTable holding the standard forwarding (the
    // base interface: never created by clients).
    static const kw::TAutoClass &BaseClass();
    // A new class record (kept for the process's life) of a coclass whose
    // interface derives from ITMTable, starting with the standard forwarding.
    static kw::TAutoClass *TableClass(const QString &CoClass);

    // The pick window of an element (Select of the list objects): the chosen
    // row's id (its id text as a 64-bit integer, 0 when not a number) as a
    // double, 0 when the window is closed without a choice. Started by a
    // client, the program's windows are minimised afterwards. A window that
    // cannot be made fails the call. Chosen, when given, runs after a closing
    // with OK (a choice or none) with that id; when it fails, the call fails
    // and the windows stay as they are.
    static double PickWithElement(TkwRefElement &Element, const std::function<void(qint64 ChosenID)> &Chosen = {});
};

// Registers the class factory of a class with the process's automation server.
void RegisterAutoObjectFactory(const kw::TAutoClass &AutoClass, std::function<std::shared_ptr<kw::TAutoObject>()> Create);

template <class T>
void RegisterTableObjectFactory()
{
    RegisterAutoObjectFactory(T::Class(), [] { return std::static_pointer_cast<kw::TAutoObject>(kw::TAutoObject::create<T>()); });
}

// A Variant result of a table member in the form every client reads: arrays
// element by element, objects other than automation objects as their text.
kw::Variant ReadableVariant(const kw::Variant &Value);
// Bytes as a one-dimensional array of integers 0..255 (lower bound 0).
kw::Variant BytesVariant(const QByteArray &Bytes);

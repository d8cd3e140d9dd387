#pragma once

// The engine's own library: system routines (conversion, strings, math, date and time,
// Format, messages, variant arrays) and the standard classes (TObject, exceptions,
// TPersistent, TComponent, TStrings/TStringList, streams).

#include "platform/script/ScriptLines.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/fsScript.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

namespace kw::script {

void fillSystemLibrary(TfsScript &s);

// GetTickCount: milliseconds of the system's monotonic clock (time since boot), cut
// to 32 bits as the classic counter wraps after about 49.7 days. Tests replace the
// source to see the wrap; an empty function restores the clock.
quint32 tickCount();
void setTickCountSource(const std::function<quint64()> &source);

// Sleep: waits ms milliseconds, or less when the calling run is
// stopped meanwhile (Terminate, the program's end); the run then stops inside it.
void scriptSleep(TfsMethodHelper &h, qint64 ms);

// Functions of Basic the system library has no equivalent of (Len, Mid, Left, Right,
// InStr, UCase, LCase, CStr, CInt...); the Basic dialect looks names up there last.
void fillBasicLibrary(TfsScript &s);

// What Free does to an object: it releases what the object holds (files, widgets), frees
// the components it owns, leaves its owner's list and is marked freed, so that every
// later use raises "Invalid class typecast". However the object was made (a standard
// class, a module's constructor, a routine's result), with or without a handle.
void freeScriptObject(kw::VariantObject *obj);
inline void freeScriptObject(const std::shared_ptr<kw::VariantObject> &obj)
{
    freeScriptObject(obj.get());
}

// Delphi-style Format with a list of arguments ("%d", "%5.2f", "%s", "%x", "%*d", "%0:s").
QString formatText(const QString &format, const std::vector<Value> &args);

// Standard objects (the C++ side of the standard script classes).
class ScriptObjectBase : public kw::VariantObject
{
public:
    explicit ScriptObjectBase(QString cls) : m_class(std::move(cls)) {}
    QString className() const override { return m_class; }
    void setClassName(const QString &c) { m_class = c; }

private:
    QString m_class;
};

class ScriptException : public ScriptObjectBase, public ScriptTextual
{
public:
    using ScriptObjectBase::ScriptObjectBase;
    QString message;
    qint64 helpContext = 0;
    QString scriptText() const override { return message; }
};

class ScriptComponent : public ScriptObjectBase
{
public:
    using ScriptObjectBase::ScriptObjectBase;
    QString name;
    qint64 tag = 0;
    std::weak_ptr<kw::VariantObject> owner;
    std::vector<std::shared_ptr<kw::VariantObject>> components;
};

class ScriptStringList : public ScriptObjectBase
{
public:
    explicit ScriptStringList(QString cls = QStringLiteral("TStringList")) : ScriptObjectBase(std::move(cls)) {}
    ScriptLines items;
    // The objects attached to the lines; shorter than items when the last lines have
    // none (a list of plain texts keeps no second array).
    std::vector<Value> objects;
    Value objectAt(qsizetype i) const { return size_t(i) < objects.size() ? objects[size_t(i)] : Value(); }
    // Gives every line its entry (for the operations that move lines about).
    void fillObjects()
    {
        if (objects.size() < size_t(items.size()))
            objects.resize(size_t(items.size()));
    }
    bool sorted = false;
    int duplicates = 0;   // dupIgnore, dupAccept, dupError
    bool caseSensitive = false;
    QChar delimiter = QLatin1Char(',');
    QChar quoteChar = QLatin1Char('"');
    QChar nameValueSeparator = QLatin1Char('=');

    int add(const QString &s, const Value &obj = Value());
    void insert(int index, const QString &s, const Value &obj = Value());
    int indexOf(const QString &s) const;
    bool find(const QString &s, int &index) const;
    void sort();
    QString text() const;
    void setText(const QString &t);
    QString commaText() const;
    QString delimitedText() const;
    void setDelimitedText(const QString &t);
    int indexOfName(const QString &name) const;
    QString value(const QString &name) const;
    void setValue(const QString &name, const QString &v);
    int compare(const QString &a, const QString &b) const;
};

// TList and its descendants: an ordered list of object references.
class ScriptList : public ScriptObjectBase
{
public:
    explicit ScriptList(QString cls = QStringLiteral("TList")) : ScriptObjectBase(std::move(cls)) {}
    std::vector<Value> items;
};

class ScriptStream : public ScriptObjectBase, public ScriptFreeable
{
public:
    using ScriptObjectBase::ScriptObjectBase;
    virtual qint64 size() const = 0;
    virtual qint64 position() const = 0;
    virtual void seek(qint64 pos) = 0;
    virtual QByteArray read(qint64 count) = 0;
    virtual void write(const QByteArray &data) = 0;
    virtual void truncate(qint64 size) = 0;
};

class ScriptMemoryStream : public ScriptStream
{
public:
    explicit ScriptMemoryStream(QString cls = QStringLiteral("TMemoryStream")) : ScriptStream(std::move(cls)) {}
    QByteArray data;
    qint64 pos = 0;
    qint64 size() const override { return data.size(); }
    qint64 position() const override { return pos; }
    void seek(qint64 p) override { pos = std::clamp<qint64>(p, 0, data.size()); }
    QByteArray read(qint64 count) override;
    void write(const QByteArray &d) override;
    void truncate(qint64 s) override;
    void scriptFree() override { data.clear(); pos = 0; }
    // The code page of a string stream's texts (1251, 65001 for UTF-8, 866, 20866).
    int codePage = 1251;
};

// Texts of a string stream: encoded in and decoded from its code page; 0 is the
// system's ANSI code page (Windows-1251). Another number raises.
QByteArray encodeStreamText(int codePage, const QString &text);
QString decodeStreamText(int codePage, const QByteArray &bytes);

class ScriptFileStream : public ScriptStream
{
public:
    explicit ScriptFileStream(QString cls = QStringLiteral("TFileStream")) : ScriptStream(std::move(cls)) {}
    ~ScriptFileStream() override;
    void open(const QString &fileName, int mode);
    qint64 size() const override;
    qint64 position() const override;
    void seek(qint64 p) override;
    QByteArray read(qint64 count) override;
    void write(const QByteArray &d) override;
    void truncate(qint64 s) override;
    void scriptFree() override;

private:
    std::unique_ptr<QFile> m_file;
};

} // namespace kw::script

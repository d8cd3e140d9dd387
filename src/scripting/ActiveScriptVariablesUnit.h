#pragma once

// The variable store of the Windows Script host. Scripts see it as the object
// TOLMAR_VARS with the methods SETVAR(name, value) and GETVAR(name). Names are
// kept upper-cased; entries are only ever appended, and GETVAR answers with the
// first entry of a name, so a name set twice keeps its first value.

#include "platform/rtl/Variant.h"

#include <QList>
#include <QString>

struct TVarRec
{
    QString Name;   // upper-cased
    kw::Variant Value;
};

class TASVariables
{
public:
    void SETVAR(const QString &Name, const kw::Variant &Value);
    // The value of the first entry named Name (any case), or Unassigned.
    kw::Variant GETVAR(const QString &Name) const;

    const QList<TVarRec> &Items() const { return Items_; }

private:
    QList<TVarRec> Items_;
};

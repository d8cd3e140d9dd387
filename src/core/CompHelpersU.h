#pragma once

// Small objects that carry one value where a list keeps an object per entry
// (the read cache of the store-backed INI keeps its values this way).

#include <QList>
#include <QString>

// The common base, so a list can hold holders of different value types.
class TOBJHelperBase
{
public:
    virtual ~TOBJHelperBase() = default;
};

template <class T>
class TOBJHelper : public TOBJHelperBase
{
public:
    explicit TOBJHelper(const T &pValue) : FValue(pValue) {}
    T FValue;

    // The index of the first entry that is a holder of this type with exactly
    // this value (texts compared with letter case), or -1. Empty entries and
    // holders of other types are passed over.
    static int GetObjectIndex(const QList<const TOBJHelperBase *> &List, const T &pValue)
    {
        for (int i = 0; i < List.size(); ++i)
            if (const auto *h = dynamic_cast<const TOBJHelper<T> *>(List[i]); h && h->FValue == pValue)
                return i;
        return -1;
    }
};

using TStringObj = TOBJHelper<QString>;

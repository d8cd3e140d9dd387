#pragma once

// TDataSet and TField as scripts know them. Modules that hand datasets to scripts
// (queries, client datasets, tables) wrap them with wrapDataSet; the wrapper keeps the
// dataset alive while a script holds it.

#include "platform/dataset/DataSet.h"
#include "platform/script/SystemLibrary.h"

namespace kw::script {

class ScriptDataSet : public ScriptComponent
{
public:
    ScriptDataSet(std::shared_ptr<TDataSet> ds, const QString &cls) : ScriptComponent(cls), dataSet(std::move(ds)) {}
    std::shared_ptr<TDataSet> dataSet;
};

class ScriptField : public ScriptObjectBase
{
public:
    ScriptField(std::shared_ptr<TDataSet> ds, TField *f)
        : ScriptObjectBase(QStringLiteral("TField")), dataSet(std::move(ds)), field(f) {}
    std::shared_ptr<TDataSet> dataSet;   // keeps the field's dataset alive
    TField *field;
};

// The script value of a dataset (Null for nullptr).
Value wrapDataSet(const std::shared_ptr<TDataSet> &ds, const QString &className = QStringLiteral("TDataSet"));
// The dataset behind a script value; nullptr for nil; another object raises
// "Invalid class typecast".
TDataSet *dataSetOf(const Value &v);

void fillDataSetClasses(TfsScript &s);

} // namespace kw::script

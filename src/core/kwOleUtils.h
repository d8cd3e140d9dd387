#pragma once

// Calling a method of a late-bound (dispatch) object by name with arguments that
// the method may change.

#include "platform/dispatch/Dispatch.h"
#include "platform/rtl/Variant.h"

#include <QList>
#include <QString>

#include <memory>

class QIODevice;

// Calls MethodName on the dispatch object held in Obj. Params[i] is passed by
// reference when ByRefParams[i] is true (missing flags are false), and then holds
// what the method left there. At most 32 arguments.
kw::Variant InvokeOLEMethod(const kw::Variant &Obj, const QString &MethodName, QList<kw::Variant> &Params,
                            const QList<bool> &ByRefParams);

// The dispatch object a variant holds; raises EOleError otherwise.
std::shared_ptr<kw::Dispatch> AsDispatch(const kw::Variant &Value);
// The member id of Name; raises EOleError "Метод ... не найден в указанном объекте".
int GetDispIDOfName(const kw::Variant &Value, const QString &Name);
bool IsByRefParam(int Index, const QList<bool> &ByRefParams);

// Copies the whole content of the stream object held in Source into Destination at
// its position.
void CopyOleStreamToStream(const kw::Variant &Source, QIODevice &Destination);

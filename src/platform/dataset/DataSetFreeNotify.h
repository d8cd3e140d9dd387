#pragma once
// Free notifications of data sets: an object that keeps a pointer to a data
// set it does not own (a report manager, say) registers here and is told once,
// from the data set's destructor, so that it can forget the pointer.

#include <QtGlobal>

#include <functional>

class TDataSet;

namespace kw::ds {

using FreeNotifyId = quint64;

// OnFree runs when DataSet is destroyed (at most once; the registration then
// ends by itself). Returns the registration's id (never 0).
FreeNotifyId addFreeNotification(const TDataSet *DataSet, std::function<void()> OnFree);
// Ends a registration; an id that ended already (or 0) is ignored.
void removeFreeNotification(FreeNotifyId Id);

}  // namespace kw::ds

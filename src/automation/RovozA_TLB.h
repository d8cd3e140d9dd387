#pragma once

// The automation library "RovozA" 1.0: every interface of the workstation's
// automation objects with its members, dispatch ids, parameters and defaults,
// the coclasses (program identifiers "RovozA.<coclass>") and the enumeration
// TTMRefTableType. The identifiers (GUIDs) never change between versions.

#include <QString>

namespace kw {
class TypeLibrary;
}

namespace RovozA {

// The library, built on first use.
const kw::TypeLibrary &Library();

// "RovozA.<coclass>".
QString ProgID(const QString &CoClass);

// TTMRefTableType: the reference table of ITMRefTable.
enum TTMRefTableType { ttGoods = 0, ttProducer = 1, ttCertif = 2, ttAgent = 3, ttCountry = 4, ttValute = 5 };

}  // namespace RovozA

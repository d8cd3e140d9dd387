#pragma once

// The roles of the exchange and the kinds of synchronisation point: the small types
// that the data module and every exchange part name. Kept apart from tmDBUnit.h so
// that a header which only names them stays light.

#include <QString>

enum TSubscriberTypes { stNONE, stRTL, stWHS, stMGREM };
enum TSyncTimeType { sttSended, sttConfirmed, sttCustom };

// The workstation's own role (the start-up sets stWHS).
extern TSubscriberTypes AppSubscriberType;
// "R", "W", "H"; anything else "X".
QString SubscriberTypeCode(TSubscriberTypes Value);
QString AppSubscriberTypeCode();

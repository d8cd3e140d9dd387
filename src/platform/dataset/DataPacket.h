#pragma once

// The table file: an XML data packet.
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <DATAPACKET Version="2.0">
//     <METADATA><FIELDS>
//       <FIELD attrname="ID" fieldtype="i8" required="true"/>
//       <FIELD attrname="NAME" fieldtype="string" WIDTH="40"/>
//     </FIELDS><PARAMS/></METADATA>
//     <ROWDATA><ROW ID="1" NAME="Аспирин"/></ROWDATA>
//   </DATAPACKET>
//
// A missing attribute in a ROW is Null; an empty attribute is an empty string. Field types:
// string (WIDTH; SUBTYPE FixedChar, Guid), string.uni (WIDTH in bytes), i1 i2 i4 i8 ui1 ui2 ui4
// (i4 SUBTYPE Autoinc), boolean (TRUE/FALSE), r8 (SUBTYPE Money for currency), fixed and
// fixedFMT (WIDTH digits, DECIMALS), date (YYYYMMDD), time (HH:MM:SSmmm), dateTime and
// SQLdateTime (YYYYMMDDTHH:MM:SSmmm), bin.hex (SUBTYPE Text, WideText, Formatted: text;
// Binary, Graphics or none: Base64), bytes (WIDTH; Base64). Written in UTF-8; read in any
// encoding the prolog declares. A file that declares none and is not valid UTF-8 is read as
// Windows-1251 (older packets were written in that code page without saying so).

#include "platform/dataset/Fields.h"
#include "platform/dataset/RecordStore.h"

#include <QIODevice>
#include <QString>
#include <memory>
#include <vector>

namespace kw::ds {

struct PacketColumn
{
    QString name;
    TFieldType type = ftString;
    int size = 0;
    int precision = 0;
    bool required = false;
};

struct PacketData
{
    std::vector<PacketColumn> columns;
    std::shared_ptr<RecordStore> store;
    std::vector<std::uint32_t> order;
};

// Writes the records `order` of `store` (laid out as `columns`); raises on a write error.
void writeDataPacket(QIODevice &out, const std::vector<PacketColumn> &columns,
                     const RecordStore &store, const std::vector<std::uint32_t> &order);

// Reads a whole packet; raises EDatabaseError naming `sourceName` and the line on any fault.
PacketData readDataPacket(QIODevice &in, const QString &sourceName);

// The name a field has as a ROW attribute (XML names cannot hold every character).
QString packetAttributeName(const QString &fieldName);

}  // namespace kw::ds

#pragma once
// CFF font programs (the outlines of OpenType fonts with a CFF table) in the form a
// PDF file embeds under a CIDFont of Identity-H: CID-keyed, each CID the glyph
// number of the same glyph.

#include <QByteArray>
#include <QString>

// The CFF table `cff` (one font) as a CID-keyed font program whose charset maps
// every glyph number to the same CID. A name-keyed font gets the registry
// Adobe-Identity-0 and one font dictionary holding its private dictionary; a
// CID-keyed font keeps its font dictionaries and which glyph uses which. Outlines,
// subroutines, names and the other entries of the top dictionary stay as they are.
// Returns an empty array with `error` set for data it cannot read.
QByteArray QRCidKeyedCff(const QByteArray &cff, QString *error);

#pragma once

// Walking XML documents by element names: the first child of a name, the next
// sibling of the same name, and the element at the end of a path of names (names
// compare without regard to case). Also the script module TCallMethodXML, which
// offers the document classes and these routines to scripts.

#include "platform/xml/XmlModel.h"

#include <QString>
#include <memory>

class TfsRTTIModule;
class TfsScript;

// The first child of ParentElem whose name equals Name without regard to case;
// nullptr when ParentElem is nil or no child matches.
kw::xml::ElemPtr FindFirstElem(kw::xml::TJclSimpleXMLElem *ParentElem, const QString &Name);
// The next sibling of LastElem with LastElem's name; nullptr after the last one,
// for nil and for an element without a parent.
kw::xml::ElemPtr FindNextElem(kw::xml::TJclSimpleXMLElem *LastElem);
// Follows FullPath, split at every character of Separators (";" when empty), one
// FindFirstElem a piece; nullptr when a step finds nothing or the path is empty.
kw::xml::ElemPtr FindFirstElemByPath(kw::xml::TJclSimpleXMLElem *ParentElem, const QString &FullPath,
                                     const QString &Separators = QStringLiteral(";"));

std::unique_ptr<TfsRTTIModule> CreateXMLScriptModule(TfsScript *AScript);
// Adds the module to the engine's module list (once per process; the script host
// calls it when it is installed).
void InstallXMLScriptModule();

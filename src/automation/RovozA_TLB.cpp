/*
 * Builds, once per process, an in-memory description of the automation library: its interfaces
 * with member ids, parameters and defaults, its coclasses and one enumeration. Small helpers turn
 * literals into ids, parameters and types, and one function per group of interfaces fills the
 * TypeLibrary through chained calls. Interfaces, base interfaces and enumerations refer to one
 * another by name, so the spellings must agree across the functions. buildLibrary runs the groups
 * so that a name is added before it is used, and Library keeps the result in a static pointer.
 */
#include "automation/RovozA_TLB.h"

#include "platform/dispatch/TypeLibrary.h"

using kw::TlInterface;
using kw::TlParam;
using kw::TlType;
using kw::TypeLibrary;
using kw::Variant;

namespace {

// Expects the braced text form. QUuid::fromString answers malformed text with a null QUuid and no
// error, so a mistyped id goes unnoticed at this point.
QUuid guid(const char *text)
{
    return QUuid::fromString(QLatin1String(text));
}

// A parameter the caller has to give: the default slot holds an empty Variant, which is what sets
// it apart from one made by optional().
TlParam param(const char *name, const TlType &type)
{
    return TlParam{QString::fromLatin1(name), type, Variant()};
}

// The literal passed as value decides the type of the stored default, so it has to go with the
// declared type: true with kBool, -1 with kInt, QString() with kText. An empty text default is
// still a given value, not the empty Variant of param().
TlParam optional(const char *name, const TlType &type, const Variant &value)
{
    return TlParam{QString::fromLatin1(name), type, value};
}

// Shorthands for the tables below. They are set up with this file's other globals, so a static
// initialiser in another file that called Library() might run before them; the library is meant to
// be asked for from main() onwards.
const TlType kText = TlType::text();
const TlType kBool = TlType::boolean();
const TlType kInt = TlType::integer();
const TlType kDbl = TlType::real();
const TlType kDate = TlType::dateTime();
const TlType kVar = TlType::variant();

// The type of the Srv properties of ITMTable, ITMBackup and ITMEMailMessage. It points to the
// interface by name, so the text must stay equal to the one addSrv registers.
TlType srvType()
{
    return TlType::interface(QStringLiteral("ITMSrv"));
}

// The number after a member's name is its dispatch id. Late-bound clients may remember it and call
// by number, so existing ids must not move and a new member takes an unused one. Methods without a
// last type argument, such as SetTradeSyncTime, return nothing.
void addSrv(TypeLibrary &lib)
{
    // The empty third argument means no base interface; the derived() helper further down passes
    // ITMTable in the same place.
    lib.addInterface(QStringLiteral("ITMSrv"), guid("{32A91EFB-EA04-48CD-BC29-5CD639A64022}"), QString(),
                     QStringLiteral("Dispatch interface for TolmarWSSrv Object"))
        .method(QStringLiteral("Connect"), 201, {}, kBool)
        .propertyGet(QStringLiteral("Connected"), 202, kBool)
        .method(QStringLiteral("GetTradeSyncTime"), 203, {param("Name", kText)}, kDate)
        .method(QStringLiteral("SetTradeSyncTime"), 204, {param("Name", kText), param("Value", kDate)})
        .method(QStringLiteral("GetCurrentUser"), 205, {}, kInt)
        .method(QStringLiteral("ConnectWP"), 206, {param("UserName", kText), param("Password", kText)}, kBool)
        .method(QStringLiteral("GetCurrentUserName"), 207, {}, kText)
        .method(QStringLiteral("GetCurrentPassword"), 208, {}, kText)
        .method(QStringLiteral("CreateNotify"), 209, {param("Text", kText)})
        .method(QStringLiteral("SyncTrade"), 210,
                {optional("ShowDialog", kBool, true), optional("DoToTrade", kBool, true),
                 optional("DoFromTrade", kBool, true)})
        .method(QStringLiteral("CreateHint"), 211,
                {param("MSG", kText), param("Header", kText), optional("Sec", kInt, -1)})
        .method(QStringLiteral("CreateHintError"), 212,
                {param("MSG", kText), param("Header", kText), optional("Sec", kInt, -1)})
        .method(QStringLiteral("CreateHintWarning"), 213,
                {param("MSG", kText), param("Header", kText), optional("Sec", kInt, -1)})
        .method(QStringLiteral("CreateHintInformation"), 214,
                {param("MSG", kText), param("Header", kText), optional("Sec", kInt, -1)});
}

// Members stand in declaration order, not in id order: Post (509) follows AsFloat (524). The ids
// here begin at 501, while the interfaces derived from this one number their own members from 201
// or 301 up to 308, so inherited and added members do not collide. Keep new ids on both sides
// apart in the same way.
void addTable(TypeLibrary &lib)
{
    // Post and Update are declared as kDbl although TSRVDataset returns a qint64 for them. A
    // double carries whole numbers exactly up to 2 to the power 53, so row ids pass through
    // unchanged below that limit.
    lib.addInterface(QStringLiteral("ITMTable"), guid("{0F66DC8F-85C0-4400-AB63-CA6EFD21B349}"), QString(), QString())
        .propertyGet(QStringLiteral("Srv"), 501, srvType())
        .method(QStringLiteral("First"), 502)
        .method(QStringLiteral("Last"), 503)
        .method(QStringLiteral("Next"), 504)
        .method(QStringLiteral("EOF"), 505, {}, kBool)
        .method(QStringLiteral("BOF"), 506, {}, kBool)
        .method(QStringLiteral("RecordCount"), 507, {}, kInt)
        .method(QStringLiteral("FieldCount"), 508, {}, kInt)
        .method(QStringLiteral("FindKey"), 515, {}, kBool)
        .method(QStringLiteral("FieldExists"), 516, {param("Name", kText)}, kBool)
        .method(QStringLiteral("ReadOnly"), 517, {}, kBool)
        .property(QStringLiteral("AsString"), 520, kText)
        .property(QStringLiteral("AsInteger"), 521, kInt)
        .property(QStringLiteral("AsBool"), 522, kBool)
        .property(QStringLiteral("AsDateTime"), 523, kDate)
        .property(QStringLiteral("AsFloat"), 524, kDbl)
        .method(QStringLiteral("Post"), 509, {}, kDbl)
        .property(QStringLiteral("FieldName"), 540, kText)
        .method(QStringLiteral("Exists"), 550, {}, kBool)
        .property(QStringLiteral("Active"), 560, kBool)
        .property(QStringLiteral("RegdtFrom"), 563, kDate)
        .property(QStringLiteral("RegdtTo"), 564, kDate)
        .property(QStringLiteral("RegdtFiltered"), 565, kBool)
        .property(QStringLiteral("Filter"), 566, kText)
        .property(QStringLiteral("Filtered"), 567, kBool)
        .method(QStringLiteral("Edit"), 568)
        .property(QStringLiteral("FieldIndex"), 778, kInt)
        .property(QStringLiteral("AsVariant"), 779, kVar)
        .method(QStringLiteral("ClearKeys"), 780)
        .method(QStringLiteral("KeyCount"), 781, {}, kInt)
        .method(QStringLiteral("SetKey"), 782, {param("Name", kText), param("Value", kVar)})
        .method(QStringLiteral("GetKey"), 783, {param("Name", kText)}, kVar)
        .method(QStringLiteral("Sort"), 800, {param("Fields", kText)})
        .method(QStringLiteral("IsInserting"), 801, {}, kBool)
        .method(QStringLiteral("IsEditing"), 802, {}, kBool)
        .method(QStringLiteral("Cancel"), 803)
        .method(QStringLiteral("Delete"), 804)
        .method(QStringLiteral("Insert"), 805)
        .method(QStringLiteral("GetRecord"), 806, {}, kVar)
        .method(QStringLiteral("SetRecord"), 807, {param("Values", kVar)})
        .method(QStringLiteral("GetFieldNames"), 808, {}, kText)
        .method(QStringLiteral("GetData"), 809, {}, kVar)
        .method(QStringLiteral("Clear"), 810)
        .property(QStringLiteral("FieldNamesForUpdate"), 820, kText)
        .method(QStringLiteral("SetKeys"), 830, {param("Names", kText), param("Values", kVar)})
        .method(QStringLiteral("SetRecordFU"), 840, {param("Values", kVar)})
        .method(QStringLiteral("GetRecordFU"), 850, {}, kVar)
        .method(QStringLiteral("Update"), 860, {param("Values", kVar)}, kDbl)
        .method(QStringLiteral("CurrentKeysInit"), 870, {param("PrimaryKey", kText)}, kInt)
        .method(QStringLiteral("CurrentKeysCheck"), 880)
        .method(QStringLiteral("CurrentKeysCheckWP"), 890, {param("KeyValues", kVar)})
        .method(QStringLiteral("CurrentKeysDeleteNotUsed"), 900, {}, kInt)
        .method(QStringLiteral("CurrentKeysUpdateNotUsed"), 1000, {}, kInt)
        .method(QStringLiteral("SaveToBDE"), 1001,
                {param("TableName", kText), optional("AliasName", kText, QString()), optional("CreateNew", kBool, true)})
        .method(QStringLiteral("SaveToADO"), 1002,
                {param("TableName", kText), optional("ConnectionString", kText, QString()),
                 optional("CreateNew", kBool, true)})
        .method(QStringLiteral("SaveToTXT"), 1003, {param("FileName", kText), optional("Delimiter", kText, QString())})
        .method(QStringLiteral("SaveToXML"), 1004, {param("FileName", kText)})
        .method(QStringLiteral("SaveToExcel"), 1005, {param("FileName", kText)})
        .method(QStringLiteral("SaveToVarArray"), 1006, {}, kVar)
        .method(QStringLiteral("SaveToString"), 1007, {optional("Delimiter", kText, QString())}, kText)
        .method(QStringLiteral("IsNull"), 1100, {}, kBool)
        .method(QStringLiteral("SaveToVarArray1"), 1111, {}, kVar);
}

// The interfaces derived from ITMTable, in the library's order.
void addTableDescendants(TypeLibrary &lib)
{
    // The base is named once here and captured by derived(), so the interfaces below inherit from
    // the same entry that addTable made.
    const QString table = QStringLiteral("ITMTable");
    // The return type has to be spelled out as a reference. Without it the lambda would return a
    // copy of the TlInterface, and the property() and method() calls chained to it would fill that
    // copy instead of the library's entry.
    const auto derived = [&](const char *name, const char *id, const char *help) -> TlInterface & {
        return lib.addInterface(QString::fromLatin1(name), guid(id), table, QString::fromLatin1(help));
    };
    // TableType refers to the enumeration by name; buildLibrary registers TTMRefTableType under
    // the same spelling before this function runs.
    derived("ITMRefTable", "{8DFBEFCE-E22A-47E8-B207-58305F2F95F8}", "Dispatch interface for TolmarTable Object")
        .property(QStringLiteral("TableType"), 201, TlType::enumeration(QStringLiteral("TTMRefTableType")))
        .method(QStringLiteral("GetTableName"), 301, {}, kText);
    // Ids are numbers with a fraction type (kDbl), external codes are text. Three look-ups by ID
    // differ in their result: one text, a variant, or one text joined with the given separator.
    // Parameter names, Delimeter included, are part of the interface as spelled, because clients
    // may pass arguments by name.
    derived("ITMSubscribers", "{292D432E-4B02-4895-AF74-5D2ADC744C4A}", "Dispatch interface for TolmarSubscribers Object")
        .method(QStringLiteral("Select"), 301, {}, kDbl)
        .method(QStringLiteral("GetIDByExternalCode"), 302, {param("CODE", kText)}, kDbl)
        .method(QStringLiteral("SaveExternalCode"), 303, {param("CODE", kText), param("ID", kDbl)})
        .method(QStringLiteral("GetExternalCodeByID"), 304, {param("ID", kDbl)}, kText)
        .method(QStringLiteral("GetExternalCodeARRByID"), 305, {param("ID", kDbl)}, kVar)
        .method(QStringLiteral("DeleteExternalCode"), 306, {param("CODE", kText), param("ID", kDbl)})
        .method(QStringLiteral("GetExternalCodeSTRByID"), 307, {param("ID", kDbl), param("Delimeter", kText)}, kText);
    derived("ITMInvoice", "{3FF863C0-E4C4-4991-808B-6B61643C5EE3}", "Dispatch interface for TolmarBlading Object")
        .property(QStringLiteral("ID"), 301, kDbl);
    // Adds no members of its own. The entry is still needed: it has its own identifier, and the
    // coclass TMRefusal looks for an interface of exactly this name.
    derived("ITMRefusal", "{3B5F0CC7-AE7D-4DAD-89F3-DB55FC0656CC}", "Dispatch interface for TolmarRefusal Object");
    derived("ITMPreq", "{2D0E75A0-A211-4897-ACD1-DE16A0A484C3}", "Dispatch interface for TolmarRequest Object")
        .property(QStringLiteral("ID"), 301, kDbl)
        .property(QStringLiteral("Adapted"), 302, kBool);
    derived("ITMPrices", "{9DF17878-258D-4E22-97CD-44874759792F}", "Dispatch interface for Price Object")
        .property(QStringLiteral("ID"), 301, kDbl)
        .property(QStringLiteral("Amount"), 302, kDbl);
    derived("ITMProducerPriceRegistry", "{764850C9-63B8-40E5-8407-9E4FC6D63993}",
            "Dispatch interface for FirstPricesReestr Object")
        .property(QStringLiteral("ID"), 301, kDbl)
        .property(QStringLiteral("Adapted"), 302, kBool);
    // Ids are unique only along one line of inheritance. Here 301 is Adapted, while in ITMPreq 301
    // is ID and Adapted is 302, so an id found on one interface says nothing about its neighbour.
    derived("ITMBadSeries", "{DC530F2A-4689-48B7-BE2E-B66151BFE18C}", "Dispatch interface for BadSeries Object")
        .property(QStringLiteral("Adapted"), 301, kBool);
    derived("ITMBadSeriesLetters", "{0B52716E-EEF2-4D69-8342-50513CD1AD02}",
            "Dispatch interface for TMrLabLetters Object");
    derived("ITMInvoiceList", "{D08FECFB-7B39-4413-83D3-E1DE8987AD2D}",
            "Dispatch interface for TolmarInvoiceList Object");
    derived("ITMProducerPriceRegistryList", "{DD600080-6E1A-4A5F-B73D-353DEA62CB39}",
            "Dispatch interface for TMProducerPriceRegistryList Object");
    // Select takes a required argument here, unlike the Select of ITMSubscribers and ITMPreqList,
    // which take none.
    derived("ITMPricesList", "{2019FC47-D16D-498C-8261-9D713B52993E}", "Dispatch interface for TMPricesList Object")
        .method(QStringLiteral("Select"), 301, {param("bAllowDelete", kBool)}, kDbl);
    // UsedDateTime holds id 301, so Select is 302 here and not 301 as in ITMPricesList.
    derived("ITMPreqList", "{0844A7B2-4D0A-46C1-8470-702AA683AE6A}", "Dispatch interface for TMPreqList Object")
        .property(QStringLiteral("UsedDateTime"), 301, kDate)
        .method(QStringLiteral("Select"), 302, {}, kDbl);
    derived("ITMGOODS_Tolmar", "{58DA8514-AFB1-4393-97F0-771C41F2D656}",
            "Dispatch interface for TMTovar_Tolmar Object");
    derived("ITMGroup_Bad_Series", "{B41BE4F3-B44E-40F6-B24D-E8AF77152F22}",
            "Dispatch interface for TMGroup_Bad_Series Object");
    derived("ITMGoodsAttributes", "{A65355EE-1EC9-4B4D-8663-2C2F4905CC0F}",
            "Dispatch interface for TMGoodsAttributes Object");
    // WaitFor has no default in the three mail calls, so the caller has to say each time whether
    // to wait. Connected and AutoConnect can be both read and set, unlike Connected of ITMSrv,
    // which is read only.
    derived("ITMEMail", "{7A38324E-8874-4289-8D05-0A62D2343B68}", "Dispatch interface for TMEMail Object")
        .method(QStringLiteral("SaveAttachments"), 301, {param("DirName", kText)})
        .property(QStringLiteral("FolderID"), 302, kInt)
        .method(QStringLiteral("SendMail"), 303, {param("WaitFor", kBool)})
        .method(QStringLiteral("ReceiveMail"), 304, {param("WaitFor", kBool)})
        .property(QStringLiteral("Connected"), 305, kBool)
        .property(QStringLiteral("AutoConnect"), 306, kBool)
        .method(QStringLiteral("DispatchMail"), 307, {param("WaitFor", kBool)})
        .method(QStringLiteral("GenerateDataToAll"), 308);
    derived("ITMValuteRates", "{52A44DD8-CACA-49B3-89A1-D8ECBBAF86DA}", "Dispatch interface for ValuteRates Object")
        .property(QStringLiteral("ID"), 301, kDbl);
}

// These interfaces have no base, so their ids may start at 201 again without regard to the table's
// members.
void addOthers(TypeLibrary &lib)
{
    // The results of a run, ResultString and ResultCode, are declared with propertyGet and so can
    // be read but not set. The two methods keep ids 203 and 204 although they are listed after 205
    // to 208.
    lib.addInterface(QStringLiteral("ITMBackup"), guid("{001646B7-1256-4FF4-94FB-E430B9E1AA8B}"), QString(),
                     QStringLiteral("Dispatch interface for TolmarBackup Object"))
        .property(QStringLiteral("OutputDirectory"), 201, kText)
        .property(QStringLiteral("TempDirectory"), 202, kText)
        .property(QStringLiteral("NeedZip"), 205, kBool)
        .propertyGet(QStringLiteral("Srv"), 206, srvType())
        .propertyGet(QStringLiteral("ResultString"), 207, kText)
        .propertyGet(QStringLiteral("ResultCode"), 208, kInt)
        .method(QStringLiteral("ShowDialog"), 203)
        .method(QStringLiteral("Execute"), 204);

    // A call of SetProgressBounds without arguments stands for the range 0 to 100. A call with one
    // argument replaces the lower bound and leaves the upper one at 100.
    lib.addInterface(QStringLiteral("ITMWaitForm"), guid("{199F2BCD-1E3E-4329-BE52-1516C242AA74}"), QString(),
                     QStringLiteral("Dispatch interface for TMWaitForm Object"))
        .method(QStringLiteral("SetProgressBounds"), 201,
                {optional("MinValue", kInt, 0), optional("MaxValue", kInt, 100)})
        .property(QStringLiteral("ProgressBarPos"), 202, kInt)
        .method(QStringLiteral("Hide"), 203)
        .method(QStringLiteral("Show"), 204)
        .method(QStringLiteral("IncProgress"), 205)
        .property(QStringLiteral("ProgressBarMax"), 206, kInt)
        .property(QStringLiteral("ProgressBarMin"), 207, kInt)
        .property(QStringLiteral("Text"), 208, kText)
        .property(QStringLiteral("VisibleProgress"), 209, kBool)
        .method(QStringLiteral("ShowProgress"), 210)
        .method(QStringLiteral("HideProgress"), 211)
        .method(QStringLiteral("SaveText"), 212)
        .method(QStringLiteral("RestoreText"), 213)
        .property(QStringLiteral("AdvancedText"), 214, kText);

    // The reference is kept because the chain of calls is interrupted by the loop below. No other
    // interface is added to the library while it is in use.
    TlInterface &m = lib.addInterface(QStringLiteral("ITMEMailMessage"), guid("{19DCD578-4336-48ED-BDFD-0DD589798B7A}"),
                                      QString(), QStringLiteral("Dispatch interface for TMEMailMessageImplUnit Object"));
    // Ids 201 to 220 are each used once in this chain, though out of order: MessageSize is 204 and
    // follows MessageID, 206. Look through the whole chain before giving out a number.
    m.property(QStringLiteral("Subject"), 201, kText)
        .property(QStringLiteral("Recipient"), 202, kText)
        .property(QStringLiteral("Sender"), 203, kText)
        .property(QStringLiteral("ID"), 205, kDbl)
        .propertyGet(QStringLiteral("MessageID"), 206, kText)
        .propertyGet(QStringLiteral("MessageSize"), 204, kInt)
        .property(QStringLiteral("Body"), 207, kText)
        .method(QStringLiteral("AddAttachment"), 208, {param("FileName", kText)})
        .method(QStringLiteral("SaveAttachments"), 209, {param("DirName", kText)})
        .property(QStringLiteral("FolderID"), 210, kInt)
        .propertyGet(QStringLiteral("Srv"), 211, srvType())
        .method(QStringLiteral("Save"), 212)
        .property(QStringLiteral("IsProcessed"), 215, kBool)
        .property(QStringLiteral("IsReaded"), 216, kBool)
        .method(QStringLiteral("Delete"), 213)
        .property(QStringLiteral("RecipientID"), 214, kDbl)
        .property(QStringLiteral("SenderID"), 217, kDbl)
        .method(QStringLiteral("AttachmentNames"), 218, {}, kText)
        .method(QStringLiteral("SaveAttachment"), 219, {param("AttachFileName", kText), param("DirName", kText)})
        .method(QStringLiteral("AttachmentCount"), 220, {}, kInt);
    // The nine text properties take consecutive ids: SenderAddress gets 221, SenderDomain 225 and
    // Recipients 229. The order of the names therefore fixes the ids; inserting one in the middle
    // would renumber those after it, and a tenth would take 230, which belongs to ISTolmarMessage.
    int id = 221;
    for (const char *name : {"SenderAddress", "RecipientAddress", "SenderName", "RecipientName", "SenderDomain",
                             "RecipientDomain", "SenderUser", "RecipientUser", "Recipients"})
        m.property(QString::fromLatin1(name), id++, kText);
    m.propertyGet(QStringLiteral("ISTolmarMessage"), 230, kBool).propertyGet(QStringLiteral("MessageType"), 231, kText);
}

void addCoClasses(TypeLibrary &lib)
{
    struct Row
    {
        const char *name;
        const char *id;
        const char *help;  // the name the help string is made of
    };
    // The identifiers here are those of the classes and differ from the identifiers of their
    // interfaces: TMSrv and ITMSrv each have their own. The two must not be exchanged.
    static const Row rows[] = {
        {"TMSrv", "{A3AA14E5-584F-4C1D-9271-EC0348D90352}", "TolmarWSSrv"},
        {"TMTable", "{BC9D407C-8726-4BE0-8735-F1797F7BF75A}", nullptr},
        {"TMRefTable", "{60C18334-C40C-4DCE-9AFA-236E33A75D00}", "TolmarTable"},
        {"TMSubscribers", "{BAA26C9C-6CB2-44D6-9088-66FC6F56E14D}", "TolmarSubscribers"},
        {"TMInvoice", "{89582F57-38AC-46AB-A73B-2C1B9C1F1433}", "TolmarBlading"},
        {"TMRefusal", "{D6A704DE-717F-4687-B209-2B7A55B4A19F}", "TolmarRefusal"},
        {"TMPreq", "{C52D609E-1EB2-44BD-95FF-0244AFA4BA7F}", "TolmarRequest"},
        {"TMPrices", "{22D46623-35F3-4BB2-9AD2-689A963EC746}", "Price"},
        {"TMProducerPriceRegistry", "{0D20D736-6FA7-4323-BE31-A46C63FE5FB9}", "FirstPricesReestr"},
        {"TMBadSeries", "{04C12662-B4EF-4DCF-9445-687258736481}", "BadSeries"},
        {"TMBackup", "{A93FFAF1-3D86-458B-B424-182304A296B9}", "TolmarBackup"},
        {"TMBadSeriesLetters", "{03ED585E-608D-412B-B92B-7534656B6109}", "TMrLabLetters"},
        {"TMInvoiceList", "{1417701D-E07A-4C32-AB5A-A2BDD8CD71B2}", "TolmarInvoiceList"},
        {"TMProducerPriceRegistryList", "{79880F70-AEDB-4ED6-A3EB-7A3F597D10B3}", "TMProducerPriceRegistryList"},
        {"TMPricesList", "{00750235-FCF2-4B16-9FD8-C782EF4C26E3}", "TMPricesList"},
        {"TMPreqList", "{0954F454-4252-4A55-B541-19DA69FD5549}", "TMPreqList"},
        {"TMGOODS_Tolmar", "{510B81AC-65B4-4202-B73E-B33BB1B5B02E}", "TMTovar_Tolmar"},
        {"TMGroup_Bad_Series", "{37FC14D7-9BAE-4E33-BC8B-24CAF38DFD02}", "TMGroup_Bad_Series"},
        {"TMGoodsAttributes", "{A981F8C0-C20A-46CC-A5AA-6674ACCE68F5}", "TMGoodsAttributes"},
        {"TMWaitForm", "{1253AF99-EA59-45B2-B7F7-CE6C01C9A6BA}", "TMWaitForm"},
        {"TMEMail", "{B1326162-CDCC-4262-8DFB-729CA534F7AC}", "TMEMail"},
        {"TMEMailMessage", "{706C4C24-4310-4F6C-83B0-F6227B6BAEDD}", "TMEMailMessageImplUnit"},
        {"TMValuteRates", "{E08014F3-F529-4E30-A599-24E8EAC96B51}", "ValuteRates"},
    };
    for (const Row &r : rows) {
        const QString name = QString::fromLatin1(r.name);
        // TMInvoice becomes the default interface name ITMInvoice and the help text "TolmarBlading
        // Object". TMTable has a null help pointer and gets an empty help text; without the test
        // its help would read " Object".
        lib.addCoClass(name, guid(r.id), QLatin1Char('I') + name,
                       r.help ? QString::fromLatin1(r.help) + QStringLiteral(" Object") : QString());
    }
}

// Returns a library allocated with new, and the caller takes it over. Library() is the one caller
// and keeps it for the life of the process.
TypeLibrary *buildLibrary()
{
    // The two numbers are the major and minor version, 1.0. The name given here is also the prefix
    // of the program identifiers made by ProgID.
    auto *lib = new TypeLibrary(QStringLiteral("RovozA"), guid("{76085E31-F796-4BBB-8FE4-6BC110977DBB}"), 1, 0,
                                QStringLiteral("RovozA Library"));
    // The values come from the enumeration in the header rather than from literals, so C++ code
    // and automation clients see the same numbers.
    lib->addEnum(QStringLiteral("TTMRefTableType"), guid("{A2B00D30-8FAC-401F-A31D-A1AE82D0606F}"),
                 {{QStringLiteral("ttGoods"), RovozA::ttGoods},
                  {QStringLiteral("ttProducer"), RovozA::ttProducer},
                  {QStringLiteral("ttCertif"), RovozA::ttCertif},
                  {QStringLiteral("ttAgent"), RovozA::ttAgent},
                  {QStringLiteral("ttCountry"), RovozA::ttCountry},
                  {QStringLiteral("ttValute"), RovozA::ttValute}});
    // The order keeps each name defined ahead of its use: ITMSrv before the Srv property of
    // ITMTable, ITMTable before its descendants, and the coclasses after the interfaces they
    // offer.
    addSrv(*lib);
    addTable(*lib);
    addTableDescendants(*lib);
    addOthers(*lib);
    addCoClasses(*lib);
    return lib;
}

}  // namespace

namespace RovozA {

// The first call builds the library; the language guarantees that a local static is initialised
// once even when several threads arrive together. Later calls only return the same object.
const kw::TypeLibrary &Library()
{
    // Never freed: automation classes keep pointers into it until the process ends.
    static const TypeLibrary *lib = buildLibrary();
    return *lib;
}

// The prefix is taken from the library, so it follows the name given in buildLibrary: TMInvoice
// gives RovozA.TMInvoice. The coclass is not looked up, so an unknown name yields an identifier
// too, without an error.
QString ProgID(const QString &CoClass)
{
    return Library().name() + QLatin1Char('.') + CoClass;
}

}  // namespace RovozA

// The HTTP and FTP functions and client classes of scripts. The functions and
// the clients are the platform's (platform/inet) and the core's (TkwHTTPSend);
// here they meet the script's objects: streams and string lists are copied in
// before a call and back after it, and the clients' lists and streams are
// script objects that stay with the client.
#include "scripting/SynapseAdvUnit.h"

#include "core/kwHTTPSend.h"
#include "platform/inet/FtpClient.h"
#include "platform/inet/HttpSend.h"
#include "platform/inet/SynapseFunctions.h"
#include "platform/rtl/DateTime.h"
#include "platform/script/ClassRegistration.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/ScriptStreamCopy.h"
#include "scripting/ScriptWaitObject.h"

#include <QBuffer>

#include <mutex>

namespace {

using kw::Variant;
using kw::inet::TFTPListRec;
using kw::inet::TFTPSend;
using kw::inet::THTTPSend;
using kw::script::ObjectHandles;
using kw::script::ScriptMemoryStream;
using kw::script::ScriptObjectBase;
using kw::script::ScriptStream;
using kw::script::ScriptStringList;
using kw::script::StreamCopy;
using kw::script::vInt;
using kw::script::detail::meth;
using kw::script::detail::prop;

const char *const kSynapseCategory = "Synapse(Dovral)";

struct SynapseDeclaration
{
    const char *declaration;
    const char *description;
};

// In the order they are registered; TFTPListRec comes after the ninth.
const SynapseDeclaration kSynapseFunctions[] = {
    {R"kw(function SynHttpPostFileForm(const URL, FieldName, FileName: string;  const Data: TStream; const FormFields:TStrings; const ResultData:  TStrings): Boolean )kw", R"kw(Передать файл по HTTP-протоколу.)kw"},
    {R"kw(function SynFtpGetFile(const IP, Port, FileName, LocalFile, User, Pass: string): Boolean)kw", R"kw(Получить файл по FTP-протоколу.)kw"},
    {R"kw(function SynFtpPutFile(const IP, Port, FileName, LocalFile,  User, Pass: string): Boolean)kw", R"kw(Отправить файл по FTP-протоколу.)kw"},
    {R"kw(function SynFtpInterServerTransfer(  const FromIP, FromPort, FromFile, FromUser, FromPass: string; const ToIP, ToPort, ToFile, ToUser, ToPass: string): Boolean)kw", R"kw(Initiate transfer of file between two FTP servers.)kw"},
    {R"kw(function SynHttpGetText(const URL: string; const Response: TStrings): Boolean)kw", R"kw(sends the GET method for URL document to an HTTP server)kw"},
    {R"kw(function SynHttpGetBinary(const URL: string; const Response: TStream): Boolean)kw", R"kw(sends the GET method for URL document to an HTTP server)kw"},
    {R"kw(function SynHttpPostBinary(const URL: string; const Data: TStream): Boolean)kw", R"kw(sends the SEND method for a URL document to an HTTP server.)kw"},
    {R"kw(function SynHttpPostURL(const URL, URLData: string; const Data: TStream): Boolean)kw", R"kw(sends the POST method for a URL document to an HTTP server.)kw"},
    {R"kw(function SynHttpPostFile(const URL, FieldName, FileName: string; const Data: TStream; const ResultData: TStrings): Boolean)kw", R"kw(sends the POST method for a URL document to an HTTP server)kw"},
    {R"kw(function SynFtpGetFileList(const IP, Port, User, Pass: string; const Directory :string; ResultList :TStringList): boolean)kw", R"kw(Get file list from FTP)kw"},
    {R"kw(function SynFtpDeleteFile(const IP, Port, FileName,  User, Pass: string): Boolean)kw", R"kw()kw"},
    {R"kw(function SynFtpGetFileDateTime(const IP, Port, FileName,  User, Pass: string): tdatetime)kw", R"kw(Get file time from FTP)kw"},
    {R"kw(function SynFtpFileSize(const IP, Port, FileName,  User, Pass: string): int64)kw", R"kw(Get file size from FTP)kw"},
};

// ---- streams and lists of scripts -----------------------------------------------------

QStringList listItems(ScriptStringList *l)
{
    return l ? l->items : QStringList();
}

void setListItems(ScriptStringList *l, const QStringList &items)
{
    l->items = items;
    l->objects.clear();
}

Variant newObject(const std::shared_ptr<kw::VariantObject> &o)
{
    ObjectHandles::handleOf(o);
    return Variant(o);
}

// ---- the listing entry ----------------------------------------------------------------

class ScriptFtpListRec : public ScriptObjectBase
{
public:
    explicit ScriptFtpListRec(TFTPListRec r) : ScriptObjectBase(QStringLiteral("TFTPListRec")), rec(std::move(r)) {}
    TFTPListRec rec;
};

Variant listRecValue(const TFTPListRec &rec)
{
    return newObject(std::make_shared<ScriptFtpListRec>(rec));
}

const TFTPListRec &recOf(kw::VariantObject *i)
{
    return fsSelf<ScriptFtpListRec>(i)->rec;
}

// ---- clients --------------------------------------------------------------------------

// TSynaClient and its descendants. The connection settings a socket object reaches
// live in the client.
class ScriptSynaClient : public ScriptObjectBase,
                         public kw::script::ScriptFreeable,
                         public std::enable_shared_from_this<ScriptSynaClient>
{
public:
    explicit ScriptSynaClient(const QString &cls) : ScriptObjectBase(cls) {}
    void scriptFree() override {}
    virtual QString *targetHost() { return &m_targetHost; }
    virtual QString *targetPort() { return &m_targetPort; }
    virtual QString *userName() { return &m_userName; }
    virtual QString *password() { return &m_password; }
    virtual int *timeout() { return &m_timeout; }
    virtual int *connectionTimeout() { return &m_connectionTimeout; }
    virtual bool *verifyCert() { return &m_verifyCert; }
    virtual QString *caFile() { return &m_caFile; }

private:
    QString m_targetHost;
    QString m_targetPort = QStringLiteral("0");
    QString m_userName;
    QString m_password;
    int m_timeout = 5000;
    int m_connectionTimeout = 0;
    bool m_verifyCert = true;
    QString m_caFile;
};

ScriptSynaClient *clientOf(kw::VariantObject *i)
{
    return fsSelf<ScriptSynaClient>(i);
}

class ScriptHttp : public ScriptSynaClient
{
public:
    explicit ScriptHttp(bool withWait)
        : ScriptSynaClient(withWait ? QStringLiteral("TkwHTTPSend") : QStringLiteral("THTTPSend"))
    {
        if (withWait) {
            auto k = std::make_unique<TkwHTTPSend>();
            kw = k.get();
            http = std::move(k);
        } else {
            http = std::make_unique<THTTPSend>();
        }
    }
    void scriptFree() override
    {
        if (kw && freeWaitForm && waitObject)
            kw::script::freeScriptObject(waitObject);
        waitObject.reset();
        kw = nullptr;
        http.reset();
    }
    int *timeout() override { return &http->Timeout; }
    int *connectionTimeout() override { return &http->ConnectionTimeout; }
    bool *verifyCert() override { return &http->VerifyCert; }
    QString *caFile() override { return &http->CAFile; }

    // The script's headers, cookies and document go into the client and come back.
    void toClient()
    {
        http->Headers = headers->items;
        http->Cookies = cookies->items;
        http->Document = document->data;
    }
    void fromClient()
    {
        setListItems(headers.get(), http->Headers);
        setListItems(cookies.get(), http->Cookies);
        document->data = http->Document;
        document->pos = 0;
    }

    std::unique_ptr<THTTPSend> http;
    TkwHTTPSend *kw = nullptr;
    std::shared_ptr<ScriptStringList> headers = std::make_shared<ScriptStringList>();
    std::shared_ptr<ScriptStringList> cookies = std::make_shared<ScriptStringList>();
    std::shared_ptr<ScriptMemoryStream> document = std::make_shared<ScriptMemoryStream>();
    std::shared_ptr<kw::VariantObject> waitObject;
    std::shared_ptr<kw::VariantObject> resultStream;
    std::shared_ptr<kw::VariantObject> resultStrings;
    bool freeWaitForm = false;
};

ScriptHttp *httpObject(kw::VariantObject *i)
{
    auto *h = fsSelf<ScriptHttp>(i);
    if (!h->http)
        kw::script::raiseNilObject();
    return h;
}

ScriptHttp *kwObject(kw::VariantObject *i)
{
    auto *h = httpObject(i);
    if (!h->kw)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return h;
}

class ScriptFtp : public ScriptSynaClient
{
public:
    ScriptFtp() : ScriptSynaClient(QStringLiteral("TFTPSend")), ftp(std::make_unique<TFTPSend>()) {}
    void scriptFree() override { ftp.reset(); }
    QString *targetHost() override { return &ftp->TargetHost; }
    QString *targetPort() override { return &ftp->TargetPort; }
    QString *userName() override { return &ftp->UserName; }
    QString *password() override { return &ftp->Password; }
    int *timeout() override { return &ftp->Timeout; }
    int *connectionTimeout() override { return &ftp->ConnectionTimeout; }
    bool *verifyCert() override { return &ftp->VerifyCert; }
    QString *caFile() override { return &ftp->CAFile; }

    void toClient() { ftp->DataStream = dataStream->data; }
    void fromClient()
    {
        dataStream->data = ftp->DataStream;
        dataStream->pos = 0;
    }

    std::unique_ptr<TFTPSend> ftp;
    std::shared_ptr<ScriptMemoryStream> dataStream = std::make_shared<ScriptMemoryStream>();
    std::shared_ptr<ScriptStringList> fullResult = std::make_shared<ScriptStringList>();
    std::shared_ptr<kw::VariantObject> list;
};

ScriptFtp *ftpObject(kw::VariantObject *i)
{
    auto *f = fsSelf<ScriptFtp>(i);
    if (!f->ftp)
        kw::script::raiseNilObject();
    return f;
}

TFTPSend &ftpOf(kw::VariantObject *i)
{
    return *ftpObject(i)->ftp;
}

// The parsed listing of an FTP client (its FtpList).
class ScriptFtpList : public ScriptObjectBase
{
public:
    explicit ScriptFtpList(std::weak_ptr<ScriptSynaClient> o) : ScriptObjectBase(QStringLiteral("TFTPList")), owner(std::move(o)) {}
    TFTPSend &ftp() const
    {
        auto o = owner.lock();
        auto *f = dynamic_cast<ScriptFtp *>(o.get());
        if (!f || !f->ftp)
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return *f->ftp;
    }
    std::weak_ptr<ScriptSynaClient> owner;
    std::shared_ptr<ScriptStringList> lines = std::make_shared<ScriptStringList>();
};

// The socket of a client and its TLS object: both reach the client's settings.
class ScriptSocketPart : public ScriptObjectBase
{
public:
    ScriptSocketPart(const QString &cls, std::weak_ptr<ScriptSynaClient> o) : ScriptObjectBase(cls), owner(std::move(o)) {}
    ScriptSynaClient &client() const
    {
        auto o = owner.lock();
        if (!o)
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return *o;
    }
    std::weak_ptr<ScriptSynaClient> owner;
};

ScriptSynaClient &socketClient(kw::VariantObject *i)
{
    return fsSelf<ScriptSocketPart>(i)->client();
}

Variant socketValue(kw::VariantObject *i, const char *cls)
{
    return newObject(std::make_shared<ScriptSocketPart>(QString::fromLatin1(cls), clientOf(i)->weak_from_this()));
}

// ---- the functions --------------------------------------------------------------------

Variant callFunction(kw::VariantObject *, TfsClassVariable *ClassType, const QString &name, TfsMethodHelper &h)
{
    if (ClassType)
        return Variant();
    const QString n = name.toUpper();
    if (n == QLatin1String("SYNHTTPPOSTFILEFORM") || n == QLatin1String("SYNHTTPPOSTFILE")) {
        const bool form = n == QLatin1String("SYNHTTPPOSTFILEFORM");
        auto *dataStream = h.asObject<ScriptStream>(3);
        const QByteArray data = dataStream ? kw::script::streamContent(dataStream) : QByteArray();
        const QStringList fields = form ? listItems(h.asObject<ScriptStringList>(4)) : QStringList();
        auto *result = h.asObject<ScriptStringList>(form ? 5 : 4);
        QStringList lines;
        const bool ok = kw::inet::SynHttpPostFileForm(h.asString(0), h.asString(1), h.asString(2), data, fields, &lines);
        if (result)
            setListItems(result, lines);
        return Variant(ok);
    }
    if (n == QLatin1String("SYNHTTPGETTEXT")) {
        QStringList lines;
        const bool ok = kw::inet::SynHttpGetText(h.asString(0), &lines);
        if (auto *result = h.asObject<ScriptStringList>(1); ok && result)
            setListItems(result, lines);
        return Variant(ok);
    }
    if (n == QLatin1String("SYNHTTPGETBINARY")) {
        QByteArray body;
        const bool ok = kw::inet::SynHttpGetBinary(h.asString(0), &body);
        if (auto *result = h.asObject<ScriptStream>(1); ok && result)
            kw::script::setStreamContent(result, body);
        return Variant(ok);
    }
    if (n == QLatin1String("SYNHTTPPOSTBINARY")) {
        auto *stream = h.asObject<ScriptStream>(1);
        QByteArray data = stream ? kw::script::streamContent(stream) : QByteArray();
        const bool ok = kw::inet::SynHttpPostBinary(h.asString(0), data);
        if (stream)
            kw::script::setStreamContent(stream, data);
        return Variant(ok);
    }
    if (n == QLatin1String("SYNHTTPPOSTURL")) {
        QByteArray body;
        const bool ok = kw::inet::SynHttpPostURL(h.asString(0), h.asString(1), &body);
        if (auto *result = h.asObject<ScriptStream>(2); ok && result)
            result->write(body);
        return Variant(ok);
    }
    if (n == QLatin1String("SYNFTPGETFILE"))
        return Variant(kw::inet::SynFtpGetFile(h.asString(0), h.asString(1), h.asString(2), h.asString(3), h.asString(4),
                                               h.asString(5)));
    if (n == QLatin1String("SYNFTPPUTFILE"))
        return Variant(kw::inet::SynFtpPutFile(h.asString(0), h.asString(1), h.asString(2), h.asString(3), h.asString(4),
                                               h.asString(5)));
    if (n == QLatin1String("SYNFTPINTERSERVERTRANSFER"))
        return Variant(kw::inet::SynFtpInterServerTransfer(h.asString(0), h.asString(1), h.asString(2), h.asString(3),
                                                           h.asString(4), h.asString(5), h.asString(6), h.asString(7),
                                                           h.asString(8), h.asString(9)));
    if (n == QLatin1String("SYNFTPGETFILELIST")) {
        auto *result = h.asObject<ScriptStringList>(5);
        if (!result)
            return Variant(false);
        setListItems(result, {});
        QList<TFTPListRec> entries;
        const bool ok = kw::inet::SynFtpGetFileList(h.asString(0), h.asString(1), h.asString(2), h.asString(3),
                                                    h.asString(4), &entries);
        for (const TFTPListRec &rec : std::as_const(entries))
            result->add(rec.FileName, listRecValue(rec));
        return Variant(ok);
    }
    if (n == QLatin1String("SYNFTPDELETEFILE"))
        return Variant(kw::inet::SynFtpDeleteFile(h.asString(0), h.asString(1), h.asString(2), h.asString(3), h.asString(4)));
    if (n == QLatin1String("SYNFTPGETFILEDATETIME"))
        return Variant(kw::inet::SynFtpGetFileDateTime(h.asString(0), h.asString(1), h.asString(2), h.asString(3),
                                                       h.asString(4)));
    if (n == QLatin1String("SYNFTPFILESIZE"))
        return Variant(kw::inet::SynFtpFileSize(h.asString(0), h.asString(1), h.asString(2), h.asString(3), h.asString(4)));
    return Variant();
}

// ---- the classes ----------------------------------------------------------------------

// The object of a constructor: of the class the script named, which may descend
// from the class that registered the constructor.
Variant constructClient(TfsMethodHelper &h, TfsClassVariable *registeredOn)
{
    TfsClassVariable *named = h.ConstructedClass ? h.ConstructedClass : registeredOn;
    std::shared_ptr<ScriptSynaClient> obj;
    for (TfsClassVariable *c = named; c && !obj; c = c->Parent) {
        if (c->isNamed(QStringLiteral("TkwHTTPSend")))
            obj = std::make_shared<ScriptHttp>(true);
        else if (c->isNamed(QStringLiteral("THTTPSend")))
            obj = std::make_shared<ScriptHttp>(false);
        else if (c->isNamed(QStringLiteral("TFTPSend")))
            obj = std::make_shared<ScriptFtp>();
        else if (c->isNamed(QStringLiteral("TSynaClient")))
            obj = std::make_shared<ScriptSynaClient>(QStringLiteral("TSynaClient"));
    }
    if (!obj)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    obj->setClassName(named->Name);
    return newObject(obj);
}

void addConstructor(TfsClassVariable *cls)
{
    cls->AddConstructor(QStringLiteral("constructor Create"),
                        [cls](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                            return constructClient(h, cls);
                        });
}

void registerListRec(TfsScript *s)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TFTPListRec"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(cls, "synapse.listrec", [cls] {
        prop(cls, "Filename", "string", [](kw::VariantObject *i) { return Variant(recOf(i).FileName); });
        prop(cls, "Directory", "boolean", [](kw::VariantObject *i) { return Variant(recOf(i).Directory); });
        prop(cls, "Readable", "boolean", [](kw::VariantObject *i) { return Variant(recOf(i).Readable); });
        prop(cls, "FileSize", "int64", [](kw::VariantObject *i) { return Variant(recOf(i).FileSize); });
        prop(cls, "FileTime", "TDateTime", [](kw::VariantObject *i) { return Variant(recOf(i).FileTime); });
        prop(cls, "OriginalLine", "string", [](kw::VariantObject *i) { return Variant(recOf(i).OriginalLine); });
        prop(cls, "Mask", "string", [](kw::VariantObject *i) { return Variant(recOf(i).Mask); });
        prop(cls, "Permission", "string", [](kw::VariantObject *i) { return Variant(recOf(i).Permission); });
    });
}

void registerSockets(TfsScript *s)
{
    TfsClassVariable *block = kw::fsfunc::ClassRecord(s, QStringLiteral("TBlockSocket"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(block, "synapse.block", [block] {
        prop(block, "ConnectionTimeout", "Integer",
             [](kw::VariantObject *i) { return vInt(*socketClient(i).connectionTimeout()); },
             [](kw::VariantObject *i, const Variant &v) {
                 *socketClient(i).connectionTimeout() = int(kw::script::toInt(v));
             });
    });
    // The TLS object: the peer's certificate and name are checked against the
    // system's store or CertCAFile unless VerifyCert is turned off.
    TfsClassVariable *ssl = kw::fsfunc::ClassRecord(s, QStringLiteral("TCustomSSL"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(ssl, "synapse.ssl", [ssl] {
        prop(ssl, "VerifyCert", "Boolean", [](kw::VariantObject *i) { return Variant(*socketClient(i).verifyCert()); },
             [](kw::VariantObject *i, const Variant &v) { *socketClient(i).verifyCert() = kw::script::toBool(v); });
        prop(ssl, "CertCAFile", "string", [](kw::VariantObject *i) { return Variant(*socketClient(i).caFile()); },
             [](kw::VariantObject *i, const Variant &v) { *socketClient(i).caFile() = v.toString(); });
    });
    kw::fsfunc::ClassRecord(s, QStringLiteral("TSocksBlockSocket"), QStringLiteral("TBlockSocket"));
    TfsClassVariable *tcp = kw::fsfunc::ClassRecord(s, QStringLiteral("TTCPBlockSocket"), QStringLiteral("TSocksBlockSocket"));
    kw::fsfunc::AddMembers(tcp, "synapse.tcp", [tcp] {
        prop(tcp, "SSL", "TCustomSSL", [](kw::VariantObject *i) {
            return newObject(std::make_shared<ScriptSocketPart>(QStringLiteral("TCustomSSL"), fsSelf<ScriptSocketPart>(i)->owner));
        });
    });
}

void registerSynaClient(TfsScript *s)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TSynaClient"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(cls, "synapse.client", [cls] {
        addConstructor(cls);
        auto text = [cls](const char *name, QString *(ScriptSynaClient::*field)()) {
            prop(cls, name, "string", [field](kw::VariantObject *i) { return Variant(*(clientOf(i)->*field)()); },
                 [field](kw::VariantObject *i, const Variant &v) { *(clientOf(i)->*field)() = v.toString(); });
        };
        text("TargetHost", &ScriptSynaClient::targetHost);
        text("TargetPort", &ScriptSynaClient::targetPort);
        text("UserName", &ScriptSynaClient::userName);
        text("Password", &ScriptSynaClient::password);
        prop(cls, "Timeout", "Integer", [](kw::VariantObject *i) { return vInt(*clientOf(i)->timeout()); },
             [](kw::VariantObject *i, const Variant &v) { *clientOf(i)->timeout() = int(kw::script::toInt(v)); });
    });
}

void registerHttpSend(TfsScript *s)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("THTTPSend"), QStringLiteral("TSynaClient"));
    kw::fsfunc::AddMembers(cls, "synapse.http", [cls] {
        addConstructor(cls);
        meth(cls, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            auto *o = httpObject(i);
            o->toClient();
            o->http->Clear();
            o->fromClient();
            return Variant();
        });
        meth(cls, "procedure DecodeStatus(const Value: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            httpObject(i)->http->DecodeStatus(h.asString(0));
            return Variant();
        });
        meth(cls, "function HTTPMethod(const Method, URL: string): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *o = httpObject(i);
            o->toClient();
            const bool ok = o->http->HTTPMethod(h.asString(0), h.asString(1));
            o->fromClient();
            return Variant(ok);
        });
        meth(cls, "Abort", [](kw::VariantObject *i, TfsMethodHelper &) {
            httpObject(i)->http->Abort();
            return Variant();
        });
        prop(cls, "Headers", "TStringList", [](kw::VariantObject *i) { return newObject(httpObject(i)->headers); });
        prop(cls, "Cookies", "TStringList", [](kw::VariantObject *i) { return newObject(httpObject(i)->cookies); });
        prop(cls, "Document", "TMemoryStream", [](kw::VariantObject *i) { return newObject(httpObject(i)->document); });
        auto text = [cls](const char *name, QString THTTPSend::*field) {
            prop(cls, name, "string", [field](kw::VariantObject *i) { return Variant(httpObject(i)->http.get()->*field); },
                 [field](kw::VariantObject *i, const Variant &v) { httpObject(i)->http.get()->*field = v.toString(); });
        };
        text("MimeType", &THTTPSend::MimeType);
        text("Protocol", &THTTPSend::Protocol);
        text("UserAgent", &THTTPSend::UserAgent);
        text("ProxyHost", &THTTPSend::ProxyHost);
        text("ProxyPort", &THTTPSend::ProxyPort);
        text("ProxyUser", &THTTPSend::ProxyUser);
        text("ProxyPass", &THTTPSend::ProxyPass);
        prop(cls, "ResultCode", "Integer", [](kw::VariantObject *i) { return vInt(httpObject(i)->http->ResultCode()); });
        prop(cls, "ResultString", "string", [](kw::VariantObject *i) { return Variant(httpObject(i)->http->ResultString()); });
        prop(cls, "Sock", "TTCPBlockSocket", [](kw::VariantObject *i) {
            httpObject(i);
            return socketValue(i, "TTCPBlockSocket");
        });
    });
}

void registerKwHttpSend(TfsScript *s)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TkwHTTPSend"), QStringLiteral("THTTPSend"));
    kw::fsfunc::AddMembers(cls, "synapse.kwhttp", [cls] {
        addConstructor(cls);
        meth(cls, "function HTTPMethod(const Method, URL: string): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *o = kwObject(i);
            o->toClient();
            auto *stream = dynamic_cast<ScriptStream *>(o->resultStream.get());
            auto *strings = dynamic_cast<ScriptStringList *>(o->resultStrings.get());
            std::unique_ptr<StreamCopy> copy;
            if (stream) {
                ObjectHandles::checkAlive(stream);
                copy = std::make_unique<StreamCopy>(stream);
            }
            QStringList lines;
            o->kw->ResultStream = copy ? copy->device() : nullptr;
            o->kw->ResultStrings = strings ? &lines : nullptr;
            const bool ok = o->kw->HTTPMethod(h.asString(0), h.asString(1));
            o->kw->ResultStream = nullptr;
            o->kw->ResultStrings = nullptr;
            o->fromClient();
            if (ok && copy)
                copy->writeBack();
            if (ok && strings) {
                ObjectHandles::checkAlive(strings);
                setListItems(strings, lines);
            }
            return Variant(ok);
        });
        meth(cls, "function HeaderContentLength :int64", [](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(kwObject(i)->kw->HeaderContentLength());
        });
        meth(cls, "function HeaderLastModified :tdatetime", [](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(kwObject(i)->kw->HeaderLastModified());
        });
        meth(cls, "function HeaderValue(const Param :string = '') :string", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *o = kwObject(i);
            o->toClient();
            return Variant(o->kw->HeaderValue(h.asString(0)));
        });

        prop(cls, "WaitForm", "TMyWait", [](kw::VariantObject *i) {
                 auto *o = kwObject(i);
                 return o->waitObject ? Variant(o->waitObject) : Variant::null();
             },
             [](kw::VariantObject *i, const Variant &v) {
                 auto *o = kwObject(i);
                 TMyWait *wait = kw::script::ScriptWaitOf(v);
                 o->waitObject = wait ? kw::script::toObject(v) : nullptr;
                 o->kw->SetWaitForm(wait);
             });
        prop(cls, "WaitFormText", "string", [](kw::VariantObject *i) { return Variant(kwObject(i)->kw->WaitFormText()); },
             [](kw::VariantObject *i, const Variant &v) { kwObject(i)->kw->SetWaitFormText(v.toString()); });
        prop(cls, "FreeWaitForm", "Boolean", [](kw::VariantObject *i) { return Variant(kwObject(i)->freeWaitForm); },
             [](kw::VariantObject *i, const Variant &v) { kwObject(i)->freeWaitForm = kw::script::toBool(v); });
        auto flag = [cls](const char *name, bool TkwHTTPSend::*field) {
            prop(cls, name, "Boolean", [field](kw::VariantObject *i) { return Variant(kwObject(i)->kw->*field); },
                 [field](kw::VariantObject *i, const Variant &v) { kwObject(i)->kw->*field = kw::script::toBool(v); });
        };
        flag("ShowWaitForm", &TkwHTTPSend::ShowWaitForm);
        flag("UseContentSize", &TkwHTTPSend::UseContentSize);
        flag("ShowSpeed", &TkwHTTPSend::ShowSpeed);
        flag("CanRedirect", &TkwHTTPSend::CanRedirect);
        prop(cls, "MethodResult", "Boolean", [](kw::VariantObject *i) { return Variant(kwObject(i)->kw->MethodResult()); });
        prop(cls, "MethodResultText", "string",
             [](kw::VariantObject *i) { return Variant(kwObject(i)->kw->MethodResultText()); });
        prop(cls, "StoppedByUser", "Boolean", [](kw::VariantObject *i) { return Variant(kwObject(i)->kw->StoppedByUser()); });
        prop(cls, "ResultFileName", "string", [](kw::VariantObject *i) { return Variant(kwObject(i)->kw->ResultFileName); },
             [](kw::VariantObject *i, const Variant &v) { kwObject(i)->kw->ResultFileName = v.toString(); });
        prop(cls, "ResultStream", "TStream",
             [](kw::VariantObject *i) {
                 auto *o = kwObject(i);
                 return o->resultStream ? Variant(o->resultStream) : Variant::null();
             },
             [](kw::VariantObject *i, const Variant &v) {
                 auto obj = kw::script::toObject(v);
                 if (obj)
                     fsCast<ScriptStream>(obj.get());
                 kwObject(i)->resultStream = obj;
             });
        prop(cls, "ResultStrings", "TStrings",
             [](kw::VariantObject *i) {
                 auto *o = kwObject(i);
                 return o->resultStrings ? Variant(o->resultStrings) : Variant::null();
             },
             [](kw::VariantObject *i, const Variant &v) {
                 auto obj = kw::script::toObject(v);
                 if (obj)
                     fsCast<ScriptStringList>(obj.get());
                 kwObject(i)->resultStrings = obj;
             });
    });
}

void registerFtpSend(TfsScript *s)
{
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TFTPSend"), QStringLiteral("TSynaClient"));
    kw::fsfunc::AddMembers(cls, "synapse.ftp", [cls] {
        addConstructor(cls);
        auto boolMethod = [cls](const char *decl, std::function<bool(TFTPSend &, TfsMethodHelper &)> body) {
            meth(cls, decl, [body](kw::VariantObject *i, TfsMethodHelper &h) { return Variant(body(ftpOf(i), h)); });
        };
        // A transfer through the client's DataStream.
        auto streamMethod = [cls](const char *decl, std::function<bool(TFTPSend &, TfsMethodHelper &)> body) {
            meth(cls, decl, [body](kw::VariantObject *i, TfsMethodHelper &h) {
                auto *o = ftpObject(i);
                o->toClient();
                const bool ok = body(*o->ftp, h);
                o->fromClient();
                return Variant(ok);
            });
        };
        meth(cls, "function ReadResult: Integer",
             [](kw::VariantObject *i, TfsMethodHelper &) { return vInt(ftpOf(i).ReadResult()); });
        meth(cls, "procedure ParseRemote(Value: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            ftpOf(i).ParseRemote(h.asString(0));
            return Variant();
        });
        meth(cls, "procedure ParseRemoteEPSV(Value: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            ftpOf(i).ParseRemoteEPSV(h.asString(0));
            return Variant();
        });
        meth(cls, "function FTPCommand(const Value: string): integer",
             [](kw::VariantObject *i, TfsMethodHelper &h) { return vInt(ftpOf(i).FTPCommand(h.asString(0))); });
        boolMethod("function Login: Boolean", [](TFTPSend &f, TfsMethodHelper &) { return f.Login(); });
        boolMethod("function Logout: Boolean", [](TFTPSend &f, TfsMethodHelper &) { return f.Logout(); });
        meth(cls, "procedure Abort", [](kw::VariantObject *i, TfsMethodHelper &) {
            ftpOf(i).Abort();
            return Variant();
        });
        meth(cls, "procedure TelnetAbort", [](kw::VariantObject *i, TfsMethodHelper &) {
            ftpOf(i).TelnetAbort();
            return Variant();
        });
        boolMethod("function List(Directory: string; NameList: Boolean): Boolean",
                   [](TFTPSend &f, TfsMethodHelper &h) { return f.List(h.asString(0), h.asBool(1)); });
        streamMethod("function RetrieveFile(const FileName: string; Restore: Boolean): Boolean",
                     [](TFTPSend &f, TfsMethodHelper &h) { return f.RetrieveFile(h.asString(0), h.asBool(1)); });
        streamMethod("function StoreFile(const FileName: string; Restore: Boolean): Boolean",
                     [](TFTPSend &f, TfsMethodHelper &h) { return f.StoreFile(h.asString(0), h.asBool(1)); });
        streamMethod("function StoreUniqueFile: Boolean", [](TFTPSend &f, TfsMethodHelper &) { return f.StoreUniqueFile(); });
        streamMethod("function AppendFile(const FileName: string): Boolean",
                     [](TFTPSend &f, TfsMethodHelper &h) { return f.AppendFile(h.asString(0)); });
        boolMethod("function RenameFile(const OldName, NewName: string): Boolean",
                   [](TFTPSend &f, TfsMethodHelper &h) { return f.RenameFile(h.asString(0), h.asString(1)); });
        boolMethod("function DeleteFile(const FileName: string): Boolean",
                   [](TFTPSend &f, TfsMethodHelper &h) { return f.DeleteFile(h.asString(0)); });
        meth(cls, "function FileSize(const FileName: string): int64",
             [](kw::VariantObject *i, TfsMethodHelper &h) { return Variant(ftpOf(i).FileSize(h.asString(0))); });
        boolMethod("function NoOp: Boolean", [](TFTPSend &f, TfsMethodHelper &) { return f.NoOp(); });
        boolMethod("function ChangeWorkingDir(const Directory: string): Boolean",
                   [](TFTPSend &f, TfsMethodHelper &h) { return f.ChangeWorkingDir(h.asString(0)); });
        boolMethod("function ChangeToParentDir: Boolean", [](TFTPSend &f, TfsMethodHelper &) { return f.ChangeToParentDir(); });
        boolMethod("function ChangeToRootDir: Boolean", [](TFTPSend &f, TfsMethodHelper &) { return f.ChangeToRootDir(); });
        boolMethod("function DeleteDir(const Directory: string): Boolean",
                   [](TFTPSend &f, TfsMethodHelper &h) { return f.DeleteDir(h.asString(0)); });
        boolMethod("function CreateDir(const Directory: string): Boolean",
                   [](TFTPSend &f, TfsMethodHelper &h) { return f.CreateDir(h.asString(0)); });
        meth(cls, "function GetCurrentDir: String",
             [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(ftpOf(i).GetCurrentDir()); });
        auto dataMethod = [cls](const char *decl, bool read) {
            meth(cls, decl, [read](kw::VariantObject *i, TfsMethodHelper &h) {
                TFTPSend &f = ftpOf(i);
                auto *stream = h.asObject<ScriptStream>(0);
                QBuffer empty;
                std::unique_ptr<StreamCopy> copy;
                if (stream)
                    copy = std::make_unique<StreamCopy>(stream, true);
                QIODevice *device = copy ? static_cast<QIODevice *>(copy->device()) : &empty;
                if (!copy)
                    empty.open(QIODevice::ReadWrite);
                const bool ok = read ? f.DataRead(device) : f.DataWrite(device);
                if (read && ok && copy)
                    copy->writeBack();
                return Variant(ok);
            });
        };
        dataMethod("function DataRead(const DestStream: TStream): Boolean", true);
        dataMethod("function DataWrite(const SourceStream: TStream): Boolean", false);

        // Published properties.
        auto flag = [cls](const char *name, bool TFTPSend::*field) {
            prop(cls, name, "Boolean", [field](kw::VariantObject *i) { return Variant(ftpOf(i).*field); },
                 [field](kw::VariantObject *i, const Variant &v) { ftpOf(i).*field = kw::script::toBool(v); });
        };
        flag("PassiveMode", &TFTPSend::PassiveMode);
        flag("BinaryMode", &TFTPSend::BinaryMode);
        flag("AutoTLS", &TFTPSend::AutoTLS);
        flag("DirectFile", &TFTPSend::DirectFile);
        prop(cls, "DirectFileName", "string", [](kw::VariantObject *i) { return Variant(ftpOf(i).DirectFileName); },
             [](kw::VariantObject *i, const Variant &v) { ftpOf(i).DirectFileName = v.toString(); });
        prop(cls, "Account", "string", [](kw::VariantObject *i) { return Variant(ftpOf(i).Account); },
             [](kw::VariantObject *i, const Variant &v) { ftpOf(i).Account = v.toString(); });
        prop(cls, "ResultCode", "Integer", [](kw::VariantObject *i) { return vInt(ftpOf(i).ResultCode()); });
        prop(cls, "ResultString", "string", [](kw::VariantObject *i) { return Variant(ftpOf(i).ResultString()); });
        prop(cls, "FullResult", "TStringList", [](kw::VariantObject *i) {
            auto *o = ftpObject(i);
            setListItems(o->fullResult.get(), o->ftp->FullResult());
            return newObject(o->fullResult);
        });
        prop(cls, "DataStream", "TMemoryStream", [](kw::VariantObject *i) { return newObject(ftpObject(i)->dataStream); });
        prop(cls, "DataIP", "string", [](kw::VariantObject *i) { return Variant(ftpOf(i).DataIP()); });
        prop(cls, "DataPort", "Integer", [](kw::VariantObject *i) { return vInt(ftpOf(i).DataPort()); });
        prop(cls, "CanResume", "Boolean", [](kw::VariantObject *i) { return Variant(ftpOf(i).CanResume()); });
        prop(cls, "IsTLS", "Boolean", [](kw::VariantObject *i) { return Variant(ftpOf(i).IsTLS()); });
        prop(cls, "IsDataTLS", "Boolean", [](kw::VariantObject *i) { return Variant(ftpOf(i).IsDataTLS()); });
        prop(cls, "FtpList", "TFTPList", [](kw::VariantObject *i) {
            auto *o = ftpObject(i);
            if (!o->list)
                o->list = std::make_shared<ScriptFtpList>(o->weak_from_this());
            return newObject(o->list);
        });
        prop(cls, "Sock", "TTCPBlockSocket", [](kw::VariantObject *i) {
            ftpObject(i);
            return socketValue(i, "TTCPBlockSocket");
        });
    });

    // The parsed listing an FTP client keeps.
    TfsClassVariable *list = kw::fsfunc::ClassRecord(s, QStringLiteral("TFTPList"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(list, "synapse.ftplist", [list] {
        prop(list, "Count", "Integer", [](kw::VariantObject *i) { return vInt(fsSelf<ScriptFtpList>(i)->ftp().FtpList.Count()); });
        prop(list, "Lines", "TStringList", [](kw::VariantObject *i) {
            auto *l = fsSelf<ScriptFtpList>(i);
            setListItems(l->lines.get(), l->ftp().FtpList.Lines);
            return newObject(l->lines);
        });
        meth(list, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            fsSelf<ScriptFtpList>(i)->ftp().FtpList.Clear();
            return Variant();
        });
        list->AddDefaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("TFTPListRec"),
                                 [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                     const auto &items = fsSelf<ScriptFtpList>(i)->ftp().FtpList.Items;
                                     const qint64 index = h.asInt(0);
                                     if (index < 0 || index >= items.size())
                                         kw::script::raiseError(QStringLiteral("List index out of bounds (%1)").arg(index),
                                                                QStringLiteral("EListError"));
                                     return listRecValue(items.at(index));
                                 },
                                 true);
    });
}

class TCallMethodSynapse : public TfsRTTIModule
{
public:
    explicit TCallMethodSynapse(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const QString category = QString::fromLatin1(kSynapseCategory);
        auto addFunction = [&](int index) {
            const SynapseDeclaration &d = kSynapseFunctions[index];
            kw::fsfunc::AddMethodGuarded(AScript, QString::fromUtf8(d.declaration), callFunction, category,
                                         QString::fromUtf8(d.description));
        };
        for (int i = 0; i < 9; ++i)
            addFunction(i);
        registerListRec(AScript);
        for (int i = 9; i < int(std::size(kSynapseFunctions)); ++i)
            addFunction(i);
        registerSockets(AScript);
        registerSynaClient(AScript);
        registerHttpSend(AScript);
        registerKwHttpSend(AScript);
        registerFtpSend(AScript);
    }
};

}  // namespace

void InstallSynapseScriptModule()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fsAddRTTIModule([](TfsScript *script) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<TCallMethodSynapse>(script);
        });
    });
}

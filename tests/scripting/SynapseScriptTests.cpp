// The HTTP and FTP functions and classes of scripts, run through the program's
// script host against loopback HTTP(S) and FTP servers.
#include "scripting/FastScriptUnit.h"
#include "ScriptRunResult.h"

#include "platform/script/fsScript.h"
#include "support/FtpService.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

namespace {

using kw::test::FtpService;
using kw::test::HttpsService;

// Runs a program and returns its variable R, or "Error: <message>" when it fails.
QString runSynapseScript(const QString &program)
{
    // The host must be installed before this runs; the suite set-up does that once. A new engine
    // per call keeps programs independent of each other.
    TMyFastScript s;
    return kw::test::runForR(s, program);
}

// Makes a Pascal literal of the text, quotes included: it's becomes 'it''s'. File paths and
// passwords can then be pasted into a program whatever quotes they contain.
QString quoted(const QString &s)
{
    QString q = s;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// The fixture shares one HTTPS and one plain HTTP server among all tests of a suite, while the
// temporary directory comes from the base class. The servers keep their request records from test
// to test, so a test looks at the last record rather than at a count.
class SynapseScriptTest : public kw::test::TempDirTest
{
protected:
    static void SetUpTestSuite()
    {
        InstallScriptHost();
        tls = new HttpsService;
        // A server that can't start ends the set-up here with its error text.
        ASSERT_TRUE(tls->start()) << tls->errorString().toStdString();
        plain = new HttpsService(HttpsService::Scheme::Http);
        ASSERT_TRUE(plain->start()) << plain->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete tls;
        delete plain;
        // The pointers are cleared because the FTP suite below calls the same set-up again and
        // assigns them anew. Deleting a null pointer does nothing, so this also works when the
        // set-up stopped before the second server.
        tls = plain = nullptr;
    }
    // Replaces {tls}, {http}, {ca}, {other} and {dir} in a program.
    QString fill(QString program) const
    {
        // The base URLs and the directory are inserted bare, so their markers belong inside a
        // literal, as in '{tls}/ok/'. The two certificate files come in already quoted, so {ca}
        // and {other} stand alone as whole expressions; adding quotes around them would break the
        // program.
        program.replace(QStringLiteral("{tls}"), tls->baseUrl());
        program.replace(QStringLiteral("{http}"), plain->baseUrl());
        program.replace(QStringLiteral("{ca}"), quoted(tls->caFile()));
        program.replace(QStringLiteral("{other}"), quoted(tls->otherCaFile()));
        program.replace(QStringLiteral("{dir}"), tmp.path());
        return program;
    }
    static HttpsService *tls;
    static HttpsService *plain;
};

HttpsService *SynapseScriptTest::tls = nullptr;
HttpsService *SynapseScriptTest::plain = nullptr;

TEST_F(SynapseScriptTest, FunctionsAndClassesAreRegisteredInOrder)
{
    TMyFastScript s;
    QStringList names;
    // Filtering by category keeps the order of registration and leaves out functions that other
    // parts of the host register.
    for (const TfsMember *f : s.Functions())
        if (f->category == QLatin1String("Synapse(Dovral)"))
            names << f->name;
    EXPECT_EQ(names, (QStringList{"SynHttpPostFileForm", "SynFtpGetFile", "SynFtpPutFile", "SynFtpInterServerTransfer",
                                  "SynHttpGetText", "SynHttpGetBinary", "SynHttpPostBinary", "SynHttpPostURL",
                                  "SynHttpPostFile", "SynFtpGetFileList", "SynFtpDeleteFile", "SynFtpGetFileDateTime",
                                  "SynFtpFileSize"}));
    const TfsItem form = s.Find(QStringLiteral("SynHttpPostFileForm"));
    ASSERT_EQ(form.kind, TfsItem::Method);
    // The declaration is compared character by character, including its double spaces and the
    // space at the end.
    EXPECT_EQ(form.method->text,
              QStringLiteral("function SynHttpPostFileForm(const URL, FieldName, FileName: string;  const Data: TStream; "
                             "const FormFields:TStrings; const ResultData:  TStrings): Boolean "));
    EXPECT_EQ(form.method->description, QStringLiteral("Передать файл по HTTP-протоколу."));
    EXPECT_EQ(s.Find(QStringLiteral("SynFtpDeleteFile")).method->description, QString());
    EXPECT_EQ(s.Find(QStringLiteral("SynFtpInterServerTransfer")).method->description,
              QStringLiteral("Initiate transfer of file between two FTP servers."));

    QStringList classes;
    const QStringList ours{"TFTPListRec", "TBlockSocket", "TCustomSSL", "TSocksBlockSocket", "TTCPBlockSocket",
                           "TSynaClient", "THTTPSend", "TkwHTTPSend", "TFTPSend"};
    // The loop follows the engine's list, not the list of names, so the result shows the order of
    // registration. Pairing each name with its ancestor checks the inheritance in the same
    // comparison. In the expected list, an ancestor from this group comes before the classes
    // derived from it.
    for (const TfsClassVariable *c : s.Classes())
        if (ours.contains(c->Name))
            classes << c->Name + u':' + c->AncestorName;
    EXPECT_EQ(classes, (QStringList{"TFTPListRec:TObject", "TBlockSocket:TObject", "TCustomSSL:TObject",
                                    "TSocksBlockSocket:TBlockSocket", "TTCPBlockSocket:TSocksBlockSocket",
                                    "TSynaClient:TObject", "THTTPSend:TSynaClient", "TkwHTTPSend:THTTPSend",
                                    "TFTPSend:TSynaClient"}));
    // The record's properties in order, and the FTP client's 26 members as registered.
    QStringList recProps;
    for (const auto &m : s.FindClass(QStringLiteral("TFTPListRec"))->Members)
        recProps << m->name;
    EXPECT_EQ(recProps, (QStringList{"Filename", "Directory", "Readable", "FileSize", "FileTime", "OriginalLine", "Mask",
                                     "Permission"}));
    int ftpMethods = 0;
    // Everything that isn't a property is counted, so a newly registered method of the FTP client
    // changes this number.
    for (const auto &m : s.FindClass(QStringLiteral("TFTPSend"))->Members)
        if (m->kind != TfsMember::Property)
            ++ftpMethods;
    EXPECT_EQ(ftpMethods, 26);
    const TfsMember *abort = s.FindClass(QStringLiteral("THTTPSend"))->FindOwn(QStringLiteral("Abort"));
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->text, QStringLiteral("Abort"));
    // Abort is called with no request running; it must return normally and leave an object that
    // still answers and can be freed.
    EXPECT_EQ(runSynapseScript(QStringLiteral("var R: Variant; H: THTTPSend;\nbegin\n  H := THTTPSend.Create;\n"
                                              "  H.Abort;\n  R := H.ClassName;\n  H.Free;\nend.")),
              QStringLiteral("THTTPSend"));
}

TEST_F(SynapseScriptTest, HttpClientsSendAndDeliverTheBody)
{
    // In UTF-8 the six Cyrillic letters take 12 bytes, second takes 6, and the two line ends 4,
    // which makes the 22 expected as both stream size and content length.
    tls->setSheet("первая\r\nsecond\r\n");
    const QString file = tmp.file(QStringLiteral("sheet.txt"));
    // The stream and the list start with old content on purpose. A size of 22 shows that the
    // longer old text was cut off, and a count of 2 with первая first shows that 'old' was
    // dropped. The header name is passed with spaces and in lower case to show that neither
    // matters. For the second client, Document first holds the request body and afterwards the
    // reply, which is read from its start without a seek.
    const QString r = runSynapseScript(fill(QStringLiteral(
        "var R: Variant; H: TkwHTTPSend; P: THTTPSend; S: TMemoryStream; L: TStringList;\n"
        "begin\n"
        "  H := TkwHTTPSend.Create;\n"
        "  H.ShowWaitForm := False;\n"
        "  H.Sock.SSL.CertCAFile := {ca};\n"
        "  H.Sock.ConnectionTimeout := 20000;\n"
        "  S := TMemoryStream.Create; S.WriteString('a much longer old content of the stream');\n"
        "  L := TStringList.Create; L.Add('old');\n"
        "  H.ResultStream := S; H.ResultStrings := L;\n"
        "  H.ResultFileName := '{dir}/sheet.txt';\n"
        "  if H.HTTPMethod('GET', '{tls}/ok/') then\n"
        "    R := IntToStr(H.ResultCode) + '|' + IntToStr(S.Size) + '|' + L[0] + '|' + IntToStr(L.Count) + '|' +\n"
        "         IntToStr(H.HeaderContentLength) + '|' + H.HeaderValue(' content-type ') + '|' + BoolToStr(H.MethodResult, True)\n"
        "  else R := 'failed: ' + H.MethodResultText;\n"
        "  P := THTTPSend.Create;\n"
        "  P.Sock.SSL.CertCAFile := {ca};\n"
        "  P.Document.WriteString('q=1');\n"
        "  P.MimeType := 'application/x-www-form-urlencoded';\n"
        "  P.Headers.Add('X-Script: yes');\n"
        "  if P.HTTPMethod('POST', '{tls}/echo/') then\n"
        "    R := R + '|' + IntToStr(P.ResultCode) + ' ' + P.ResultString + '|' + P.Document.ReadString(P.Document.Size) + '|' +\n"
        "         BoolToStr(P.Headers.IndexOf('X-Echo-Method: POST') >= 0, True);\n"
        "  H.Free; P.Free; S.Free; L.Free;\n"
        "end.")));
    EXPECT_EQ(r, QStringLiteral("200|22|первая|2|22|application/vnd.ms-excel|True|200 OK|q=1|True")) << r.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    // The POST was the last request sent, so the last record is the one that must carry the added
    // header.
    EXPECT_EQ(HttpsService::recordHeader(tls->requestRecords().last(), QStringLiteral("X-Script")), QStringLiteral("yes"));
}

TEST_F(SynapseScriptTest, TlsIsVerifiedUnlessTheObjectTurnsItOff)
{
    // The client is given a CA file that doesn't match the server, so the first request fails.
    // Switching VerifyCert off on the same object lets the second one through, and hello is the
    // start of the page. The Russian message is cut to its first 29 characters, exactly the length
    // of the expected phrase, so the detail after it isn't compared.
    const QString r = runSynapseScript(fill(QStringLiteral(
        "var R: Variant; H: TkwHTTPSend;\n"
        "begin\n"
        "  H := TkwHTTPSend.Create;\n"
        "  H.ShowWaitForm := False;\n"
        "  H.Sock.SSL.CertCAFile := {other};\n"
        "  R := BoolToStr(H.HTTPMethod('GET', '{tls}/headers/'), True) + '|' + Copy(H.MethodResultText, 1, 29);\n"
        "  H.Sock.SSL.VerifyCert := False;\n"
        "  R := R + '|' + BoolToStr(H.HTTPMethod('GET', '{tls}/headers/'), True) + '|' + H.Document.ReadString(5);\n"
        "  H.Free;\n"
        "end.")));
    EXPECT_EQ(r, QStringLiteral("False|Ошибка защищенного соединения|True|hello"));
}

TEST_F(SynapseScriptTest, FormPostFromAScriptAndMissingArgumentsCountAsEmpty)
{
    // The server echoes the body, and its lines land in A. The 14 lines fit two form fields of
    // four lines each, a file part of five and the closing boundary. With nil for the stream and
    // both lists the call still succeeds. A line break in the field name makes the third call
    // return False, and A ends up empty instead of keeping the 14 earlier lines.
    const QString r = runSynapseScript(fill(QStringLiteral(
        "var R: Variant; D: TMemoryStream; F, A: TStringList;\n"
        "begin\n"
        "  D := TMemoryStream.Create; D.WriteString('file body');\n"
        "  F := TStringList.Create; F.Add('one=1'); F.Add('two=2');\n"
        "  A := TStringList.Create;\n"
        "  R := BoolToStr(SynHttpPostFileForm('{http}/echo/', 'file', 'a.txt', D, F, A), True) + '|' + IntToStr(A.Count);\n"
        "  R := R + '|' + BoolToStr(SynHttpPostFileForm('{http}/echo/', 'file', 'b.txt', nil, nil, nil), True);\n"
        "  R := R + '|' + BoolToStr(SynHttpPostFileForm('{http}/echo/', 'fi'#13#10'le', 'b.txt', D, F, A), True) +\n"
        "       '|' + IntToStr(A.Count);\n"
        "  D.Free; F.Free; A.Free;\n"
        "end.")));
    EXPECT_EQ(r, QStringLiteral("True|14|True|False|0"));
    // The last record belongs to the call with nil arguments, which holds only if the refused
    // third call sent nothing. Had it gone out, its body would contain 'file body' and the next
    // check would fail.
    const QByteArray empty = HttpsService::recordBody(plain->requestRecords().last());
    // The blank line ends the part's headers, and the boundary follows at once, so a nil stream is
    // sent as a file of zero length.
    EXPECT_TRUE(empty.contains("filename=\"b.txt\"\r\nContent-Type: Application/octet-string\r\n\r\n\r\n--"));
}

// Adds three FTP servers to the HTTP ones: two plain servers, needed as source and target of a
// transfer between servers, and one with TLS.
class SynapseFtpScriptTest : public SynapseScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        // This static method hides the one of the base class, so the base set-up has to be called
        // by name; otherwise the host would not be installed and the HTTP servers would be
        // missing.
        SynapseScriptTest::SetUpTestSuite();
        FtpService::Options o;
        // Both plain servers get this option, as they are the two ends of the transfer between
        // servers. The TLS server has its own options and keeps the default.
        o.permitForeign = true;
        first = new FtpService(o);
        ASSERT_TRUE(first->start()) << first->errorString().toStdString();
        second = new FtpService(o);
        ASSERT_TRUE(second->start()) << second->errorString().toStdString();
        FtpService::Options t;
        t.tls = true;
        secure = new FtpService(t);
        ASSERT_TRUE(secure->start()) << secure->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete first;
        delete second;
        delete secure;
        first = second = secure = nullptr;
        // The base servers go last, in the reverse order of the set-up.
        SynapseScriptTest::TearDownTestSuite();
    }
    // {ip}, {port}, {user}, {pass} of the first server, {port2} of the second,
    // {sport} and {sca} of the TLS one.
    QString ftpFill(QString program) const
    {
        // All of these come in quoted, ports included, because the script functions take the port
        // as a string. The closing brace belongs to the marker, so replacing {port} leaves {port2}
        // alone.
        program.replace(QStringLiteral("{ip}"), quoted(first->host()));
        program.replace(QStringLiteral("{port}"), quoted(QString::number(first->port())));
        program.replace(QStringLiteral("{port2}"), quoted(QString::number(second->port())));
        program.replace(QStringLiteral("{sport}"), quoted(QString::number(secure->port())));
        program.replace(QStringLiteral("{sca}"), quoted(secure->caFile()));
        // The account of the first server is also used to log in to the second and the TLS one, so
        // all three must accept the same name and password.
        program.replace(QStringLiteral("{user}"), quoted(first->user()));
        program.replace(QStringLiteral("{pass}"), quoted(first->password()));
        // The HTTP markers and {dir} are left to fill, so a program may mix both kinds.
        return fill(program);
    }
    static FtpService *first;
    static FtpService *second;
    static FtpService *secure;
};

FtpService *SynapseFtpScriptTest::first = nullptr;
FtpService *SynapseFtpScriptTest::second = nullptr;
FtpService *SynapseFtpScriptTest::secure = nullptr;

TEST_F(SynapseFtpScriptTest, ScriptPutsListsGetsMeasuresDatesCopiesAndDeletes)
{
    // Twelve bytes repeated 100 times give the size of 1200 expected from the listing and from
    // SynFtpFileSize.
    tmp.write(QStringLiteral("up.txt"), QByteArray("price line\r\n").repeated(100));
    // This second file gives the listing a line after c.txt and remains when c.txt is deleted.
    first->write(QStringLiteral("a/b/keep.txt"), "k");
    // The steps build on each other: the upload is listed, dated, fetched, measured and copied
    // before it is deleted. E comes from the list's Objects, so it is used only before L is filled
    // again. The two times may differ by less than 1/86400 of a day, which is one second. The last
    // call logs in with a wrong password, and the list must then be empty rather than keep the
    // earlier names.
    const QString r = runSynapseScript(ftpFill(QStringLiteral(
        "var R: Variant; L: TStringList; E: TFTPListRec; T: TDateTime;\n"
        "begin\n"
        "  R := BoolToStr(SynFtpPutFile({ip}, {port}, 'a/b/c.txt', '{dir}/up.txt', {user}, {pass}), True);\n"
        "  L := TStringList.Create;\n"
        "  R := R + '|' + BoolToStr(SynFtpGetFileList({ip}, {port}, {user}, {pass}, 'a/b', L), True) + '|' + L.Text;\n"
        "  E := L.Objects[0];\n"
        "  R := R + '|' + E.Filename + ',' + BoolToStr(E.Directory, True) + ',' + BoolToStr(E.Readable, True) + ',' +\n"
        "       IntToStr(E.FileSize) + ',' + E.Mask + ',' + IntToStr(Length(E.Permission)) + ',' + BoolToStr(Pos('c.txt', E.OriginalLine) > 0, True);\n"
        "  T := SynFtpGetFileDateTime({ip}, {port}, 'a/b/c.txt', {user}, {pass});\n"
        "  R := R + '|' + BoolToStr(Abs(T - E.FileTime) < 1/86400, True) + ',' + BoolToStr(T > 0, True);\n"
        "  R := R + '|' + BoolToStr(SynFtpGetFile({ip}, {port}, 'a/b/c.txt', '{dir}/down.txt', {user}, {pass}), True);\n"
        "  R := R + '|' + IntToStr(SynFtpFileSize({ip}, {port}, 'a/b/c.txt', {user}, {pass})) + ',' +\n"
        "       IntToStr(SynFtpFileSize({ip}, {port}, 'a/b/none.txt', {user}, {pass})) + ',' +\n"
        "       IntToStr(SynFtpFileSize({ip}, {port}, 'a/b/c.txt', {user}, 'wrong'));\n"
        "  R := R + '|' + BoolToStr(SynFtpInterServerTransfer({ip}, {port}, 'a/b/c.txt', {user}, {pass},\n"
        "       {ip}, {port2}, 'copy.txt', {user}, {pass}), True);\n"
        "  R := R + '|' + BoolToStr(SynFtpDeleteFile({ip}, {port}, 'a/b/c.txt', {user}, {pass}), True);\n"
        "  R := R + '|' + BoolToStr(SynFtpGetFileList({ip}, {port}, {user}, 'wrong', 'a/b', L), True) + IntToStr(L.Count);\n"
        "  L.Free;\n"
        "end.")));
    // The three sizes tell the cases apart: 1200 for the file, -1 for a file that doesn't exist
    // and 0 when the login fails. False0 at the end is the failed listing and its empty list.
    EXPECT_EQ(r, QStringLiteral("True|True|c.txt\r\nkeep.txt\r\n|c.txt,False,True,1200,UNIX,10,True|True,True|True|"
                                "1200,-1,0|True|True|False0"))
        << r.toStdString();
    // Equal bytes show that neither the upload nor the download changed the CRLF line ends.
    EXPECT_EQ(tmp.read(QStringLiteral("down.txt")), QByteArray("price line\r\n").repeated(100));
    // The copy is looked up on the second server, since the script only learns that the transfer
    // reported success.
    EXPECT_EQ(second->read(QStringLiteral("copy.txt")), QByteArray("price line\r\n").repeated(100));
    EXPECT_FALSE(first->exists(QStringLiteral("a/b/c.txt")));
}

TEST_F(SynapseFtpScriptTest, ClientObjectWorksOverTlsWithItsStreamAndList)
{
    secure->write(QStringLiteral("in/price.txt"), "tls price");
    // AutoTLS and the CA file are set before Login, which opens the connection. One DataStream
    // serves both directions, so it is cleared after the download; otherwise 'uploaded' would be
    // mixed with 'tls price'. After ChangeWorkingDir the current directory is /out, so the
    // uploaded file is reached through '../in/up.txt', and its size is the 8 bytes of that word.
    const QString r = runSynapseScript(ftpFill(QStringLiteral(
        "var R: Variant; F: TFTPSend; I: Integer;\n"
        "begin\n"
        "  F := TFTPSend.Create;\n"
        "  F.TargetHost := {ip}; F.TargetPort := {sport}; F.UserName := {user}; F.Password := {pass};\n"
        "  F.AutoTLS := True;\n"
        "  F.Sock.SSL.CertCAFile := {sca};\n"
        "  R := BoolToStr(F.Login, True) + ',' + BoolToStr(F.IsTLS, True) + ',' + BoolToStr(F.IsDataTLS, True);\n"
        "  R := R + '|' + BoolToStr(F.List('in', False), True) + ',' + IntToStr(F.FtpList.Count) + ',' +\n"
        "       F.FtpList.Items[0].Filename + ',' + IntToStr(F.FtpList.Items[0].FileSize);\n"
        "  R := R + '|' + BoolToStr(F.RetrieveFile('in/price.txt', False), True) + ',' + F.DataStream.ReadString(9);\n"
        "  F.DataStream.Clear; F.DataStream.WriteString('uploaded');\n"
        "  R := R + '|' + BoolToStr(F.StoreFile('in/up.txt', False), True) + ',' + IntToStr(F.ResultCode);\n"
        "  R := R + '|' + IntToStr(F.FTPCommand('NOOP')) + ',' + F.ResultString;\n"
        "  R := R + '|' + BoolToStr(F.CreateDir('out'), True) + ',' + BoolToStr(F.ChangeWorkingDir('out'), True) + ',' + F.GetCurrentDir;\n"
        "  R := R + '|' + IntToStr(F.FileSize('../in/up.txt')) + ',' + BoolToStr(F.Logout, True);\n"
        "  F.Free;\n"
        "end.")));
    // The text of the reply to NOOP is the server's own wording, so the result is checked up to
    // the code 200 here and from the next separator on below.
    EXPECT_TRUE(r.startsWith(QStringLiteral("True,True,True|True,1,price.txt,9|True,tls price|True,226|200,200 ")))
        << r.toStdString();
    EXPECT_TRUE(r.endsWith(QStringLiteral("|True,True,/out|8,True"))) << r.toStdString();
    // Reading the file from the server's side confirms the content, which the script checked only
    // by its size.
    EXPECT_EQ(secure->read(QStringLiteral("in/up.txt")), QByteArray("uploaded"));
}

}  // namespace

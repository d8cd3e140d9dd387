#include "platform/fb/Services.h"

#include "platform/fb/FbClient.h"
#include "platform/fb/SqlMonitor.h"

#include <memory>

namespace kw::fb {

using namespace detail;

namespace {

void appendString(QByteArray &spb, unsigned char tag, const QByteArray &value)
{
    spb.append(char(tag));
    spb.append(char(value.size() & 0xFF));
    spb.append(char((value.size() >> 8) & 0xFF));
    spb.append(value);
}

void appendInt(QByteArray &spb, unsigned char tag, quint32 value)
{
    spb.append(char(tag));
    for (int i = 0; i < 4; ++i)
        spb.append(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

void Services::runService(const QByteArray &start)
{
    Xpb attach(Firebird::IXpbBuilder::SPB_ATTACH);
    if (!user_.isEmpty())
        attach.string(isc_spb_user_name, user_);
    if (!password_.isEmpty())
        attach.string(isc_spb_password, password_);
    const QByteArray name =
        (server_.isEmpty() ? QStringLiteral("service_mgr") : server_ + QStringLiteral(":service_mgr")).toUtf8();
    traceSql(TraceKind::Service, QStringLiteral("Service ") + QString::fromUtf8(name));
    run([&] {
        Status st;
        std::unique_ptr<Firebird::IService, Releaser<Firebird::IService>> svc(
            provider()->attachServiceManager(&st, name.constData(), attach.length(), attach.buffer()));
        svc->start(&st, unsigned(start.size()), reinterpret_cast<const unsigned char *>(start.constData()));
        const unsigned char items[] = {isc_info_svc_line};
        std::vector<unsigned char> buf(16384);
        for (;;) {
            svc->query(&st, 0, nullptr, sizeof items, items, unsigned(buf.size()), buf.data());
            const unsigned char *p = buf.data();
            const unsigned char *end = p + buf.size();
            bool gotLine = false;
            while (p < end && *p != isc_info_end) {
                const unsigned char item = *p++;
                if (item != isc_info_svc_line || p + 2 > end)
                    break;
                const int len = p[0] | (p[1] << 8);
                p += 2;
                if (len > 0) {
                    gotLine = true;
                    if (onLine_)
                        onLine_(QString::fromUtf8(reinterpret_cast<const char *>(p), len));
                }
                p += len;
            }
            if (!gotLine)
                break;
        }
        svc->detach(&st);
        svc.release();
    });
}

void Services::backup(const QString &database, const QString &backupFile, bool verbose)
{
    QByteArray spb;
    spb.append(char(isc_action_svc_backup));
    appendString(spb, isc_spb_dbname, database.toUtf8());
    appendString(spb, isc_spb_bkp_file, backupFile.toUtf8());
    if (verbose)
        spb.append(char(isc_spb_verbose));
    runService(spb);
}

void Services::restore(const QString &backupFile, const QString &database, bool replace, bool verbose,
                       int pageSize)
{
    QByteArray spb;
    spb.append(char(isc_action_svc_restore));
    appendString(spb, isc_spb_bkp_file, backupFile.toUtf8());
    appendString(spb, isc_spb_dbname, database.toUtf8());
    appendInt(spb, isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
    if (pageSize > 0)
        appendInt(spb, isc_spb_res_page_size, quint32(pageSize));
    if (verbose)
        spb.append(char(isc_spb_verbose));
    runService(spb);
}

}  // namespace kw::fb

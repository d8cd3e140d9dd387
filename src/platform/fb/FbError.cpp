#include "platform/fb/FbError.h"

#include "platform/fb/FbClient.h"

#include <ibase.h>

namespace kw::fb {

FbError::FbError(QString message, int sqlCode, long gdsCode, QVector<long> codes)
    : kw::Exception(message), sqlCode_(sqlCode),
      gdsCode_(gdsCode), codes_(std::move(codes))
{
    if (gdsCode_ && !codes_.contains(gdsCode_))
        codes_.prepend(gdsCode_);
}

FbError FbError::usage(const QString &message)
{
    FbError e(message);
    e.usage_ = true;
    return e;
}

FbError FbError::fromStatus(Firebird::IStatus *status)
{
    QByteArray buf(4096, '\0');
    detail::util()->formatStatus(buf.data(), unsigned(buf.size()), status);
    const QString text = QString::fromUtf8(buf.constData()).trimmed();

    const intptr_t *v = status->getErrors();
    QVector<long> codes;
    for (const intptr_t *p = v; p && *p != isc_arg_end;) {
        const intptr_t arg = *p++;
        const intptr_t value = *p++;
        if (arg == isc_arg_gds)
            codes.append(long(value));
        if (arg == isc_arg_cstring)  // length, then pointer
            ++p;
    }
    ISC_STATUS_ARRAY legacy{};
    int i = 0;
    for (const intptr_t *p = v; p && i < ISC_STATUS_LENGTH - 1;) {
        legacy[i] = *p;
        if (*p == isc_arg_end)
            break;
        ++p;
        ++i;
    }
    const int sqlCode = isc_sqlcode(legacy);
    return FbError(text, sqlCode, codes.isEmpty() ? 0 : codes.first(), codes);
}

FbErrorKind FbError::kind() const
{
    if (usage_)
        return FbErrorKind::Usage;
    static const long lost[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                isc_lost_db_connection, isc_conn_lost, isc_shutdown,
                                isc_att_shutdown, isc_bad_db_handle, isc_net_connect_err};
    for (long c : lost)
        if (hasCode(c))
            return FbErrorKind::LostConnection;
    if (hasCode(isc_foreign_key))
        return FbErrorKind::ForeignKey;
    if (hasCode(isc_unique_key_violation) || hasCode(isc_no_dup))
        return FbErrorKind::Unique;
    if (hasCode(isc_check_constraint))
        return FbErrorKind::Check;
    if (hasCode(isc_lock_conflict) || hasCode(isc_update_conflict) || hasCode(isc_deadlock))
        return FbErrorKind::LockConflict;
    return FbErrorKind::General;
}

}  // namespace kw::fb

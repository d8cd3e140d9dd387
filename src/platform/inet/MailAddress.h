#pragma once

// One e-mail address: the display name and the mailbox with its two halves.
// The message model keeps its address fields as lists of these; the address-list
// text routines of the core library (core/kwMailAddress.h) read and write them.

#include <QString>

struct TkwMailAddress
{
    QString Name;    // display name
    QString Address; // the mailbox: user@domain
    QString User;    // local part
    QString Domain;
};

#pragma once

// Refusals of the mail operations: a fetch or a send that is already running here
// or at another workstation. The mail thread manager raises them; the automatic
// sending of the mail store and the callers of the manager tell them apart from
// real failures.

#include "platform/rtl/Exception.h"

// The operation is already running in this program.
class EGettingMailInProgress : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// Another user (another workstation) holds the operation's lock.
class EGettingOtherMailInProgress : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

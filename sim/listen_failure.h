// Why a TCP port cannot be listened on, for a server (cpp-httplib's) that
// reports only that it failed: the system's reason, found by trying the
// same bind once more as that server does it (SO_REUSEADDR set).
#pragma once

#include <string>

namespace tqsim
{

// strerror's text for a bind of address:port that fails now ("Address
// already in use", "Cannot assign requested address"); "no reason the
// system gives" when that bind succeeds, as for a port freed since.
std::string ListenFailureReason(const std::string &address, int port);

} // namespace tqsim

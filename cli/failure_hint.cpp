/*
 * Maps a result code and an errno to one line of advice. FailureHint picks the table by result
 * code, since the same errno means one thing while a link is opened and another during a request;
 * the tables then choose by errno and, in places, by link type. Whatever is not listed gives an
 * empty string, for which the reporting code prints no hint line.
 */
#include "failure_hint.h"

#include <modbus.h>

#include <cerrno>

#include "TQ_PlcLink.h"

namespace tqctl
{
namespace
{

// ENOENT here is a device name that does not exist; in TransactionHint it is a line that was there
// and went away.
std::string OpenHint(int err, bool rtu)
{
    switch (err) {
    case EINVAL:
        return rtu ? "check the device name and the baud rate"
                   : "the address must be IPv4 dotted decimal (127.0.0.1) or a host name";
    case ECONNREFUSED:
        return "nothing listens there: check the address and port, and that the controller "
               "(or tq_sim) runs";
    case ETIMEDOUT:
        return "no answer to the connect: check the address, that the controller is on, and "
               "the network to it";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return "no route to that address: check the address and the network settings";
    case ENOENT:
        return "no such device: check its name and that the serial adapter is plugged in";
    case EACCES:
        return "no permission for the device: add the user to its group (dialout)";
    case EBUSY:
        return "the device is in use by another program";
    case ENOTTY:
        return "not a serial line: check the device name";
    default:
        return "";
    }
}

std::string TransactionHint(int err, bool rtu)
{
    switch (err) {
    case ETIMEDOUT:
        return rtu ? "no answer: check the unit id, the baud rate and parity, and the wiring"
                   : "no answer: check the unit id and that the port is the controller's Modbus "
                     "port";
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN:
        return "the controller closed the link (a restart?): the next call connects again";
    // An error of connecting can turn up during a request because a lost link is opened again by
    // the next call.
    case ECONNREFUSED:
        return "the controller no longer listens: check that it (or tq_sim) runs";
    case EIO:
    case ENOENT:
        return "the serial line went away: check that the adapter is plugged in";
    case EMBBADCRC:
    case EMBBADDATA:
        return rtu ? "a garbled reply: check the baud rate and parity, and the wiring"
                   : "a garbled reply: check that the port is the controller's Modbus TCP port";
    case EMBBADSLAVE:
        return "another unit answered: check the unit id";
    // From here down the link works and the controller itself said no: these are the exception
    // answers 1, 2, 3, 4 and 6, the numbers FailureReason adds to the message.
    case EMBXILFUN:
        return "the controller does not take this request";
    case EMBXILADD:
        return "the controller has no such element: check the element numbers";
    case EMBXILVAL:
        return "the controller refused the value: check its range";
    case EMBXSFAIL:
        return "the controller failed to carry it out: check its state";
    case EMBXSBUSY:
        return "the controller is busy: try again";
    default:
        return "";
    }
}

} // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to this one.
const char kHostNotFoundHint[] = "the host name's spelling, or the name service (/etc/hosts, DNS)";

std::string FailureHint(int rc, int err, bool rtu)
{
    if (rc == RC_ERR_COMM_OPEN)
        return OpenHint(err, rtu);
    if (rc == RC_ERR_COMM_IO)
        return TransactionHint(err, rtu);
    return "";
}

} // namespace tqctl

// The transports the controller answers on: framing of incoming requests and
// sending of replies through libmodbus.
#pragma once

#include <modbus.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace tqsim {

using Clock = std::chrono::steady_clock;

// One complete request as it came over the wire.
struct Frame {
  long connection = 0;        // TCP: the connection's serial number; RTU: 0
  std::vector<uint8_t> adu;   // header + PDU (+ CRC on RTU)
  int unit = 0;
  size_t pdu_offset = 0;      // where the function code is
  size_t pdu_length = 0;
};

class Link {
 public:
  virtual ~Link() = default;

  // Opens the transport; on failure *error says why.
  virtual bool Open(std::string* error) = 0;
  // The "listening on ..." line.
  virtual std::string Description() const = 0;

  // Where the link reports its connections: "open conn=K peer=IP:PORT" and
  // "close conn=K".
  void SetEventSink(std::function<void(const std::string&)> sink) {
    event_sink_ = std::move(sink);
  }

  // The descriptors to wait on, appended to *fds; Service gets them back in
  // the same order after poll() and appends the complete requests to *out.
  // A connection for which wants_input() is false is not read this time
  // (its bytes wait in the kernel's buffers).
  virtual void CollectPollFds(Clock::time_point now,
                              const std::function<bool(long)>& wants_input,
                              std::vector<pollfd>* fds) = 0;
  virtual void Service(const pollfd* fds, Clock::time_point now,
                       std::vector<Frame>* out) = 0;
  // Earliest time the link wants Service called even without traffic.
  virtual Clock::time_point NextDeadline() const { return Clock::time_point::max(); }

  // Whether a request for `unit` is this controller's to answer.
  virtual bool Addresses(int unit) const = 0;
  virtual bool ConnectionOpen(long connection) const = 0;
  virtual void CloseConnection(long connection) = 0;

  // Answers with libmodbus: the normal reply (applying writes to `map`) or
  // an exception. False when the reply could not be sent.
  bool Reply(const Frame& frame, modbus_mapping_t* map);
  bool ReplyException(const Frame& frame, int code);

 protected:
  // Points the libmodbus context at the connection's descriptor; -1 if gone.
  virtual int Descriptor(long connection) const = 0;
  void Event(const std::string& line) const {
    if (event_sink_) event_sink_(line);
  }
  modbus_t* ctx_ = nullptr;

 private:
  std::function<void(const std::string&)> event_sink_;
};

std::unique_ptr<Link> MakeTcpLink(const Options& options);
std::unique_ptr<Link> MakeRtuLink(const Options& options);

}  // namespace tqsim

#include "server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tqsim {
namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(5);
constexpr double kMaxTickSeconds = 0.2;  // real time; longer stalls are cut

}  // namespace

Server::Server(const Options& options, std::unique_ptr<Link> link)
    : options_(options), link_(std::move(link)), faults_(options) {}

Server::~Server() {
  axes_.reset();
  link_.reset();
  if (map_) modbus_mapping_free(map_);
}

bool Server::Start(std::string* error) {
  // Every coil and every holding register; no discrete inputs or input
  // registers (those function codes are not served).
  map_ = modbus_mapping_new_start_address(0, 65536, 0, 0, 0, 65536, 0, 0);
  if (map_ == nullptr) {
    *error = "out of memory for the controller's address space";
    return false;
  }
  map_->tab_registers[layout::kAxisCountRegister] =
      static_cast<uint16_t>(options_.axes);
  SwitchPositions switches;
  switches.limit_pos = static_cast<double>(options_.limit_pos);
  switches.limit_neg = static_cast<double>(options_.limit_neg);
  switches.home_pos = static_cast<double>(options_.home_pos);
  switches.home_half_width = static_cast<double>(options_.home_width) / 2;
  axes_ = std::make_unique<AxisProgram>(map_, switches);

  if (!link_->Open(error)) return false;
  std::printf("listening on %s\n", link_->Description().c_str());
  std::fflush(stdout);
  return true;
}

void Server::Trace(const Request& request, int exception, bool ignored) {
  if (!options_.trace) return;
  std::string line = TraceLine(request, exception, ignored);
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void Server::Handle(Frame frame, Clock::time_point now) {
  Request request = DecodeRequest(frame.unit, frame.adu.data() + frame.pdu_offset,
                                  frame.pdu_length);
  // On a shared line only this unit's requests are answered; a line that has
  // run out of answers (--close-after) stays silent.
  if (!link_->Addresses(frame.unit) ||
      faults_.LinkExhausted(accepted_[frame.connection])) {
    Trace(request, 0, true);
    return;
  }
  int exception = request.exception;
  if (exception == 0) exception = faults_.ForcedException(request);
  Trace(request, exception, false);
  ++accepted_[frame.connection];
  Pending pending;
  pending.frame = std::move(frame);
  pending.request = std::move(request);
  pending.exception = exception;
  pending.due = now + std::chrono::milliseconds(faults_.delay_ms());
  pending_.push_back(std::move(pending));
}

void Server::Answer(const Pending& p) {
  const long connection = p.frame.connection;
  if (!link_->ConnectionOpen(connection)) return;
  bool sent;
  if (p.exception != 0) {
    sent = link_->ReplyException(p.frame, p.exception);
  } else {
    sent = link_->Reply(p.frame, map_);
    // The write is in the mapping even when the reply could not be sent.
    if (p.request.is_write) {
      if (p.request.table == Table::kCoils) {
        axes_->OnCoilsWritten(p.request.address, p.request.quantity);
      } else {
        axes_->OnRegistersWritten(p.request.address, p.request.quantity);
      }
    }
  }
  if (!sent) {
    link_->CloseConnection(connection);
    return;
  }
  if (faults_.LinkExhausted(++answered_[connection])) {
    link_->CloseConnection(connection);
  }
}

void Server::Run(const volatile std::sig_atomic_t* stop) {
  auto last_tick = Clock::now();
  auto next_tick = last_tick + kTickPeriod;
  std::vector<pollfd> fds;
  std::vector<Frame> frames;
  while (!*stop) {
    auto now = Clock::now();
    auto deadline = std::min(next_tick, link_->NextDeadline());
    if (!pending_.empty()) deadline = std::min(deadline, pending_.front().due);
    int timeout_ms = 0;
    if (deadline > now) {
      timeout_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    }
    fds.clear();
    link_->CollectPollFds(&fds);
    int rc = poll(fds.data(), fds.size(), timeout_ms);
    if (rc < 0 && errno != EINTR) break;
    if (rc < 0) {
      for (auto& fd : fds) fd.revents = 0;
    }
    now = Clock::now();
    frames.clear();
    link_->Service(fds.data(), now, &frames);
    for (Frame& frame : frames) Handle(std::move(frame), now);

    while (!pending_.empty() && pending_.front().due <= now) {
      Pending p = std::move(pending_.front());
      pending_.pop_front();
      Answer(p);
    }
    // Drop the counters of connections that are gone.
    for (auto it = answered_.begin(); it != answered_.end();) {
      if (!link_->ConnectionOpen(it->first)) {
        accepted_.erase(it->first);
        it = answered_.erase(it);
      } else {
        ++it;
      }
    }

    if (now >= next_tick) {
      double seconds = std::chrono::duration<double>(now - last_tick).count();
      seconds = std::min(seconds, kMaxTickSeconds);
      axes_->Tick(seconds * options_.time_scale);
      last_tick = now;
      next_tick = now + kTickPeriod;
    }
  }
}

}  // namespace tqsim

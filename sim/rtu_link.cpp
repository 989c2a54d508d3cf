// Modbus RTU on a serial device. libmodbus opens and configures the line and
// sends the replies; requests are framed here (length from the function code,
// CRC check, silence on the line for codes of unknown length) so that
// requests for other unit ids can be traced before they are ignored.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link.h"

namespace tqsim {
namespace {

// Silence after which the bytes received so far are taken as one frame.
constexpr auto kFrameGap = std::chrono::milliseconds(20);
constexpr size_t kMaxFrame = MODBUS_RTU_MAX_ADU_LENGTH;

uint16_t Crc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

bool CrcOk(const uint8_t* frame, size_t n) {
  if (n < 4) return false;
  const uint16_t crc = Crc16(frame, n - 2);
  return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

// Length of the request starting at buf (unit id first), 0 when more bytes
// are needed to tell, -1 when the function code does not fix it.
long ExpectedLength(const std::vector<uint8_t>& buf) {
  if (buf.size() < 2) return 0;
  switch (buf[1]) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
      return 8;
    case 0x07: case 0x0B: case 0x0C: case 0x11:
      return 4;
    case 0x0F: case 0x10:
      return buf.size() < 7 ? 0 : 9 + buf[6];
    case 0x16:
      return 10;
    case 0x17:
      return buf.size() < 11 ? 0 : 13 + buf[10];
    default:
      return -1;
  }
}

class RtuLink : public Link {
 public:
  explicit RtuLink(const Options& options) : options_(options) {}
  ~RtuLink() override {
    if (ctx_) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
  }

  bool Open(std::string* error) override {
    ctx_ = modbus_new_rtu(options_.device.c_str(), options_.baud, options_.parity,
                          options_.data_bits, options_.stop_bits);
    if (ctx_ == nullptr) {
      *error = "cannot use serial device " + options_.device + ": " +
               modbus_strerror(errno);
      return false;
    }
    modbus_set_slave(ctx_, options_.unit);
    if (modbus_connect(ctx_) != 0) {
      *error = "cannot open serial device " + options_.device + ": " +
               std::strerror(errno);
      modbus_free(ctx_);
      ctx_ = nullptr;
      return false;
    }
    fd_ = modbus_get_socket(ctx_);
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    return true;
  }

  std::string Description() const override {
    return options_.device + " unit " + std::to_string(options_.unit);
  }

  void CollectPollFds(Clock::time_point, const std::function<bool(long)>& wants_input,
                      std::vector<pollfd>* fds) override {
    fds->push_back({wants_input(0) ? fd_ : -1, POLLIN, 0});
  }

  Clock::time_point NextDeadline() const override {
    return buffer_.empty() ? Clock::time_point::max() : last_byte_ + kFrameGap;
  }

  void Service(const pollfd* fds, Clock::time_point now, std::vector<Frame>* out) override {
    if (fds[0].revents & POLLIN) {
      uint8_t chunk[512];
      ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n > 0) {
        buffer_.insert(buffer_.end(), chunk, chunk + n);
        last_byte_ = now;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // The other end of a pseudo-terminal is closed: wait for it to reopen
      // without spinning.
      usleep(2000);
    }
    Extract(now, out);
  }

  bool Addresses(int unit) const override { return unit == options_.unit; }
  bool ConnectionOpen(long) const override { return true; }
  void CloseConnection(long) override {}

 protected:
  int Descriptor(long) const override { return fd_; }

 private:
  void Extract(Clock::time_point now, std::vector<Frame>* out) {
    for (;;) {
      const long expected = ExpectedLength(buffer_);
      const bool silent = !buffer_.empty() && now - last_byte_ >= kFrameGap;
      size_t take = 0;
      if (expected > 0 && buffer_.size() >= static_cast<size_t>(expected)) {
        take = static_cast<size_t>(expected);
      } else if (silent || buffer_.size() > kMaxFrame) {
        take = buffer_.size();  // whatever came before the silence
      } else {
        return;
      }
      if (CrcOk(buffer_.data(), take) && take <= kMaxFrame) {
        Frame frame;
        frame.adu.assign(buffer_.begin(), buffer_.begin() + take);
        frame.unit = buffer_[0];
        frame.pdu_offset = 1;
        frame.pdu_length = take - 3;
        out->push_back(std::move(frame));
        buffer_.erase(buffer_.begin(), buffer_.begin() + take);
      } else {
        // A damaged frame: drop everything up to the next silence.
        buffer_.clear();
        return;
      }
    }
  }

  Options options_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  Clock::time_point last_byte_{};
};

}  // namespace

std::unique_ptr<Link> MakeRtuLink(const Options& options) {
  return std::make_unique<RtuLink>(options);
}

}  // namespace tqsim

#include "link.h"

#include <algorithm>

namespace tqsim {
namespace {

// libmodbus reads a request buffer by its own offsets; hand it one that is
// at least a maximal ADU long.
std::vector<uint8_t> Padded(const Frame& frame) {
  std::vector<uint8_t> buffer(frame.adu);
  buffer.resize(std::max<size_t>(buffer.size(), MODBUS_MAX_ADU_LENGTH + 8), 0);
  return buffer;
}

}  // namespace

bool Link::Reply(const Frame& frame, modbus_mapping_t* map) {
  const int fd = Descriptor(frame.connection);
  if (fd < 0) return false;
  modbus_set_socket(ctx_, fd);
  std::vector<uint8_t> buffer = Padded(frame);
  return modbus_reply(ctx_, buffer.data(), static_cast<int>(frame.adu.size()),
                      map) > 0;
}

bool Link::ReplyException(const Frame& frame, int code) {
  const int fd = Descriptor(frame.connection);
  if (fd < 0) return false;
  modbus_set_socket(ctx_, fd);
  std::vector<uint8_t> buffer = Padded(frame);
  return modbus_reply_exception(ctx_, buffer.data(),
                                static_cast<unsigned int>(code)) > 0;
}

}  // namespace tqsim

// Modbus RTU on a serial device. libmodbus opens and configures the line;
// requests are framed by RtuFramer (length from the function code, CRC
// check, silence on the line for codes of unknown length) so that requests
// for other unit ids can be traced before they are ignored.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "link.h"

namespace tqsim
{
namespace
{

class RtuLink : public Link
{
public:
    explicit RtuLink(const Options &options) : options_(options) {}
    ~RtuLink() override
    {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }

    bool Open(std::string *error) override
    {
        ctx_ = modbus_new_rtu(options_.device.c_str(), options_.baud, options_.parity,
                              options_.data_bits, options_.stop_bits);
        if (ctx_ == nullptr) {
            *error = "cannot use serial device " + options_.device + ": " + modbus_strerror(errno);
            return false;
        }
        modbus_set_slave(ctx_, options_.units.front());
        if (modbus_connect(ctx_) != 0) {
            *error = "cannot open serial device " + options_.device + ": " + std::strerror(errno);
            modbus_free(ctx_);
            ctx_ = nullptr;
            return false;
        }
        fd_ = modbus_get_socket(ctx_);
        fcntl(fd_, F_SETFD, FD_CLOEXEC);
        return true;
    }

    std::string Description() const override
    {
        std::string units;
        for (int unit : options_.units)
            units += (units.empty() ? "" : ",") + std::to_string(unit);
        return options_.device + " unit " + units;
    }

    void CollectPollFds(Clock::time_point, const std::function<bool(long)> &wants_input,
                        std::vector<pollfd> *fds) override
    {
        fds->push_back({wants_input(0) ? fd_ : -1, POLLIN, 0});
    }

    Clock::time_point NextDeadline() const override { return framer_.NextDeadline(); }

    void Service(const pollfd *fds, Clock::time_point now, std::vector<Frame> *out) override
    {
        if (fds[0].revents & POLLIN) {
            uint8_t chunk[512];
            const bool starts_frame = framer_.buffered() == 0;
            ssize_t n = read(fd_, chunk, sizeof(chunk));
            if (n > 0) {
                if (starts_frame)
                    frame_start_ = now;
                const size_t before = out->size();
                framer_.Feed(chunk, static_cast<size_t>(n), now, out);
                MarkGap(before, out);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // The other end of a pseudo-terminal is closed: wait for it to reopen
            // without spinning.
            usleep(2000);
        }
        const size_t before = out->size();
        framer_.Flush(now, out);
        MarkGap(before, out);
    }

    bool Addresses(int unit) const override
    {
        return std::find(options_.units.begin(), options_.units.end(), unit) !=
               options_.units.end();
    }
    bool ConnectionOpen(long) const override { return true; }
    void CloseConnection(long) override {}

    Clock::duration AnswerLatency(const Frame &request) const override
    {
        if (!options_.line_timing)
            return Clock::duration::zero();
        return Characters(static_cast<double>(request.adu.size())) + FrameSilence();
    }

    bool Send(long, const std::vector<uint8_t> &adu) override
    {
        // The line takes this long to carry the reply: the other end has
        // all of it only then.
        if (options_.line_timing)
            std::this_thread::sleep_for(Characters(static_cast<double>(adu.size())));
        // Taken before the bytes can reach the other end, so that the gap
        // to the next request is never shorter than the line's silence.
        last_reply_ = Clock::now();
        reply_last_ = true;
        return write(fd_, adu.data(), adu.size()) == static_cast<ssize_t>(adu.size());
    }

private:
    // The time `count` characters take on the line at its rate.
    Clock::duration Characters(double count) const
    {
        const int bits = 1 + options_.data_bits + (options_.parity != 'N') + options_.stop_bits;
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(count * bits / options_.baud));
    }
    // RTU framing's silence between two frames.
    Clock::duration FrameSilence() const
    {
        if (options_.baud > 19200)
            return std::chrono::microseconds(1750);
        return Characters(3.5);
    }

    // The first of the frames appended to *out since `before` follows our
    // reply when nothing else came between: it gets the gap since it.
    void MarkGap(size_t before, std::vector<Frame> *out)
    {
        if (out->size() == before)
            return;
        if (reply_last_) {
            (*out)[before].follows_reply = true;
            (*out)[before].gap_us = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(frame_start_ - last_reply_)
                    .count());
        }
        reply_last_ = false;
    }

    Options options_;
    modbus_t *ctx_ = nullptr;
    int fd_ = -1;
    RtuFramer framer_;
    Clock::time_point frame_start_{}; // when the bytes framed next began to come
    Clock::time_point last_reply_{};  // just before the last reply was written
    bool reply_last_ = false;         // no frame has come since that reply
};

} // namespace

std::unique_ptr<Link> MakeRtuLink(const Options &options)
{
    return std::make_unique<RtuLink>(options);
}

} // namespace tqsim

// A serial port of the system, driven through termios: opened without
// becoming the controlling terminal and exclusively (TIOCEXCL, plus the
// registry of open ports), raw 8N1 without flow control at 9600 baud until
// set otherwise; reads wait in poll for at most the read time-out.
#pragma once

#include "vantorel/util/serial_port.h"

#include <mutex>

namespace vantorel::serial {

class TermiosPort final : public SerialPort {
  public:
    // Throws SerialException when the device cannot be opened or is held.
    TermiosPort(const std::string& device, double timeout);
    ~TermiosPort() override;

    bool simulated() const override { return false; }
    bool is_open() const override;
    int baudrate() const override;
    // Throws SerialException for a rate the system has no speed for.
    void set_baudrate(int baud) override;
    std::string read(std::size_t n) override;
    std::string readline() override;
    void write(std::string_view bytes) override;
    void reset_input_buffer() override;
    void reset_output_buffer() override;
    void close() override;

  private:
    int fd_checked() const;
    PortClaim claim_;
    mutable std::mutex mutex_;  // the descriptor and the baud rate
    int fd_ = -1;
    int baud_ = 9600;
};

}  // namespace vantorel::serial

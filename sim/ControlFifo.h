// korvel-sim's control FIFO: one command a line, from any program, while the
// launchers serve.
//   unplug N                  pull launcher N's cable
//   plug                      plug in one more launcher
//   fault N OP ERRNO [once]   OP: open config claim control release;
//                             ERRNO a name (EBUSY) or a number
//   fault clear [N]           ends the faults that are not once (of N, or of all)
#pragma once

#include "UsbOperation.h"

#include <functional>
#include <string>
#include <thread>

namespace sim {

struct ControlCommand {
    enum class Kind { Unplug, Plug, Fault, ClearFaults } kind = Kind::Plug;
    int launcher = 0; // -1: every launcher (fault clear)
    Fault fault{OpKind::Open, 0, true};
};

// Fills command, or returns false with what is wrong in `problem`.
bool ParseControlLine(const std::string& line, ControlCommand* command, std::string* problem);

// "EBUSY" or "16" -> 16; 0 for anything else.
int ErrnoFromText(const std::string& text);
// 16 -> "EBUSY"; the number for one without a name here.
std::string ErrnoName(int error);
// OpKind::SetConfiguration -> "config"
const char* FaultOpName(OpKind kind);

// Makes the FIFO and reads it on a thread of its own, handing each line over.
class ControlFifo {
public:
    using LineHandler = std::function<void(const std::string& line)>;

    ControlFifo() = default;
    ~ControlFifo();
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    // False with a message when PATH exists as something else or cannot be made.
    bool Start(const std::string& path, LineHandler handler, std::string* problem);
    // Stops reading and removes the FIFO.
    void Stop();

private:
    void Read();

    std::string path_;
    LineHandler handler_;
    int fifo_ = -1;
    int wake_[2] = {-1, -1};
    bool made_ = false;
    std::thread reader_;
};

} // namespace sim

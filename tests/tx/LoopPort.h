// A serial driver on the loop:// plug for transmit tests: every byte that comes back is
// appended to received.
#pragma once

#include "serial/SerialDriver.h"

#include <memory>
#include <string>

namespace txtest {

class LoopPort {
public:
    LoopPort()
    {
        driver->setComPort(QString::fromLatin1(serial::kLoopPortName));
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* d, int n) { received.append(d, size_t(n)); });
    }
    LoopPort(const LoopPort&) = delete;
    LoopPort& operator=(const LoopPort&) = delete;

    // Opens the plug; false when it did not open (driver->lastError() says why).
    bool open() { return driver->OpenPort(); }

    std::unique_ptr<serial::TSerialDriver> driver = serial::createSerialDriver();
    std::string received;
};

} // namespace txtest

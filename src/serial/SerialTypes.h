// Line settings, modem lines and line errors of the serial port driver.
#pragma once

#include <QString>
#include <cstdint>

namespace serial {

// Speeds in the order the main window's baud-rate choice maps onto them (choice index + 2).
enum class TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br28800,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brCustom
};
enum class TDataBits { db5BITS, db6BITS, db7BITS, db8BITS };
enum class TStopBits { sb1BITS, sb1HALFBITS, sb2BITS };
enum class TParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum class THwHandshaking { hhNONE, hhRTSCTS };
enum class TSwHandshaking { shNONE, shXONXOFF };

// Bits per second of a fixed speed; for brCustom returns 0 (the custom rate applies).
int baudRateValue(TBaudRate rate);

struct TSerialSettings {
    QString comPort; // the port as the system spells it (/dev/ttyUSB0, COM3) or "loop://"
    TBaudRate comPortSpeed = TBaudRate::br9600;
    std::int32_t customBR = 9600; // used for brCustom
    TDataBits comPortDataBits = TDataBits::db8BITS;
    TStopBits comPortStopBits = TStopBits::sb1BITS;
    TParity comPortParity = TParity::ptNONE;
    THwHandshaking comPortHwHandshaking = THwHandshaking::hhNONE;
    TSwHandshaking comPortSwHandshaking = TSwHandshaking::shNONE; // XON 17, XOFF 19
    int comPortInBufSize = 8192; // largest block delivered by OnReceiveData
    bool enableDTROnOpen = false;
    int comPortPollingDelay = 50; // ms; backends that are event driven may deliver sooner
    int outputTimeout = 4000; // ms, longest wait for send room
};

struct TModemLines {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool cd = false;
};

// Errors since the last reading; a reading clears them.
struct TLineErrors {
    bool frameError = false;
    bool parityError = false;
    bool overrun = false;
    bool breakDetected = false;
    bool ioError = false;
    bool modeError = false;
    bool rxOverflow = false;
    bool txFull = false;
    bool any() const
    {
        return frameError || parityError || overrun || breakDetected || ioError || modeError || rxOverflow
            || txFull;
    }
};

} // namespace serial

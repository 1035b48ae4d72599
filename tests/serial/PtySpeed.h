// What a pseudo-terminal's settings say, read on its slave side (Linux).
#pragma once

namespace serialtest {

// The output speed in bits per second as the terminal holds it (custom rates included),
// -1 when it cannot be read.
long outputSpeed(int fd);

} // namespace serialtest

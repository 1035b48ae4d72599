// What a pseudo-terminal's settings say. Kept apart: the kernel's termios2 header clashes with <termios.h>.
#include "PtySpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serialtest {

long outputSpeed(int fd)
{
    struct termios2 t { };
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return long(t.c_ospeed);
}

} // namespace serialtest

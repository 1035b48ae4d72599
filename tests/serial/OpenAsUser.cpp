// Helper for the permission test: drops to the given user and group, opens the port through the
// driver and prints the driver's reason for refusing it (or "opened").
#include "serial/SerialDriver.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s UID GID PORT\n", argv[0]);
        return 2;
    }
    const uid_t uid = uid_t(std::atol(argv[1]));
    const gid_t gid = gid_t(std::atol(argv[2]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        std::perror("dropping privileges");
        return 3;
    }
    QCoreApplication app(argc, argv);
    auto driver = serial::createSerialDriver();
    driver->setComPort(QString::fromLocal8Bit(argv[3]));
    if (driver->OpenPort()) {
        std::printf("opened\n");
        return 0;
    }
    std::printf("%s\n", driver->lastError().toLocal8Bit().constData());
    return 1;
}

// A process whose logger serves the "LOGGER." control subjects on a private
// post office port: the other end of the run-time control tests.
//   po_logger_peer PORT
// Prints "READY" once subscribed and runs until its standard input ends.
#include <zarn/Logger.h>
#include <zarn/PostOffice.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    alarm(120);  // never outlive a test that lost track of it
    WOX::PostOffice::set_listen_address(0xE0004C1E, static_cast<unsigned short>(std::atoi(argv[1])));
    WOX::PostOffice::set_application_name("peer");
    if (WOX::Logger::open("stderr", false) != 0) return 1;
    std::cout << "READY" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

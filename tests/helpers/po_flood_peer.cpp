// A hostile local sender on a private post office port: sends datagrams that
// do not decode, as fast as it can.
//   po_flood_peer PORT COUNT
// Prints "SENT <count>" when done and exits.
#include <bus_probe.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    alarm(120);  // never outlive a test that lost track of it
    const zarn_test::BusProbe probe(static_cast<unsigned short>(std::atoi(argv[1])));
    const int count = std::atoi(argv[2]);
    // A field length that runs past the end: refused by the decoder.
    std::vector<unsigned char> bad(5000, 'x');
    bad[0] = 0xFF;
    bad[1] = 0xFF;
    for (int i = 0; i < count; ++i) probe.send_raw(bad);
    std::cout << "SENT " << count << std::endl;
    return 0;
}

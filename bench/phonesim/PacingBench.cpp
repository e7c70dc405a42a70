// How closely the simulated phone keeps to its line speed: bytes per second of a read
// (phone to program) and a write (program to phone) against the physical limit of the
// line (baud / 10), and the unpaced pseudo-terminal as the ceiling. Also after a speed
// change ordered with "AT+KIPR".
//
//   bench_phonesim_pacing [seconds-per-run]   (default 1)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/phonesim/PhoneSim.h"
#include "ProgramSide.h"

namespace {

using phonesim_test::Clock;
using phonesim_test::ProgramSide;

struct Result {
    double readRate = 0;
    double writeRate = 0;
    bool ok = false;
};

// Reads an object of `size` bytes and writes one of the same size; rates in bytes/s.
Result Measure(long baud, long switchTo, size_t size) {
    Result r;
    phonesim::Options o;
    o.protocolVersion = "1.50";  // plain data: the bytes timed are the object's
    o.samples = false;
    o.baud = baud;
    phonesim::Simulator sim(o);
    if (!sim.Start())
        return r;
    phonesim::StoredObject obj;
    obj.category = "PICTURES";
    obj.name = "Big";
    obj.typeName = "JPEG";
    obj.typeId = 104;
    obj.data.assign(size, 'x');
    sim.PutObject(obj);
    ProgramSide line(sim.DevicePath());
    auto limit = std::chrono::milliseconds(60000);
    if (switchTo > 0) {
        std::string cmd = "AT+KIPR=" + std::to_string(switchTo) + "\r";
        if (!line.Send(cmd) || line.Read(6, limit) != "\r\nOK\r\n")
            return r;
    }
    std::string head = "\r\n+KPSR: " + std::to_string(size) + "\r\n\r\nCONNECT\r\n";
    if (!line.Send("AT+KPSR=\"Big\"\r") || line.Read(head.size(), limit) != head)
        return r;
    auto t0 = Clock::now();
    if (line.Read(size, limit).size() != size)
        return r;
    r.readRate = size / std::chrono::duration<double>(Clock::now() - t0).count();
    if (line.Read(14, limit).size() != 14)
        return r;

    std::string cmd = "AT+KPSW=\"JPEG\"," + std::to_string(size) + "\r";
    if (!line.Send(cmd) || line.Read(11, limit) != "\r\nCONNECT\r\n")
        return r;
    t0 = Clock::now();
    if (!line.Send(std::string(size, 'y'), limit))
        return r;
    // The phone has taken the data when it closes the data mode.
    if (line.Read(14, limit) != "\r\nNO CARRIER\r\n")
        return r;
    r.writeRate = size / std::chrono::duration<double>(Clock::now() - t0).count();
    r.ok = true;
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::printf("%-22s %10s %12s %8s %12s %8s\n", "line", "limit B/s", "read B/s", "ratio", "write B/s",
                "ratio");
    struct Run {
        long baud;
        long switchTo;
    } runs[] = {{9600, 0}, {19200, 0}, {57600, 0}, {115200, 0}, {19200, 115200}, {115200, 57600}};
    for (const Run &run : runs) {
        long speed = run.switchTo ? run.switchTo : run.baud;
        double limit = speed / 10.0;
        size_t size = static_cast<size_t>(limit * seconds);
        Result r = Measure(run.baud, run.switchTo, size);
        std::string name = std::to_string(run.baud);
        if (run.switchTo)
            name += " -> KIPR " + std::to_string(run.switchTo);
        if (!r.ok) {
            std::printf("%-22s failed\n", name.c_str());
            return 1;
        }
        std::printf("%-22s %10.0f %12.0f %8.3f %12.0f %8.3f\n", name.c_str(), limit, r.readRate,
                    r.readRate / limit, r.writeRate, r.writeRate / limit);
    }
    Result free = Measure(0, 0, 8 << 20);
    std::printf("%-22s %10s %12.0f %8s %12.0f %8s\n", "unpaced pty", "-", free.readRate, "-", free.writeRate,
                "-");
    return free.ok ? 0 : 1;
}

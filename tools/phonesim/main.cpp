// phonesim: the simulated phone as a program. Prints "DEVICE [LINK]" on one line and
// serves until SIGINT, SIGTERM or SIGHUP. The program under test opening and closing
// the device does not end it (detection opens and closes ports all the time).
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "tools/phonesim/PhoneSim.h"

namespace {

std::mutex outputMutex;

void PrintPaths(const std::string &device, const std::string &link) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << device;
    if (!link.empty())
        std::cout << ' ' << link;
    std::cout << std::endl;
}

}  // namespace

int main(int argc, char **argv) {
    phonesim::Options options;
    bool help = false;
    std::string error;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!phonesim::ParseCommandLine(args, options, help, error)) {
        std::cerr << "phonesim: " << error << "\n";
        return 2;
    }
    if (help) {
        std::cout << phonesim::UsageText();
        return 0;
    }
    options.onAppear = [link = options.linkPath](const std::string &device) { PrintPaths(device, link); };

    // The signals are taken by sigwait below; the serving thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    phonesim::Simulator phone(options);
    if (!phone.Start(&error)) {
        std::cerr << "phonesim: " << error << "\n";
        return 1;
    }
    PrintPaths(phone.DevicePath(), options.linkPath);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    phone.Stop();
    return 0;
}

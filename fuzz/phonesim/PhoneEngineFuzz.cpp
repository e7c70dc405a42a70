// Feeds the simulated phone's protocol engine arbitrary bytes from "the program": AT
// lines, binary frames and transfer data in any mix, under options chosen by the first
// bytes. The engine must neither crash nor grow without bound.
#include <cstddef>
#include <cstdint>

#include "tools/phonesim/ObjectStore.h"
#include "tools/phonesim/PhoneEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    phonesim::Options o;
    uint8_t a = data[0];
    uint8_t b = data[1];
    o.echo = a & 1;
    o.ucs2Names = a & 2;
    o.protocolVersion = (a & 4) ? "1.50" : (a & 8) ? "3.10" : "2.05";
    o.detailErrors = a & 16;
    o.kdobjUcs2Names = !(a & 32);
    o.binaryIdent = (a & 64) ? phonesim::BinaryIdent::DataFrame : phonesim::BinaryIdent::Reply;
    o.pin = static_cast<phonesim::PinState>(b % 7);
    if (b & 8)
        o.cutoffs.push_back({"+KPSW", 1, b >> 4, phonesim::CutAction::HangUp});
    if (b & 128)
        o.errors.push_back({"+KPS", "+CME ERROR: 4", (b & 64) != 0, 0});
    phonesim::ObjectStore store;
    store.OpenBuiltIn(true);
    phonesim::PhoneEngine engine(
        o, store, [](const std::string &) {}, [](const std::string &) {});
    size_t pos = 2;
    size_t output = 0;
    while (pos < size) {
        size_t chunk = 1 + data[pos] % 64;  // the line delivers bytes in pieces of any size
        if (pos + chunk > size)
            chunk = size - pos;
        engine.Feed(reinterpret_cast<const char *>(data + pos), chunk);
        pos += chunk;
        for (const auto &item : engine.Output())
            output += item.bytes.size();
        engine.Output().clear();
    }
    // Answers stay proportionate to the input (a listing or a read answers with at most
    // the store's contents per command line).
    if (output > 64 * 1024 + size * 8192)
        __builtin_trap();
    return 0;
}
